/*
 * Creates a new base for each test and checks how two of its indexes keep a tree of nodes
 * addressed by backslash-separated paths. Nodes come into being when a stream is opened with the
 * create flag, and the tests then read number, level and counters from the entry bytes that
 * findNode returns. The same tree is checked after additions, a removal, a data round trip and
 * refused paths.
 */
#include "storage/base/classifier_index.h"

#include <gtest/gtest.h>

#include "storage/base/database.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

class ClassifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = Database::open(dir_.file("law"), platform::kReadWrite | kCreateBase);
    ASSERT_TRUE(db_->check());
    cls_ = static_cast<ClassifierIndex*>(db_->index(kClassIndex));
    kw_ = static_cast<ClassifierIndex*>(db_->index(kKeyWordIndex));
  }
  // Adds a node by opening slot 0 with the create flag and closing the stream unwritten. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  void make(ClassifierIndex* idx, const char* path, int* created = nullptr) {
    auto s = idx->openNodeStream(path, 0, true, created);
    ASSERT_TRUE(s) << path;
    ASSERT_EQ(idx->closeStream(std::move(s)), 0);
  }

  // Declared before db_: members are destroyed in reverse order, so the base goes before its
  // directory.
  test::TempDir dir_;
  std::unique_ptr<Database> db_;
  ClassifierIndex* cls_ = nullptr;
  ClassifierIndex* kw_ = nullptr;
};

TEST_F(ClassifierTest, CreatesPathsWithNumbersAndCounters) {
  int created = 0;
  make(cls_, "A\\B\\C", &created);
  EXPECT_EQ(created, 1);
  auto a = cls_->findNode("A");
  auto b = cls_->findNode("A\\B");
  auto c = cls_->findNode("A\\B\\C");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  ASSERT_FALSE(c.empty());
  // One call made three nodes, numbered from the top down, while created is a flag and not a
  // count. Levels start at 0, so C has 2. A has two descendants, B and C, but one child, B.
  EXPECT_EQ(ClassifierIndex::nodeNumber(a.data()), 1);
  EXPECT_EQ(ClassifierIndex::nodeNumber(b.data()), 2);
  EXPECT_EQ(ClassifierIndex::nodeNumber(c.data()), 3);
  EXPECT_EQ(ClassifierIndex::nodeLevel(c.data()), 2);
  EXPECT_EQ(ClassifierIndex::nodeDescendants(a.data()), 2);
  EXPECT_EQ(ClassifierIndex::nodeChildren(a.data()), 1);
  EXPECT_EQ(ClassifierIndex::nodeDescendants(b.data()), 1);
  EXPECT_EQ(ClassifierIndex::nodeChildren(b.data()), 1);
  EXPECT_EQ(cls_->lastNode(), 3);

  make(cls_, "A\\B\\C", &created);
  EXPECT_EQ(created, 0) << "an existing path creates nothing";
  make(cls_, "A\\D", &created);
  EXPECT_EQ(created, 1);
  a = cls_->findNode("A");
  // D hangs directly under A, so both counters rise by one: descendants 2 to 3, children 1 to 2.
  EXPECT_EQ(ClassifierIndex::nodeDescendants(a.data()), 3);
  EXPECT_EQ(ClassifierIndex::nodeChildren(a.data()), 2);

  EXPECT_EQ(cls_->fullPath(c.data()), "A\\B\\C");
  EXPECT_TRUE(cls_->findNode("X\\B").empty()) << "a missing top name";
  EXPECT_FALSE(cls_->openNodeStream("X\\Y", 0, false));
  EXPECT_FALSE(cls_->openNodeStream("A", 2, true)) << "Class has two slots";
}

TEST_F(ClassifierTest, CaseBlindOnlyInTheClassifierKind) {
  make(cls_, "\x80\xA1\\B");  // "Аб\B" in cp866
  make(kw_, "\x80\xA1\\B");
  EXPECT_FALSE(cls_->findNode("\xA0\x81\\b").empty()) << "аБ\\b finds Аб\\B";
  EXPECT_TRUE(kw_->findNode("\xA0\x81\\b").empty());
  // Proves that the keyword node exists, so the miss above is due to letter case alone.
  EXPECT_FALSE(kw_->findNode("\x80\xA1\\B").empty());
}

TEST_F(ClassifierTest, RemoveKeepsChildrenAndLowersCounters) {
  make(cls_, "A\\B\\C");
  EXPECT_EQ(cls_->removeNode("A\\B"), 1);
  EXPECT_EQ(cls_->removeNode("A\\B"), 0);
  auto a = cls_->findNode("A");
  // A loses its only child, yet C still counts as a descendant: children go from 1 to 0,
  // descendants from 2 to 1.
  EXPECT_EQ(ClassifierIndex::nodeDescendants(a.data()), 1);
  EXPECT_EQ(ClassifierIndex::nodeChildren(a.data()), 0);
  EXPECT_EQ(cls_->count(), 2) << "C stays";
}

TEST_F(ClassifierTest, DataOfANodeAndRefusedPaths) {
  auto s = cls_->openNodeStream("Codes\\Civil", 1, true);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->write("1234567890abc", 13), 13);
  ASSERT_EQ(cls_->closeStream(std::move(s)), 0);
  s = cls_->openNodeStream("codes\\CIVIL", 1, false);
  ASSERT_TRUE(s);
  char buf[16] = {};
  // Asks for 16 bytes and gets the 13 stored; the zeroed rest of buf terminates the string for the
  // comparison.
  EXPECT_EQ(s->read(buf, 16), 13);
  EXPECT_STREQ(buf, "1234567890abc");
  ASSERT_EQ(cls_->closeStream(std::move(s)), 0);

  EXPECT_TRUE(splitNodePath("A\\\\B").empty());
  EXPECT_TRUE(splitNodePath("").empty());
  EXPECT_TRUE(splitNodePath("1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11").empty());
  // Ten parts are the longest path accepted here; the eleven above are refused with an empty
  // result.
  EXPECT_EQ(splitNodePath("1\\2\\3\\4\\5\\6\\7\\8\\9\\10").size(), 10u);
  EXPECT_TRUE(splitNodePath(std::string(600, 'x')).empty());
  EXPECT_FALSE(cls_->openNodeStream(std::string(100, 'x'), 0, true)) << "longer than a name may be";
}

}  // namespace
}  // namespace veltra::storage
