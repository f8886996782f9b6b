// Trees whose pages hold fewer than t entries, as the target writer builds
// them: erase and insert must keep them sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "storage/btree/index.h"
#include "storage/btree/index_cursor.h"
#include "storage/btree/index_fixtures.h"

namespace veltra::storage {
namespace {

using test::attrKey;
using test::Bytes;

struct ThinCase {
  const char* label;
  int height;
  int minCount;  // per page, below the root
  int maxCount;
  int rootCount;
};

class ThinTreeTest : public ::testing::TestWithParam<ThinCase> {};

TEST_P(ThinTreeTest, EraseAndInsertKeepOrderAndCounts) {
  const ThinCase& c = GetParam();
  test::KeyFile file(512);
  std::mt19937 rng(uint32_t(c.height * 100 + c.maxCount));
  // Attrs entries of 18 bytes: t = 11, pages of up to 22 entries.
  const test::HandTree tree = test::buildTree(
      file.get(), 18, 6, c.height,
      [&](int level) {
        if (level == 0) return c.rootCount;
        return c.minCount + int(rng() % uint32_t(c.maxCount - c.minCount + 1));
      },
      [](int32_t i) { return attrKey(i * 2); });
  test::storeDescriptor(file.get(), "Attrs", tree.descriptor);

  Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  ASSERT_EQ(index.order(), 11);
  ASSERT_FALSE(index.isDamaged());
  std::vector<Bytes> entries;
  ASSERT_TRUE(test::checkTree(index, nullptr, &entries));
  ASSERT_EQ(entries, tree.entries);

  std::map<int32_t, Bytes> model;
  for (const Bytes& e : tree.entries) model.emplace(les32(e.data()), e);
  std::vector<int32_t> docs;
  for (const auto& [doc, e] : model) docs.push_back(doc);
  std::shuffle(docs.begin(), docs.end(), rng);

  // Erase half in random order, insert new odd keys between, then erase
  // everything: the tree stays sound after every step.
  const size_t half = docs.size() / 2;
  for (size_t i = 0; i < docs.size(); ++i) {
    if (i == half) {
      for (int32_t doc = 1; doc < int32_t(tree.entries.size()) * 2; doc += 6) {
        Bytes e = test::makeEntry(index, attrKey(doc), uint32_t(doc));
        ASSERT_EQ(index.insert(e.data()), 0) << doc;
        model.emplace(doc, e);
        ASSERT_TRUE(test::checkTree(index)) << "insert " << doc;
      }
    }
    ASSERT_EQ(index.erase(attrKey(docs[i]).data()), 0) << docs[i];
    model.erase(docs[i]);
    std::vector<Bytes> now;
    ASSERT_TRUE(test::checkTree(index, nullptr, &now)) << "erase " << docs[i];
    ASSERT_EQ(now.size(), model.size());
    size_t k = 0;
    for (const auto& [doc, e] : model) ASSERT_EQ(now[k++], e);
  }
  // The odd keys remain; a cursor walks them.
  IndexCursor cursor(index);
  cursor.seek(nullptr);
  for (const auto& [doc, e] : model) {
    ASSERT_FALSE(cursor.atEnd());
    EXPECT_EQ(Bytes(cursor.entry(), cursor.entry() + 18), e);
    cursor.next();
  }
  EXPECT_TRUE(cursor.atEnd());
}

// Two leaves under a one-entry root (t = 11): an erase that leaves the left
// leaf short either shares with the right leaf, the left one keeping
// floor((a + b) / 2), or merges them when a + b + 1 fits one page.
TEST(RebalanceTest, RedistributeKeepsFloorHalfLeftOrMerges) {
  struct Case {
    int left;
    int right;
    int expectLeft;   // after erasing the first key; 0 = merged
    int expectRight;
  };
  for (const Case& c : {Case{11, 21, 15, 16}, Case{11, 22, 16, 16}, Case{3, 22, 12, 12}, Case{2, 22, 11, 12}, Case{11, 11, 0, 0},
                        Case{1, 20, 0, 0}, Case{1, 21, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.left) + "+" + std::to_string(c.right));
    test::KeyFile file(512);
    int leaf = 0;
    const test::HandTree tree = test::buildTree(
        file.get(), 18, 6, 2, [&](int level) { return level == 0 ? 1 : (leaf++ == 0 ? c.left : c.right); },
        [](int32_t i) { return attrKey(i); });
    test::storeDescriptor(file.get(), "Attrs", tree.descriptor);
    Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
    ASSERT_EQ(index.erase(attrKey(0).data()), 0);
    std::vector<Bytes> entries;
    ASSERT_TRUE(test::checkTree(index, nullptr, &entries));
    ASSERT_EQ(entries.size(), tree.entries.size() - 1);
    Bytes root(512);
    if (c.expectLeft == 0) {
      EXPECT_EQ(index.height(), 1);
      ASSERT_EQ(index.readNode(index.root(), root.data(), 0), 0);
      EXPECT_EQ(les16(root.data()), c.left + c.right);
      EXPECT_EQ(test::freePages(file.get()).size(), 2u) << "the right leaf and the old root";
      continue;
    }
    ASSERT_EQ(index.height(), 2);
    ASSERT_EQ(index.readNode(index.root(), root.data(), 0), 0);
    Bytes left(512);
    Bytes right(512);
    ASSERT_EQ(index.readNode(les32(root.data() + kPageChild0), left.data(), 1), 0);
    ASSERT_EQ(index.readNode(les32(root.data() + kPageEntries + 18), right.data(), 1), 0);
    EXPECT_EQ(les16(left.data()), c.expectLeft);
    EXPECT_EQ(les16(right.data()), c.expectRight);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ThinTreeTest,
                         ::testing::Values(ThinCase{"oneEntryPages", 4, 1, 1, 1},
                                           ThinCase{"thinPages", 3, 1, 4, 2},
                                           ThinCase{"mixedFill", 3, 1, 22, 3},
                                           ThinCase{"emptyRootAboveLeaves", 2, 1, 3, 0},
                                           ThinCase{"fullAndThin", 2, 10, 22, 5}),
                         [](const ::testing::TestParamInfo<ThinCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace veltra::storage
