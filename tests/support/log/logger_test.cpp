/*
 * Checks what Logger writes for each level, caller page and LOG_ENCODING setting, and the fixed
 * texts of the diagnostic functions. The logger tests set the variable before they construct a
 * Logger, then point it at a CaptureFile and compare the exact bytes. Expected Russian text is
 * built with iconv, independently of the project's own conversion tables.
 */
#include "support/log/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/capture_file.h"
#include "support/log/code_page.h"
#include "support/log/iconv_helper.h"

namespace veltra::support {
namespace {

using test::inPage;

using test::CaptureFile;

// Sets LOG_ENCODING for one test and puts back what was there before.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied at once, because a later setenv may invalidate the pointer. The optional keeps an
    // unset variable apart from an empty one.
    if (const char* v = std::getenv("LOG_ENCODING")) saved_ = std::string(v);
  }
  void TearDown() override {
    if (saved_) {
      setenv("LOG_ENCODING", saved_->c_str(), 1);
    } else {
      unsetenv("LOG_ENCODING");
    }
  }
  static void setEncoding(const char* value) {
    if (value) {
      setenv("LOG_ENCODING", value, 1);
    } else {
      unsetenv("LOG_ENCODING");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// An Error record from a cp1251 caller, with an argument, for each setting
// of LOG_ENCODING: prefix and text come out in the chosen page, or byte for
// byte as stored when the word is unknown.
TEST_F(LoggerTest, OutputPageFollowsLogEncoding) {
  struct Case {
    const char* env;
    int outputCharset;
    int page;  // Charset of the output, or -1 for unconverted
  };
  // Case does not matter, but the whole word must match: "koi8" is unknown although "koi" is not.
  // Unset means KOI8-R, while an empty value counts as an unknown word and gives 0.
  const Case cases[] = {
      {nullptr, kLogKoi8r, kKoi8r}, {"koi", kLogKoi8r, kKoi8r},       {"WIN", kLogCp1251, kCp1251},
      {"Dos", kLogCp866, kCp866},   {"mAC", kLogMac, kMacCyrillic},  {"latin", 0, -1},
      {"", 0, -1},                  {"koi8", 0, -1},
  };
  const std::string prefixKoi = inPage(kKoi8r, "ОШИБКА: ");
  const std::string file = inPage(kCp1251, "Закон.ndt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    setEncoding(c.env);
    Logger log(kInfo);
    EXPECT_EQ(log.outputCharset(), c.outputCharset);
    CaptureFile out;
    log.setStream(out.get());
    EXPECT_EQ(log.message(kError, kLogCp1251, "%s %s", inPage(kCp1251, "Нет файла").c_str(), file.c_str()), 0);
    if (c.page < 0) {
      // Nothing is converted here, so one record mixes two pages: the prefix stays in KOI8-R and
      // the caller's text in cp1251.
      EXPECT_EQ(out.text(), prefixKoi + inPage(kCp1251, "Нет файла Закон.ndt"));
    } else {
      EXPECT_EQ(out.text(), inPage(c.page, "ОШИБКА: Нет файла Закон.ndt"));
    }
    // The capture is declared after the logger and so destroyed first; detaching keeps the logger
    // from holding a stream that is gone.
    log.setStream(nullptr);
  }
}

TEST_F(LoggerTest, EveryPrefixAndLevelFilter) {
  setEncoding(nullptr);
  Logger log(kDebug);
  CaptureFile out;
  log.setStream(out.get());
  log.message(kDebug, kLogKoi8r, "a\n");
  log.message(kInfo, kLogKoi8r, "b\n");
  log.message(kWarning, kLogKoi8r, "c\n");
  log.message(kError, kLogKoi8r, "d\n");
  log.message(kFatal, kLogKoi8r, "e\n");
  // A level without a prefix of its own is still written, as bare text.
  log.message(5, kLogKoi8r, "f\n");
  log.message(kError, 9, "%s\n", inPage(kCp866, "как есть").c_str());  // unknown page: unconverted
  EXPECT_EQ(out.text(), inPage(kKoi8r,
                               "ОТЛАДКА: a\nИНФОРМАЦИЯ: b\nПРЕДУПРЕЖДЕНИЕ: c\nОШИБКА: d\n"
                               "ФАТАЛЬНАЯ ОШИБКА: e\nf\nОШИБКА: ") +
                        inPage(kCp866, "как есть") + "\n");
  log.setStream(nullptr);
}

// A continuation has no level, so the filter that drops the debug record does not apply, and it
// gets no prefix. The text is plain ASCII, which is why the encoding is not set here.
TEST_F(LoggerTest, GlobalLogDropsDebugButKeepsContinuation) {
  CaptureFile out;
  gLog.setStream(out.get());
  gLog.message(kDebug, kLogKoi8r, "hidden %d\n", 1);
  gLog.continuation(kLogKoi8r, "  item %d\n", 2);
  EXPECT_EQ(out.text(), "  item 2\n");
  gLog.setStream(nullptr);
}

TEST_F(LoggerTest, StreamsReplaceEachOtherAndNullSilencesEverything) {
  setEncoding(nullptr);
  Logger log(kInfo);

  ::testing::internal::CaptureStderr();
  log.message(kWarning, kLogKoi8r, "to stderr\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), inPage(kKoi8r, "ПРЕДУПРЕЖДЕНИЕ: to stderr\n"));

  CaptureFile first, second;
  ::testing::internal::CaptureStderr();
  log.setStream(first.get());
  log.message(kError, kLogKoi8r, "one\n");
  log.setStream(second.get());
  log.continuation(kLogKoi8r, "two\n");
  log.setStream(nullptr);
  log.message(kError, kLogKoi8r, "three\n");
  log.continuation(kLogKoi8r, "four\n");
  // A null stream means silence, not a return to the default stderr, and neither file may receive
  // what was logged after it was replaced.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(first.text(), inPage(kKoi8r, "ОШИБКА: one\n"));
  EXPECT_EQ(second.text(), "two\n");
}

TEST_F(LoggerTest, LongRecordIsCutAt1023Bytes) {
  setEncoding("unknown");
  Logger log(kInfo);
  CaptureFile out;
  log.setStream(out.get());
  const std::string longText(3000, 'x');
  log.message(kError, kLogKoi8r, "%s", longText.c_str());
  log.continuation(kLogKoi8r, "%s|", longText.c_str());
  // The limit applies to the formatted text alone: the 8-byte prefix comes on top of the 1023
  // characters. In the continuation the closing bar would be character 3001, so it is lost.
  EXPECT_EQ(out.text(), inPage(kKoi8r, "ОШИБКА: ") + std::string(1023, 'x') + std::string(1023, 'x'));
  log.setStream(nullptr);
}

TEST(Diagnostics, FixedTextsOnStderr) {
  ::testing::internal::CaptureStderr();
  diagBox("Attention", "Document : Unknown packing method %02d", 7);
  EXPECT_EQ(diagMemoryError(), 1);
  // The box text gets no line feed of its own, so the next message follows directly after "07".
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Diag: OkBox: Attention\nDocument : Unknown packing method 07Diag: MemoryError\n");
}

TEST(FatalDeathTest, ReportsTagAndExitsWithOne) {
  EXPECT_TRUE(fatalHandler == &fatal);
  // The handler ends the process, so EXPECT_EXIT runs it in a child process and checks the exit
  // code and stderr there.
  EXPECT_EXIT(fatalHandler("Set", "invariant failure"), ::testing::ExitedWithCode(1), "^Set: invariant failure$");
}

}  // namespace
}  // namespace veltra::support
