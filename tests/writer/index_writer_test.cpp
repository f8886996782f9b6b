#include "writer/index_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "platform/file.h"
#include "storage/btree/index_format.h"
#include "support/temp_dir.h"
#include "writer/object_store.h"
#include "writer/writer_error.h"
#include "writer/writer_fixtures.h"

namespace veltra::writer {
namespace {

// ---- shape -------------------------------------------------------------------------

int64_t capacity(const TreeShape& s) {
  int64_t total = 0, pages = 1;
  for (int i = 0; i < s.levels; ++i) {
    total += pages * s.counts[i];
    pages *= s.counts[i] + 1;
  }
  return total;
}

// Every layout's page capacity, for every count of keys up to 3000 and a
// spread of larger ones: the shape holds exactly n keys, no page holds
// more than the B-tree's 2t or fewer than one, the left-over keys go one
// each to distinct deepest pages, and no shape is deeper than needed.
TEST(TreeShapeTest, EveryShapeHoldsExactlyItsKeys) {
  std::set<int> maxima;
  for (int i = 0; i < kKeyLayoutCount; ++i) maxima.insert((2048 - 6) / (keyLayouts()[i].keySize + 4));
  std::vector<int64_t> counts;
  for (int64_t n = 1; n <= 3000; ++n) counts.push_back(n);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 150; ++i) counts.push_back(int64_t(rng() % 30000000) + 1);
  for (int m : maxima) {
    const int twoT = 2 * (m / 2);
    const int f = (m - 1) & ~1;
    for (int64_t n : counts) {
      TreeShape s;
      ASSERT_TRUE(computeShape(n, m, s)) << "M " << m << " n " << n;
      ASSERT_GE(s.levels, 1);
      int64_t fCapacity = 0, pages = 1;
      int minimalLevels = 0;
      while (fCapacity < n) fCapacity += pages * f, pages *= f + 1, ++minimalLevels;
      ASSERT_EQ(s.levels, minimalLevels) << "M " << m << " n " << n;
      ASSERT_EQ(capacity(s) + s.extra, n) << "M " << m << " n " << n;
      ASSERT_GE(s.extra, 0);
      ASSERT_LE(s.extra, s.deepestPages);
      for (int l = 0; l < s.levels; ++l) {
        ASSERT_GE(s.counts[l], 1) << "M " << m << " n " << n;
        ASSERT_LE(s.counts[l] + (l == s.levels - 1 && s.extra > 0 ? 1 : 0), twoT) << "M " << m << " n " << n;
      }
      if (s.deepestPages <= 20000) {
        int64_t extras = 0;
        for (int64_t j = 0; j < s.deepestPages; ++j) extras += takesExtraKey(s, j) ? 1 : 0;
        ASSERT_EQ(extras, s.extra) << "M " << m << " n " << n;
      }
    }
  }
}

TEST(TreeShapeTest, DateIndexRootHoldsAHundredKeys) {
  // Entries of 16 bytes: E = 20, M = 102, F = 100.
  TreeShape s;
  ASSERT_TRUE(computeShape(100, 102, s));
  EXPECT_EQ(s.levels, 1);
  EXPECT_EQ(s.counts[0], 100);
  ASSERT_TRUE(computeShape(101, 102, s));
  EXPECT_EQ(s.levels, 2);
}

// ---- comparators and the binary search ---------------------------------------------

TEST(KeyLayoutTest, LowerBound) {
  const uint8_t items[] = {10, 20, 30};
  const auto cmp = [](const void* a, const void* b, int) {
    return int(*static_cast<const uint8_t*>(a)) - int(*static_cast<const uint8_t*>(b));
  };
  const struct {
    uint8_t key;
    int n;
    int expected;
  } cases[] = {{20, 3, 1}, {25, 3, 2}, {35, 3, 3}, {5, 3, 0}, {10, 3, 0}, {30, 3, 2},
               {15, 1, 1}, {10, 1, 0}, {5, 1, 0}, {7, 0, 0},  {20, 2, 1}};
  for (const auto& c : cases) EXPECT_EQ(lowerBound(&c.key, items, c.n, 1, cmp, 1), c.expected) << int(c.key);
}

TEST(KeyLayoutTest, ComparatorsByCode) {
  const auto key = [](std::initializer_list<int> bytes) {
    std::vector<uint8_t> k(32, 0);
    size_t i = 0;
    for (int b : bytes) k[i++] = uint8_t(b);
    return k;
  };
  const struct {
    int code;
    std::vector<uint8_t> a, b;
    int expected;
  } cases[] = {
      {kCompareText, key({'a', 'b', 0, 'z'}), key({'a', 'b', 0, 'y'}), 0},
      {kCompareText, key({'a', 0x80}), key({'a', 0x7F}), 1},  // unsigned bytes
      {kCompareU32, key({0, 0, 0, 0x80}), key({1}), 1},       // unsigned
      {kCompareU16, key({1, 0, 9}), key({0, 1}), -1},
      // 2001-12-31 before 2002-01-01: the day byte comes first in memory.
      {kCompareDate, key({0xD1, 0x07, 31, 12}), key({0xD2, 0x07, 1, 1}), -1},
      {kCompareDate, key({0xD2, 0x07, 2, 1}), key({0xD2, 0x07, 1, 2}), -1},
      {kCompareTagDoc, key({5, 0, 0, 0, 1, 0}), key({4, 0, 0, 0, 2, 0}), -1},  // tag first
      {kCompareTagDoc, key({5, 0, 0, 0, 1, 0}), key({4, 0, 0, 0, 1, 0}), 1},
      {kComparePairU32, key({1, 0, 0, 0, 0, 0, 0, 0x80}), key({1, 0, 0, 0, 1}), 1},
      {kCompareShortText, key({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'x'}),
       key({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'y'}), 0},
      {kCompareNode9, key({0xFF, 9, 0, 0, 0}), key({0, 1}), -1},  // signed level
      {kCompareNode10, key({1, 2, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'B'}),
       key({1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a'}), -1},  // name bytewise
      {kCompareNothing, key({1}), key({2}), 0},
  };
  for (const auto& c : cases) {
    const CompareFn f = comparatorOf(c.code);
    ASSERT_NE(f, nullptr) << c.code;
    EXPECT_EQ(f(c.a.data(), c.b.data(), 32), c.expected) << "code " << c.code;
    EXPECT_EQ(f(c.b.data(), c.a.data(), 32), -c.expected) << "code " << c.code;
  }
  EXPECT_EQ(comparatorOf(kCompareNone), nullptr);
}

TEST(KeyLayoutTest, RowsByExactName) {
  EXPECT_EQ(keyLayout("Attrs").keySize, 18);
  EXPECT_EQ(keyLayout("Attrs").weight, 42);
  EXPECT_EQ(keyLayout("Context").weight, 20);
  EXPECT_EQ(keyLayout("Territory").slots, 2);
  EXPECT_EQ(keyLayout("Type").inlineSize, 8);
  EXPECT_EQ(keyLayout("Type").keyLength(), 77);
  EXPECT_EQ(keyLayout("Class").flags & kLayoutTrackNode, kLayoutTrackNode);
  // Matched exactly: other spellings get the default row.
  for (const char* name : {"attrs", "Unknown", ""}) {
    const KeyLayout& row = keyLayout(name);
    EXPECT_FALSE(isKnownIndex(name));
    EXPECT_EQ(row.keySize, 16);
    EXPECT_EQ(row.inlineSize, 4);
    EXPECT_EQ(row.granule, 1);
    EXPECT_EQ(row.slots, 1);
    EXPECT_EQ(row.keyType, 1);
    EXPECT_EQ(row.valueType, 2);
  }
}

// ---- building and walking --------------------------------------------------------------

std::vector<uint8_t> dateKey(int64_t v, uint32_t seed) {
  std::vector<uint8_t> k = test::pattern(16, seed);  // slot bytes: anything
  putLe16(k.data(), uint16_t(1900 + v / 372));
  k[2] = uint8_t(v % 31 + 1);
  k[3] = uint8_t(v / 31 % 12 + 1);
  return k;
}

std::vector<uint8_t> nodeKey(int64_t v, int32_t node, int keySize) {
  std::vector<uint8_t> k(size_t(keySize), 0);
  k[0] = 1;
  putLe32(k.data() + 1, 77);
  putLe32(k.data() + 5, uint32_t(node));
  const std::string name = "n" + std::to_string(100000000 + v);
  std::memcpy(k.data() + 17, name.c_str(), name.size() + 1);
  return k;
}

class IndexWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { stem = dir.file("ix"); }

  // Writes an index of `keys` into a new base; false on any failure.
  bool writeBase(const std::string& name, const std::vector<std::vector<uint8_t>>& keys) {
    TargetBase base;
    if (!createTargetBase(stem, base)) return false;
    auto w = test::newIndex(base, name);
    if (!w) return false;
    spill = w->spill.path;
    for (const auto& k : keys)
      if (!addKey(*w, k.data())) return false;
    spillExisted = platform::fileExists(spill);
    info = w->info;
    if (!finishIndex(*w)) return false;
    info = w->info;
    setReady(base, 1);
    return closeTargetBase(base, true).ok();
  }

  test::TempDir dir;
  std::string stem;
  std::string spill;
  bool spillExisted = false;
  storage::IndexDescriptor info;
};

TEST_F(IndexWriterTest, EmptyIndexIsOneZeroPage) {
  ASSERT_TRUE(writeBase("Date", {}));
  EXPECT_EQ(info.count, 0);
  EXPECT_EQ(info.height, 1);
  EXPECT_EQ(info.order, 51);
  EXPECT_EQ(info.entryLength, 16);
  EXPECT_GE(info.root, 1);
  const std::vector<uint8_t> bytes = test::fileBytes(stem + ".key");
  ASSERT_EQ(bytes.size(), size_t(2048 * (info.root + 1)));
  for (size_t i = size_t(2048 * info.root); i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0);
  EXPECT_FALSE(platform::fileExists(spill));
}

// Builds indexes of many sizes and walks them forward, backward and by
// seeks: every key once, in order, and seeks land where a sorted array
// says.
TEST_F(IndexWriterTest, WalksAndSeeksMatchTheKeys) {
  struct Case {
    const char* name;
    int64_t n;
  };
  const Case cases[] = {{"Date", 1},       {"Date", 100},      {"Date", 101},      {"Date", 5000},
                        {"Date", 40000},   {"Territory", 7},   {"Territory", 3000}, {"Territory", 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.n));
    const bool nodes = std::string(c.name) == "Territory";
    const int keySize = keyLayout(c.name).keySize;
    std::vector<std::vector<uint8_t>> keys;
    std::vector<int64_t> values;
    int32_t maxNode = 0;
    std::mt19937 rng(uint32_t(c.n));
    for (int64_t i = 0, v = 0; i < c.n; ++i) {
      v += 2 + int64_t(rng() % 3);  // gaps, so that absent keys lie between
      values.push_back(v);
      const int32_t node = int32_t(rng() % 1000000);
      maxNode = std::max(maxNode, node);
      keys.push_back(nodes ? nodeKey(v, node, keySize) : dateKey(v, uint32_t(i)));
    }
    ASSERT_TRUE(writeBase(c.name, keys));
    EXPECT_EQ(spillExisted, true);
    EXPECT_FALSE(platform::fileExists(spill));
    EXPECT_EQ(info.count, c.n);
    EXPECT_EQ(info.lastNode, nodes ? maxNode : 0);
    if (c.n == 101) {
      EXPECT_EQ(info.height, 2);
    }

    BaseFiles src;
    ASSERT_TRUE(openBaseForReading(stem, src, 0).ok());
    auto w = test::existingIndex(src, c.name);
    ASSERT_TRUE(w);
    // The root takes the index's first page.
    EXPECT_EQ(w->info.root, 1);
    auto cur = test::cursorOver(*w);
    ASSERT_TRUE(cur);
    size_t i = 0;
    for (const uint8_t* k = firstKey(*cur); k; k = nextKey(*cur), ++i) {
      ASSERT_LT(i, keys.size());
      ASSERT_EQ(std::memcmp(k, keys[i].data(), size_t(keySize)), 0) << "key " << i;
    }
    EXPECT_FALSE(cur->failed());
    EXPECT_EQ(i, keys.size());
    i = keys.size();
    for (const uint8_t* k = lastKey(*cur); k; k = previousKey(*cur)) {
      ASSERT_GT(i, 0u);
      --i;
      ASSERT_EQ(std::memcmp(k, keys[i].data(), size_t(keySize)), 0) << "key " << i;
    }
    EXPECT_EQ(i, 0u);
    // Seeks: present keys, the gaps below them, and past the end.
    for (int t = 0; t < 300; ++t) {
      const int64_t v = int64_t(rng() % uint32_t(values.back() + 3));
      const std::vector<uint8_t> probe = nodes ? nodeKey(v, 0, keySize) : dateKey(v, 0);
      const size_t at = size_t(std::lower_bound(values.begin(), values.end(), v) - values.begin());
      const int r = seekKey(*cur, probe.data());
      if (at == values.size()) {
        EXPECT_EQ(r, 1);
        EXPECT_EQ(currentKey(*cur), nullptr);
        continue;
      }
      EXPECT_EQ(r, values[at] == v ? 0 : -1) << v;
      ASSERT_NE(currentKey(*cur), nullptr);
      EXPECT_EQ(std::memcmp(currentKey(*cur), keys[at].data(), size_t(keySize)), 0) << v;
      // The walk goes on from there.
      if (at + 1 < keys.size()) {
        const uint8_t* k = nextKey(*cur);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(std::memcmp(k, keys[at + 1].data(), size_t(keySize)), 0);
      }
    }
    EXPECT_TRUE(closeTargetBase(src, false).ok());
  }
}

TEST_F(IndexWriterTest, NamesAndDescriptorsThatDoNotFit) {
  TargetBase base;
  ASSERT_TRUE(createTargetBase(stem, base).ok());
  auto first = test::newIndex(base, "Date");
  ASSERT_TRUE(first);
  Status refused;
  EXPECT_FALSE(test::newIndex(base, "Date", &refused));  // the header has it already
  EXPECT_EQ(refused.code(), kErrWrite);
  ASSERT_TRUE(finishIndex(*first).ok());
  auto other = test::newIndex(base, "SomethingElse");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->keySize, 16);
  ASSERT_TRUE(finishIndex(*other).ok());
  // A "Status" record claiming Date's entry length.
  uint8_t record[storage::kIndexDescriptorSize];
  first->info.encode(record);
  ASSERT_TRUE(setTargetValue(base.key, "Status", record, storage::kIndexDescriptorSize).ok());
  setReady(base, 1);
  ASSERT_TRUE(closeTargetBase(base, true).ok());

  BaseFiles src;
  ASSERT_TRUE(openBaseForReading(stem, src, 0).ok());
  EXPECT_TRUE(test::existingIndex(src, "Date"));
  Status why;
  EXPECT_FALSE(test::existingIndex(src, "Number", &why));  // absent
  EXPECT_TRUE(why.ok());
  EXPECT_FALSE(test::existingIndex(src, "Status", &why));
  EXPECT_EQ(why.code(), kErrCorrupted);
  EXPECT_TRUE(closeTargetBase(src, false).ok());
}

// A spill file that comes back short must fail the build, never give a
// smaller tree.
TEST_F(IndexWriterTest, ShortSpillFileFailsTheBuild) {
  TargetBase base;
  ASSERT_TRUE(createTargetBase(stem, base).ok());
  auto w = test::newIndex(base, "Date");
  ASSERT_TRUE(w);
  // Exactly two buffers of keys: both are in the file, none is left over.
  ASSERT_EQ(w->spill.capacity, 16384);
  for (int64_t v = 0; v < 2 * 16384; ++v) ASSERT_TRUE(addKey(*w, dateKey(v, 0).data()).ok());
  ASSERT_TRUE(w->spill.writes.wait());  // the first buffer is written in the background
  const platform::Handle h = platform::openFile(w->spill.path, platform::kReadWrite);
  ASSERT_NE(h, platform::kNoHandle);
  ASSERT_EQ(platform::resizeFile(h, 16 * 10000), 0);
  platform::closeFile(h);
  EXPECT_EQ(finishIndex(*w).code(), kErrRead);
  EXPECT_FALSE(platform::fileExists(w->spill.path));
  ASSERT_TRUE(closeTargetBase(base, false).ok());
  storage::PagedFile key(stem + ".key", platform::kReadOnly);
  uint8_t record[storage::kIndexDescriptorSize] = {};
  ASSERT_EQ(key.getValue("Date", record, storage::kIndexDescriptorSize), 1);
  EXPECT_EQ(storage::IndexDescriptor::decode(record).root, 0);  // no tree
}

// Pages of a source index with damage of every kind: walks and seeks end,
// without reading outside a page, and report the failure.
TEST_F(IndexWriterTest, DamagedPagesEndTheWalkWithAnError) {
  std::vector<std::vector<uint8_t>> keys;
  for (int64_t v = 0; v < 12000; ++v) keys.push_back(dateKey(v * 3, uint32_t(v)));  // three levels
  ASSERT_TRUE(writeBase("Date", keys));
  const std::vector<uint8_t> good = test::fileBytes(stem + ".key");
  const int pages = int(good.size() / 2048) - 1;
  std::mt19937 rng(3);
  int failures = 0;
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<uint8_t> bad = good;
    const size_t page = 1 + rng() % uint32_t(pages);
    const int kind = trial % 4;
    uint8_t* p = bad.data() + page * 2048;
    if (kind == 0) putLe16(p, uint16_t(rng()));                            // entry count
    if (kind == 1) putLe32(p + 2, uint32_t(rng() % 4 ? rng() : rng() % 400));  // child 0
    if (kind == 2) putLe32(p + 6 + 16 + (rng() % 50) * 20, uint32_t(rng() % 600));  // a child
    if (kind == 3)
      for (int i = 0; i < 40; ++i) p[rng() % 2048] = uint8_t(rng());
    test::putFileBytes(stem + ".key", bad);
    BaseFiles src;
    ASSERT_TRUE(openBaseForReading(stem, src, 0).ok());
    auto w = test::existingIndex(src, "Date");
    ASSERT_TRUE(w);
    auto cur = test::cursorOver(*w);
    size_t walked = 0;
    for (const uint8_t* k = firstKey(*cur); k && walked < 100000; k = nextKey(*cur)) ++walked;
    int code = cur->status.code();
    for (const uint8_t* k = lastKey(*cur); k && walked < 200000; k = previousKey(*cur)) ++walked;
    if (cur->failed()) code = cur->status.code();
    for (int s = 0; s < 20; ++s) (void)seekKey(*cur, keys[rng() % keys.size()].data());
    if (code != 0) {
      ++failures;
      EXPECT_TRUE(code == kErrCorrupted || code == kErrLocatePage) << code;
    }
    EXPECT_TRUE(closeTargetBase(src, false).ok());
  }
  EXPECT_GT(failures, 25);
}

}  // namespace
}  // namespace veltra::writer
