/*
 * Exercises whole-file replacement and reading on real files in a temporary folder, and the lookup
 * of the running program's path. Contents are read back through a separate test helper, and a
 * count of files in the folder shows whether a temporary was left over. The last test forks a
 * writer and kills it at varying moments to see what a reader then finds.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "platform/system.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

using test::readFile;

// Looks at one level and counts regular files, so subfolders add nothing.
size_t filesIn(const std::string& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

TEST(ReplaceFile, ReplacesCreatesAndKeepsPermissions) {
  test::TempDir dir;
  const std::string path = dir.file("bases.org");
  ASSERT_EQ(replaceFile(path, "new", 3), 0);  // created
  EXPECT_EQ(readFile(path), "new");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(replaceFile(path, "second", 6), 0);
  EXPECT_EQ(readFile(path), "second");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(filesIn(dir.path()), 1u);  // no temporary left
  // Backslashes and case-blind names reach the same file.
  ASSERT_EQ(replaceFile(dir.path() + "\\BASES.ORG", "", 0), 0);
  EXPECT_EQ(readFile(path), "");
  EXPECT_EQ(filesIn(dir.path()), 1u);
}

TEST(ReplaceFile, FailureLeavesNothingBehind) {
  test::TempDir dir;
  EXPECT_EQ(replaceFile(dir.file("missing/x.ini"), "x", 1), -1);
  // A folder in the file's place cannot be replaced.
  std::filesystem::create_directories(dir.file("taken/inner"));
  EXPECT_EQ(replaceFile(dir.file("taken"), "x", 1), -1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken")));
  EXPECT_EQ(filesIn(dir.path()), 0u);
}

TEST(ReadWholeFile, ReadsEveryByteOrSaysWhy) {
  test::TempDir dir;
  std::string bytes(200000, '\0');
  // 7 is odd, so each run of 256 bytes holds every byte value, NUL included; a read that stops at
  // a NUL would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  std::ofstream(dir.file("a"), std::ios::binary) << bytes;
  std::string out = "stale";
  EXPECT_EQ(readWholeFile(dir.file("a"), out), 0);
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(readWholeFile(dir.file("none"), out), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(readWholeFile(dir.path(), out), -2);  // a folder opens but does not read
}

TEST(ExecutablePath, NamesThisProgram) {
  const std::string path = executablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

// A writer killed at any moment leaves the old content or the new one.
TEST(ReplaceFile, KilledWriterLeavesOldOrNew) {
  test::TempDir dir;
  const std::string path = dir.file("veltra.ini");
  // Different letters and lengths make a cut or mixed file equal to neither.
  const std::string a(100000, 'a'), b(150000, 'b');
  // The file must exist before the first fork, as a child may die before its first replacement.
  ASSERT_EQ(replaceFile(path, a.data(), a.size()), 0);
  // The delay before the kill grows from 2 ms to 30.5 ms, to hit different points of a
  // replacement.
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves this loop only by being killed, so it never runs the destructor of the
      // parent's folder.
      for (int i = 0;; ++i) {
        const std::string& s = (i % 2) ? a : b;
        replaceFile(path, s.data(), s.size());
      }
    }
    ::usleep(useconds_t(2000 + round * 1500));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = readFile(path);
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace veltra::platform
