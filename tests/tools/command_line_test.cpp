// The conventions every program keeps on its command line: --help on
// standard output with exit 0, --version with the version and exit 0, a bad
// option on standard error with exit 2; all of it without a display. Then
// vsetup asked for its window without a display, and vbase check of a base
// that is not there against one that is damaged.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace veltra::test {
namespace {

std::string bin(const std::string& program) {
  const char* folder = std::getenv("VELTRA_BIN");
  return (folder ? std::string(folder) : std::string(platform::dirName(platform::executablePath()))) + "/" + program;
}

struct Outcome {
  int status = -1;  // -1: ended by a signal
  std::string out, err;
};

class CommandLineTest : public ::testing::Test {
 protected:
  // PROGRAM ARGS with no display in its environment.
  Outcome run(const std::string& program, const std::string& args) {
    const std::string out = dir_.file("out.txt"), err = dir_.file("err.txt");
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + bin(program) + " " + args +
                                " </dev/null >" + out + " 2>" + err;
    Outcome r;
    const int w = std::system(command.c_str());
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
  }
  TempDir dir_;
};

const std::vector<std::string> kPrograms = {"vinstall", "vsetup", "vsplit", "vbase", "vfile", "vmkdist"};

TEST_F(CommandLineTest, HelpVersionAndBadOptionOfEveryProgram) {
  struct Case {
    std::string args;
    int status;
    bool onStdout;  // else on standard error, standard output empty
  };
  const Case cases[] = {{"--help", 0, true}, {"--version", 0, true}, {"--no-such-option", 2, false}};
  for (const std::string& program : kPrograms) {
    ASSERT_TRUE(platform::fileExists(bin(program))) << bin(program) << " is not built";
    for (const Case& c : cases) {
      SCOPED_TRACE(program + " " + c.args);
      const Outcome r = run(program, c.args);
      EXPECT_EQ(r.status, c.status) << r.err;
      if (c.onStdout) {
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(program), std::string::npos) << r.err;
      }
      if (c.args == "--version") {
        EXPECT_EQ(r.out, program + " " VELTRA_VERSION "\n");
      } else if (c.args == "--help") {
        EXPECT_NE(r.out.find(program), std::string::npos) << r.out;
      }
    }
  }
}

TEST_F(CommandLineTest, VsetupWithoutDisplayNamesVinstall) {
  const Outcome r = run("vsetup", "");
  EXPECT_EQ(r.status, 1) << r.err;  // not Qt's abort
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("display"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vinstall"), std::string::npos) << r.err;
  // A wrong line is still a wrong line, display or not.
  EXPECT_EQ(run("vsetup", "--set").status, 2);
}

TEST_F(CommandLineTest, VbaseCheckTellsMissingFromDamaged) {
  const std::string missing = dir_.file("NOBASE");
  Outcome r = run("vbase", "check " + missing);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot be opened"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(missing + ".ndt"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("DAMAGED"), std::string::npos) << r.err;

  r = run("vbase", "check --json " + missing);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("\"opened\":false"), std::string::npos) << r.out;

  // Three files that open but hold no base: damaged.
  const std::string damaged = dir_.file("JUNK");
  for (const char* ext : {".ndt", ".key", ".str"}) std::ofstream(damaged + ext, std::ios::binary) << std::string(4096, 'x');
  r = run("vbase", "check " + damaged);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("DAMAGED"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace veltra::test
