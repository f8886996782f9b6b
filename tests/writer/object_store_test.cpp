#include "writer/object_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/file.h"
#include "storage/files/page_allocation_table.h"
#include "storage/files/page_stream.h"
#include "storage/files/paged_file.h"
#include "support/temp_dir.h"
#include "writer/writer_error.h"
#include "writer/writer_fixtures.h"

namespace veltra::writer {
namespace {

using storage::kChainEntryBit;
using test::pattern;

class ObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stem = dir.file("t");
    ASSERT_TRUE(createTargetBase(stem, base).ok());
  }
  void TearDown() override {
    if (isOpen(base.str)) (void)closeTargetBase(base, false);
  }
  std::unique_ptr<storage::PageAllocationTable> closeAndLoadTable() {
    EXPECT_TRUE(closeTargetBase(base, false).ok());
    auto t = std::make_unique<storage::PageAllocationTable>(
        std::make_unique<storage::PagedFile>(stem + ".str", platform::kReadOnly));
    EXPECT_TRUE(t->isLoaded());
    return t;
  }
  test::TempDir dir;
  std::string stem;
  TargetBase base;
};

// Stored forms: length, allocated size and where the bytes went.
TEST_F(ObjectStoreTest, FormsByLength) {
  struct Case {
    int length;
    int k;
    int g;
    int allocated;  // expected allocated size
    bool isRecord;
    bool isRun;
  };
  const Case cases[] = {
      {4, 4, 1, 4, false, false},        // K bytes stay inline
      {5, 4, 1, 5, true, false},         // K + 1 become a record
      {0, 8, 24, 8, false, false},
      {13, 4, 12, 24, true, false},      // rounded up to the granule
      {4091, 4, 12, 4092, true, false},  // rounded up: the record fills its page
      {4090, 8, 24, 4090, true, false},  // the rounded size would not fit a page
      {4092, 4, 1, 4096, false, true},   // pageSize - 4: a page run
      {10000, 8, 24, 4096, false, true},
  };
  std::vector<std::vector<uint8_t>> descriptors;
  for (const Case& c : cases) {
    std::vector<uint8_t> d(size_t(8 + c.k), 0xEE);
    const std::vector<uint8_t> obj = pattern(size_t(c.length), uint32_t(c.length));
    ASSERT_TRUE(storeBytes(base, obj.data(), c.length, c.k, c.g, d.data()).ok());
    EXPECT_EQ(les32(d.data()), c.length);
    EXPECT_EQ(les32(d.data() + 4), c.allocated) << c.length;
    if (!c.isRecord && !c.isRun) {
      EXPECT_TRUE(std::equal(obj.begin(), obj.end(), d.begin() + 8));
      for (int i = c.length; i < c.k; ++i) EXPECT_EQ(d[size_t(8 + i)], 0) << "inline tail";
    } else {
      const uint32_t h = le32(d.data() + 8);
      EXPECT_EQ(storage::handleSlot(h) != 0, c.isRecord) << c.length;
      for (int i = 4; i < c.k; ++i) EXPECT_EQ(d[size_t(8 + i)], 0);
    }
    descriptors.push_back(d);
  }
  auto table = closeAndLoadTable();
  // A 10000-byte object: three consecutive pages linked in the table, the
  // last marked as the chain's end.
  const uint32_t h = le32(descriptors.back().data() + 8);
  const int32_t first = storage::handlePage(h);
  EXPECT_EQ(table->entry(first), uint32_t(first + 1) | kChainEntryBit);
  EXPECT_EQ(table->entry(first + 1), uint32_t(first + 2) | kChainEntryBit);
  EXPECT_EQ(table->entry(first + 2), kChainEntryBit);
  // Every object reads back through the general page stream.
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const Case& c = cases[i];
    storage::PageStream s(*table, descriptors[i], c.k, c.g);
    ASSERT_TRUE(s.isOpen()) << c.length;
    std::vector<uint8_t> got(size_t(c.length) + 1);
    EXPECT_EQ(s.read(got.data(), c.length + 1), c.length);
    got.resize(size_t(c.length));
    EXPECT_TRUE(got == pattern(size_t(c.length), uint32_t(c.length)));
    (void)s.close();
  }
}

TEST_F(ObjectStoreTest, TheOpenAreaIsWrittenInOneBatch) {
  std::vector<uint8_t> d(12);
  const std::vector<uint8_t> obj = pattern(3000, 1);
  std::vector<int32_t> pages;
  for (int i = 0; i < kOpenPageSlots; ++i) {
    ASSERT_TRUE(storeBytes(base, obj.data(), 3000, 4, 1, d.data()).ok());
    pages.push_back(storage::handlePage(le32(d.data() + 8)));
  }
  for (int i = 0; i < kOpenPageSlots; ++i) EXPECT_EQ(pages[size_t(i)], 2 + i);
  EXPECT_EQ(base.store.openCount, kOpenPageSlots);
  EXPECT_EQ(platform::fileSize(stem + ".str"), 4096);  // nothing written yet
  // One more shared page flushes the area.
  ASSERT_TRUE(storeBytes(base, obj.data(), 3000, 4, 1, d.data()).ok());
  EXPECT_EQ(storage::handlePage(le32(d.data() + 8)), 2 + kOpenPageSlots);
  EXPECT_EQ(base.store.openCount, 1);
  ASSERT_TRUE(waitTargetWrites(base.str).ok());  // the batch is written in the background
  EXPECT_EQ(platform::fileSize(stem + ".str"), (2 + kOpenPageSlots) * 4096);
  EXPECT_EQ(tableEntry(base, 2), 4096u - 3004u);
}

// Short runs join the open area between shared pages; the newest shared
// page goes on taking records when a run fills the area; a run too long for
// the area is written at once. Objects read back while the base is written
// and after it is closed.
TEST_F(ObjectStoreTest, RunsBetweenSharedPages) {
  struct Stored {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> d;
  };
  std::vector<Stored> stored;
  auto put = [&](int length, uint32_t seed) {
    Stored s{pattern(size_t(length), seed), std::vector<uint8_t>(12)};
    EXPECT_TRUE(storeBytes(base, s.bytes.data(), length, 4, 1, s.d.data()).ok());
    stored.push_back(s);
    return storage::handlePage(le32(stored.back().d.data() + 8));
  };
  EXPECT_EQ(put(100, 1), 2);
  EXPECT_EQ(put(9000, 2), 3);  // pages 3..5 in the area after page 2
  EXPECT_EQ(base.store.openCount, 4);
  EXPECT_EQ(put(200, 3), 2);   // page 2 still takes records
  EXPECT_EQ(put(4000, 4), 6);  // a new shared page after the run
  EXPECT_EQ(platform::fileSize(stem + ".str"), 4096);
  // Fill the area up to one free slot, then a two-page run: the area is
  // written except its newest shared page, which stays open.
  while (base.store.openCount < kOpenPageSlots - 1) (void)put(4000, 5);
  const int32_t newest = base.store.open[base.store.openCount - 1].page;
  (void)put(2000, 6);  // the newest page is full: a new one
  EXPECT_EQ(base.store.openCount, kOpenPageSlots);
  const int32_t shared = base.store.open[base.store.openCount - 1].page;
  EXPECT_EQ(shared, newest + 1);
  EXPECT_EQ(put(5000, 7), shared + 1);
  EXPECT_EQ(base.store.openCount, 3);
  EXPECT_EQ(base.store.open[0].page, shared);
  ASSERT_TRUE(waitTargetWrites(base.str).ok());
  EXPECT_EQ(platform::fileSize(stem + ".str"), int64_t(shared) * 4096);
  EXPECT_EQ(put(1000, 8), shared);  // the kept page takes records on
  // A run longer than the area goes to disk at once; the area stays open.
  const int32_t big = put(300 * 4096, 9);
  EXPECT_EQ(big, shared + 3);
  EXPECT_EQ(base.store.openCount, 3);
  EXPECT_EQ(platform::fileSize(stem + ".str"), int64_t(big + 300) * 4096);
  EXPECT_EQ(put(500, 10), shared);
  EXPECT_EQ(put(3900, 11), big + 300);  // a fresh page flushes the area first
  EXPECT_EQ(base.store.openCount, 1);
  std::vector<uint8_t> got;
  for (const Stored& s : stored) {
    ASSERT_TRUE(readObjectBack(base, s.d.data(), 4, got).ok());
    EXPECT_TRUE(got == s.bytes);
  }
  auto table = closeAndLoadTable();
  std::vector<uint8_t> buf;
  for (const Stored& s : stored) {
    std::vector<uint8_t> d = s.d;
    storage::PageStream st(*table, d, 4, 1);
    ASSERT_TRUE(st.isOpen());
    buf.assign(s.bytes.size() + 1, 0);
    EXPECT_EQ(st.read(buf.data(), int32_t(buf.size())), int32_t(s.bytes.size()));
    buf.resize(s.bytes.size());
    EXPECT_TRUE(buf == s.bytes);
    (void)st.close();
  }
}

TEST_F(ObjectStoreTest, ObjectBufferAcrossBlocksAndRunAcrossTheTableBoundary) {
  // 1100 pages of one object: the run is interrupted by the table page at
  // page 1024 and goes on after it.
  ObjectBuffer buffer;
  beginObject(base, buffer, 4, 12);
  const std::vector<uint8_t> obj = pattern(1100 * 4096 - 123, 7);
  size_t done = 0;
  for (size_t step = 1; done < obj.size(); step = step * 3 + 1) {
    const size_t n = std::min(step % 70000, obj.size() - done);
    ASSERT_EQ(appendObject(buffer, obj.data() + done, int32_t(n)), int32_t(n));
    done += n;
  }
  std::vector<uint8_t> d(12);
  ASSERT_TRUE(storeObject(buffer, d.data()).ok());
  EXPECT_EQ(storage::handlePage(le32(d.data() + 8)), 2);
  EXPECT_EQ(base.fatSize, 2);
  EXPECT_EQ(base.tablePages[1], 1024);
  EXPECT_EQ(tableEntry(base, 1023), 1025u | kChainEntryBit);
  // The buffer is reused for a short object.
  beginObject(base, buffer, 4, 12);
  ASSERT_EQ(appendObject(buffer, "abc", 3), 3);
  std::vector<uint8_t> d2(12);
  ASSERT_TRUE(storeObject(buffer, d2.data()).ok());
  EXPECT_EQ(std::memcmp(d2.data() + 8, "abc", 3), 0);
  releaseObject(buffer);
  EXPECT_EQ(appendObject(buffer, "x", 1), 0);  // not open any more

  auto table = closeAndLoadTable();
  storage::PageStream s(*table, d, 4, 12);
  ASSERT_TRUE(s.isOpen());
  std::vector<uint8_t> got(obj.size());
  ASSERT_EQ(s.read(got.data(), int32_t(got.size())), int32_t(obj.size()));
  EXPECT_TRUE(got == obj);
  (void)s.close();
}

// An append that fails leaves the object incomplete: storing it gives the
// append's error instead of storing what the buffer holds.
TEST_F(ObjectStoreTest, FailedAppendIsNotStored) {
  ObjectBuffer buffer;
  beginObject(base, buffer, 4, 1);
  ASSERT_EQ(appendObject(buffer, "abcdef", 6), 6);
  EXPECT_EQ(appendObject(buffer, "x", INT32_MAX), 0);  // the object would pass 2 GB
  std::vector<uint8_t> d(12);
  EXPECT_EQ(storeObject(buffer, d.data()).code(), kErrResize);
  beginObject(base, buffer, 4, 1);  // the next object starts clean
  ASSERT_EQ(appendObject(buffer, "abc", 3), 3);
  EXPECT_TRUE(storeObject(buffer, d.data()).ok());
}

// Objects of every form read back through each page-read cache.
TEST_F(ObjectStoreTest, ReadBackThroughEachCache) {
  std::mt19937 rng(11);
  std::vector<std::vector<uint8_t>> objects;
  std::vector<std::vector<uint8_t>> descriptors;
  for (int i = 0; i < 600; ++i) {
    const int kind = int(rng() % 10);
    const int length = kind < 3 ? int(rng() % 9) : kind < 9 ? 9 + int(rng() % 3000) : 4092 + int(rng() % 20000);
    objects.push_back(pattern(size_t(length), uint32_t(i)));
    descriptors.emplace_back(16, 0);
    ASSERT_TRUE(storeBytes(base, objects.back().data(), length, 8, 12, descriptors.back().data()).ok());
  }
  setReady(base, 1);
  ASSERT_TRUE(closeTargetBase(base, true).ok());
  const int modes[] = {0, kCacheReadAhead, kCacheReadAhead | (2 << kCacheStepShift), kCacheRecords,
                       kCacheRecords | (3 << kCacheStepShift)};
  for (int mode : modes) {
    BaseFiles src;
    ASSERT_TRUE(openBaseForReading(stem, src, mode).ok());
    std::vector<uint8_t> got;
    // Forward, then in a scattered order.
    for (size_t i = 0; i < objects.size(); ++i) {
      ASSERT_TRUE(readObjectBack(src, descriptors[i].data(), 8, got).ok()) << mode;
      ASSERT_TRUE(got == objects[i]) << "mode " << mode << " object " << i;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
      const size_t j = (i * 7919) % objects.size();
      ASSERT_TRUE(readObjectBack(src, descriptors[j].data(), 8, got).ok());
      ASSERT_TRUE(got == objects[j]) << "mode " << mode << " object " << j;
    }
    EXPECT_TRUE(closeTargetBase(src, false).ok());
  }
}

// Descriptors that cannot be right fail with the writer's error; nothing is
// read outside the pages.
TEST_F(ObjectStoreTest, DamagedDescriptorsAreRefused) {
  std::vector<uint8_t> rec(12), run(12);
  const std::vector<uint8_t> a = pattern(100, 1), b = pattern(9000, 2);
  ASSERT_TRUE(storeBytes(base, a.data(), 100, 4, 1, rec.data()).ok());
  ASSERT_TRUE(storeBytes(base, b.data(), 9000, 4, 1, run.data()).ok());
  setReady(base, 1);
  ASSERT_TRUE(closeTargetBase(base, true).ok());
  BaseFiles src;
  ASSERT_TRUE(openBaseForReading(stem, src, kCacheRecords).ok());
  const uint32_t recHandle = le32(rec.data() + 8);
  const uint32_t runHandle = le32(run.data() + 8);
  struct Case {
    int32_t length;
    uint32_t handle;
    int error;
  };
  const Case cases[] = {
      {-1, recHandle, kErrCorrupted},                    // negative length
      {100, 0, kErrLocatePage},                          // no page
      {100, storage::makeHandle(500, 1), kErrLocatePage},  // beyond the file
      {100, recHandle + 1, kErrCorrupted},               // no such slot
      {101, recHandle, kErrCorrupted},                   // longer than its record
      {5000, recHandle, kErrCorrupted},                  // a record cannot hold a page
      {100, storage::makeHandle(1, 1), kErrCorrupted},   // the table's own page
      {9000, storage::makeHandle(2, 0), kErrCorrupted},  // a chain at a shared page
      {13000, runHandle, kErrCorrupted},                 // the chain is too short
      {2000000000, runHandle, kErrCorrupted},            // longer than the file
  };
  std::vector<uint8_t> d(12), got;
  for (const Case& c : cases) {
    putLe32(d.data(), uint32_t(c.length));
    putLe32(d.data() + 8, c.handle);
    EXPECT_EQ(readObjectBack(src, d.data(), 4, got).code(), c.error) << c.length << " " << std::hex << c.handle;
    EXPECT_TRUE(got.empty());
  }
  ASSERT_TRUE(readObjectBack(src, run.data(), 4, got).ok());
  EXPECT_EQ(got, b);
  EXPECT_TRUE(closeTargetBase(src, false).ok());
}

}  // namespace
}  // namespace veltra::writer
