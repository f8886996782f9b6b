#include "writer/index_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
  const std::vector<uint8_t> bytes = test::readFileBytes(stem + ".key");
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
    // A spill file with a name existed while keys came in and is gone.
    EXPECT_TRUE(spill.empty() || spillExisted);
    EXPECT_FALSE(!spill.empty() && platform::fileExists(spill));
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
  // Cut through the writer's own handle: the file may have no name.
  ASSERT_EQ(platform::resizeFile(w->spill.handle, 16 * 10000), 0);
  EXPECT_EQ(finishIndex(*w).code(), kErrRead);
  EXPECT_TRUE(w->spill.path.empty() || !platform::fileExists(w->spill.path));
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
  const std::vector<uint8_t> good = test::readFileBytes(stem + ".key");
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
    test::writeFileBytes(stem + ".key", bad);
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
      EXPECT_TRUE(code == kErrIndexDamaged || code == kErrLocatePage) << code;
    }
    EXPECT_TRUE(closeTargetBase(src, false).ok());
  }
  EXPECT_GT(failures, 25);
}

// ---- the order of added keys -------------------------------------------------------------

// A key not above the one before it is refused, and the index is then not
// built at all: no tree with keys out of order is ever written. The key
// before may lie in a buffer already handed to the background writer.
TEST_F(IndexWriterTest, KeysOutOfOrderAreRefusedAndNothingIsBuilt) {
  const struct {
    const char* what;
    int64_t before;   // keys added in order first
    int64_t offender; // then this one
  } cases[] = {
      {"equal", 10, 9}, {"lower", 10, 4}, {"equal to the last of a full buffer", 16384, 16383}, {"first of all", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(std::string("order-") + std::to_string(&c - cases));
    TargetBase base;
    ASSERT_TRUE(createTargetBase(path, base).ok());
    auto w = test::newIndex(base, "Date");
    ASSERT_TRUE(w);
    for (int64_t v = 0; v < c.before; ++v) ASSERT_TRUE(addKey(*w, dateKey(v, 1).data()).ok());
    const Status added = addKey(*w, dateKey(c.offender, 2).data());
    if (c.before == 0) {
      // The first key has nothing to be out of order with.
      EXPECT_TRUE(added.ok());
      EXPECT_TRUE(finishIndex(*w).ok());
      ASSERT_TRUE(closeTargetBase(base, false).ok());
      continue;
    }
    EXPECT_EQ(added.code(), kErrKeyOrder);
    EXPECT_EQ(added.text(), "Key out of order given to index Date in " + path + ".key\n");
    EXPECT_EQ(addKey(*w, dateKey(c.before + 5, 3).data()).code(), kErrKeyOrder);  // and from then on
    EXPECT_EQ(finishIndex(*w).code(), kErrKeyOrder);
    EXPECT_TRUE(w->spill.path.empty() || !platform::fileExists(w->spill.path));
    ASSERT_TRUE(closeTargetBase(base, false).ok());
    storage::PagedFile key(path + ".key", platform::kReadOnly);
    uint8_t record[storage::kIndexDescriptorSize] = {};
    ASSERT_EQ(key.getValue("Date", record, storage::kIndexDescriptorSize), 1);
    EXPECT_EQ(storage::IndexDescriptor::decode(record).root, 0);  // no tree
  }
}

// ---- spill files -----------------------------------------------------------------------

// Links planted in the target's folder under the names spill files used to
// have (the .key path with the handle number for its extension) are never
// opened: the file they point at keeps its bytes and they stay links.
TEST_F(IndexWriterTest, SpillFileNeverOpensWhatItFinds) {
  const std::string victim = dir.file("victim");
  const std::string kept = "precious bytes";
  std::ofstream(victim) << kept;
  for (int n = 0; n < 1024; ++n) std::filesystem::create_symlink(victim, stem + "." + std::to_string(n));
  std::vector<std::vector<uint8_t>> keys;
  for (int64_t v = 0; v < 40000; ++v) keys.push_back(dateKey(v * 2, uint32_t(v)));  // more than a buffer
  ASSERT_TRUE(writeBase("Date", keys));
  EXPECT_EQ(test::readFileBytes(victim), std::vector<uint8_t>(kept.begin(), kept.end()));
  size_t links = 0, others = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (std::filesystem::is_symlink(e.symlink_status()))
      ++links;
    else if (e.path().filename() != "victim")
      ++others;
  }
  EXPECT_EQ(links, 1024u);
  EXPECT_EQ(others, 3u);  // ix.ndt, ix.key, ix.str: no spill file left
  BaseFiles src;
  ASSERT_TRUE(openBaseForReading(stem, src, 0).ok());
  auto w = test::existingIndex(src, "Date");
  ASSERT_TRUE(w);
  auto cur = test::cursorOver(*w);
  size_t n = 0;
  for (const uint8_t* k = firstKey(*cur); k; k = nextKey(*cur)) ++n;
  EXPECT_FALSE(cur->failed()) << cur->status.text();
  EXPECT_EQ(n, keys.size());
  EXPECT_TRUE(closeTargetBase(src, false).ok());
}

// A folder where no scratch file can be made (here: it went away while the
// base was open) fails the index with the writer's error, leaving nothing.
TEST_F(IndexWriterTest, SpillFileThatCannotBeMadeFailsTheIndex) {
  std::filesystem::create_directories(dir.file("sub"));
  TargetBase base;
  ASSERT_TRUE(createTargetBase(dir.file("sub/ix"), base).ok());
  std::filesystem::rename(dir.file("sub"), dir.file("moved"));
  Status why;
  EXPECT_FALSE(test::newIndex(base, "Date", &why));
  EXPECT_EQ(why.code(), kErrCreate);
  EXPECT_EQ(why.text(), "Error creating file " + dir.file("sub/ix.key") + " (spill)\n");
  (void)closeTargetBase(base, false);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("moved"))) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3u);
}

// ---- damaged source trees ----------------------------------------------------------

// A base holding a three-level "Date" index and, beside it, a "VIncluded"
// index of the same layout; the cursor finds where a key lies.
class DamagedTreeTest : public IndexWriterTest {
 protected:
  static constexpr int64_t kKeys = 12000;
  static constexpr int kStride = 16 + 4;

  void SetUp() override {
    IndexWriterTest::SetUp();
    TargetBase base;
    ASSERT_TRUE(createTargetBase(stem, base).ok());
    for (const char* name : {"Date", "VIncluded"}) {
      auto w = test::newIndex(base, name);
      ASSERT_TRUE(w);
      for (int64_t v = 0; v < kKeys; ++v)
        ASSERT_TRUE(addKey(*w, dateKey(v * 3 + (name[0] == 'V' ? 1 : 0), uint32_t(v)).data()).ok());
      ASSERT_TRUE(finishIndex(*w).ok());
    }
    setReady(base, 1);
    ASSERT_TRUE(closeTargetBase(base, true).ok());
    good = test::readFileBytes(stem + ".key");
  }

  struct Place {
    int32_t page = 0;      // the leaf holding the key
    int position = 0;      // its entry there
    int count = 0;         // entries of the leaf
    int32_t parent = 0;    // the page above
    int parentPosition = 0;// the child of the page above that is the leaf
    int32_t root = 0;
    int64_t index = 0;     // the key's number in the index
  };

  // Where the first key from key `i` of `name` on lies that has a next
  // key in its leaf.
  Place locate(const char* name, int64_t i) {
    Place p;
    BaseFiles src;
    EXPECT_TRUE(openBaseForReading(stem, src, 0).ok());
    auto w = test::existingIndex(src, name);
    auto cur = test::cursorOver(*w);
    const uint8_t* k = firstKey(*cur);
    int64_t j = 0;
    for (; k && (j < i || !cur->frames[cur->depth].leaf ||
                 cur->frames[cur->depth].position + 1 >= cur->frames[cur->depth].count);
         ++j)
      k = nextKey(*cur);
    p.index = j;
    EXPECT_NE(k, nullptr);
    EXPECT_GE(cur->depth, 1);
    p.page = cur->frames[cur->depth].page;
    p.position = cur->frames[cur->depth].position;
    p.count = cur->frames[cur->depth].count;
    p.parent = cur->frames[cur->depth - 1].page;
    p.parentPosition = cur->frames[cur->depth - 1].position;
    p.root = w->info.root;
    EXPECT_TRUE(closeTargetBase(src, false).ok());
    return p;
  }

  // Walks `name` from one end to the other (forward or backward): the keys
  // given and the cursor's status at the end.
  std::pair<int64_t, Status> walk(const char* name, bool forward) {
    BaseFiles src;
    EXPECT_TRUE(openBaseForReading(stem, src, 0).ok());
    auto w = test::existingIndex(src, name);
    EXPECT_TRUE(w);
    if (!w) return {0, Status()};
    auto cur = test::cursorOver(*w);
    int64_t n = 0;
    for (const uint8_t* k = forward ? firstKey(*cur) : lastKey(*cur); k && n <= 4 * kKeys;
         k = forward ? nextKey(*cur) : previousKey(*cur))
      ++n;
    Status s = cur->status;
    EXPECT_TRUE(closeTargetBase(src, false).ok());
    return {n, s};
  }

  uint8_t* page(std::vector<uint8_t>& bytes, int32_t number) { return bytes.data() + size_t(number) * 2048; }

  // Writes another key count into the record of "Date".
  void setCount(int32_t count) {
    storage::PagedFile key(stem + ".key", platform::kReadWrite);
    uint8_t d[storage::kIndexDescriptorSize];
    ASSERT_EQ(key.getValue("Date", d, storage::kIndexDescriptorSize), 1);
    putLe32(d + storage::kDescriptorCount, uint32_t(count));
    ASSERT_EQ(key.setValue("Date", d, storage::kIndexDescriptorSize), 1);
    ASSERT_EQ(key.close(), 0);
  }

  std::vector<uint8_t> good;
};

// Each damage ends every whole walk of the index with error 1029 naming the
// index and the page where it shows; the index beside it walks as before.
TEST_F(DamagedTreeTest, WalksStopAtTheDamagedPage) {
  const Place at = locate("Date", kKeys / 2);
  const Place other = locate("VIncluded", kKeys - 200);  // far above the keys of "Date" around `at`
  enum Expect { kTheLeaf, kTheParent, kTheRoot, kAnyPage };
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    Expect blamed;
  } cases[] = {
      {"two keys swapped in a leaf",
       [&](std::vector<uint8_t>& b) {
         uint8_t* e = page(b, at.page) + 6 + at.position * kStride;
         std::swap_ranges(e, e + 16, e + kStride);
       },
       kTheLeaf},
      {"a zeroed leaf", [&](std::vector<uint8_t>& b) { std::memset(page(b, at.page), 0, 2048); }, kTheLeaf},
      {"a child link set in a leaf (its keys still in order)",
       [&](std::vector<uint8_t>& b) { putLe32(page(b, at.page) + 2 + (at.position + 1) * kStride, 0x40); }, kTheLeaf},
      {"a zeroed page above the leaves", [&](std::vector<uint8_t>& b) { std::memset(page(b, at.parent), 0, 2048); },
       kTheParent},
      {"a child number pointing at a page of another index",
       [&](std::vector<uint8_t>& b) {
         putLe32(page(b, at.parent) + 2 + at.parentPosition * kStride, uint32_t(other.page));
       },
       kAnyPage},
      {"a child number pointing at the root",
       [&](std::vector<uint8_t>& b) {
         putLe32(page(b, at.parent) + 2 + at.parentPosition * kStride, uint32_t(at.root));
       },
       kAnyPage},
      {"a record with one key more", [&](std::vector<uint8_t>&) { setCount(kKeys + 1); }, kTheRoot},
      {"a record with one key less", [&](std::vector<uint8_t>&) { setCount(kKeys - 1); }, kTheRoot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    test::writeFileBytes(stem + ".key", good);
    c.damage(bad);
    if (bad != good) test::writeFileBytes(stem + ".key", bad);
    for (bool forward : {true, false}) {
      SCOPED_TRACE(forward ? "forward" : "backward");
      const auto [n, status] = walk("Date", forward);
      EXPECT_LE(n, kKeys + 1);
      ASSERT_EQ(status.code(), kErrIndexDamaged) << status.text();
      const std::string text(status.text());
      const std::string prefix = "Paged file " + stem + ".key corrupted: index Date damaged at page ";
      ASSERT_EQ(text.substr(0, prefix.size()), prefix) << text;
      const int32_t blamed = std::stoi(text.substr(prefix.size()));
      const int32_t expected = c.blamed == kTheLeaf ? at.page : c.blamed == kTheParent ? at.parent
                               : c.blamed == kTheRoot ? at.root : blamed;
      EXPECT_EQ(blamed, expected);
      EXPECT_GE(blamed, 1);
    }
    const auto [n, status] = walk("VIncluded", true);
    EXPECT_TRUE(status.ok()) << status.text();
    EXPECT_EQ(n, kKeys);
  }
  test::writeFileBytes(stem + ".key", good);
  EXPECT_EQ(walk("Date", true).first, kKeys);
}

// A child link to a leaf of the index beside it, whose keys lie far above
// or far below the place: a seek that goes down the link, never walking
// the keys around it, stops at that page instead of resting on its keys.
TEST_F(DamagedTreeTest, SeeksIntoAPageOfAnotherIndexStop) {
  const Place at = locate("Date", kKeys / 2);
  for (const int64_t from : {int64_t(200), kKeys - 200}) {
    SCOPED_TRACE(from);
    const Place other = locate("VIncluded", from);
    std::vector<uint8_t> bad = good;
    putLe32(page(bad, at.parent) + 2 + at.parentPosition * kStride, uint32_t(other.page));
    test::writeFileBytes(stem + ".key", bad);
    BaseFiles src;
    ASSERT_TRUE(openBaseForReading(stem, src, 0).ok());
    auto w = test::existingIndex(src, "Date");
    auto cur = test::cursorOver(*w);
    EXPECT_EQ(seekKey(*cur, dateKey(at.index * 3, 0).data()), 1);
    EXPECT_EQ(cur->status.code(), kErrIndexDamaged);
    EXPECT_NE(std::string(cur->status.text()).find("index Date damaged at page " + std::to_string(other.page) + "\n"),
              std::string::npos)
        << cur->status.text();
    EXPECT_EQ(currentKey(*cur), nullptr);
    EXPECT_TRUE(closeTargetBase(src, false).ok());
  }
  test::writeFileBytes(stem + ".key", good);
}

// Seeks over a leaf with two keys swapped: a seek never rests below the
// key it looked for, and the walk on from it stops at the swap.
TEST_F(DamagedTreeTest, WalksFromSeeksStopAtTheSwap) {
  const Place at = locate("Date", kKeys / 2);
  std::vector<uint8_t> bad = good;
  uint8_t* e = page(bad, at.page) + 6 + at.position * kStride;
  std::swap_ranges(e, e + 16, e + kStride);
  test::writeFileBytes(stem + ".key", bad);
  BaseFiles src;
  ASSERT_TRUE(openBaseForReading(stem, src, 0).ok());
  auto w = test::existingIndex(src, "Date");
  auto cur = test::cursorOver(*w);
  int stopped = 0;
  for (int64_t v = (at.index - 300) * 3; v < (at.index + 300) * 3; ++v) {
    const std::vector<uint8_t> probe = dateKey(v, 0);
    const int r = seekKey(*cur, probe.data());
    if (r <= 0) {
      ASSERT_NE(currentKey(*cur), nullptr);
      EXPECT_LE(compareKey(*w, probe.data(), currentKey(*cur)), 0) << v;
    }
    int64_t n = 0;
    while (nextKey(*cur) && n < 2 * kKeys) ++n;
    if (cur->failed()) {
      ++stopped;
      EXPECT_EQ(cur->status.code(), kErrIndexDamaged);
      EXPECT_NE(std::string(cur->status.text()).find("damaged at page " + std::to_string(at.page) + "\n"),
                std::string::npos)
          << cur->status.text();
    } else {
      // A walk from a seek is not counted, so only one that starts at
      // the lower of the two keys (found where it now lies) or past the
      // swap ends well.
      EXPECT_GE(v, at.index * 3) << v;
    }
  }
  EXPECT_GT(stopped, 0);
  EXPECT_TRUE(closeTargetBase(src, false).ok());
}

}  // namespace
}  // namespace veltra::writer
