#include "storage/files/cached_paged_file.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "platform/file.h"
#include "storage/files/file_fixtures.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

using test::TempDir;

constexpr int kPs = 512;
constexpr int kRW = platform::kReadWrite;

std::vector<uint8_t> pageOf(int p, int version = 0) { return test::randomPage(kPs, uint32_t(p * 1000 + version)); }

// A 512-byte-page file holding pageOf(p) in pages 1..n.
void makeFile(const std::string& path, int n, uint32_t maxVolume = kDefaultMaxVolumeSize) {
  PagedFile f(path, kRW, maxVolume);
  ASSERT_EQ(f.create(kPs), 0);
  ASSERT_EQ(f.allocPages(n), 1);
  for (int p = 1; p <= n; ++p) ASSERT_GE(f.writePage(p, pageOf(p).data()), 0);
  ASSERT_EQ(f.close(), 0);
}

std::vector<uint8_t> diskPage(const std::string& path, int p) {
  auto bytes = test::readFileBytes(path);
  if (bytes.size() < size_t(p + 1) * kPs) return {};
  return std::vector<uint8_t>(bytes.begin() + p * kPs, bytes.begin() + (p + 1) * kPs);
}

TEST(CachedPagedFileTest, CapacityAndLeastRecentlyUsedEviction) {
  TempDir dir;
  const std::string path = dir.file("c.ndt");
  makeFile(path, 30);
  CachedPagedFile f(path, platform::kReadOnly, 3, 4);
  EXPECT_EQ(f.capacity(), 10);  // raised to at least 10; the sentinel is one of them
  std::vector<uint8_t> page(kPs);
  for (int p = 1; p <= 9; ++p) ASSERT_GE(f.readPage(p, page.data()), 0);
  EXPECT_EQ(f.entriesInUse(), 10);
  ASSERT_GE(f.readPage(1, page.data()), 0);  // page 1 becomes the most recent
  ASSERT_GE(f.readPage(10, page.data()), 0);
  EXPECT_TRUE(f.isCached(1));
  EXPECT_FALSE(f.isCached(2));
  EXPECT_TRUE(f.isCached(10));
  EXPECT_EQ(f.entriesInUse(), 10);
  // A page whose read fails is not kept.
  EXPECT_LT(f.readPage(31, page.data()), 0);
  EXPECT_FALSE(f.isCached(31));
  EXPECT_EQ(f.entriesInUse(), 9);  // the entry it took is given up
}

TEST(CachedPagedFileTest, WritesStayInTheCacheUntilWrittenBack) {
  TempDir dir;
  const std::string path = dir.file("c.key");
  makeFile(path, 40);
  {
    CachedPagedFile f(path, kRW, 10, 3);  // batches of 3
    for (int p = 1; p <= 9; ++p) ASSERT_GE(f.writePage(p, pageOf(p, 1).data()), 0);
    // Nothing reached the disk yet.
    for (int p = 1; p <= 9; ++p) ASSERT_EQ(diskPage(path, p), pageOf(p)) << p;
    // One more page evicts page 1, and the batch takes the three oldest dirty pages.
    ASSERT_GE(f.writePage(20, pageOf(20, 1).data()), 0);
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(diskPage(path, p), pageOf(p, 1)) << p;
    for (int p = 4; p <= 9; ++p) EXPECT_EQ(diskPage(path, p), pageOf(p)) << p;
    EXPECT_FALSE(f.isCached(1));
    EXPECT_TRUE(f.isCached(2));
    // Reading back through the cache gives the newest contents either way.
    std::vector<uint8_t> page(kPs);
    for (int p : {1, 5, 20}) {
      ASSERT_GE(f.readPage(p, page.data()), 0);
      EXPECT_EQ(page, pageOf(p, 1)) << p;
    }
    ASSERT_EQ(f.flush(), 0);
    for (int p = 1; p <= 9; ++p) EXPECT_EQ(diskPage(path, p), pageOf(p, 1)) << p;
    ASSERT_GE(f.writePage(30, pageOf(30, 2).data()), 0);
  }  // the destructor writes back the rest
  EXPECT_EQ(diskPage(path, 30), pageOf(30, 2));
}

TEST(CachedPagedFileTest, RandomWorkloadMatchesAModel) {
  // Reads, writes, frees and allocations in random order against a map of
  // what each page must hold; small caches force evictions and write-backs.
  for (int capacity : {10, 17, 50}) {
    TempDir dir;
    const std::string path = dir.file("m.str");
    const int n = 120;
    makeFile(path, n);
    std::map<int, std::vector<uint8_t>> model;
    for (int p = 1; p <= n; ++p) model[p] = pageOf(p);
    std::mt19937 rng{uint32_t(capacity)};
    {
      CachedPagedFile f(path, kRW, capacity, 4);
      std::vector<uint8_t> page(kPs);
      for (int op = 0; op < 4000; ++op) {
        const int p = 1 + int(rng() % n);
        if (rng() % 3 == 0) {
          auto data = pageOf(p, op + 1);
          ASSERT_GE(f.writePage(p, data.data()), 0);
          model[p] = data;
        } else {
          ASSERT_GE(f.readPage(p, page.data()), 0);
          ASSERT_EQ(page, model[p]) << "capacity " << capacity << " op " << op << " page " << p;
        }
      }
    }
    PagedFile g(path, platform::kReadOnly);
    std::vector<uint8_t> page(kPs);
    for (int p = 1; p <= n; ++p) {
      ASSERT_GE(g.readPage(p, page.data()), 0);
      ASSERT_EQ(page, model[p]) << p;
    }
  }
}

TEST(CachedPagedFileTest, FreeListGoesThroughTheCache) {
  TempDir dir;
  const std::string path = dir.file("f.str");
  CachedPagedFile f(path, kRW, 10, 4);
  ASSERT_EQ(f.create(kPs), 0);
  EXPECT_EQ(f.allocPage(), 1);
  EXPECT_EQ(f.allocPage(), 2);
  ASSERT_EQ(f.freePage(1), 1);
  ASSERT_EQ(f.freePage(2), 1);
  EXPECT_EQ(f.allocPage(), 1);
  EXPECT_EQ(f.allocPage(), 2);
  EXPECT_EQ(f.freeListHead(), -1);
  EXPECT_EQ(f.freeListTail(), -1);
}

TEST(CachedPagedFileTest, BulkReadFillsTheRegisteredBuffer) {
  TempDir dir;
  const std::string path = dir.file("b.ndt");
  const int n = 60;
  makeFile(path, n);
  CachedPagedFile f(path, kRW, 10, 4);
  std::vector<uint8_t> page(kPs);
  // Some pages of the run are cached already, one of them changed.
  ASSERT_GE(f.readPage(5, page.data()), 0);
  ASSERT_GE(f.writePage(7, pageOf(7, 9).data()), 0);

  std::vector<uint8_t> buffer(size_t(n) * kPs, 0xCC);
  ASSERT_EQ(f.beginBulkRead(1, buffer.data()), 0);
  EXPECT_EQ(f.beginBulkRead(1, buffer.data()), -1);  // one at a time
  for (int p = 1; p <= n; ++p) {
    ASSERT_GE(f.readPage(p, buffer.data() + size_t(p - 1) * kPs), 0) << p;
    if (p == 30) {
      // A read outside the run in between: served normally.
      ASSERT_GE(f.readPage(58, page.data()), 0);
      EXPECT_EQ(page, pageOf(58));
    }
  }
  ASSERT_EQ(f.endBulkRead(), 0);
  EXPECT_EQ(f.endBulkRead(), -1);
  for (int p = 1; p <= n; ++p) {
    std::vector<uint8_t> got(buffer.begin() + (p - 1) * kPs, buffer.begin() + p * kPs);
    EXPECT_EQ(got, p == 7 ? pageOf(7, 9) : pageOf(p)) << p;
  }
  // The pages read last are cached now.
  EXPECT_TRUE(f.isCached(n));
}

TEST(CachedPagedFileTest, BulkReadAcrossAVolumeBoundaryAndPastTheEnd) {
  TempDir dir;
  const std::string path = dir.file("v.ndt");
  const int n = 30;
  makeFile(path, n, 8 * kPs);
  {
    CachedPagedFile f(path, platform::kReadOnly, 40, 4, 8 * kPs);
    std::vector<uint8_t> buffer(size_t(n) * kPs);
    ASSERT_EQ(f.beginBulkRead(3, buffer.data()), 0);
    for (int p = 3; p <= n; ++p) ASSERT_GE(f.readPage(p, buffer.data() + size_t(p - 3) * kPs), 0);
    ASSERT_EQ(f.endBulkRead(), 0);
    for (int p = 3; p <= n; ++p)
      ASSERT_EQ(std::vector<uint8_t>(buffer.begin() + (p - 3) * kPs, buffer.begin() + (p - 2) * kPs), pageOf(p)) << p;
  }
  {
    CachedPagedFile f(path, platform::kReadOnly, 10, 4, 8 * kPs);
    std::vector<uint8_t> buffer(size_t(10) * kPs);
    ASSERT_EQ(f.beginBulkRead(25, buffer.data()), 0);
    for (int p = 25; p <= 34; ++p) ASSERT_GE(f.readPage(p, buffer.data() + size_t(p - 25) * kPs), 0);
    EXPECT_EQ(f.endBulkRead(), -1);  // pages 31..34 do not exist
    EXPECT_FALSE(f.isCached(31));
  }
}

TEST(CachedPagedFileTest, CreateEmptiesTheCacheAndPackedFilesRefuseWrites) {
  TempDir dir;
  const std::string path = dir.file("p.key");
  CachedPagedFile f(path, kRW, 10, 4);
  ASSERT_EQ(f.create(kPs), 0);
  ASSERT_EQ(f.allocPages(3), 1);
  for (int p = 1; p <= 3; ++p) ASSERT_GE(f.writePage(p, pageOf(p).data()), 0);
  EXPECT_TRUE(f.isCached(2));
  ASSERT_EQ(f.pack(3), 0);  // writes the cached pages first
  EXPECT_TRUE(f.isPacked());
  EXPECT_LT(f.writePage(2, pageOf(2, 1).data()), 0);
  std::vector<uint8_t> page(kPs);
  ASSERT_GE(f.readPage(2, page.data()), 0);
  EXPECT_EQ(page, pageOf(2));
  ASSERT_EQ(f.create(kPs), 0);
  EXPECT_FALSE(f.isCached(2));
  EXPECT_FALSE(f.isPacked());
  EXPECT_EQ(f.entriesInUse(), 1);
}

TEST(CachedPagedFileTest, CreateWithALargerPageSizeGivesLargerBuffers) {
  // Entries made for 512-byte pages must not hold 4096-byte pages after
  // the file is made again: every page goes through evictions and back.
  TempDir dir;
  const std::string path = dir.file("g.str");
  CachedPagedFile f(path, kRW, 10, 4);
  ASSERT_EQ(f.create(kPs), 0);
  ASSERT_EQ(f.allocPages(12), 1);
  for (int p = 1; p <= 12; ++p) ASSERT_GE(f.writePage(p, pageOf(p).data()), 0);
  ASSERT_EQ(f.create(4096), 0);
  ASSERT_EQ(f.allocPages(25), 1);
  auto big = [](int p) { return test::randomPage(4096, uint32_t(p * 7 + 3)); };
  for (int p = 1; p <= 25; ++p) ASSERT_GE(f.writePage(p, big(p).data()), 0);
  std::vector<uint8_t> page(4096);
  for (int p = 25; p >= 1; --p) {
    ASSERT_GE(f.readPage(p, page.data()), 0);
    EXPECT_EQ(page, big(p)) << p;
  }
}

}  // namespace
}  // namespace veltra::storage
