/*
 * Checks a file of equal-sized pages at two levels: through its methods, and through the raw bytes
 * left on disk. Page 0 is the header, which holds the page count, the free list's ends, a volume
 * word and a list of named values; data pages count from 1. A typical test creates a file,
 * allocates page numbers, writes the pages, closes the file so that the header reaches the disk,
 * and opens it again. Larger files spread over several volumes, and the volume word decides how a
 * page number is turned into a volume and a place in it. The later tests cover volumes that are
 * missing, locking, and taking over a file that is already open.
 */
#include "storage/files/paged_file.h"
#include "storage/files/cached_paged_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/file.h"
#include "storage/files/file_fixtures.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

using test::readFileBytes;
using test::TempDir;

constexpr int kRW = platform::kReadWrite;

// The path must not name an existing file with contents, since the object has to start closed.
// maxVolume belongs to the opener: while the header's volume word is 0, a later opener must pass
// the same size to find the same pages.
std::unique_ptr<PagedFile> newFile(const std::string& path, int pageSize, uint32_t maxVolume = kDefaultMaxVolumeSize) {
  auto f = std::make_unique<PagedFile>(path, kRW, maxVolume);
  EXPECT_FALSE(f->isOpen());
  EXPECT_EQ(f->create(pageSize), 0);
  return f;
}

std::vector<uint8_t> filled(int pageSize, uint8_t value) { return std::vector<uint8_t>(size_t(pageSize), value); }

TEST(PagedFileTest, CreateWritesTheHeaderPageAtClose) {
  TempDir dir;
  const std::string path = dir.file("b.key");
  auto f = newFile(path, 2048);
  EXPECT_TRUE(f->isOpen());
  EXPECT_TRUE(f->isValid());
  EXPECT_FALSE(f->isPacked());
  EXPECT_EQ(f->pageSize(), 2048);
  EXPECT_EQ(f->pageCount(), 0);
  EXPECT_EQ(f->close(), 0);

  auto bytes = readFileBytes(path);
  // No page was allocated, so the file is the header page alone.
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(les32(&bytes[0]), -1968);
  EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[4]), "Veltra Database file.");
  // Multi-byte fields are little-endian. The page size is at byte 80 and the page count at 84;
  // byte 82 gives 256, where the list of named values begins. The volume word at 102 is 0 in a new
  // file.
  EXPECT_EQ(le16(&bytes[80]), 2048);
  EXPECT_EQ(le16(&bytes[82]), 256);
  EXPECT_EQ(les32(&bytes[84]), 0);
  EXPECT_EQ(les32(&bytes[88]), -1);
  EXPECT_EQ(les32(&bytes[92]), -1);
  EXPECT_EQ(les32(&bytes[102]), 0);
  for (int i = 96; i < 102; ++i) EXPECT_EQ(bytes[size_t(i)], 0);
  // A zero where the next record's length byte would be ends the value list, so this list is
  // empty.
  EXPECT_EQ(bytes[256], 0);

  PagedFile again(path, platform::kReadOnly);
  EXPECT_TRUE(again.isValid());
  EXPECT_EQ(again.pageSize(), 2048);
}

TEST(PagedFileTest, CreateRefusesBadPageSizesAndReplacesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.file("b.str");
  PagedFile f(path, kRW);
  // A size must be a power of two of at least 512, and 65536 would not fit the header's 16-bit
  // field. The refusals leave the object usable, as the next create on it shows.
  for (int bad : {0, 256, 511, 513, 1000, 65536}) EXPECT_NE(f.create(bad), 0) << bad;
  ASSERT_EQ(f.create(4096), 0);
  auto page = filled(4096, 7);
  ASSERT_EQ(f.allocPage(), 1);
  ASSERT_GE(f.writePage(1, page.data()), 0);
  ASSERT_EQ(f.close(), 0);
  // The header page plus page 1 make 2 * 4096 bytes.
  EXPECT_EQ(readFileBytes(path).size(), 8192u);

  PagedFile g(path, kRW);
  ASSERT_TRUE(g.isOpen());
  // Creating over an open file must also drop its old pages: the 8192 bytes shrink to a single
  // header of 512.
  ASSERT_EQ(g.create(512), 0);
  EXPECT_EQ(g.pageCount(), 0);
  ASSERT_EQ(g.close(), 0);
  EXPECT_EQ(readFileBytes(path).size(), 512u);
}

TEST(PagedFileTest, MissingOrEmptyFilesStayClosed) {
  TempDir dir;
  PagedFile missing(dir.file("none.key"), platform::kReadOnly);
  EXPECT_FALSE(missing.isOpen());
  EXPECT_FALSE(missing.isValid());
  EXPECT_EQ(missing.pageSize(), 0);
  uint8_t page[512];
  EXPECT_LT(missing.readPage(1, page), 0);
  // On a closed file lock and unlock return 1, which differs from the 0 they return on success.
  EXPECT_EQ(missing.lock(), 1);
  EXPECT_EQ(missing.unlock(), 1);

  // A file without any bytes has no header to read and is treated like a missing one.
  test::writeFileBytes(dir.file("empty.key"), {});
  PagedFile empty(dir.file("empty.key"), platform::kReadOnly);
  EXPECT_FALSE(empty.isOpen());
}

TEST(PagedFileTest, PagesRoundTripAndPageZeroIsRefused) {
  TempDir dir;
  const std::string path = dir.file("b.ndt");
  auto f = newFile(path, 512);
  std::vector<uint8_t> page(512);
  // Page 0 is the header, which the class manages itself, so the page calls refuse it in both
  // directions.
  EXPECT_LT(f->readPage(0, page.data()), 0);
  EXPECT_LT(f->writePage(0, page.data()), 0);
  EXPECT_LT(f->writePage(-3, page.data()), 0);
  for (int p = 1; p <= 20; ++p) {
    ASSERT_EQ(f->allocPage(), p);
    auto data = filled(512, uint8_t(p));
    // A successful transfer returns the number of the volume used, here 0 for the main file.
    // Callers must therefore test for a negative result and not for a nonzero one.
    ASSERT_EQ(f->writePage(p, data.data()), 0);
  }
  ASSERT_EQ(f->close(), 0);
  PagedFile g(path, platform::kReadOnly);
  ASSERT_TRUE(g.isValid());
  EXPECT_EQ(g.pageCount(), 20);
  // Reading backwards shows that a page is found by its number and not by the order of the calls.
  for (int p = 20; p >= 1; --p) {
    ASSERT_EQ(g.readPage(p, page.data()), 0);
    EXPECT_EQ(page, filled(512, uint8_t(p)));
  }
  // Beyond the end of the file: the read fails.
  EXPECT_LT(g.readPage(21, page.data()), 0);
}

TEST(PagedFileTest, FreeListIsFirstInFirstOut) {
  TempDir dir;
  const std::string path = dir.file("b.str");
  auto f = newFile(path, 4096);
  EXPECT_EQ(f->allocPage(), 1);
  EXPECT_EQ(f->allocPage(), 2);
  EXPECT_EQ(f->allocPage(), 3);
  // Page 2 is freed first and so becomes the head; page 1 is added at the tail. The reopened file
  // must then hand out 2 before 1.
  EXPECT_EQ(f->freePage(2), 1);
  EXPECT_EQ(f->freePage(1), 1);
  EXPECT_EQ(f->freeListHead(), 2);
  EXPECT_EQ(f->freeListTail(), 1);
  EXPECT_EQ(f->freePage(0), 0);
  EXPECT_EQ(f->freePage(4), 0);  // never allocated
  ASSERT_EQ(f->close(), 0);

  // The list survives the close and keeps its order.
  PagedFile g(path, kRW);
  ASSERT_TRUE(g.isValid());
  EXPECT_EQ(g.freeListHead(), 2);
  EXPECT_EQ(g.allocPage(), 2);
  EXPECT_EQ(g.allocPage(), 1);
  EXPECT_EQ(g.freeListHead(), -1);
  EXPECT_EQ(g.freeListTail(), -1);
  // With the list used up, allocation goes back to extending the file, from 3 pages to 4.
  EXPECT_EQ(g.allocPage(), 4);
}

TEST(PagedFileTest, AllocPagesExtendsThePageCount) {
  TempDir dir;
  auto f = newFile(dir.file("b.key"), 2048);
  // The result is the first page number of the new run: five pages are 1 to 5, so the next run of
  // three starts at 6. A count of zero or less gives -1 and changes nothing.
  EXPECT_EQ(f->allocPages(5), 1);
  EXPECT_EQ(f->allocPages(3), 6);
  EXPECT_EQ(f->pageCount(), 8);
  EXPECT_EQ(f->allocPages(0), -1);
  EXPECT_EQ(f->allocPages(-2), -1);
  // Pages freed go first, allocPages ignores them.
  ASSERT_EQ(f->freePage(7), 1);
  EXPECT_EQ(f->allocPages(1), 9);
  EXPECT_EQ(f->allocPage(), 7);
}

TEST(PagedFileTest, AllocPageFailsOnADamagedFreeListLink) {
  TempDir dir;
  const std::string path = dir.file("b.key");
  auto f = newFile(path, 512);
  ASSERT_EQ(f->allocPages(3), 1);
  // The pages get contents before they are freed, so that the failure further down comes from the
  // damaged link alone.
  for (int p = 1; p <= 3; ++p) ASSERT_EQ(f->writePage(p, filled(512, 0).data()), 0);
  ASSERT_EQ(f->freePage(1), 1);
  ASSERT_EQ(f->freePage(2), 1);
  // Page 1 links to 2; make it point far beyond the page count.
  auto page = filled(512, 0);
  // A free page keeps the number of the next free page in its first four bytes. Taking page 1
  // would make 9999 the new head although the file has 3 pages, so the allocation has to fail.
  putLe32(page.data(), 9999);
  ASSERT_EQ(f->writePage(1, page.data()), 0);
  EXPECT_EQ(f->allocPage(), -1);
  EXPECT_EQ(f->freeListHead(), 1);  // left unchanged
}

TEST(PagedFileTest, NamedValues) {
  TempDir dir;
  const std::string path = dir.file("b.str");
  auto f = newFile(path, 4096);
  const uint16_t fat = 3;
  EXPECT_EQ(f->setValue("FatSize", &fat, 2), 1);
  // The length is passed separately because values are raw bytes and may contain zeros.
  EXPECT_EQ(f->setValue("Optimized", "\x01\x00", 2), 1);
  EXPECT_EQ(f->setValue("Ready", "\x11\x00\x00\x00", 4), 1);
  EXPECT_EQ(f->valueLength("Ready"), 4);
  // A name that is merely the start of a stored one must not match; -1 means that there is no such
  // value.
  EXPECT_EQ(f->valueLength("Read"), -1);

  uint8_t out[8] = {};
  EXPECT_EQ(f->getValue("FatSize", out, 8), 1);
  EXPECT_EQ(le16(out), 3);
  EXPECT_EQ(f->getValue("fatsize", out, 8), 0);  // exact byte comparison

  // An existing value keeps its length: 4 bytes given, 2 stored.
  EXPECT_EQ(f->setValue("Optimized", "\x07\x08\x09\x0a", 4), 1);
  // The marker byte shows which bytes getValue leaves untouched.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(f->getValue("Optimized", out, 8), 1);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
  EXPECT_EQ(out[2], 0xEE);  // only the value's two bytes are copied
  // A shorter source does not read past its end: the rest becomes zero.
  EXPECT_EQ(f->setValue("Ready", "\x05", 1), 1);
  EXPECT_EQ(f->getValue("Ready", out, 4), 1);
  // The four stored bytes are now 05 00 00 00. Nothing of the earlier value 0x11 may remain.
  EXPECT_EQ(les32(out), 5);

  // Removing the middle record keeps the others and the terminator.
  EXPECT_EQ(f->removeValue("Optimized"), 1);
  EXPECT_EQ(f->removeValue("Optimized"), 0);
  EXPECT_EQ(f->getValue("FatSize", out, 2), 1);
  EXPECT_EQ(le16(out), 3);
  EXPECT_EQ(f->getValue("Ready", out, 4), 1);
  EXPECT_EQ(les32(out), 5);
  auto header = f->header();
  // A record takes 2 bytes more than its name and value together. "FatSize" needs 2 + 7 + 2 = 11
  // and "Ready" 2 + 5 + 4 = 11, so the list ends at 256 + 22 = 278.
  const int end = 256 + (2 + 7 + 2) + (2 + 5 + 4);
  EXPECT_EQ(header[size_t(end)], 0);
  // Removal moves the later records down, and the space they leave must be cleared up to the end
  // of the page. Old bytes there could otherwise be taken for records.
  for (int i = end; i < 4096; ++i) ASSERT_EQ(header[size_t(i)], 0) << i;

  // An empty value ("*PACKED*" style) and the values survive a close.
  EXPECT_EQ(f->setValue("Mark", nullptr, 0), 1);
  ASSERT_EQ(f->close(), 0);
  PagedFile g(path, platform::kReadOnly);
  ASSERT_TRUE(g.isValid());
  EXPECT_EQ(g.getValue("Ready", out, 4), 1);
  EXPECT_EQ(les32(out), 5);
  // A value of length 0 exists and differs from a missing one, which would give -1.
  EXPECT_EQ(g.valueLength("Mark"), 0);
}

TEST(PagedFileTest, SetValueRefusesWhatDoesNotFit) {
  TempDir dir;
  auto f = newFile(dir.file("b.ndt"), 512);
  // A record is at most 127 bytes: its length byte is signed.
  std::vector<uint8_t> big(200, 1);
  // One byte too many: 2 + 3 + 123 = 128.
  EXPECT_EQ(f->setValue("Big", big.data(), 123), 0);
  EXPECT_EQ(f->setValue("Big", big.data(), 122), 1);  // 2 + 3 + 122 = 127
  // Fill the rest of the 512-byte page: 256 bytes of list room.
  // 256 - 127 = 129 left; a record of 128 can't be made (over 127), take two.
  EXPECT_EQ(f->setValue("A", big.data(), 100), 1);  // 103 bytes, end at 486
  // 486 + 2 + 1 + 23 = 512: would leave no byte free, refused, nothing changed.
  auto before = std::vector<uint8_t>(f->header().begin(), f->header().end());
  EXPECT_EQ(f->setValue("B", big.data(), 23), 0);
  EXPECT_EQ(std::vector<uint8_t>(f->header().begin(), f->header().end()), before);
  EXPECT_EQ(f->setValue("B", big.data(), 22), 1);  // ends at 511, the last byte stays 0
  EXPECT_EQ(f->header()[511], 0);
  uint8_t out[200];
  EXPECT_EQ(f->getValue("B", out, 200), 1);
  EXPECT_EQ(f->getValue("Big", out, 200), 1);
}

TEST(PagedFileTest, SizeInKb) {
  TempDir dir;
  struct Case {
    int pageSize;
    // The expected size counts allocated data pages without the header: 10 pages of 512 bytes give
    // 5 KB, not 5.5. Pages count even if they were never written.
    int32_t pages;
    int32_t kb;
  } cases[] = {{2048, 10, 20}, {512, 10, 5}, {4096, 3, 12}, {8192, 2, 16}, {1024, 3, 3}};
  for (const Case& c : cases) {
    auto f = newFile(dir.file("s" + std::to_string(c.pageSize)), c.pageSize);
    ASSERT_EQ(f->allocPages(c.pages), 1);
    EXPECT_EQ(f->sizeInKb(), c.kb) << c.pageSize;
  }
}

TEST(PagedFileTest, CloseWithDeletion) {
  TempDir dir;
  const std::string path = dir.file("b.key");
  // The header takes the first place of the main file, so it holds pages 1 to 3, the next volume 4
  // to 7 and the third 8 to 10. Deletion has to remove all three files.
  auto f = newFile(path, 512, 512 * 4);  // four pages per volume
  ASSERT_EQ(f->allocPages(10), 1);
  for (int p = 1; p <= 10; ++p) ASSERT_GE(f->writePage(p, filled(512, uint8_t(p)).data()), 0);
  EXPECT_TRUE(platform::fileExists(dir.file("b.ke0")));
  EXPECT_TRUE(platform::fileExists(dir.file("b.ke1")));
  EXPECT_EQ(f->close(true), 0);
  EXPECT_FALSE(platform::fileExists(path));
  EXPECT_FALSE(platform::fileExists(dir.file("b.ke0")));
  EXPECT_FALSE(platform::fileExists(dir.file("b.ke1")));
  EXPECT_EQ(f->close(true), 0);  // a second close does nothing

  // A file opened write-only is not deleted.
  PagedFile w(path, platform::kWriteOnly);
  // The close still ends with an error code when the deletion is refused, and the file stays on
  // disk.
  ASSERT_EQ(w.create(512), 0);
  EXPECT_EQ(w.close(true), -33);
  EXPECT_TRUE(platform::fileExists(path));
}

TEST(PagedFileTest, VolumeNames) {
  struct Case {
    int volume;
    const char* name;
  } cases[] = {{0, "base.str"},  {1, "base.st0"},  {10, "base.st9"}, {11, "base.stA"}, {18, "base.stH"},
               {28, "base.st["}, {30, "base.st_"}, {35, "base.st]"}, {36, "base.stZ"}, {37, "base.s0Z"},
               {46, "base.s9Z"}, {47, "base.sAZ"}, {63, "base.sQZ"}, {64, ""},         {-1, ""}};
  for (const Case& c : cases) EXPECT_EQ(volumeName("base.str", c.volume), c.name) << c.volume;
  EXPECT_EQ(volumeName("", 1), "");
  // Volume 40 needs two characters to replace and the name has one, so the result is empty. Volume
  // 2 needs just one and works.
  EXPECT_EQ(volumeName("x", 40), "");
  EXPECT_EQ(volumeName("x", 2), "1");
}

TEST(PagedFileTest, FixedSizeVolumesRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("b.ndt");
  // Volume word 0 with the opener's size: 8 pages (header included) per volume.
  auto f = newFile(path, 512, 512 * 8);
  const int n = 40;
  ASSERT_EQ(f->allocPages(n), 1);
  // Writing from the last page down creates the highest volume first, so no volume may depend on
  // an earlier one having been written.
  for (int p = n; p >= 1; --p) {
    auto page = test::randomPage(512, uint32_t(p));
    // With 8 pages to a volume, header included, the volume is p / 8: page 7 is the last in the
    // main file, page 8 opens volume 1, and page 40 opens volume 5.
    ASSERT_EQ(f->writePage(p, page.data()), p / 8) << p;
  }
  ASSERT_EQ(f->close(), 0);
  EXPECT_EQ(readFileBytes(path).size(), 8u * 512);
  EXPECT_EQ(readFileBytes(dir.file("b.nd0")).size(), 8u * 512);
  EXPECT_EQ(readFileBytes(dir.file("b.nd4")).size(), 1u * 512);  // page 40 alone

  // The header's volume word is 0 and says nothing about the size, so the reader must pass the
  // size the writer used.
  PagedFile g(path, platform::kReadOnly, 512 * 8);
  ASSERT_TRUE(g.isValid());
  std::vector<uint8_t> page(512);
  for (int p = 1; p <= n; ++p) {
    ASSERT_EQ(g.readPage(p, page.data()), p / 8);
    ASSERT_EQ(page, test::randomPage(512, uint32_t(p))) << p;
  }
}

TEST(PagedFileTest, VolumeWordOf64OrMoreSetsTheVolumeSize) {
  TempDir dir;
  const std::string path = dir.file("b.key");
  // Write a 70-page file through 64-page volumes and set W = 64 in its header.
  {
    // Pages 1 to 63 go to the main file behind the header, and 64 to 70 to the first further
    // volume.
    auto f = newFile(path, 512, 512 * 64);
    ASSERT_EQ(f->allocPages(70), 1);
    for (int p = 1; p <= 70; ++p) ASSERT_GE(f->writePage(p, filled(512, uint8_t(p)).data()), 0);
    ASSERT_EQ(f->close(), 0);
    auto header = readFileBytes(path);
    // Only the header page is kept, so writing it back at offset 0 leaves the data pages as they
    // are.
    header.resize(512);
    putLe32(&header[102], 64);
    platform::Handle h = platform::openFile(path, kRW);
    ASSERT_EQ(platform::writeAt(h, header.data(), 512, 0), 512);
    platform::closeFile(h);
  }
  // The caller's size does not matter any more.
  PagedFile g(path, platform::kReadOnly);
  ASSERT_TRUE(g.isValid());
  // Opened with the default size, the file takes 64 pages of 512 bytes from its header instead.
  EXPECT_EQ(g.maxVolumeSize(), 64u * 512);
  std::vector<uint8_t> page(512);
  for (int p : {1, 63, 64, 70}) {
    ASSERT_EQ(g.readPage(p, page.data()), p / 64);
    EXPECT_EQ(page[0], uint8_t(p));
  }
}

TEST(PagedFileTest, ExplicitVolumeTableMapping) {
  TempDir dir;
  const std::string path = dir.file("b.ndt");
  // Two entries: volume 1 holds pages 11..20, volume 2 pages 21..25; the
  // walk starts at the last entry.
  auto header = test::freshHeader(512);
  // Byte 84 is the page count. The volume word at 102 is below 64 and so gives the number of table
  // entries; these follow from byte 106 as pairs of first and last page, 8 bytes a pair.
  putLe32(&header[84], 25);
  putLe32(&header[102], 2);
  putLe32(&header[106], 11);
  putLe32(&header[110], 20);
  putLe32(&header[114], 21);
  putLe32(&header[118], 25);
  test::writeFileBytes(path, header);
  struct Case {
    int32_t page;
    int volume;
    int32_t inVolume;
  } cases[] = {{21, 2, 0}, {25, 2, 4}, {11, 1, 0}, {20, 1, 9}, {26, 0, 11}, {5, 0, 5}};
  PagedFile f(path, kRW);
  ASSERT_TRUE(f.isValid());
  PageIoRequest r;
  // The request borrows the file's own header, so the mapping uses the live table and f must
  // outlive the request. The cast is needed because the field is not const.
  r.header = const_cast<uint8_t*>(f.header().data());
  r.pageSize = 512;
  for (const Case& c : cases) {
    VolumePage vp = mapVolume(r, c.page);
    EXPECT_EQ(vp.volume, c.volume) << c.page;
    EXPECT_EQ(vp.page, c.inVolume) << c.page;
  }
  // Transfers go to the mapped volumes.
  for (int p = 11; p <= 25; ++p) ASSERT_EQ(f.writePage(p, filled(512, uint8_t(p)).data()), p <= 20 ? 1 : 2);
  // Further volumes have no header page: ten pages make exactly ten times 512 bytes.
  EXPECT_EQ(readFileBytes(dir.file("b.nd0")).size(), 10u * 512);
  EXPECT_EQ(readFileBytes(dir.file("b.nd1")).size(), 5u * 512);
  std::vector<uint8_t> page(512);
  ASSERT_EQ(f.readPage(22, page.data()), 2);
  EXPECT_EQ(page[0], 22);
}

// The header's volume word and table change only through these operations,
// which keep the table well formed.
TEST(PagedFileTest, VolumeOperationsKeepTheHeaderWellFormed) {
  TempDir dir;
  const std::string path = dir.file("b.ndt");
  auto f = newFile(path, 512);
  EXPECT_TRUE(f->isSingleFile());
  EXPECT_EQ(f->pagesPerVolume(), int64_t(kDefaultMaxVolumeSize / 512));
  EXPECT_EQ(f->volumeEntry(0).first, -1);

  // The second entry is open-ended, with the largest int32_t as its last page, until
  // setVolumeEntry narrows it to 20.
  const VolumeEntry table[] = {{11, 14}, {15, 2147483647}};
  ASSERT_EQ(f->setVolumeTable(table), 1);
  EXPECT_EQ(f->volumeWord(), 2);
  // With an explicit table the volumes have no common size, which is reported as 0 pages per
  // volume.
  EXPECT_EQ(f->pagesPerVolume(), 0);
  EXPECT_EQ(f->lastVolume(), 2);
  ASSERT_EQ(f->setVolumeEntry(1, {15, 20}), 1);
  EXPECT_EQ(f->volumeEntry(1).last, 20);

  struct Refused {
    const char* what;
    std::vector<VolumeEntry> entries;
  } refused[] = {
      {"no entry", {}},
      {"first above last", {{5, 4}}},
      {"negative first", {{-2, 4}}},
      {"overlapping entries", {{11, 14}, {14, 20}}},
      {"more entries than the header holds", std::vector<VolumeEntry>(size_t(kMaxFittingVolumeEntries) + 1, {-1, -1})},
  };
  // A refused table must leave the earlier one in place, so the word still says 2 after every
  // case.
  for (const Refused& r : refused) {
    EXPECT_EQ(f->setVolumeTable(r.entries), 0) << r.what;
    EXPECT_EQ(f->volumeWord(), 2) << r.what;
  }
  EXPECT_EQ(f->setVolumeEntry(2, {30, 40}), 0) << "no such entry";
  EXPECT_EQ(f->setVolumeEntry(0, {16, 18}), 0) << "would overlap entry 1";
  EXPECT_EQ(f->volumeEntry(0).first, 11);
  ASSERT_EQ(f->close(), 0);

  PagedFile g(path, kRW);
  ASSERT_TRUE(g.isValid());
  EXPECT_EQ(g.volumeWord(), 2);
  EXPECT_EQ(g.volumeEntry(0).first, 11);
  EXPECT_EQ(g.volumeEntry(0).last, 14);
  EXPECT_EQ(g.volumeEntry(1).first, 15);
  EXPECT_EQ(g.volumeEntry(1).last, 20);

  // Fixed-size volumes: 64 pages or more, at most 4 GB - 1 a volume.
  EXPECT_EQ(g.setVolumeSize(63), 0);
  // UINT32_MAX / 512 is 8388607 pages. One page more makes exactly 4 GB, which a 32-bit size can't
  // hold.
  EXPECT_EQ(g.setVolumeSize(uint32_t(UINT32_MAX / 512) + 1), 0);
  ASSERT_EQ(g.setVolumeSize(100), 1);
  // The word now means pages per volume instead of a number of entries; the limit of 64 keeps the
  // two meanings apart. The old entries are no longer reported.
  EXPECT_EQ(g.volumeWord(), 100);
  EXPECT_EQ(g.pagesPerVolume(), 100);
  EXPECT_EQ(g.maxVolumeSize(), 100u * 512);
  EXPECT_EQ(g.volumeEntry(0).first, -1);
}

// Runs of pages go through the file's own volume mapping: one transfer
// inside a volume, page by page across volumes; the read-window takes the
// pages behind a run only from the same volume and the file's page count.
TEST(PagedFileTest, RunsOfPagesFollowTheVolumeMapping) {
  TempDir dir;
  const std::string path = dir.file("b.ndt");
  const int n = 30;
  std::vector<uint8_t> data(size_t(n) * 512);
  for (int p = 1; p <= n; ++p) std::memset(data.data() + size_t(p - 1) * 512, p, 512);
  // Page 1 is at the start of the buffer because the header has no place in it, hence the page -
  // 1.
  auto at = [&](int32_t page) { return data.data() + size_t(page - 1) * 512; };
  {
    auto f = newFile(path, 512);
    ASSERT_EQ(f->allocPages(n), 1);
    const VolumeEntry table[] = {{11, 14}, {15, 20}};
    ASSERT_EQ(f->setVolumeTable(table), 1);
    PagedFile::RunPlace place;
    // Pages 12 to 14 all lie in volume 1. Page 12 is its second page, and with no header in that
    // volume the offset is one page.
    ASSERT_EQ(f->locateRun(12, 3, true, place), 1);
    EXPECT_EQ(place.volume, 1);
    EXPECT_EQ(place.offset, 1 * 512);
    EXPECT_EQ(f->locateRun(13, 3, true, place), 0) << "crosses from volume 1 into 2";
    EXPECT_EQ(f->locateRun(0, 1, true, place), -1);
    // Unlike writePage, which returns a volume number, the run calls return the number of pages
    // transferred.
    ASSERT_EQ(f->writePages(1, 10, at(1)), 10);
    ASSERT_EQ(f->writePages(11, 20, at(11)), 20);  // three volumes, page by page
    ASSERT_EQ(f->close(), 0);
  }
  // Page 21 follows page 10 directly in the main file, because the ten pages in the other volumes
  // leave no gap: 21 - 10 gives place 11.
  EXPECT_EQ(readFileBytes(path).size(), size_t(1 + 10 + 10) * 512);  // pages 21..30 behind page 10
  EXPECT_EQ(readFileBytes(dir.file("b.nd0")).size(), 4u * 512);
  EXPECT_EQ(readFileBytes(dir.file("b.nd1")).size(), 6u * 512);

  PagedFile g(path, platform::kReadOnly);
  ASSERT_TRUE(g.isValid());
  EXPECT_FALSE(g.isSingleFile());
  std::vector<uint8_t> got(size_t(n) * 512);
  ASSERT_EQ(g.readPages(1, n, got.data()), n);
  EXPECT_EQ(got, data);
  struct Window {
    // count is what the caller needs, most the upper limit with the extra pages, and read the
    // number expected to arrive.
    int32_t first, count, most, read;
  } windows[] = {
      {1, 2, 8, 8},     // all in the main file
      {5, 2, 30, 6},    // stops at page 10, where volume 1 begins
      {12, 1, 30, 3},   // stops at the end of volume 1
      {21, 1, 30, 10},  // pages 21..30 follow page 10 in the main file; stops at the page count
      {9, 4, 30, 4},    // a run across volumes is read page by page, without more
  };
  for (const Window& w : windows) {
    // Without this, pages left from the previous window could match by chance and hide a short
    // read.
    std::fill(got.begin(), got.end(), 0);
    EXPECT_EQ(g.readWindow(w.first, w.count, w.most, got.data()), w.read) << w.first;
    EXPECT_EQ(std::memcmp(got.data(), at(w.first), size_t(w.read) * 512), 0) << w.first;
  }
  // The run asks for pages 30 and 31 of a 30-page file. It fails as a whole instead of returning
  // the one page that exists.
  EXPECT_EQ(g.readPages(n, 2, got.data()), -1) << "past the last page";
}

// Notes the volume numbers it is given, in the order of the calls, so that a test can see repeated
// notifications too.
class Owner : public VolumeOwner {
 public:
  void switchToVolume(int volume) override { switched.push_back(volume); }
  void setCurrentVolume(int volume) override { current.push_back(volume); }
  std::vector<int> switched, current;
};

TEST(PagedFileTest, MissingVolumeIsAskedForThroughTheSink) {
  TempDir dir;
  const std::string path = dir.file("b.ndt");
  {
    // Four pages to a volume put pages 1 to 3 in the main file and 4 to 6 in volume 1, the one
    // that is renamed away below.
    auto f = newFile(path, 512, 512 * 4);
    ASSERT_EQ(f->allocPages(6), 1);
    for (int p = 1; p <= 6; ++p) ASSERT_GE(f->writePage(p, filled(512, uint8_t(p)).data()), 0);
    ASSERT_EQ(f->close(), 0);
  }
  const std::string volume1 = dir.file("b.nd0");
  const std::string hidden = dir.file("hidden");
  ASSERT_TRUE(platform::renameFile(volume1, hidden));

  // The user gives up: the fatal callback gets -5, the process goes on and
  // the read fails.
  {
    PagedFile f(path, platform::kReadOnly, 512 * 4);
    test::RecordingSink sink;
    f.setSink(&sink);
    std::vector<int> fatal;
    f.setFatalErrorCallback([&](int status) { fatal.push_back(status); });
    std::vector<uint8_t> page(512);
    // Page 3 is in the main file, so it is read without a question; the missing volume matters
    // only once page 4 is wanted.
    EXPECT_EQ(f.readPage(3, page.data()), 0);
    EXPECT_LT(f.readPage(4, page.data()), 0);
    ASSERT_EQ(sink.questions.size(), 1u);
    EXPECT_EQ(sink.questions[0], "<" + volume1 + ">");
    EXPECT_EQ(fatal, std::vector<int>{-5});
    EXPECT_EQ(f.lastError(), -5);
  }
  // Without a callback nothing ends either; without a sink the answer is "stop".
  {
    PagedFile f(path, platform::kReadOnly, 512 * 4);
    std::vector<uint8_t> page(512);
    EXPECT_LT(f.readPage(5, page.data()), 0);
    EXPECT_EQ(f.lastError(), -5);
  }
  // The user inserts the volume and says "go on".
  {
    PagedFile f(path, platform::kReadOnly, 512 * 4);
    test::RecordingSink sink;
    // The answer 0 means "go on". The file is renamed back while the question is being asked, so
    // the next attempt to open the volume finds it, and a single question is enough.
    sink.answers = {0};
    sink.onAsk = [&] { ASSERT_TRUE(platform::renameFile(hidden, volume1)); };
    f.setSink(&sink);
    std::vector<uint8_t> page(512);
    EXPECT_EQ(f.readPage(5, page.data()), 1);
    EXPECT_EQ(page[0], 5);
    EXPECT_EQ(sink.questions.size(), 1u);
    EXPECT_TRUE(f.furtherVolumeOpened());
    // A recovered volume leaves no error behind, unlike the two cases above, which end with -5.
    EXPECT_EQ(f.lastError(), 0);
  }
}

TEST(PagedFileTest, FirstFurtherVolumeOfAnExplicitTableSwitchesTheOwner) {
  TempDir dir;
  const std::string path = dir.file("b.ndt");
  auto header = test::freshHeader(512);
  putLe32(&header[84], 8);
  // One table entry, pages 5 to 8 in volume 1.
  putLe32(&header[102], 1);
  putLe32(&header[106], 5);
  putLe32(&header[110], 8);
  test::writeFileBytes(path, header);
  {
    // This writer closes at the end of the block, before the reader opens the same files.
    PagedFile w(path, kRW);
    for (int p = 1; p <= 8; ++p) ASSERT_GE(w.writePage(p, filled(512, uint8_t(p)).data()), 0);
  }
  PagedFile f(path, platform::kReadOnly);
  Owner owner;
  f.setOwner(&owner);
  std::vector<uint8_t> page(512);
  ASSERT_EQ(f.readPage(2, page.data()), 0);
  EXPECT_TRUE(owner.switched.empty());
  ASSERT_EQ(f.readPage(6, page.data()), 1);
  EXPECT_EQ(page[0], 6);
  ASSERT_EQ(f.readPage(7, page.data()), 1);
  // The switch is reported when volume 1 is first opened for page 6; reading page 7 from the same
  // volume must not report it again.
  EXPECT_EQ(owner.switched, std::vector<int>{1});
}

TEST(PagedFileTest, LockAndUnlock) {
  TempDir dir;
  auto f = newFile(dir.file("b.ndt"), 512);
  EXPECT_EQ(f->lock(), 0);
  // Another handle on the same file cannot take the region meanwhile.
  platform::Handle other = platform::openFile(dir.file("b.ndt"), kRW);
  // A nonzero result means that the region is taken. The same call returning 0 after the unlock
  // shows that the file's lock was the cause.
  EXPECT_NE(platform::tryLockRegion(other, 0, 512), 0);
  EXPECT_EQ(f->unlock(), 0);
  EXPECT_EQ(platform::tryLockRegion(other, 0, 512), 0);
  platform::closeFile(other);
}

TEST(PagedFileTest, AdoptsAFileFromARequest) {
  TempDir dir;
  const std::string path = dir.file("t.key");
  {
    auto f = newFile(path, 2048);
    ASSERT_EQ(f->allocPages(3), 1);
    for (int p = 1; p <= 3; ++p) ASSERT_GE(f->writePage(p, filled(2048, uint8_t(p)).data()), 0);
    ASSERT_EQ(f->setValue("Ready", "\x01\x00\x00\x00", 4), 1);
    ASSERT_EQ(f->close(), 0);
  }
  // What the target writer holds: a handle, its header and a request.
  auto header = readFileBytes(path);
  // The file's bytes are cut to the header page, which is what the request expects next to the
  // open handle.
  header.resize(2048);
  PageIoRequest r;
  r.handles[0] = platform::openFile(path, kRW | platform::kBinary);
  ASSERT_NE(r.handles[0], platform::kNoHandle);
  r.flags = kRW | platform::kCreate;
  r.path = path;
  r.header = header.data();
  r.pageSize = 2048;
  {
    CachedPagedFile c(r);
    // The handle is taken out of the request, so it has a single owner and can't be closed twice.
    EXPECT_EQ(r.handles[0], platform::kNoHandle);  // the handle now belongs to c
    ASSERT_TRUE(c.isValid());
    // The header counts as changed from the start, so it is written back when the object closes.
    EXPECT_TRUE(c.headerDirty());
    EXPECT_EQ(c.capacity(), 100);
    EXPECT_EQ(c.pageCount(), 3);
    std::vector<uint8_t> page(2048);
    ASSERT_GE(c.readPage(2, page.data()), 0);
    EXPECT_EQ(page, filled(2048, 2));
    ASSERT_EQ(c.allocPage(), 4);
    ASSERT_GE(c.writePage(4, filled(2048, 4).data()), 0);
  }
  PagedFile g(path, platform::kReadOnly);
  ASSERT_TRUE(g.isValid());
  // The count of 4 comes from disk, so the destructor above must have written both the new page
  // and the updated header.
  EXPECT_EQ(g.pageCount(), 4);
  std::vector<uint8_t> page(2048);
  ASSERT_GE(g.readPage(4, page.data()), 0);
  EXPECT_EQ(page, filled(2048, 4));
}

}  // namespace
}  // namespace veltra::storage
