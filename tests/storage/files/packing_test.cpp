/*
 * Packs paged files and checks the result both as raw bytes on disk and through the readers. A
 * packed file is the plain header page, then one item per page, then a table of n + 1 offsets that
 * gives where each item starts and ends. makeFile writes pages that depend only on page size and
 * page number, so a test can compute an expected page again with contentOf instead of keeping it.
 * Inner scopes close the packing handle before the file's raw bytes are read.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "platform/file.h"
#include "storage/files/cached_paged_file.h"
#include "storage/files/file_fixtures.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"
#include "support/log/code_page.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

using test::readFileBytes;
using test::TempDir;

constexpr int kRW = platform::kReadWrite;

// Page p of the test files: mostly B-tree-like, every fifth random, every
// seventh all zero (compresses to a few bytes).
std::vector<uint8_t> contentOf(int pageSize, int p) {
  // Zero wins over random: page 35 divides by both 7 and 5 and comes out as zeros. Checks that
  // sort pages by kind have to test in the same order.
  if (p % 7 == 0) return std::vector<uint8_t>(size_t(pageSize), 0);
  if (p % 5 == 0) return test::randomPage(pageSize, uint32_t(p));
  return test::sortedEntriesPage(pageSize, uint32_t(p));
}

// The ASSERT macros need a void function and on failure return only from here, so the calling test
// goes on unless it checks for it. Each page is allocated before it is written, and pages count
// from 1 because page 0 is the header.
void makeFile(const std::string& path, int pageSize, int n) {
  PagedFile f(path, kRW);
  ASSERT_EQ(f.create(pageSize), 0);
  if (n > 0) {
    ASSERT_EQ(f.allocPages(n), 1);
  }
  for (int p = 1; p <= n; ++p) ASSERT_GE(f.writePage(p, contentOf(pageSize, p).data()), 0);
  ASSERT_EQ(f.setValue("FatSize", "\x01\x00", 2), 1);
  ASSERT_EQ(f.close(), 0);
}

// The table is the last 4 * (n + 1) bytes of the file: for n = 1 that is 8 bytes. t[p - 1] is the
// start of page p's item and t[p] its end. The file must be at least that long, as the unsigned
// subtraction would wrap.
std::vector<int32_t> offsetTable(const std::vector<uint8_t>& file, int n) {
  std::vector<int32_t> t(size_t(n) + 1);
  const size_t at = file.size() - 4 * t.size();
  for (size_t i = 0; i < t.size(); ++i) t[i] = les32(&file[at + 4 * i]);
  return t;
}

TEST(PackingTest, OnePageFile) {
  TempDir dir;
  const std::string path = dir.file("one.key");
  makeFile(path, 2048, 1);
  {
    PagedFile f(path, kRW);
    // The argument is how many pages to handle in this call, so 1 finishes a file of one page.
    ASSERT_EQ(f.pack(1), 0);
    EXPECT_TRUE(f.isPacked());
    EXPECT_EQ(f.flags() & kPackedOpenFlag, kPackedOpenFlag);
    ASSERT_EQ(f.close(), 0);
  }
  auto file = readFileBytes(path);
  auto t = offsetTable(file, 1);
  EXPECT_EQ(t[0], 2048);
  const int32_t item = t[1] - t[0];
  EXPECT_GT(item, 0);
  EXPECT_LT(item, 2048);
  EXPECT_EQ(file.size(), size_t(2048 + item + 8));
  // The header keeps its page count and gains the empty "*PACKED*".
  PagedFile g(path, platform::kReadOnly);
  ASSERT_TRUE(g.isValid());
  EXPECT_TRUE(g.isPacked());
  EXPECT_EQ(g.pageCount(), 1);
  EXPECT_EQ(g.valueLength("*PACKED*"), 0);
  EXPECT_EQ(g.valueLength("FatSize"), 2);
  EXPECT_EQ(g.sizeInKb(), (2048 + item) / 1024);
  EXPECT_EQ(g.sizeInKb(true), 2);
  std::vector<uint8_t> page(2048);
  ASSERT_EQ(g.readPage(1, page.data()), 0);
  EXPECT_EQ(page, contentOf(2048, 1));
}

TEST(PackingTest, ItemsInflateWithZlibAndRandomPagesAreStoredRaw) {
  TempDir dir;
  const std::string path = dir.file("z.str");
  const int n = 40, ps = 4096;
  makeFile(path, ps, n);
  {
    PagedFile f(path, kRW);
    ASSERT_EQ(f.pack(n), 0);
  }
  auto file = readFileBytes(path);
  auto t = offsetTable(file, n);
  // The last offset is also where the table begins, so items and table fill the file with no gap.
  EXPECT_EQ(size_t(t[size_t(n)]) + 4 * size_t(n + 1), file.size());
  for (int p = 1; p <= n; ++p) {
    const size_t start = size_t(t[size_t(p - 1)]), length = size_t(t[size_t(p)]) - start;
    auto expected = contentOf(ps, p);
    // Same order of kinds as contentOf: page 5 is random, page 35 is zeros and takes the zlib
    // path. Random bytes do not shrink, so their item is the page itself, and a length equal to
    // the page size tells it from a zlib item.
    if (p % 5 == 0 && p % 7 != 0) {
      EXPECT_EQ(length, size_t(ps)) << p;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + long(start))) << p;
      continue;
    }
    ASSERT_LT(length, size_t(ps)) << p;
    EXPECT_EQ(file[start], 0x78) << p;  // zlib stream header
    std::vector<uint8_t> out(static_cast<size_t>(ps));
    uLongf outLength = uLongf(ps);
    ASSERT_EQ(uncompress(out.data(), &outLength, &file[start], uLong(length)), Z_OK) << p;
    EXPECT_EQ(outLength, uLongf(ps));
    EXPECT_EQ(out, expected) << p;
  }
}

TEST(PackingTest, RandomizedRoundTripReadsEveryPageInRandomOrder) {
  TempDir dir;
  const std::string path = dir.file("r.key");
  const int n = 3000, ps = 2048;
  makeFile(path, ps, n);
  {
    PagedFile f(path, kRW);
    ASSERT_EQ(f.pack(n), 0);
    // Readable at once, without reopening.
    std::vector<uint8_t> page(static_cast<size_t>(ps));
    for (int p : {n, 1, 1500, 2}) {
      ASSERT_EQ(f.readPage(p, page.data()), 0);
      ASSERT_EQ(page, contentOf(ps, p)) << p;
    }
    ASSERT_EQ(f.close(), 0);
  }
  const auto packedSize = readFileBytes(path).size();
  // 3001 * 2048 / 2 is 3,073,024 bytes. Of every 35 pages only 6 are random and stored whole,
  // which leaves the sorted and zero pages to bring the total below half.
  EXPECT_LT(packedSize, size_t(n + 1) * ps / 2);

  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<uint8_t> page(static_cast<size_t>(ps));
  PagedFile plain(path, platform::kReadOnly);
  CachedPagedFile cached(path, platform::kReadOnly, 50, 4);
  ASSERT_TRUE(plain.isPacked());
  ASSERT_TRUE(cached.isPacked());
  for (int p : order) {
    ASSERT_EQ(plain.readPage(p, page.data()), 0) << p;
    ASSERT_EQ(page, contentOf(ps, p)) << p;
    ASSERT_GE(cached.readPage(p, page.data()), 0) << p;
    ASSERT_EQ(page, contentOf(ps, p)) << p;
  }
  // In order as well, so runs of small items share physical pages.
  for (int p = 1; p <= n; ++p) {
    ASSERT_EQ(plain.readPage(p, page.data()), 0) << p;
    ASSERT_EQ(page, contentOf(ps, p)) << p;
  }
  EXPECT_LT(plain.readPage(n + 1, page.data()), 0);
  EXPECT_LT(plain.writePage(1, page.data()), 0);
}

// One file is packed in a single call and its twin 37 pages at a time; the two must end up equal
// byte for byte.
TEST(PackingTest, PackingInStepsGivesTheSameFile) {
  TempDir dir;
  const int n = 700, ps = 512;
  makeFile(dir.file("a.str"), ps, n);
  makeFile(dir.file("b.str"), ps, n);
  {
    PagedFile a(dir.file("a.str"), kRW);
    ASSERT_EQ(a.pack(n), 0);
  }
  {
    PagedFile b(dir.file("b.str"), kRW);
    test::RecordingSink sink;
    b.setSink(&sink);
    int calls = 0;
    std::vector<uint8_t> page(static_cast<size_t>(ps));
    while (!b.isPacked()) {
      ASSERT_EQ(b.pack(37), 0);
      ASSERT_LT(++calls, 100);
      if (!b.isPacked()) {
        // Half packed: the pages and the page count must not change.
        EXPECT_LT(b.writePage(1, page.data()), 0);
        EXPECT_EQ(b.allocPages(5), -1);
        EXPECT_EQ(b.allocPage(), -1);
        // freePage answers a refusal with 0, where the allocating calls answer -1.
        EXPECT_EQ(b.freePage(3), 0);
      }
    }
    // Nor once packed.
    EXPECT_EQ(b.allocPages(5), -1);
    EXPECT_EQ(b.allocPage(), -1);
    EXPECT_EQ(b.pageCount(), n);
    // 700 pages in steps of 37 take 19 calls: 18 reach 666 pages and the last does the remaining
    // 34.
    EXPECT_EQ(calls, (n + 36) / 37);
    ASSERT_FALSE(sink.numberedLines.empty());
    EXPECT_EQ(sink.numberedLines[0], "0:Packing " + dir.file("b.str"));
    ASSERT_FALSE(sink.progress.empty());
    EXPECT_EQ(sink.progress.front(), 0);
    EXPECT_EQ(sink.progress.back(), 100);
    // Packing a packed file changes nothing.
    ASSERT_EQ(b.pack(n), 0);
  }
  EXPECT_EQ(readFileBytes(dir.file("a.str")), readFileBytes(dir.file("b.str")));
  const auto before = readFileBytes(dir.file("a.str"));
  {
    PagedFile a(dir.file("a.str"), kRW);
    ASSERT_EQ(a.pack(n), 0);
  }
  EXPECT_EQ(readFileBytes(dir.file("a.str")), before);
}

TEST(PackingTest, EmptyFilePacks) {
  TempDir dir;
  const std::string path = dir.file("e.key");
  makeFile(path, 2048, 0);
  {
    PagedFile f(path, kRW);
    ASSERT_EQ(f.pack(0), 0);
    EXPECT_TRUE(f.isPacked());
  }
  // No items, but the table still has its n + 1 = 1 offset of 4 bytes.
  EXPECT_EQ(readFileBytes(path).size(), 2048u + 4);
  PagedFile g(path, platform::kReadOnly);
  EXPECT_TRUE(g.isPacked());
}

TEST(PackingTest, RefusesWhatCannotBePacked) {
  TempDir dir;
  // A file split into volumes.
  {
    const std::string path = dir.file("v.key");
    PagedFile f(path, kRW, 8 * 512);
    ASSERT_EQ(f.create(512), 0);
    ASSERT_EQ(f.allocPages(20), 1);
    for (int p = 1; p <= 20; ++p) ASSERT_GE(f.writePage(p, contentOf(512, p).data()), 0);
    EXPECT_EQ(f.pack(20), -1);
    EXPECT_FALSE(f.isPacked());
  }
  // A header without room for "*PACKED*".
  {
    const std::string path = dir.file("full.key");
    PagedFile f(path, kRW);
    ASSERT_EQ(f.create(512), 0);
    // Both 120-byte values still fit the 512-byte header, but after them even an empty value with
    // the name "*PACKED*" does not.
    std::vector<uint8_t> v(120, 1);
    ASSERT_EQ(f.setValue("A", v.data(), 120), 1);
    ASSERT_EQ(f.setValue("B", v.data(), 120), 1);
    ASSERT_EQ(f.allocPages(2), 1);
    for (int p = 1; p <= 2; ++p) ASSERT_GE(f.writePage(p, contentOf(512, p).data()), 0);
    EXPECT_EQ(f.pack(2), -1);
    EXPECT_FALSE(f.isPacked());
  }
  // Pages counted but never written.
  {
    const std::string path = dir.file("short.key");
    PagedFile f(path, kRW);
    ASSERT_EQ(f.create(512), 0);
    ASSERT_EQ(f.allocPages(10), 1);
    ASSERT_GE(f.writePage(1, contentOf(512, 1).data()), 0);
    EXPECT_EQ(f.pack(10), -1);
  }
}

TEST(PackingTest, CopyToKeepsOrUnpacks) {
  TempDir dir;
  const int n = 300, ps = 2048;
  const std::string src = dir.file("s.key");
  makeFile(src, ps, n);
  // Unpacked to unpacked: the same bytes behind a header marked in progress.
  {
    PagedFile f(src, platform::kReadOnly);
    test::RecordingSink sink;
    f.setSink(&sink);
    // The copy comes back open but with a magic that isValid rejects. The caller sets kMagicValid
    // as the last step, so a copy abandoned before that is not taken for a finished file.
    auto copy = f.copyTo(dir.file("u.key"));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isOpen());
    EXPECT_FALSE(copy->isValid());
    EXPECT_EQ(copy->magic(), kMagicCopying);
    EXPECT_EQ(copy->volumeWord(), 2147483647 / ps);
    ASSERT_FALSE(sink.numberedLines.empty());
    const std::string text = support::recode(support::kCp1251, support::kCp866,
                                             "\xCA\xEE\xEF\xE8\xF0\xF3\xE5\xF2\xF1\xFF \xF4\xE0\xE9\xEB ");
    EXPECT_EQ(sink.numberedLines[0], "0:" + text + dir.file("u.key"));
    copy->setMagic(kMagicValid);
    EXPECT_TRUE(copy->isValid());
  }
  auto a = readFileBytes(src), b = readFileBytes(dir.file("u.key"));
  ASSERT_EQ(a.size(), b.size());
  // The comparison starts at page 1, since copyTo writes header fields of its own.
  EXPECT_TRUE(std::equal(a.begin() + ps, a.end(), b.begin() + ps));

  // Packed to packed, and packed to unpacked.
  {
    PagedFile f(src, kRW);
    ASSERT_EQ(f.pack(n), 0);
    ASSERT_EQ(f.close(), 0);
  }
  const auto packed = readFileBytes(src);
  PagedFile f(src, platform::kReadOnly);
  ASSERT_TRUE(f.isPacked());
  {
    // The last argument chooses the form: false keeps the items packed, true writes whole pages
    // again.
    auto copy = f.copyTo(dir.file("p.key"), kDefaultMaxVolumeSize, false);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isPacked());
    std::vector<uint8_t> page(static_cast<size_t>(ps));
    ASSERT_EQ(copy->readPage(77, page.data()), 0);
    EXPECT_EQ(page, contentOf(ps, 77));
  }
  auto p = readFileBytes(dir.file("p.key"));
  ASSERT_EQ(p.size(), packed.size());
  EXPECT_TRUE(std::equal(packed.begin() + ps, packed.end(), p.begin() + ps));
  {
    auto copy = f.copyTo(dir.file("x.key"), kDefaultMaxVolumeSize, true);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->isPacked());
    // -1 means the value is absent; a packed file has it with length 0, so the two results must be
    // kept apart.
    EXPECT_EQ(copy->valueLength("*PACKED*"), -1);
    EXPECT_EQ(copy->valueLength("FatSize"), 2);
    EXPECT_EQ(copy->pageCount(), n);
  }
  auto x = readFileBytes(dir.file("x.key"));
  ASSERT_EQ(x.size(), size_t(n + 1) * ps);
  for (int pg = 1; pg <= n; ++pg)
    ASSERT_TRUE(std::equal(x.begin() + pg * ps, x.begin() + (pg + 1) * ps, contentOf(ps, pg).begin())) << pg;
}

TEST(PackingTest, CopyFailuresLeaveNoDestination) {
  TempDir dir;
  const std::string src = dir.file("s.key");
  makeFile(src, 512, 5);
  PagedFile f(src, platform::kReadOnly);
  // Has to be refused before the destination is replaced, or the source would be lost; the next
  // line opens it anew to see that it is intact.
  EXPECT_FALSE(f.copyTo(src));  // onto itself
  EXPECT_TRUE(PagedFile(src, platform::kReadOnly).isValid());
  EXPECT_FALSE(f.copyTo(dir.file("no/such/folder/d.key")));
  // A destination that exists already is replaced.
  test::writeFileBytes(dir.file("d.key"), std::vector<uint8_t>(100, 1));
  auto copy = f.copyTo(dir.file("d.key"));
  ASSERT_TRUE(copy);
  // Header and 5 pages, 3072 bytes; nothing of the old 100 bytes may remain.
  EXPECT_EQ(readFileBytes(dir.file("d.key")).size(), 6u * 512);
}

}  // namespace
}  // namespace veltra::storage
