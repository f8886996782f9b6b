// An update: the base the request names as replaced is kept under backup
// names (NAME!ndt ...) instead of being deleted, byte for byte, whether the
// split succeeds (result 555, the caller deletes them) or fails (the caller
// restores them).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "splitter/base_backup.h"
#include "splitter/split_fixture.h"

namespace veltra::splitter {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The files of `folder` whose names start with `prefix` and a "." or "!",
// by name, with their bytes.
std::map<std::string, std::string> filesOf(const std::string& folder, const std::string& prefix, char separator) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file()) continue;
    if (name.size() == prefix.size() + 4 && name.rfind(prefix, 0) == 0 && name[prefix.size()] == separator)
      out[name] = test::readFile(e.path().string());
  }
  return out;
}

// What the backups must hold: the base's files under their backup names.
std::map<std::string, std::string> asBackups(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : files) out[backupName(name)] = bytes;
  return out;
}

TEST(SplitBackup, BackupNames) {
  EXPECT_EQ(backupName("/d/LAW.ndt"), "/d/LAW!ndt");
  EXPECT_EQ(backupName("/d.x/LAW.n1Z"), "/d.x/LAW!n1Z");
  EXPECT_EQ(backupName("/d.x/LAW"), "/d.x/LAW");
}

TEST(SplitBackup, UpdateKeepsTheReplacedBaseWhole) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string t = dir.file("T");
  // The installed base: a CD base, so it has volume files and objects.
  ASSERT_EQ(test::split(src.path, "{CD}" + t + ":1 2S 3T", dir).result, 0);
  const auto installed = filesOf(dir.path(), "T", '.');
  ASSERT_TRUE(installed.count("T.nd1") && installed.count("T.blb"));
  // Backups an earlier update left, one of a file the base no longer has,
  // and the installer's lock file.
  std::ofstream(dir.file("T!key")) << "older";
  std::ofstream(dir.file("T!nd5")) << "older";
  std::ofstream(dir.file("T.LCK")) << "";

  auto old = storage::Database::open(t, platform::kReadOnly);
  SplitRequest request;
  request.replaced = old.get();
  test::SplitRunResult r = test::split(src.path, t + "*:4", dir, {}, nullptr, request);
  ASSERT_EQ(r.result, kSplitOkWithBackups) << r.out << r.log;
  EXPECT_EQ(filesOf(dir.path(), "T", '!'), asBackups(installed));
  EXPECT_TRUE(fs::exists(dir.file("T.LCK")));
  EXPECT_FALSE(old->keyFile()->isOpen()) << "the object stays the caller's, its files closed";
  auto db = storage::Database::open(t, 0);
  EXPECT_EQ(db->check(), 1);
  EXPECT_TRUE(test::hasReady(t));
  EXPECT_FALSE(fs::exists(t + ".nd1")) << "the new base has no volumes";
}

TEST(SplitBackup, AFailedUpdateLeavesTheBackupsWhole) {
  TempDir dir;
  const std::string t = dir.file("T");
  ASSERT_EQ(test::split(test::generatedSource().path, t + ":1 2", dir).result, 0);
  const auto installed = filesOf(dir.path(), "T", '.');
  // The new set's texts are damaged: the split fails half-way.
  const std::string source = test::sourceCopy(dir);
  fs::resize_file(source + ".ndt", fs::file_size(source + ".ndt") / 2);

  auto old = storage::Database::open(t, platform::kReadOnly);
  SplitRequest request;
  request.replaced = old.get();
  test::SplitRunResult r =
      test::split(source, t + ":1 2 3 4 5 6 7 8 33 34 40 41", dir, {"-e"}, nullptr, request);
  ASSERT_EQ(r.result, kRuntimeError) << r.log;
  EXPECT_TRUE(contains(r.log, "Error reading paged file ")) << r.log;
  EXPECT_EQ(filesOf(dir.path(), "T", '!'), asBackups(installed));
  EXPECT_FALSE(test::hasReady(t));
}

TEST(SplitBackup, WholeSetCopyKeepsTheReplacedBaseToo) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string t = dir.file("W");
  ASSERT_EQ(test::split(src.path, t + ":1", dir).result, 0);
  const auto installed = filesOf(dir.path(), "W", '.');

  auto old = storage::Database::open(t, platform::kReadOnly);
  SplitRequest request;
  request.replaced = old.get();
  request.wholeSet = true;
  test::SplitRunResult r = test::split(src.path, t + "*:1", dir, {}, nullptr, request);
  ASSERT_EQ(r.result, kSplitOkWithBackups) << r.log;
  EXPECT_EQ(filesOf(dir.path(), "W", '!'), asBackups(installed));
  // The copy took the base's place.
  auto copy = storage::Database::open(t, 0);
  auto source = storage::Database::open(src.path, 0);
  EXPECT_EQ(copy->check(), 1);
  EXPECT_EQ(copy->keyFile()->pageCount(), source->keyFile()->pageCount());
  EXPECT_EQ(copy->textFile()->pageCount(), source->textFile()->pageCount());
}

// A backup that cannot be made (a folder stands where one must go): the
// base stays whole under its own names and nothing is built.
TEST(SplitBackup, ABaseThatCannotBeKeptStaysAsItWas) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string t = dir.file("T");
  ASSERT_EQ(test::split(src.path, t + ":1", dir).result, 0);
  const auto installed = filesOf(dir.path(), "T", '.');
  fs::create_directories(dir.file("T!str"));

  auto old = storage::Database::open(t, platform::kReadOnly);
  SplitRequest request;
  request.replaced = old.get();
  test::SplitRunResult r = test::split(src.path, t + ":2", dir, {"-e"}, nullptr, request);
  EXPECT_EQ(r.result, kCannotCreate);
  EXPECT_TRUE(contains(r.out, "Can't keep the replaced base as a backup\nThe system reported: Can't rename ")) << r.out;
  EXPECT_TRUE(contains(r.log, "Can't rename ")) << r.log;
  EXPECT_EQ(filesOf(dir.path(), "T", '.'), installed);
  EXPECT_TRUE(filesOf(dir.path(), "T", '!').empty());
}

}  // namespace
}  // namespace veltra::splitter
