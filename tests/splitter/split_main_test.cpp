/*
 * Checks the splitter's entry point, from command line to result code and printed text, for
 * command lines that end in usage text or an error. runSplit passes an argument list to split and
 * catches standard output and error in temporary files, which the tests compare with the expected
 * text. No source base is attached, so even a correct command line ends in -3, and the tests use
 * that to tell how far a run got. Other tests call the option reader and the message table
 * directly, or start the built program through the shell for its exit status.
 */
#include "splitter/split_main.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path.h"
#include "splitter/messages.h"
#include "splitter/options.h"
#include "support/capture_file.h"
#include "support/console/progress_sink.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace veltra::splitter {
namespace {

using test::readFile;
using test::slurp;

struct SplitOutput {
  int result;
  std::string out;
  std::string err;
};

// The arguments carry no program name here, while the vectors given directly to readOptions and
// normaliseArguments start with "vsplit".
SplitOutput runSplit(std::vector<std::string> args) {
  SplitRequest request;
  request.arguments = std::move(args);
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  request.out = out;
  request.err = err;
  support::ProgressSink sink(0, 1);
  SplitOutput r;
  r.result = split(request, &sink);
  // The streams are read before they are closed, because closing a tmpfile deletes it.
  r.out = slurp(out);
  r.err = slurp(err);
  std::fclose(out);
  std::fclose(err);
  return r;
}

// The expected text comes from printLongUsage itself, so the cases check that the long usage is
// printed, not how it is worded.
std::string longUsage() {
  FILE* f = std::tmpfile();
  printLongUsage(f);
  std::string s = slurp(f);
  std::fclose(f);
  return s;
}

// Written out in full, so any change to the short usage fails the cases that expect it.
const char* kShortUsage = "Usage: vsplit [-?h] [-o <path>] [-f set_spec_file] basename\n";

struct EntryCase {
  const char* what;
  std::vector<std::string> args;
  int result;
  std::string out;  // exact standard output; "<long>" for the long usage
  // Cases that leave this out expect nothing on standard error.
  std::string err = {};
};

class EntryCases : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryCases, PrintsAndReturns) {
  const EntryCase& c = GetParam();
  SplitOutput r = runSplit(c.args);
  EXPECT_EQ(r.result, c.result) << c.what;
  EXPECT_EQ(r.out, c.out == "<long>" ? longUsage() : c.out) << c.what;
  EXPECT_EQ(r.err, c.err) << c.what;
}

// Result 0 goes with usage text, even after an unknown option; -1 means nothing to do, -2 a
// duplicate name, -3 a bad line or no source base. The last case has a valid description, so it
// passes every check of the line and fails silently at the source.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, EntryCases,
    ::testing::Values(
        EntryCase{"no arguments", {}, 0, std::string("No source base name given.\n") + kShortUsage},
        EntryCase{"help", {"-?"}, 0, "<long>"},
        EntryCase{"help h", {"-h", "base", "A:1"}, 0, "<long>"},
        EntryCase{"unknown letter", {"-x", "base", "A:1"}, 0, "<long>", "Error: Unknown option 'x'\n"},
        EntryCase{"letters without a colon", {"-lfile", "base", "A:1"}, 0, "<long>",
                  "Error: Unknown option '-lfile'\n"},
        EntryCase{"options only", {"-e"}, 0, std::string("No source base name given.\n") + kShortUsage},
        EntryCase{"nothing to do", {"base", ";comment"}, -1, "Error: Nothing to do\n"},
        EntryCase{"no description at all", {"base"}, -1, "Error: Nothing to do\n"},
        EntryCase{"duplicate names", {"base", "A:1\nA:2"}, -2,
                  "Error: a few resultanted bases equally by name.\n"},
        EntryCase{"bad segment", {"base", "A:256"}, -3,
                  "Error:\tBad segment number, but\n\toutputed path - specified!\n"},
        EntryCase{"small size", {"base", "{12}A:1"}, -3,
                  "Error:\tTriming -> Size < 1Mb, but\n\toutputed path - specified!\n"},
        EntryCase{"CD rule", {"base", "{CD}A:1T"}, -3,
                  "Error:\tNot define segments in first CD subfile, but\n\toutputed path - specified!\n"},
        EntryCase{"path with output directory", {"-o", "out", "base", "C:/x/A:1"}, -3,
                  "Error:\tpathed symbols in names for resultanted base, but\n"
                  "\toutputed path - specified!\n"},
        EntryCase{"no source base attached", {"-e", "base", "A:1"}, -3, ""}));

TEST(SplitMain, MissingSetFileNamesTheSystemError) {
  // A set file that cannot be opened is an error even though "A:1" already gives a description.
  SplitOutput r = runSplit({"-f:missing.txt", "base", "A:1"});
  EXPECT_EQ(r.result, -1);
  // Only the start is compared, since the rest of the message is the system's own error text.
  EXPECT_EQ(r.out.rfind("Can't open \"bases set\" file missing.txt. ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("No such file"), std::string::npos) << r.out;
}

TEST(SplitMain, OptionValuesAreNormalised) {
  SplitOutput r = runSplit({"-o", "C:/out", "-d", "2", "-l:log.txt", "-r", "res", "//c/bases/law", "A:1"});
  EXPECT_EQ(r.result, -3);  // no source base in this test
  // The same arguments go straight to readOptions, because split does not hand back the settings
  // it has read.
  std::vector<std::string> options{"vsplit", "-o", "C:/out", "-d", "2", "-l:log.txt", "-r", "res", "//c/bases/law", "A:1"};
  SplitSettings s;
  ASSERT_EQ(readOptions(options, s, stdout, stderr), 0);
  // Paths in the host's form (drive C is the root unless VELTRA_DRIVE_C
  // says otherwise).
  EXPECT_EQ(s.outputDir, platform::hostPath("C:\\out") + "/");
  EXPECT_EQ(s.debugLevel, 2);
  EXPECT_EQ(s.logFile, "log.txt");
  EXPECT_EQ(s.resultFile, "res");
  // "//c/bases/law" is another spelling of drive c: two slashes and a single letter become "c:\"
  // before the host form is made.
  EXPECT_EQ(s.sourceName, platform::hostPath("c:\\bases\\law"));
  EXPECT_EQ(s.sourceName.find('\\'), std::string::npos);
  // The run above got past its description and so left the log in the working directory.
  std::remove("log.txt");

  std::vector<std::string> args{"vsplit", "////srv/share/x", "//d/a", "a/b", "-", "x//"};
  normaliseArguments(args);
  // "//d/a" becomes a drive path, but four slashes before a longer name become a share,
  // \\srv\share\x. Other slashes are turned one for one, so "x//" keeps both at its end, and a
  // lone "-" stays.
  EXPECT_EQ(args, (std::vector<std::string>{"vsplit", "\\\\srv\\share\\x", "d:\\a", "a\\b", "-", "x\\\\"}));
}

TEST(SplitMain, LogIsOpenedOnlyAfterAGoodDescription) {
  test::TempDir dir;
  std::string log = dir.file("split.log");
  EXPECT_EQ(runSplit({"-l", log, "base", "A:1\nA:1"}).result, -2);
  EXPECT_FALSE(std::ifstream(log).good()) << "a duplicate name fails before the log exists";

  // With a good description the log is opened before the source, so the failure to open the source
  // is recorded in it.
  SplitOutput r = runSplit({"-e", "-l", log, "base", "A:1"});
  EXPECT_EQ(r.result, -3);
  std::string text = readFile(log);
  EXPECT_EQ(text.rfind("Veltra database splitter.\nStarted ", 0), 0u) << text;
  EXPECT_NE(text.find("Can't open source base "), std::string::npos) << text;
  EXPECT_FALSE(std::ifstream(dir.file("res")).good());
}

TEST(SplitMain, DescriptionFromTheSetFileWhenNoArgumentGivesIt) {
  test::TempDir dir;
  std::ofstream(dir.file("set.txt")) << "A:1\nA:2\n";
  // Code -2 shows that the file was read: its two lines share the name A. Had it been ignored, the
  // run would have had nothing to do and returned -1.
  EXPECT_EQ(runSplit({"-f", dir.file("set.txt"), "base"}).result, -2);
}

// Under an output folder a name from a set file is a bare name too: one
// that would lead out of the folder is refused before anything is made.
TEST(SplitMain, NamesFromTheSetFileStayInTheOutputFolder) {
  test::TempDir dir;
  // The subfolder exists, so "sub/X" is refused for the separator in its name and not for a
  // missing folder.
  std::filesystem::create_directories(dir.file("out/sub"));
  for (const char* name : {"../ESCAPE", "sub/X", "..", "/tmp/X"}) {
    // The temporary stream is closed at the end of this statement, so the run below sees the
    // complete file; each pass overwrites the last.
    std::ofstream(dir.file("set.txt")) << name << ":1\n";
    SplitOutput r = runSplit({"-o", dir.file("out"), "-l", dir.file("log"), "-f", dir.file("set.txt"), "base"});
    EXPECT_EQ(r.result, -3) << name;
    EXPECT_EQ(r.out, "Error:\tpathed symbols in names for resultanted base, but\n\toutputed path - specified!\n")
        << name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("log"))) << name;
  }
}

TEST(Messages, TablesHaveTheirRows) {
  EXPECT_STREQ(message(0, true), "Veltra database splitter. ");
  EXPECT_STREQ(message(11, true), "1 of 29");
  // Step n of 29 is in row n + 10: step 1 in row 11, step 29 in row 39.
  EXPECT_STREQ(message(39, true), "29 of 29");
  EXPECT_STREQ(message(39, false), "29 \xc9\xda 29");
  EXPECT_STREQ(message(1, false), "");
  // An index outside the table gives a null pointer, which differs from a row that is present but
  // empty, such as row 1 above.
  EXPECT_EQ(message(44, false), nullptr);
  EXPECT_EQ(message(-1, true), nullptr);
}

TEST(Vsplit, ExitStatusIsTheResultModulo256) {
  const char* bin = std::getenv("VELTRA_BIN");
  if (!bin) GTEST_SKIP() << "VELTRA_BIN not set";
  std::string cmd = std::string(bin) + "/vsplit base A:256 >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // Segment 256 gives -3, and an exit status keeps only the low 8 bits: 256 - 3 = 253. The status
  // is meaningful only after WIFEXITED has confirmed a normal exit.
  EXPECT_EQ(WEXITSTATUS(status), 253);
}

}  // namespace
}  // namespace veltra::splitter
