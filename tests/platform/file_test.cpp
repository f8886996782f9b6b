#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

TEST(PlatformFile, CreateWriteSeekReadResize) {
  test::TempDir dir;
  std::string name = dir.file("a.bin");
  mode_t oldMask = ::umask(0);
  Handle h = openFile(name, kReadWrite | kCreate | kTruncate | kBinary, 0640);
  ::umask(oldMask);
  ASSERT_NE(h, kNoHandle);
  struct stat st;
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  EXPECT_EQ(writeFile(h, "hello world", 11), 11);
  EXPECT_EQ(tellFile(h), 11);
  EXPECT_EQ(seekFile(h, 6), 6);
  char buf[16] = {};
  EXPECT_EQ(readFile(h, buf, sizeof buf), 5);  // short read at end of file
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(writeAt(h, "HELLO", 5, 0), 5);
  EXPECT_EQ(readAt(h, buf, 5, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "HELLO");
  EXPECT_EQ(resizeFile(h, 4096), 0);
  EXPECT_EQ(fileLength(h), 4096);
  EXPECT_EQ(closeFile(h), 0);
  EXPECT_EQ(fileSize(name), 4096);

  // Read-only handles refuse writes.
  h = openFile(name, kReadOnly | kBinary);
  ASSERT_NE(h, kNoHandle);
  EXPECT_EQ(writeFile(h, "x", 1), -1);
  closeFile(h);

  EXPECT_TRUE(renameFile(name, dir.file("b.bin")));
  EXPECT_FALSE(fileExists(name));
  EXPECT_TRUE(removeFile(dir.file("b.bin")));
  EXPECT_EQ(openFile(name, kReadOnly), kNoHandle);
  EXPECT_FALSE(errorText(lastError()).empty());
}

TEST(PlatformFile, ExclusiveCreateFailsOnExistingFile) {
  test::TempDir dir;
  Handle h = openFile(dir.file("x"), kReadWrite | kCreate | kExclusive);
  ASSERT_NE(h, kNoHandle);
  closeFile(h);
  EXPECT_EQ(openFile(dir.file("x"), kReadWrite | kCreate | kExclusive), kNoHandle);
}

// A link in a file's place is never followed where the caller says so: not
// by kNoFollow, not by createNewFile (which replaces a plain file), and a
// replaceFile through a link keeps the link and replaces what it leads to.
TEST(PlatformFile, LinksInAFilesPlace) {
  test::TempDir dir;
  const std::string link = dir.file("base.ndt"), target = dir.file("elsewhere");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(isSymbolicLink(link));
  EXPECT_FALSE(fileExists(link));
  EXPECT_EQ(openFile(link, kReadWrite | kCreate | kNoFollow), kNoHandle);
  EXPECT_EQ(lastError(), ELOOP);
  EXPECT_EQ(createNewFile(link, kWriteOnly | kBinary, kBaseFileMode), kNoHandle);
  EXPECT_EQ(lastError(), ELOOP);
  EXPECT_FALSE(fileExists(target)) << "nothing made where the link leads";
  EXPECT_TRUE(isSymbolicLink(link));

  // A plain file is replaced by a new one with the base files' mode.
  const std::string plain = dir.file("base.key");
  Handle h = openFile(plain, kWriteOnly | kCreate, 0600);
  ASSERT_NE(h, kNoHandle);
  ASSERT_EQ(writeFile(h, "old", 3), 3);
  closeFile(h);
  mode_t oldMask = ::umask(022);
  h = createNewFile(plain, kWriteOnly | kBinary, kBaseFileMode);
  ::umask(oldMask);
  ASSERT_NE(h, kNoHandle);
  closeFile(h);
  struct stat st {};
  ASSERT_EQ(::stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 0);

  // replaceFile through a link to an existing file.
  ASSERT_TRUE(removeFile(link));
  h = openFile(target, kWriteOnly | kCreate, 0640);
  ASSERT_NE(h, kNoHandle);
  closeFile(h);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(replaceFile(link, "new", 3), 0);
  EXPECT_TRUE(isSymbolicLink(link));
  std::string bytes;
  ASSERT_EQ(readWholeFile(target, bytes), 0);
  EXPECT_EQ(bytes, "new");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the target keeps its mode";
  // A link that leads nowhere is refused.
  ASSERT_TRUE(removeFile(target));
  EXPECT_NE(replaceFile(link, "x", 1), 0);
  EXPECT_FALSE(fileExists(target));
}

// Region locks belong to the handle: a second handle in this process is
// refused, and another process waits until the holder lets go.
TEST(PlatformFile, RegionLocksConflictAcrossHandlesAndProcesses) {
  test::TempDir dir;
  std::string name = dir.file("WINDIC.LCK");
  Handle a = openFile(name, kReadWrite | kCreate);
  Handle b = openFile(name, kReadWrite);
  ASSERT_NE(a, kNoHandle);
  ASSERT_NE(b, kNoHandle);
  ASSERT_EQ(lockRegion(a, 0, 512), 0);
  EXPECT_EQ(tryLockRegion(b, 0, 512), -1);
  EXPECT_EQ(tryLockRegion(b, 512, 512), 0);  // another region is free
  EXPECT_EQ(unlockRegion(b, 512, 512), 0);

  pid_t child = ::fork();
  if (child == 0) {
    Handle c = openFile(name, kReadWrite);
    auto t0 = std::chrono::steady_clock::now();
    int r = lockRegion(c, 0, 512);  // blocks until the parent unlocks
    auto waited = std::chrono::steady_clock::now() - t0;
    ::_exit(r == 0 && waited >= std::chrono::milliseconds(900) ? 0 : 1);
  }
  sleepMilliseconds(1500);
  EXPECT_EQ(unlockRegion(a, 0, 512), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  closeFile(a);
  closeFile(b);
}

// A file is known by its identity whatever its name: a link, a rename and
// the open handle all lead to it, a new file under the old name does not.
TEST(PlatformFile, IdentityFollowsTheFileNotTheName) {
  test::TempDir dir;
  const std::string a = dir.file("a");
  Handle h = openFile(a, kReadWrite | kCreate);
  ASSERT_NE(h, kNoHandle);
  FileIdentity byName, byHandle, linked, other;
  ASSERT_TRUE(fileIdentity(a, byName));
  ASSERT_TRUE(handleIdentity(h, byHandle));
  EXPECT_EQ(byName, byHandle);
  ASSERT_EQ(::link(a.c_str(), dir.file("b").c_str()), 0);
  ASSERT_TRUE(fileIdentity(dir.file("b"), linked));
  EXPECT_EQ(linked, byName);

  ASSERT_TRUE(renameFile(a, dir.file("c")));
  closeFile(openFile(a, kReadWrite | kCreate));
  ASSERT_TRUE(fileIdentity(a, other));
  EXPECT_NE(other, byHandle) << "a new file under the old name";
  ASSERT_TRUE(fileIdentity(dir.file("c"), other));
  EXPECT_EQ(other, byHandle) << "the renamed file";

  EXPECT_FALSE(fileIdentity(dir.file("missing"), other));
  closeFile(h);
  EXPECT_FALSE(handleIdentity(h, other));
}

TEST(PlatformSystem, DateTextAndDiskSpace) {
  LocalTime t;
  t.year = 1980; t.month = 1; t.day = 2; t.hour = 2; t.minute = 3; t.second = 55; t.weekday = 3;
  EXPECT_EQ(dateText(t), "Wed Jan 02 02:03:55 1980");
  EXPECT_EQ(dateText(localTimeNow()).size(), 24u);
  EXPECT_GT(freeDiskSpace("."), 0);
  ::setenv("VELTRA_TEST_ENV", "x", 1);
  EXPECT_EQ(getEnv("VELTRA_TEST_ENV").value_or(""), "x");
  EXPECT_FALSE(getEnv("VELTRA_TEST_ENV_UNSET").has_value());
}

TEST(PlatformSystem, SourceDateEpochFixesNow) {
  const char* tz = std::getenv("TZ");
  const std::string savedTz = tz ? tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ::setenv("SOURCE_DATE_EPOCH", "1010000000", 1);  // Wed Jan  2 19:33:20 2002 UTC
  const LocalTime t = localTimeNow();
  EXPECT_EQ(dateText(t), "Wed Jan 02 19:33:20 2002");
  EXPECT_EQ(t.hundredths, 0);
  ::setenv("SOURCE_DATE_EPOCH", "not a number", 1);
  EXPECT_GT(localTimeNow().year, 2002);
  ::unsetenv("SOURCE_DATE_EPOCH");
  if (tz) ::setenv("TZ", savedTz.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace veltra::platform
