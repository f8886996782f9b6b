// The plain event loop: calls posted from other threads run in order on the
// loop's thread, periodic and one-shot timers, quit with a result, and the
// drivable form the tests use.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "wizard/event_loop.h"

namespace veltra::wizard {
namespace {

TEST(QueueLoopTest, RunsPostsInOrderAndTimersUntilQuit) {
  QueueLoop loop;
  std::vector<int> seen;
  int ticks = 0;
  std::thread::id runner;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) loop.post([&seen, i] { seen.push_back(i); });
  });
  poster.join();
  loop.startTimer(7, 5, [&] {
    runner = std::this_thread::get_id();
    if (++ticks == 3) loop.quit(42);
  });
  EXPECT_EQ(loop.run(), 42);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(runner, std::this_thread::get_id());
  EXPECT_TRUE(loop.onUiThread());
}

TEST(QueueLoopTest, QuitFromAnotherThreadEndsAnIdleRun) {
  QueueLoop loop;
  std::thread quitter([&] { loop.post([&] { loop.quit(-1); }); });
  EXPECT_EQ(loop.run(), -1);
  quitter.join();
}

TEST(QueueLoopTest, DrivenByHandTimersRunOnlyWhenFired) {
  QueueLoop loop;
  std::vector<std::string> log;
  loop.startTimer(1, 1, [&] {
    log.push_back("once");
    loop.killTimer(1);
  });
  loop.post([&] {
    log.push_back("a");
    loop.post([&] { log.push_back("b"); });
  });
  EXPECT_EQ(loop.processPending(), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(loop.timerPeriod(1), 1);
  EXPECT_TRUE(loop.fireTimer(1));
  EXPECT_FALSE(loop.fireTimer(1)) << "the timer killed itself";
  EXPECT_FALSE(loop.timerActive(1));
  EXPECT_EQ(loop.timerPeriod(1), -1);
  EXPECT_EQ(log.back(), "once");
  std::thread other([&] { EXPECT_FALSE(loop.onUiThread()); });
  other.join();
}

}  // namespace
}  // namespace veltra::wizard
