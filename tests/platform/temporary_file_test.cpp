// Scratch files: a file of the caller's own, never one found in the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;

size_t entries(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().empty() ? 0 : 1;
  return n;
}

// Both kinds hold what is written to them; an anonymous one leaves nothing
// in the folder (where the file system has such files), a named one is a
// new 0600 file under the prefix and a random part.
TEST(TemporaryFile, ReadWriteAndNamedOrNot) {
  test::TempDir dir;
  for (bool anonymous : {true, false}) {
    SCOPED_TRACE(anonymous);
    TemporaryFile t = createTemporaryFile(dir.path(), "T.spill-", anonymous);
    ASSERT_NE(t.handle, kNoHandle);
    EXPECT_EQ(writeFile(t.handle, "scratch", 7), 7);
    char buf[8] = {};
    EXPECT_EQ(readAt(t.handle, buf, 7, 0), 7);
    EXPECT_EQ(std::string(buf), "scratch");
    if (t.path.empty()) {
      EXPECT_TRUE(anonymous);
      EXPECT_EQ(entries(dir.path()), 0u);
    } else {
      const std::string name = fs::path(t.path).filename().string();
      EXPECT_EQ(fs::path(t.path).parent_path(), fs::path(dir.path()));
      ASSERT_EQ(name.size(), std::string("T.spill-").size() + 16) << name;
      EXPECT_EQ(name.substr(0, 8), "T.spill-");
      struct stat st;
      ASSERT_EQ(::lstat(t.path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_TRUE(removeFile(t.path));
    }
    EXPECT_EQ(closeFile(t.handle), 0);
    EXPECT_EQ(entries(dir.path()), 0u);
  }
}

// Names are not predictable: many files under one prefix, all distinct,
// none of them a link or file planted beforehand.
TEST(TemporaryFile, NamesDifferAndPlantedLinksAreLeftAlone) {
  test::TempDir dir;
  const std::string victim = dir.file("victim");
  std::ofstream(victim) << "keep me";
  // Links under the names a predictable scheme would use.
  for (int n = 0; n < 64; ++n) fs::create_symlink(victim, dir.file("T.spill-" + std::to_string(n)));
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    TemporaryFile t = createTemporaryFile(dir.path(), "T.spill-", false);
    ASSERT_NE(t.handle, kNoHandle);
    EXPECT_EQ(writeFile(t.handle, "x", 1), 1);
    EXPECT_TRUE(names.insert(t.path).second) << t.path;
    closeFile(t.handle);
    EXPECT_TRUE(removeFile(t.path));
  }
  std::ifstream in(victim);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
  for (int n = 0; n < 64; ++n) EXPECT_TRUE(fs::is_symlink(dir.file("T.spill-" + std::to_string(n))));
}

TEST(TemporaryFile, RefusedWhereNoFileCanBeMade) {
  test::TempDir dir;
  std::ofstream(dir.file("plain")) << "x";
  for (bool anonymous : {true, false}) {
    SCOPED_TRACE(anonymous);
    // A folder that is not there, a file in place of a folder, a prefix
    // that would leave the folder.
    EXPECT_EQ(createTemporaryFile(dir.file("missing"), "T.", anonymous).handle, kNoHandle);
    EXPECT_EQ(createTemporaryFile(dir.file("plain"), "T.", anonymous).handle, kNoHandle);
    EXPECT_EQ(createTemporaryFile(dir.path(), "../T.", anonymous).handle, kNoHandle);
    EXPECT_EQ(createTemporaryFile(dir.path(), "a\\T.", anonymous).handle, kNoHandle);
  }
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace veltra::platform
