// The pieces every pass shares: the document-list filter with its two
// branches, the cursor over a DocList, and the progress counter.
#include "splitter/index_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/bytes.h"
#include "splitter/split_progress.h"
#include "support/recording_sink.h"
#include "support/console/stop_flag.h"
#include "writer/object_store.h"

namespace veltra::splitter {
namespace {

std::vector<uint8_t> objectBytes(writer::ObjectBuffer& o) {
  std::vector<uint8_t> out;
  int32_t left = o.size;
  for (size_t b = 0; left > 0 && b < o.blocks.size(); ++b) {
    const int32_t n = std::min(left, writer::kObjectBlockSize);
    out.insert(out.end(), o.blocks[b].get(), o.blocks[b].get() + n);
    left -= n;
  }
  return out;
}

struct FilterCase {
  int entries;
  int listSize;
  bool merges;  // the branch the sizes choose
};

class Filter : public ::testing::TestWithParam<FilterCase> {};

// Every branch keeps exactly the entries whose DocId is in the list, in
// order, duplicates of a document together; the sizes pick the branch
// without membership bits, and with them the bits decide.
TEST_P(Filter, KeepsExactlyTheListedDocuments) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(filterMerges(c.entries, c.listSize), c.merges);
  std::mt19937 rng(uint32_t(c.entries * 7919 + c.listSize));
  for (int variant = 0; variant < 4; ++variant) {
    const int entrySize = variant % 2 ? 8 : 4;
    const bool withBits = variant >= 2;
    SCOPED_TRACE(withBits ? "membership bits" : "no membership bits");
    DocList list;
    for (int i = 0; int(list.items.size()) < c.listSize; ++i)
      if (rng() % 2) list.items.push_back(100000 + i);
    if (withBits) {
      list.buildMembership();
      EXPECT_EQ(list.bits.empty(), c.listSize == 0);
    }
    std::vector<uint8_t> entries;
    std::vector<uint8_t> want;
    for (int i = 0, doc = 99990; i < c.entries; ++i) {
      if (entrySize == 4 || rng() % 3) doc += 1 + int(rng() % 4);  // pairs may repeat a document
      uint8_t e[8];
      putLe32(e, uint32_t(doc));
      putLe32(e + 4, rng());
      entries.insert(entries.end(), e, e + entrySize);
      if (list.contains(doc)) want.insert(want.end(), e, e + entrySize);
    }
    writer::TargetBase base;
    writer::ObjectBuffer object;
    writer::beginObject(base, object, 4, 1);
    const int32_t kept = filterDocList(object, entries.data(), c.entries, entrySize, list);
    EXPECT_EQ(kept, int32_t(want.size()));
    EXPECT_EQ(objectBytes(object), want) << "entry size " << entrySize;
    std::vector<uint8_t> into;
    EXPECT_EQ(filterDocListInto(into, entries.data(), c.entries, entrySize, list), kept);
    EXPECT_EQ(into, want);
  }
}

// Ids spread too far apart for bits are filtered by the search branches.
TEST(Filter, SparseIdsTakeNoMembershipBits) {
  DocList list;
  list.items = {100000, 100002, 2000000000};
  list.buildMembership();
  EXPECT_TRUE(list.bits.empty());
  list.items = {100000, 100002, 100130};
  list.buildMembership();
  ASSERT_FALSE(list.bits.empty());
  for (uint32_t d : {99999u, 100000u, 100001u, 100002u, 100129u, 100130u, 100131u, 0u, 4294967295u})
    EXPECT_EQ(list.member(d), list.contains(DocId(d))) << d;
}

INSTANTIATE_TEST_SUITE_P(Sizes, Filter,
                         ::testing::Values(FilterCase{3, 1000, false}, FilterCase{100, 1000, false},
                                           FilterCase{200, 1000, true}, FilterCase{5000, 40, true},
                                           FilterCase{1, 1, false}, FilterCase{2, 3, true}, FilterCase{0, 10, false},
                                           FilterCase{10, 0, false}));

TEST(DocCursor, FindsAscendingIdsAndStartsAgainForSmallerOnes) {
  DocList list;
  for (int i = 0; i < 5000; ++i) list.items.push_back(100000 + 3 * i);
  DocCursor cursor(list);
  for (int round = 0; round < 2; ++round) {
    for (int32_t doc = 99990; doc < 100000 + 3 * 5000 + 10; doc += 1 + round * 97) {
      const int32_t want = list.find(doc);
      ASSERT_EQ(cursor.seek(doc), want) << doc;
      ASSERT_EQ(cursor.seek(doc), want) << "the same id again";
    }
  }
  EXPECT_EQ(cursor.seek(100003), 1) << "a smaller id than the last";
  DocList empty;
  DocCursor none(empty);
  EXPECT_EQ(none.seek(100000), -1);
}


// Ticks past an index's share wait for the next index: the percentage
// never goes back and stays within 0..100.
TEST(Progress, TicksNeverGoBackNorPastTheIndexShare) {
  test::RecordingSink sink;
  SplitProgress progress(&sink, false, nullptr);
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(progress.tick());
  const int afterLists = sink.progress.back();
  EXPECT_LT(afterLists, 5) << "the lists' ticks keep within their share";
  for (int index = 0; index < kSplitIndexCount; ++index) {
    progress.beginIndex(index);
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(progress.tick());
  }
  progress.indexesDone();
  for (size_t i = 1; i < sink.progress.size(); ++i) ASSERT_GE(sink.progress[i], sink.progress[i - 1]) << i;
  EXPECT_EQ(sink.progress.back(), 100);
  EXPECT_EQ(progress.value(), 100);
}

// A stop request is noticed at the next key of a pass.
TEST(Progress, StopRequestEndsThePassAtItsNextKey) {
  test::RecordingSink sink;
  support::StopFlag stop;
  SplitProgress progress(&sink, false, &stop);
  KeyProgress keys(progress, 100, 10);  // a tick every 10 keys
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(keys.count());
  stop.raise();
  EXPECT_FALSE(keys.count());
  EXPECT_FALSE(progress.tick());
}

TEST(Progress, KeysTickEveryStepUpToTheWeight) {
  struct Case {
    int64_t keys;
    int weight;
    int counted;
    int ticks;
    int afterFinish;
  } cases[] = {
      {420, 42, 420, 42, 42},  // a tick every 10 keys
      {100, 42, 50, 25, 42},   // every 2 keys; finish gives the rest
      {10, 42, 10, 10, 42},    // fewer keys than the weight: every key
      {1000, 0, 1000, 0, 0},   // no weight, no ticks
      {7, 3, 7, 3, 3},         // never more than the weight
  };
  for (const Case& c : cases) {
    test::RecordingSink sink;
    SplitProgress progress(&sink, false, nullptr);
    KeyProgress p(progress, c.keys, c.weight);
    for (int i = 0; i < c.counted; ++i) ASSERT_TRUE(p.count());
    EXPECT_EQ(p.ticks(), c.ticks) << c.keys << " keys, weight " << c.weight;
    p.finish();
    EXPECT_EQ(int(sink.progress.size()), c.afterFinish) << c.keys << " keys, weight " << c.weight;
  }
}

}  // namespace
}  // namespace veltra::splitter
