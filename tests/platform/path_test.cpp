/*
 * Checks how DOS-style paths become paths on this host and how a path splits into folder and name.
 * The lookup cases run against a real tree in a temporary folder, because the spelling of the
 * result comes from the names on disk. Drive and share roots come from environment variables, set
 * just around the calls that use them.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

TEST(HostPath, TurnsBackslashesAndFindsNamesWithoutCase) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.file("Data/Sets"));
  std::ofstream(dir.file("Data/Sets/Law.NDT")) << "x";

  // A distribution written in upper case on other media.
  std::string asWritten = dir.path() + "\\DATA\\sets\\LAW.ndt";
  EXPECT_EQ(hostPath(asWritten), dir.file("Data/Sets/Law.NDT"));
  // "..\" stays a parent step.
  EXPECT_EQ(hostPath(dir.path() + "\\data\\sets\\..\\SETS\\law.ndt"),
            dir.file("Data/Sets/../Sets/Law.NDT"));
  // A file that does not exist yet keeps its spelling below the last folder found.
  EXPECT_EQ(hostPath(dir.path() + "\\DATA\\New\\Base.key"), dir.file("Data/New/Base.key"));
}

TEST(HostPath, MapsDriveLettersSharesAndNul) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.file("bases"));
  ::setenv("VELTRA_DRIVE_Q", dir.path().c_str(), 1);
  // BASES is matched to the folder bases on disk; law does not exist there and keeps its spelling.
  EXPECT_EQ(hostPath("q:\\BASES\\law"), dir.file("bases/law"));
  EXPECT_EQ(hostPath("Q:/bases/law"), dir.file("bases/law"));
  ::unsetenv("VELTRA_DRIVE_Q");
  // With no variable for the drive, the letter is dropped and the rest starts at the root.
  EXPECT_EQ(hostPath("q:\\no-such-folder-veltra\\x"), "/no-such-folder-veltra/x");

  ::setenv("VELTRA_SHARES", dir.path().c_str(), 1);
  EXPECT_EQ(hostPath("\\\\BASES\\share"), dir.file("bases/share"));
  ::unsetenv("VELTRA_SHARES");

  EXPECT_EQ(hostPath("NUL"), "/dev/null");
  EXPECT_EQ(hostPath("nul"), "/dev/null");
  EXPECT_EQ(hostPath("relative\\name"), "relative/name");
}

TEST(HostPath, NameParts) {
  EXPECT_EQ(baseName("a\\b/c.ndt"), "c.ndt");
  EXPECT_EQ(baseName("c.ndt"), "c.ndt");
  // The last separator stays with the folder, so dirName followed by baseName gives the path back.
  EXPECT_EQ(dirName("a\\b\\c.ndt"), "a\\b\\");
  EXPECT_EQ(dirName("c.ndt"), "");
  EXPECT_TRUE(equalsNoCase("Law.NDT", "law.ndt"));
  EXPECT_FALSE(equalsNoCase("law.ndt", "law.nd"));
}

}  // namespace
}  // namespace veltra::platform
