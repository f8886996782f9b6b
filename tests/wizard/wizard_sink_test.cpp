// The wizard's sink between a worker thread and the UI thread: updates
// held to one pending post and shown latest-first, questions answered on the
// UI thread (the wait for a medium with its disk label), the pause, and the
// shutdown that frees a waiting worker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "installer_fixture.h"
#include "wizard/wizard_sink.h"

namespace veltra::test {
namespace {

using wizard::Answer;
using wizard::WizardSink;

class SinkTest : public ::testing::Test, public wizard::SinkDisplay {
 protected:
  void showStatus(const std::string& text) override { statuses.push_back(text); }
  void showProgressPosition(int position) override { positions.push_back(position); }
  void showFreeSpace(int mib) override { free.push_back(mib); }
  wizard::WizardUi& ui() override { return face; }

  // Runs what the worker posted until `done` holds.
  template <typename Done>
  void serve(Done done) {
    while (!done()) {
      loop.processPending();
      std::this_thread::yield();
    }
  }

  wizard::QueueLoop loop;
  ScriptedUi face;
  std::vector<std::string> statuses;
  std::vector<int> positions;
  std::vector<int> free;
  WizardSink sink{loop, *this};
};

TEST_F(SinkTest, AWorkersUpdatesWaitAsOnePostAndShowTheLatest) {
  sink.setFreeSpacePath(".");
  std::thread worker([&] {
    sink.beginStage("");
    for (int i = 0; i <= 100; ++i) {
      sink.setProgress(i);
      sink.message("line");
    }
  });
  worker.join();
  EXPECT_EQ(loop.processPending(), 1) << "one pending update for every change";
  if (loop.timerActive(WizardSink::kUpdateTimer)) loop.fireTimer(WizardSink::kUpdateTimer);
  EXPECT_EQ(positions, std::vector<int>{100});
  EXPECT_EQ(statuses, std::vector<std::string>{"line"});
  EXPECT_EQ(free.size(), 1u) << "the free space measured once a second at most";

  // A change right after a shown update waits for the timer (a new run's
  // bar starts again from 0).
  sink.startProgress();
  std::thread([&] { sink.setProgress(42); }).join();
  loop.processPending();
  ASSERT_TRUE(loop.timerActive(WizardSink::kUpdateTimer));
  EXPECT_EQ(positions.back(), 100);
  loop.fireTimer(WizardSink::kUpdateTimer);
  EXPECT_EQ(positions.back(), 42);
  EXPECT_FALSE(loop.timerActive(WizardSink::kUpdateTimer));
}

// One bar over a run: each step maps its percentages into its band, and
// nothing shown goes back until a new run starts.
TEST_F(SinkTest, TheBarOfARunNeverGoesBack) {
  sink.startProgress();
  sink.setProgressBand(0, 50);
  const auto show = [&](int percent) {
    sink.setProgress(percent);
    sink.flush();
    return positions.back();
  };
  EXPECT_EQ(show(40), 20);
  EXPECT_EQ(show(100), 50);
  EXPECT_EQ(show(3), 50) << "a step that starts again from 0 does not take the bar back";
  sink.setProgressBand(50, 100);
  EXPECT_EQ(show(0), 50);
  EXPECT_EQ(show(50), 75);
  EXPECT_EQ(show(100), 100);
  EXPECT_EQ(sink.percent(), 100) << "the sink's own percentage is the step's";
  sink.startProgress();
  EXPECT_EQ(show(7), 7);
}

TEST_F(SinkTest, KoiTextsAreShownInCp1251) {
  std::thread([&] { sink.message("\xf0\xd2\xc9\xd7\xc5\xd4"); }).join();  // "Привет" in KOI8-R
  loop.processPending();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], "\xcf\xf0\xe8\xe2\xe5\xf2");
}

TEST_F(SinkTest, APlainQuestionIsAskedOnTheUiThread) {
  for (Answer a : {Answer::kYes, Answer::kNo}) {
    face.answers = {a};
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = sink.ask("Go on?"); });
    serve([&] { return answer >= 0; });
    worker.join();
    EXPECT_EQ(answer, a == Answer::kYes ? 0 : 1);
  }
  ASSERT_EQ(face.boxes.size(), 2u);
  EXPECT_EQ(face.boxes[0].text, "Go on?");
  EXPECT_EQ(face.boxes[0].caption, wizard::text(wizard::kTextQuestionCaption));
  EXPECT_EQ(face.boxes[0].buttons, wizard::Buttons::kYesNo);
  EXPECT_EQ(face.tones(1000), 4) << "two beeps before each question";
}

TEST_F(SinkTest, AMediumIsAwaitedUntilItsFileIsThere) {
  TempDir dir;
  std::string file = dir.file("VMOS.nd1");
  writeFile(dir.file("VMOS.lst"), "[VMOS.ND1]\r\nDISK=2\r\n");
  // OK while the file is missing shows the prompt again; it appears during
  // the second prompt.
  face.answers = {Answer::kOk, Answer::kOk};
  face.onBox = [&](const ScriptedUi::Box&) {
    if (face.boxes.size() == 2) writeFile(file, "x");
  };
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = sink.ask(("<" + file + ">").c_str()); });
  serve([&] { return answer >= 0; });
  worker.join();
  EXPECT_EQ(answer, 0);
  ASSERT_EQ(face.boxes.size(), 2u);
  EXPECT_EQ(face.boxes[0].text, wizard::formatText(wizard::kTextInsertDisk, "2"));
  EXPECT_EQ(face.boxes[0].buttons, wizard::Buttons::kOkCancel);
  EXPECT_EQ(face.tones(1000), 4);
}

TEST_F(SinkTest, CancellingTheWaitForAMediumAsksWhetherToStop) {
  std::string file = "/nonexistent-veltra/VMOS.nd2";
  // Cancel, "stop?" No, Cancel, "stop?" Yes.
  face.answers = {Answer::kCancel, Answer::kNo, Answer::kCancel, Answer::kYes};
  int answer = sink.ask(("<" + file + ">").c_str());  // on the UI thread: asked at once
  EXPECT_EQ(answer, 1);
  ASSERT_EQ(face.boxes.size(), 4u);
  EXPECT_EQ(face.boxes[0].text, wizard::formatText(wizard::kTextInsertFile, file));
  EXPECT_EQ(face.boxes[1].text, wizard::text(wizard::kTextCancelQuestion));
  EXPECT_TRUE(face.boxes[1].defaultNo);
  EXPECT_EQ(face.boxes[2].text, face.boxes[0].text);
}

TEST_F(SinkTest, APausedWorkerWaitsAtItsNextCall) {
  sink.pause();
  std::atomic<bool> passed{false};
  std::thread worker([&] {
    sink.setProgress(5);
    passed = true;
  });
  // The worker is inside its call, held there.
  while (sink.waitingWorkers() == 0) std::this_thread::yield();
  EXPECT_FALSE(passed);
  sink.resume();
  worker.join();
  EXPECT_TRUE(passed);
}

TEST_F(SinkTest, ShutdownAnswersAWaitingQuestionWithStop) {
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = sink.ask("Go on?"); });
  // The question is posted and the worker waits for its answer, which the
  // UI thread never gives.
  while (sink.waitingWorkers() == 0) std::this_thread::yield();
  sink.shutdown();
  worker.join();
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(face.boxes.empty());
  EXPECT_EQ(sink.ask("Again?"), 1);
}

}  // namespace
}  // namespace veltra::test
