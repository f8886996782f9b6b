/*
 * Checks ConsoleSink in screen, plain and silent mode without a real terminal. optionsFor sends
 * the sink's bytes to a Capture and feeds it scripted keys, so a test can look separately at the
 * character screen the sink keeps in memory and at the writes it sends out. The in-memory screen
 * is filled in even in kNone mode, where nothing is written. Some tests put the sink in an inner
 * block, so that what its destructor writes is part of the captured result.
 */
#include "support/console/console_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/log/code_page.h"

namespace veltra::support {
namespace {

using S = ConsoleScreen;

// Collects what a sink writes, one string per write.
struct Capture {
  std::vector<std::string> writes;
  std::string all() const {
    std::string s;
    for (const auto& w : writes) s += w;
    return s;
  }
};

// The write callback refers to the capture, which must therefore outlive the sink. Feed and
// position are shared pointers because copying the options copies the std::function, and all
// copies must continue at the same key. The uint8_t cast turns a byte such as 0xE1 into 225, so no
// key can be mistaken for the -1 that marks the end.
ConsoleOptions optionsFor(ConsoleOutput output, Capture& capture, std::string keys = "") {
  ConsoleOptions o;
  o.output = output;
  o.write = [&capture](std::string_view bytes) { capture.writes.emplace_back(bytes); };
  auto feed = std::make_shared<std::string>(std::move(keys));
  auto at = std::make_shared<size_t>(0);
  o.readKey = [feed, at] { return *at < feed->size() ? uint8_t((*feed)[(*at)++]) : -1; };
  o.rows = 25;
  o.columns = 80;
  return o;
}

// A sink on a captured ANSI screen, converting KOI8-R to cp866 as the splitter's does.
struct SinkTest : ::testing::Test {
  // Must stay before the sink: members are destroyed in reverse order, and the sink's destructor
  // still writes here once something was drawn.
  Capture capture;
  ConsoleSink sink{kKoi8r, kCp866, optionsFor(ConsoleOutput::kScreen, capture)};
  const S& screen = sink.screen();
};

TEST_F(SinkTest, TitleScreenLayout) {
  sink.showTitle("Title");
  EXPECT_FALSE(screen.cursorVisible());
  EXPECT_EQ(screen.text(0, 0, 9), "  Title  ");
  for (int c = 0; c < 80; ++c) ASSERT_EQ(screen.cell(0, c).attribute, 0x1F) << c;
  EXPECT_EQ(screen.cell(1, 0), (ConsoleCell{0xB1, 0x07}));
  EXPECT_EQ(screen.cell(24, 79), (ConsoleCell{0xB1, 0x07}));
  // The box covers rows 8 to 15 and columns 9 to 70. The dark grey cell at row 16, column 72 is
  // its shadow, falling on the desktop pattern.
  EXPECT_EQ(screen.cell(8, 9).character, S::kTopLeft);
  EXPECT_EQ(screen.cell(15, 70).character, S::kBottomRight);
  EXPECT_EQ(screen.cell(16, 72), (ConsoleCell{0xB1, 0x08}));
  EXPECT_EQ(screen.cell(10, 12), (ConsoleCell{0x1D, 0x98}));
  EXPECT_EQ(screen.cell(10, 62), (ConsoleCell{0x1D, 0x98}));
  EXPECT_EQ(screen.text(10, 63, 6), "   0% ");
}

TEST_F(SinkTest, ProgressBarAndPercentText) {
  struct Case { int set; int stored; int filled; const char* text; };
  // The expected fill is half the percentage rounded down, so 99 gives 49 and 7 gives 3, but 100
  // fills all 51 cells. Starting at 150, which is stored as 100, and going down means that filled
  // cells must also turn back.
  const Case cases[] = {{150, 100, 51, "100%"}, {100, 100, 51, "100%"}, {99, 99, 49, " 99%"},
                        {42, 42, 21, " 42%"},   {7, 7, 3, "  7%"},      {1, 1, 0, "  1%"},
                        {0, 0, 0, "  0%"}};
  sink.showTitle("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(sink.setProgress(c.set), c.stored);
    EXPECT_EQ(sink.percent(), c.stored);
    for (int i = 0; i < ConsoleSink::kBarCells; ++i)
      ASSERT_EQ(screen.cell(10, 12 + i), (ConsoleCell{0x1D, uint8_t(i < c.filled ? 0x9E : 0x98)}))
          << i;
    EXPECT_EQ(screen.text(10, 64, 4), c.text);
    EXPECT_EQ(screen.cell(10, 64).attribute, 0x9F);
    EXPECT_EQ(screen.cell(10, 63).attribute, 0x9F);  // the cell after the bar is untouched
  }
}

TEST_F(SinkTest, BeginStageResetsProgressAndClearsBothLines) {
  sink.showTitle("old");
  sink.showLine("first", 0);
  sink.showLine("second", 1);
  sink.setProgress(60);
  sink.beginStage("new");
  EXPECT_EQ(sink.percent(), 0);
  EXPECT_EQ(screen.text(0, 2, 4), "new ");
  EXPECT_EQ(screen.text(12, 14, 50), std::string(50, ' '));
  EXPECT_EQ(screen.text(13, 14, 50), std::string(50, ' '));
  EXPECT_EQ(screen.text(10, 64, 4), "  0%");
}

TEST_F(SinkTest, MessageLinesAreClearedAndCut) {
  sink.showTitle("");
  const std::string sixty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  const std::string fifty = sixty.substr(0, 50);
  sink.showLine(sixty.c_str(), 0);
  // A message line has 50 cells from column 14: 60 characters become 47 plus three dots, while
  // exactly 50 stay whole.
  EXPECT_EQ(screen.text(12, 14, 50), sixty.substr(0, 47) + "..." );
  EXPECT_EQ(screen.cell(12, 64).character, ' ');
  sink.showLine(fifty.c_str(), 7);  // any nonzero line is line 1
  EXPECT_EQ(screen.text(13, 14, 50), fifty);
  sink.showLine("short", 0);
  // Reads one column beyond the field on either side, 52 in all, so any remains of the longer text
  // would show.
  EXPECT_EQ(screen.text(12, 13, 52), " short" + std::string(46, ' '));
  EXPECT_EQ(screen.cell(12, 63).attribute, 0x9F);
  EXPECT_EQ(screen.cell(12, 70).character, S::kRightEdge);
}

TEST_F(SinkTest, ClearBlanksTheScreen) {
  sink.showTitle("x");
  sink.clear();
  EXPECT_EQ(screen.cell(0, 2), (ConsoleCell{' ', 0}));
  EXPECT_EQ(screen.cell(10, 12), (ConsoleCell{' ', 0}));
}

TEST(ConsoleSinkAsk, WaitsForYesOrNoInEitherCase) {
  struct Case { const char* keys; int answer; size_t consumed; };
  // Answer 0 is yes and 1 is no. Other keys are taken and dropped, so the arrow key's three bytes
  // bring the fifth case to seven. Reading stops at the first y or n, which leaves the Y of the
  // sixth case unread, and running out of keys counts as no.
  const Case cases[] = {{"Y", 0, 1},     {"y", 0, 1},      {"N", 1, 1},  {"n", 1, 1},
                        {"abq\x1b[Ay", 0, 7}, {"\r 1nY", 1, 4}, {"", 1, 0}, {"xyz", 0, 2},
                        {"xz", 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Capture capture;
    std::string keys = c.keys;
    size_t at = 0;
    ConsoleOptions o = optionsFor(ConsoleOutput::kNone, capture);
    o.readKey = [&] { return at < keys.size() ? uint8_t(keys[at++]) : -1; };
    ConsoleSink sink(kKoi8r, kCp866, o);
    EXPECT_EQ(sink.ask("Go on?"), c.answer);
    EXPECT_EQ(at, c.consumed);
    EXPECT_EQ(sink.screen().text(12, 14, 6), "Go on?");
    EXPECT_TRUE(capture.writes.empty());
  }
}

TEST(ConsoleSinkAsk, ReadsTheFirstCharacterOfEachLineWhenInputIsNotATerminal) {
  struct Case { const char* input; int answer; };
  // Leading blanks are skipped and a line starting with neither letter is passed over, so the
  // third case is decided by its last line. End of file without an answer gives 1.
  const Case cases[] = {{"y\n", 0}, {"  No\n", 1}, {"maybe\n\n  yes\n", 0}, {"what\n", 1}, {"", 1},
                        {"n", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::tmpfile(), &std::fclose);
    ASSERT_NE(in, nullptr);
    std::fputs(c.input, in.get());
    // Without this the sink would start at the end of the text just written and find no answer.
    std::rewind(in.get());
    Capture capture;
    ConsoleOptions o = optionsFor(ConsoleOutput::kNone, capture);
    o.readKey = nullptr;
    o.input = in.get();
    ConsoleSink sink(kKoi8r, kCp866, o);
    EXPECT_EQ(sink.ask("?"), c.answer);
  }
}

TEST(ConsoleSinkPlain, PrintsReadableLinesWithoutEscapeCodes) {
  Capture capture;
  {
    ConsoleSink sink(kKoi8r, kCp866, optionsFor(ConsoleOutput::kPlain, capture, "n"));
    sink.beginStage("Stage one");
    sink.message("Copying");
    // A percentage is printed when it changes, except for 0: the three 5s give one line, and 150
    // is stored as 100, so the 100 after it adds nothing.
    for (int p : {0, 5, 5, 5, 42, 42, 150, 100}) sink.setProgress(p);
    sink.showLine("", 1);
    sink.beginStage("Stage two");
    sink.setProgress(0);
    sink.setProgress(3);
    sink.clear();
    EXPECT_EQ(sink.ask("Stop?"), 1);
  }
  EXPECT_EQ(capture.all(),
            "Stage one\n"
            "  Copying\n"
            "    5%\n"
            "   42%\n"
            "  100%\n"
            "Stage two\n"
            "    3%\n"
            "  Stop?\n");
  EXPECT_EQ(capture.all().find('\x1b'), std::string::npos);
}

TEST(ConsoleSinkPlain, LongLinesArePrintedWhole) {
  Capture capture;
  ConsoleSink sink(kKoi8r, kCp866, optionsFor(ConsoleOutput::kPlain, capture));
  const std::string sixty(60, 'a');
  sink.showLine(sixty.c_str(), 0);
  EXPECT_EQ(capture.all(), "  " + sixty + "\n");
  EXPECT_EQ(sink.screen().text(12, 14, 50), std::string(47, 'a') + "...");
}

TEST(ConsoleSinkPlain, TextsAreConvertedToUtf8) {
  Capture capture;
  ConsoleSink sink(kKoi8r, kCp866, optionsFor(ConsoleOutput::kPlain, capture));
  const std::string koi8 = "\xe2\xc1\xda\xc1";  // a Russian word in KOI8-R
  sink.beginStage(koi8.c_str());
  // Plain output is UTF-8 even though the display page is cp866, so the expected text goes through
  // both conversions.
  EXPECT_EQ(capture.all(), toUtf8(kCp866, recode(kKoi8r, kCp866, koi8)) + "\n");
}

TEST(ConsoleSinkNone, ShowsNothing) {
  Capture capture;
  {
    ConsoleSink sink(kKoi8r, kCp1251, optionsFor(ConsoleOutput::kNone, capture));
    sink.beginStage("title");
    sink.message("text");
    sink.setProgress(50);
    sink.clear();
    EXPECT_EQ(sink.screen().cell(0, 0), (ConsoleCell{' ', 0}));
  }
  EXPECT_TRUE(capture.writes.empty());
}

TEST(ConsoleSinkScreen, EachOperationIsOneWriteAndUnchangedScreensWriteNothing) {
  Capture capture;
  {
    ConsoleSink sink(kKoi8r, kCp866, optionsFor(ConsoleOutput::kScreen, capture));
    EXPECT_EQ(sink.output(), ConsoleOutput::kScreen);
    sink.showTitle("T");
    ASSERT_EQ(capture.writes.size(), 1u);
    EXPECT_EQ(capture.writes[0].rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);  // starts by clearing
    EXPECT_NE(capture.writes[0].find("\x1b[?25l"), std::string::npos);   // hides the cursor

    sink.showLine("", 0);  // the lines are blank already
    sink.drawProgress();   // 0 % is drawn already
    EXPECT_EQ(capture.writes.size(), 1u);

    sink.setProgress(4);  // two cells and one digit change
    ASSERT_EQ(capture.writes.size(), 2u);
    // Escape positions count from 1, so this is row 10, column 12, the first cell of the bar.
    EXPECT_EQ(capture.writes[1].rfind("\x1b[11;13H", 0), 0u);
    EXPECT_LT(capture.writes[1].size(), 60u);
  }
  ASSERT_EQ(capture.writes.size(), 3u);
  // The destructor resets the colours, moves to the row below the box's shadow, erases from there
  // down and shows the cursor again.
  EXPECT_EQ(capture.writes[2], "\x1b[0m\x1b[18;1H\x1b[J\x1b[?25h");
}

TEST(ConsoleSinkScreen, NothingDrawnMeansNothingToRestore) {
  Capture capture;
  { ConsoleSink sink(kKoi8r, kCp866, optionsFor(ConsoleOutput::kScreen, capture)); }
  EXPECT_TRUE(capture.writes.empty());
}

}  // namespace
}  // namespace veltra::support
