// The test that matters: a base written by the target writer reads back,
// through the general engine, with exactly the content of the same base
// built by the engine's own inserts; and the engine searches, erases from
// and inserts into the writer's trees. Each index kind gets random keys
// whose slots carry data of every size class: inline, a record of a shared
// page, a run of whole pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "platform/file.h"
#include "storage/base/base_check.h"
#include "storage/base/database.h"
#include "storage/btree/index_cursor.h"
#include "support/temp_dir.h"
#include "writer/index_writer.h"
#include "writer/object_store.h"
#include "writer/writer_error.h"
#include "writer/writer_fixtures.h"

namespace veltra::writer {
namespace {

using storage::Database;
using storage::Index;
using storage::IndexCursor;
using storage::KeyKind;
using Bytes = std::vector<uint8_t>;

struct Entry {
  Bytes key;                 // the key part
  std::vector<Bytes> slots;  // the data of each slot
};

struct IndexData {
  std::string name;
  std::vector<Entry> entries;  // in the engine's order
};

// A random key part of the index's kind.
Bytes randomKey(const KeyLayout& layout, std::mt19937& rng) {
  Bytes k(size_t(layout.keyLength()), 0);
  const auto name = [&](uint8_t* p, int maxLength, bool mixedCase) {
    const int n = 1 + int(rng() % uint32_t(std::min(maxLength, 12)));
    for (int i = 0; i < n; ++i) {
      // ASCII letters and cp866 Cyrillic of both cases.
      static const uint8_t letters[] = {'a', 'b', 'C', 'D', 'e', 0x80, 0x81, 0xA0, 0xA1, 0xE0, 0x90, 0xF0, 0xF1, '1'};
      uint8_t c = letters[rng() % sizeof letters];
      if (!mixedCase) c = uint8_t('a' + rng() % 26);
      p[i] = c;
    }
  };
  switch (layout.order) {
    case KeyKind::kAttribute:
      putLe32(k.data(), rng() % 400000);
      putLe16(k.data() + 4, uint16_t(rng() % 40));
      break;
    case KeyKind::kInt16: putLe16(k.data(), uint16_t(rng())); break;  // negative ones too
    case KeyKind::kInt32: putLe32(k.data(), uint32_t(rng())); break;
    case KeyKind::kPair:
      putLe32(k.data(), uint32_t(rng()));
      putLe32(k.data() + 4, uint32_t(rng() % 5));
      break;
    case KeyKind::kDate:
      putLe16(k.data(), uint16_t(1990 + rng() % 30));
      k[2] = uint8_t(1 + rng() % 31);
      k[3] = uint8_t(1 + rng() % 12);
      break;
    case KeyKind::kClassifier:
    case KeyKind::kKeyword:
      k[0] = uint8_t(rng() % 3);
      putLe32(k.data() + 1, rng() % 50);
      putLe32(k.data() + 5, rng() % 100000);  // node number: not part of the order
      putLe32(k.data() + 9, rng() % 10);
      putLe32(k.data() + 13, rng() % 10);
      name(k.data() + 17, layout.keyLength() - 18, true);
      break;
    default: name(k.data(), std::min(layout.keyLength() - 1, 8), false); break;
  }
  return k;
}

Bytes randomData(int inlineSize, std::mt19937& rng, uint32_t seed) {
  const int cls = int(rng() % 20);
  size_t n;
  if (cls < 8)
    n = rng() % uint32_t(inlineSize + 1);  // inline
  else if (cls < 19)
    n = size_t(inlineSize + 1) + rng() % 3000;  // a record
  else
    n = 4092 + rng() % 14000;  // a run of pages
  return test::pattern(n, seed);
}

// Slot 0 of "Blob" holding exactly 8 bytes is a reference into the .blb
// file, not data of the base; the random data never takes that form.
Bytes randomSlot(const std::string& name, int slot, int inlineSize, std::mt19937& rng, uint32_t seed) {
  Bytes v = randomData(inlineSize, rng, seed);
  if (name == "Blob" && slot == 0 && v.size() == storage::kExternalReferenceSize) v.push_back(1);
  return v;
}

IndexData makeIndex(const std::string& name, int count, uint32_t seed) {
  const KeyLayout& layout = keyLayout(name);
  std::mt19937 rng(seed);
  // The engine's own comparison (Blob: by its first int32).
  const KeyKind engineKind = name == "Blob" ? KeyKind::kInt32 : layout.order;
  const auto less = [&](const Bytes& a, const Bytes& b) {
    return storage::compareKeys(engineKind, a.data(), b.data(), layout.keyLength()) < 0;
  };
  std::vector<Bytes> keys;
  for (int i = 0; i < count; ++i) keys.push_back(randomKey(layout, rng));
  std::sort(keys.begin(), keys.end(), less);
  keys.erase(std::unique(keys.begin(), keys.end(), [&](const Bytes& a, const Bytes& b) { return !less(a, b) && !less(b, a); }),
             keys.end());
  IndexData d;
  d.name = name;
  uint32_t s = seed * 1000;
  for (Bytes& k : keys) {
    Entry e;
    e.key = std::move(k);
    for (int slot = 0; slot < layout.slots; ++slot) e.slots.push_back(randomSlot(name, slot, layout.inlineSize, rng, ++s));
    d.entries.push_back(std::move(e));
  }
  return d;
}

// Writes the indexes with the target writer; every other index of the
// catalogue is created empty.
void writeWithWriter(const std::string& stem, const std::vector<IndexData>& data) {
  TargetBase base;
  ASSERT_TRUE(createTargetBase(stem, base).ok());
  for (const auto& row : storage::kIndexCatalogue) {
    auto w = test::newIndex(base, row.name);
    ASSERT_TRUE(w) << row.name;
    for (const IndexData& d : data) {
      if (d.name != row.name) continue;
      Bytes entry(size_t(w->keySize));
      for (const Entry& e : d.entries) {
        std::fill(entry.begin(), entry.end(), 0);
        std::memcpy(entry.data(), e.key.data(), e.key.size());
        for (int slot = 0; slot < w->slots; ++slot) {
          const Bytes& v = e.slots[size_t(slot)];
          ASSERT_TRUE(storeBytes(base, v.data(), int32_t(v.size()), w->inlineSize, w->granule,
                               keySlot(*w, entry.data(), slot)).ok());
        }
        ASSERT_TRUE(addKey(*w, entry.data()).ok());
      }
    }
    ASSERT_TRUE(finishIndex(*w).ok()) << row.name;
  }
  setReady(base, 0x6B);
  ASSERT_TRUE(closeTargetBase(base, true).ok());
}

// Builds the same indexes with the engine's inserts, in a shuffled order.
void writeWithEngine(const std::string& stem, const std::vector<IndexData>& data) {
  auto db = Database::open(stem, platform::kReadWrite | storage::kCreateBase);
  ASSERT_TRUE(db->index("Attrs"));
  std::mt19937 rng(99);
  for (const IndexData& d : data) {
    Index* ix = db->index(d.name);
    ASSERT_TRUE(ix);
    std::vector<const Entry*> order;
    for (const Entry& e : d.entries) order.push_back(&e);
    std::shuffle(order.begin(), order.end(), rng);
    Bytes key(size_t(ix->entryLength()));
    for (const Entry* e : order) {
      std::fill(key.begin(), key.end(), 0);
      std::memcpy(key.data(), e->key.data(), e->key.size());
      for (int slot = 0; slot < ix->slots(); ++slot) {
        const Bytes& v = e->slots[size_t(slot)];
        ASSERT_EQ(ix->write(key.data(), v.data(), int32_t(v.size()), slot), int32_t(v.size())) << d.name;
      }
    }
  }
  ASSERT_EQ(db->setReady(0x6B), 1);
  ASSERT_EQ(db->close(), 0);
}

Bytes slotData(Index& ix, const uint8_t* entry, int slot) {
  auto s = ix.openSlotStream(entry, slot, false);
  if (!s) return {{0xDE, 0xAD}};
  Bytes v(size_t(s->length()));
  const int32_t got = v.empty() ? 0 : s->read(v.data(), int32_t(v.size()));
  (void)ix.closeStream(std::move(s));
  if (got != int32_t(v.size())) return {{0xBA, 0xD0}};
  return v;
}

// Everything an index holds, read through the engine's cursor and streams.
std::vector<Entry> readWithEngine(Database& db, const std::string& name) {
  std::vector<Entry> out;
  Index* ix = db.index(name);
  if (!ix) return out;
  IndexCursor cursor(*ix);
  (void)cursor.seek(nullptr);
  for (const uint8_t* e = cursor.entry(); e; e = cursor.next() == 0 ? cursor.entry() : nullptr) {
    Entry r;
    r.key.assign(e, e + ix->keyLength());
    for (int slot = 0; slot < ix->slots(); ++slot) r.slots.push_back(slotData(*ix, e, slot));
    out.push_back(std::move(r));
  }
  return out;
}

// The same through the writer's cursor (the way the splitter reads a source).
std::vector<Entry> readWithWriter(BaseFiles& src, const std::string& name) {
  std::vector<Entry> out;
  auto w = test::existingIndex(src, name);
  if (!w) return out;
  auto cur = test::cursorOver(*w);
  Bytes v;
  for (const uint8_t* k = firstKey(*cur); k; k = nextKey(*cur)) {
    Entry r;
    r.key.assign(k, k + w->keyLength);
    for (int slot = 0; slot < w->slots; ++slot) {
      if (!readSlot(*w, k, slot, v).ok()) v = {0xBA, 0xD0};
      r.slots.push_back(v);
    }
    out.push_back(std::move(r));
  }
  EXPECT_FALSE(cur->failed()) << name;
  return out;
}

void expectSame(const std::vector<Entry>& got, const std::vector<Entry>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i].key == want[i].key) << what << " key " << i;
    ASSERT_EQ(got[i].slots.size(), want[i].slots.size()) << what;
    for (size_t s = 0; s < got[i].slots.size(); ++s)
      ASSERT_TRUE(got[i].slots[s] == want[i].slots[s]) << what << " key " << i << " slot " << s;
  }
}

class EquivalenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const struct {
      const char* name;
      int count;
    } specs[] = {
        {"Attrs", 5000}, {"Status", 2000}, {"Respondent", 1500}, {"Date", 2000},   {"Number", 1500},
        {"SubName", 1200}, {"Aux", 300},   {"Class", 1000},      {"KeyWord", 600}, {"Blob", 500},
    };
    uint32_t seed = 1;
    for (const auto& s : specs) data.push_back(makeIndex(s.name, s.count, seed++));
  }
  test::TempDir dir;
  std::vector<IndexData> data;
};

TEST_F(EquivalenceTest, WriterBaseReadsBackAsTheEngineBuildsIt) {
  const std::string a = dir.file("writer");
  const std::string b = dir.file("engine");
  writeWithWriter(a, data);
  writeWithEngine(b, data);

  auto dbA = Database::open(a, platform::kReadOnly);
  auto dbB = Database::open(b, platform::kReadOnly);
  ASSERT_EQ(dbA->check(), 1) << dbA->lastCheck();
  ASSERT_EQ(dbB->check(), 1) << dbB->lastCheck();
  EXPECT_EQ(dbA->ready(), dbB->ready());
  const storage::BaseCheckReport report = storage::deepCheck(*dbA);
  EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems.front());

  for (const auto& row : storage::kIndexCatalogue) {
    SCOPED_TRACE(row.name);
    Index* ia = dbA->index(row.name);
    Index* ib = dbB->index(row.name);
    ASSERT_TRUE(ia && ib);
    const storage::IndexDescriptor da = ia->descriptor(), db = ib->descriptor();
    EXPECT_EQ(da.entryLength, db.entryLength);
    EXPECT_EQ(da.order, db.order);
    EXPECT_EQ(da.count, db.count);
    EXPECT_EQ(da.inlineSize, db.inlineSize);
    EXPECT_EQ(da.granule, db.granule);
    EXPECT_EQ(da.slots, db.slots);
    const std::vector<Entry> fromA = readWithEngine(*dbA, row.name);
    expectSame(fromA, readWithEngine(*dbB, row.name), "engine vs writer");
    for (const IndexData& d : data)
      if (d.name == row.name) expectSame(fromA, d.entries, "expected");
    // Every key is found by the engine's search in the writer's tree.
    Bytes key(size_t(ia->entryLength()));
    for (const Entry& e : fromA) {
      std::fill(key.begin(), key.end(), 0);
      std::memcpy(key.data(), e.key.data(), e.key.size());
      ASSERT_FALSE(ia->find(key.data()).empty()) << "a key is not found";
    }
  }

  // The writer's own cursor reads the engine's base (a source as the
  // splitter meets it) with the same content.
  BaseFiles src;
  ASSERT_TRUE(openBaseForReading(b, src, kCacheReadAhead | (1 << kCacheStepShift)).ok());
  for (const IndexData& d : data) expectSame(readWithWriter(src, d.name), d.entries, "writer's cursor on " + d.name);
  EXPECT_TRUE(closeTargetBase(src, false).ok());
}

// The rubricator edits finished targets through the engine: erasing and
// inserting in the writer's thinly filled pages must keep the tree sound.
TEST_F(EquivalenceTest, EngineEditsTheWriterTrees) {
  const std::string a = dir.file("writer");
  writeWithWriter(a, data);
  auto db = Database::open(a, platform::kReadWrite);
  ASSERT_EQ(db->check(), 1);
  std::mt19937 rng(7);
  for (IndexData& d : data) {
    SCOPED_TRACE(d.name);
    Index* ix = db->index(d.name);
    ASSERT_TRUE(ix);
    const KeyKind kind = d.name == "Blob" ? KeyKind::kInt32 : keyLayout(d.name).order;
    std::map<Bytes, const Entry*, std::function<bool(const Bytes&, const Bytes&)>> model(
        [&](const Bytes& x, const Bytes& y) { return storage::compareKeys(kind, x.data(), y.data(), ix->keyLength()) < 0; });
    for (const Entry& e : d.entries) model.emplace(e.key, &e);
    Bytes key(size_t(ix->entryLength()));
    // Erase two keys of three.
    for (size_t i = 0; i < d.entries.size(); ++i) {
      if (i % 3 == 0) continue;
      std::fill(key.begin(), key.end(), 0);
      std::memcpy(key.data(), d.entries[i].key.data(), d.entries[i].key.size());
      ASSERT_EQ(ix->remove(key.data()), 0) << i;
      model.erase(d.entries[i].key);
    }
    // Insert new ones.
    std::vector<Entry> added;
    added.reserve(500);
    const KeyLayout& layout = keyLayout(d.name);
    for (int i = 0; i < 500; ++i) {
      Entry e;
      e.key = randomKey(layout, rng);
      if (model.count(e.key)) continue;
      for (int slot = 0; slot < ix->slots(); ++slot)
        e.slots.push_back(randomSlot(d.name, slot, ix->inlineSize(), rng, uint32_t(i)));
      std::fill(key.begin(), key.end(), 0);
      std::memcpy(key.data(), e.key.data(), e.key.size());
      for (int slot = 0; slot < ix->slots(); ++slot)
        ASSERT_EQ(ix->write(key.data(), e.slots[size_t(slot)].data(), int32_t(e.slots[size_t(slot)].size()), slot),
                  int32_t(e.slots[size_t(slot)].size()));
      added.push_back(std::move(e));
      model.emplace(added.back().key, &added.back());
    }
    std::vector<Entry> want;
    for (const auto& [k, e] : model) want.push_back(*e);
    expectSame(readWithEngine(*db, d.name), want, "after edits");
  }
  ASSERT_EQ(db->close(), 0);
  auto again = Database::open(a, platform::kReadOnly);
  const storage::BaseCheckReport report = storage::deepCheck(*again);
  EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems.front());
}

// A settled target handed to the base object without closing its files
// (the finishing of a split builds service documents this way).
TEST(AttachTest, SettledTargetIsTakenOverByTheBaseObject) {
  test::TempDir dir;
  const std::string stem = dir.file("t");
  TargetBase base;
  ASSERT_TRUE(createTargetBase(stem, base).ok());
  const IndexData d = makeIndex("Date", 500, 3);
  for (const auto& row : storage::kIndexCatalogue) {
    auto w = test::newIndex(base, row.name);
    ASSERT_TRUE(w);
    if (d.name == row.name) {
      Bytes entry(size_t(w->keySize));
      for (const Entry& e : d.entries) {
        std::fill(entry.begin(), entry.end(), 0);
        std::memcpy(entry.data(), e.key.data(), e.key.size());
        ASSERT_TRUE(storeBytes(base, e.slots[0].data(), int32_t(e.slots[0].size()), 4, 12, keySlot(*w, entry.data(), 0)).ok());
        ASSERT_TRUE(addKey(*w, entry.data()).ok());
      }
    }
    ASSERT_TRUE(finishIndex(*w).ok());
  }
  setReady(base, 0x6B);
  ASSERT_TRUE(settleTargetBase(base, true).ok());
  {
    auto db = Database::attach(*targetRequest(base.key), *targetRequest(base.str), *targetRequest(base.ndt));
    ASSERT_EQ(db->check(), 1) << db->lastCheck();
    EXPECT_EQ(db->ready(), 0x6B);
    expectSame(readWithEngine(*db, "Date"), d.entries, "attached");
    ASSERT_EQ(db->storeNamedStream("Here", "\x01\x00", 2), 2);
    ASSERT_EQ(db->close(), 0);
  }
  EXPECT_TRUE(closeTargetBase(base, true).ok());
  auto db = Database::open(stem, platform::kReadOnly);
  ASSERT_EQ(db->check(), 1);
  EXPECT_TRUE(db->loadNamedStream("Here").has_value());
  EXPECT_TRUE(storage::deepCheck(*db).ok());
}

}  // namespace
}  // namespace veltra::writer
