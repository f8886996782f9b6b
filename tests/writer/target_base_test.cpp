/*
 * Exercises the writer's paged files and the three-file bases (.key, .ndt, .str) built from them,
 * checking both what the writer reports and what reaches disk. A typical test creates a file or
 * base in its own temporary directory, writes pages or objects, closes it, and then reopens it
 * through the general storage readers, so the writer's layout is judged by code other than its
 * own. The close has to come before such a reopening, because it stores the page counter and the
 * base's named values. Other tests feed the writer's reader bytes damaged on purpose, or run the
 * writer in a child process with a file size limit, to pin down the error code and text of each
 * failure.
 */
#include "writer/target_base.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "storage/files/page_allocation_table.h"
#include "storage/files/paged_file.h"
#include "support/temp_dir.h"
#include "writer/object_store.h"
#include "writer/writer_error.h"
#include "writer/writer_fixtures.h"
#include "writer/write_behind.h"

namespace veltra::writer {
namespace {

using storage::kChainEntryBit;
using test::readFileBytes;
using test::pattern;

// Holds just the temporary directory. Each test gets a fresh instance, so short names such as
// "a.key" do not meet between tests, and each test opens and closes its own files.
class TargetBaseTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir.file(name); }
  test::TempDir dir;
};

// Takes the counter straight from the raw header bytes, without PagedFile, so it shows what is
// stored on disk. A file shorter than 88 bytes gives -1, which cannot be mistaken for a real
// count.
int32_t headerPageCount(const std::string& path) {
  const std::vector<uint8_t> bytes = readFileBytes(path);
  return bytes.size() >= 88 ? les32(bytes.data() + storage::kHeaderPageCount) : -1;
}

// Page 0 is the header and is not counted: a new file is 2048 bytes long yet has 0 pages, and the
// first allocated page is number 1.
TEST_F(TargetBaseTest, NewFileIsOnePageAndCloseStoresTheCounter) {
  TargetFile f;
  ASSERT_TRUE(createTargetFile(path("a.key"), f, 2048).ok());
  EXPECT_EQ(platform::fileSize(path("a.key")), 2048);
  EXPECT_EQ(pageCount(f), 0);
  EXPECT_EQ(allocTargetPage(f), 1);
  EXPECT_EQ(allocTargetPage(f), 2);
  EXPECT_EQ(allocTargetPage(f), 3);
  EXPECT_EQ(pageCount(f), 3);
  ASSERT_TRUE(closeTargetFile(f).ok());
  EXPECT_EQ(headerPageCount(path("a.key")), 3);
  storage::PagedFile check(path("a.key"), platform::kReadOnly);
  ASSERT_TRUE(check.isValid());
  EXPECT_EQ(check.pageSize(), 2048);
  EXPECT_EQ(check.pageCount(), 3);
}

TEST_F(TargetBaseTest, PagesWrittenSinglyAndInRunsReadBackThroughTheGeneralFile) {
  TargetFile f;
  ASSERT_TRUE(createTargetFile(path("a.ndt"), f, 512).ok());
  const std::vector<uint8_t> run = pattern(512 * 9, 1);
  const std::vector<uint8_t> one = pattern(512, 2);
  ASSERT_TRUE(writeTargetPages(f, 1, 9, run.data()).ok());  // one call
  ASSERT_TRUE(writeTargetPages(f, 10, 2, run.data()).ok());     // page by page
  ASSERT_TRUE(writeTargetPage(f, 12, one.data()).ok());
  // Writing beyond the last page raises the count by itself; no page was allocated beforehand
  // here.
  EXPECT_EQ(pageCount(f), 12);
  ASSERT_TRUE(closeTargetFile(f).ok());

  storage::PagedFile check(path("a.ndt"), platform::kReadOnly);
  ASSERT_TRUE(check.isValid());
  ASSERT_EQ(check.pageCount(), 12);
  std::vector<uint8_t> page(512);
  for (int p = 1; p <= 12; ++p) {
    ASSERT_GE(check.readPage(p, page.data()), 0);
    // Pages 1..9 come from the whole run. Pages 10 and 11 repeat its first two pages, so page 11
    // is expected at offset 512 of the run, and page 12 is the single page.
    const uint8_t* want = p <= 9 ? run.data() + (p - 1) * 512 : p <= 11 ? run.data() + (p - 10) * 512 : one.data();
    EXPECT_EQ(std::memcmp(page.data(), want, 512), 0) << "page " << p;
  }
}

TEST_F(TargetBaseTest, FixedSizeVolumesAreCreatedAsPagesReachThem) {
  TargetFile f;
  ASSERT_TRUE(createTargetFile(path("v.ndt"), f, 512).ok());
  ASSERT_TRUE(setTargetVolumeSize(f, 64).ok());
  // The refused call must also leave the size of 64 in force, which the volume file sizes below
  // confirm.
  EXPECT_FALSE(setTargetVolumeSize(f, 63).ok());  // below 64 the word means a table
  // 150 pages: volume 0 holds pages 1..63 (with the header), volume 1 the
  // next 64, volume 2 the rest. Runs cross the volume boundaries.
  const std::vector<uint8_t> data = pattern(512 * 150, 3);
  // Pages 1..100 cross from volume 0 to volume 1 after page 63, and pages 101..150 cross to volume
  // 2 after page 127. Page p lies at (p - 1) * 512 in the data, as page 0 is the header.
  ASSERT_TRUE(writeTargetPages(f, 1, 100, data.data()).ok());
  ASSERT_TRUE(writeTargetPages(f, 101, 50, data.data() + 512 * 100).ok());
  ASSERT_TRUE(closeTargetFile(f).ok());
  EXPECT_EQ(platform::fileSize(path("v.ndt")), 64 * 512);
  EXPECT_EQ(platform::fileSize(path("v.nd0")), 64 * 512);
  // Volume 2 holds pages 128..150, that is 23 pages or 11776 bytes: the last volume is as long as
  // its pages need, not the full 64.
  EXPECT_EQ(platform::fileSize(path("v.nd1")), (150 - 127) * 512);

  // The reader is given just the first volume's name and has to reach pages 64 and up in the other
  // files from what the header says.
  storage::PagedFile check(path("v.ndt"), platform::kReadOnly);
  ASSERT_TRUE(check.isValid());
  std::vector<uint8_t> page(512);
  for (int p = 1; p <= 150; ++p) {
    ASSERT_GE(check.readPage(p, page.data()), 0) << p;
    EXPECT_EQ(std::memcmp(page.data(), data.data() + (p - 1) * 512, 512), 0) << "page " << p;
  }
}

// A run across a volume boundary is written at once; the runs queued
// before it must be on disk when it returns, or a writer turning its
// buffers takes one back while its bytes are still queued. The queued run
// waits behind a 64 MB write of another file on the same thread, so without
// that wait it is still in the queue when the crossing run returns.
TEST_F(TargetBaseTest, ARunAcrossVolumesWaitsForTheRunsQueuedBeforeIt) {
  TargetFile f;
  ASSERT_TRUE(createTargetFile(path("q.ndt"), f, 512).ok());
  ASSERT_TRUE(setTargetVolumeSize(f, 64).ok());
  // The file gets its thread before anything is queued, so that its runs line up behind the large
  // write submitted to the same thread.
  f.thread = std::make_shared<WriteThread>();
  const std::vector<uint8_t> big = pattern(64 << 20, 7);
  const platform::Handle other =
      platform::openFile(path("other"), platform::kReadWrite | platform::kCreate | platform::kBinary);
  ASSERT_NE(other, platform::kNoHandle);
  {
    // The queue lives in an inner block, while its data and the other file's handle are declared
    // outside and so outlast it.
    WriteQueue held;
    held.submit(*f.thread, other, big.data(), big.size(), 0, 0);
    const std::vector<uint8_t> queued = pattern(512 * 10, 8);
    const std::vector<uint8_t> across = pattern(512 * 10, 9);
    ASSERT_TRUE(writeTargetPagesBehind(f, 1, 10, queued.data()).ok());
    // Pages 60..69: four go to the first volume and six to the next.
    ASSERT_TRUE(writeTargetPagesBehind(f, 60, 10, across.data()).ok());  // volume 0 ends at page 63
    std::vector<uint8_t> disk(512 * 10);
    // A second handle reads the file itself while the writer still has it open. Offset 512 skips
    // the header, so the ten pages read are pages 1..10.
    const platform::Handle h = platform::openFile(path("q.ndt"), platform::kReadOnly | platform::kBinary);
    ASSERT_NE(h, platform::kNoHandle);
    EXPECT_EQ(platform::readAt(h, disk.data(), disk.size(), 512), int64_t(disk.size()));
    platform::closeFile(h);
    EXPECT_EQ(disk, queued);
    // Waiting for the large write comes after the comparison. Done earlier, it would drain the
    // thread and the check would pass even without the wait being tested.
    ASSERT_TRUE(held.wait());
  }
  platform::closeFile(other);
  ASSERT_TRUE(closeTargetFile(f).ok());
}

TEST_F(TargetBaseTest, ExplicitVolumeTablePlacesPagesInVolumeFiles) {
  TargetFile f;
  ASSERT_TRUE(createTargetFile(path("cd.ndt"), f, 512).ok());
  // Each entry gives the first and last page of one extra volume. Pages below 11 stay in the main
  // file, and the last volume is left open-ended until its final page is known.
  const storage::VolumeEntry table[] = {{11, 14}, {15, 2147483647}};
  ASSERT_TRUE(setTargetVolumeTable(f, table).ok());
  const std::vector<uint8_t> data = pattern(512 * 20, 4);
  ASSERT_TRUE(writeTargetPages(f, 1, 10, data.data()).ok());
  // Pages 15..20 are written before 11..14, so a volume can be filled before the one in front of
  // it.
  ASSERT_TRUE(writeTargetPages(f, 15, 6, data.data() + 512 * 14).ok());
  ASSERT_TRUE(writeTargetPages(f, 11, 4, data.data() + 512 * 10).ok());
  // Entry 1 is the second volume; its open end is replaced by the real last page, 20, before the
  // close.
  ASSERT_TRUE(setTargetVolumeEntry(f, 1, {15, 20}).ok());
  ASSERT_TRUE(closeTargetFile(f).ok());
  EXPECT_EQ(platform::fileSize(path("cd.ndt")), 11 * 512);
  EXPECT_EQ(platform::fileSize(path("cd.nd0")), 4 * 512);
  EXPECT_EQ(platform::fileSize(path("cd.nd1")), 6 * 512);

  storage::PagedFile check(path("cd.ndt"), platform::kReadOnly);
  ASSERT_TRUE(check.isValid());
  // With an explicit table the word holds the number of entries, here 2, whereas a fixed volume
  // size starts at 64.
  EXPECT_EQ(check.volumeWord(), 2);
  std::vector<uint8_t> page(512);
  for (int p = 1; p <= 20; ++p) {
    ASSERT_GE(check.readPage(p, page.data()), 0) << p;
    EXPECT_EQ(std::memcmp(page.data(), data.data() + (p - 1) * 512, 512), 0) << "page " << p;
  }
}

TEST_F(TargetBaseTest, ReadyIsWrittenOnlyWhenSetAndKept) {
  struct Case {
    bool set;
    bool keep;
    bool expectReady;
  };
  // The value must be stored for the one case where it was set and the base is kept; either
  // condition alone is not enough.
  const Case cases[] = {{false, true, false}, {true, true, true}, {true, false, false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string stem = path("r" + std::to_string(n++));
    TargetBase base;
    ASSERT_TRUE(createTargetBase(stem, base).ok());
    if (c.set) setReady(base, 0x0EB);
    ASSERT_TRUE(closeTargetBase(base, c.keep).ok());
    storage::PagedFile key(stem + ".key", platform::kReadOnly);
    ASSERT_TRUE(key.isValid());
    uint8_t v[4] = {};
    // getValue returns the number 1 when the value is there and 0 when it is absent.
    EXPECT_EQ(key.getValue("Ready", v, 4), c.expectReady ? 1 : 0);
    if (c.expectReady) {
      EXPECT_EQ(le32(v), 0x0EBu);
    }
    storage::PagedFile str(stem + ".str", platform::kReadOnly);
    // Filled with 9s so that the 0 expected below has to come from the file and not from the
    // buffer's initial state.
    uint8_t fat[2] = {}, opt[2] = {9, 9};
    EXPECT_EQ(str.getValue("FatSize", fat, 2), 1);
    EXPECT_EQ(le16(fat), 1);
    EXPECT_EQ(str.getValue("Optimized", opt, 2), 1);
    EXPECT_EQ(le16(opt), 0);
    // The one page of an empty .str file is its allocation table.
    EXPECT_EQ(str.pageCount(), 1);
    EXPECT_EQ(platform::fileSize(stem + ".ndt"), 512);
  }
}

TEST_F(TargetBaseTest, MoreThan1024PagesGiveASecondTablePage) {
  const std::string stem = path("big");
  TargetBase base;
  ASSERT_TRUE(createTargetBase(stem, base).ok());
  // 1100 records of 3000 bytes: one shared page each.
  std::vector<std::vector<uint8_t>> objects;
  std::vector<std::vector<uint8_t>> descriptors;
  // A stored record takes 3004 bytes, which leaves 1092 free in a 4096-byte page: too little for a
  // second one.
  for (int i = 0; i < 1100; ++i) {
    objects.push_back(pattern(3000, uint32_t(i)));
    descriptors.emplace_back(12, 0);
    ASSERT_TRUE(storeBytes(base, objects.back().data(), 3000, 4, 1, descriptors.back().data()).ok()) << i;
  }
  ASSERT_TRUE(closeTargetBase(base, false).ok());

  auto table = std::make_unique<storage::PageAllocationTable>(
      std::make_unique<storage::PagedFile>(stem + ".str", platform::kReadOnly));
  ASSERT_TRUE(table->isLoaded());
  EXPECT_EQ(table->fatSize(), 2);
  ASSERT_EQ(table->tablePages().size(), 2u);
  EXPECT_EQ(table->tablePages()[0], 1);
  const int32_t second = table->tablePages()[1];
  EXPECT_EQ(second, 1024);  // the page at the table's first boundary
  // Table pages are chained through their own entries: page 1 links to page 1024, whose entry has
  // the chain bit and no next page, which marks the end.
  EXPECT_EQ(table->entry(1), uint32_t(second) | kChainEntryBit);
  EXPECT_EQ(table->entry(second), kChainEntryBit);
  // 1100 shared pages and two table pages.
  EXPECT_EQ(table->file().pageCount(), 1102);
  // Every record reads back through the general table.
  std::vector<uint8_t> got(4096);
  // Steps of 37 sample 30 records. The last two, 1036 and 1073, lie beyond page 1024 and so depend
  // on the second table page.
  for (int i = 0; i < 1100; i += 37) {
    const uint32_t handle = le32(descriptors[size_t(i)].data() + 8);
    ASSERT_EQ(table->readObject(handle, 0, got), 3000);
    EXPECT_EQ(std::memcmp(got.data(), objects[size_t(i)].data(), 3000), 0);
    // For a shared page the entry holds its free bytes, 1092 here, not a link.
    EXPECT_EQ(table->entry(storage::handlePage(handle)), 4096u - 3004u);
  }
}

TEST_F(TargetBaseTest, ErrorTexts) {
  const Status located = writerError(kErrLocatePage, 17, "/b/base.key");
  EXPECT_EQ(located.code(), kErrLocatePage);
  EXPECT_EQ(located.text(), "Can't locate page 17 in paged file /b/base.key\n");
  const struct {
    int code;
    // The out-of-memory texts leave out the file name passed in, and the last two codes keep their
    // number but have an empty text.
    const char* text;
  } cases[] = {
      {1024, "Error opening file x.str for reading\n"},
      {1025, "Paged file x.str corrupted\n"},
      {1026, "Error creating file x.str\n"},
      {1027, "Invalid data version info in file x.str\n"},
      {1028, "Missing base state info in base x.str\n"},
      {1041, "Error reading paged file x.str\n"},
      {1042, "Error writing paged file x.str\n"},
      {1043, "Can't extend or truncate paged file x.str\n"},
      {1057, "Program is running out of memory. Check the system limits.\n"},
      {1281, "Program is running out of memory. Check the system limits.\n"},
      {1030, ""},
      {1500, ""},
  };
  for (const auto& c : cases) {
    const Status s = writerError(c.code, "x.str");
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.text(), c.text) << c.code;
  }
  // The system's text is the one of the error number current when the
  // status is made.
  for (int code : {1059, 1283, 1792, 2047}) {
    // The error number is cleared before the text is compared, so a status that looked it up late
    // would give a different message.
    errno = ENOSPC;
    const Status s = writerError(code);
    errno = 0;
    EXPECT_EQ(s.text(), "System error! The system reported: " + platform::errorText(ENOSPC) + "\n") << code;
  }
  // A status keeps its text when copied and moved.
  Status copy = located;
  Status moved = std::move(copy);
  EXPECT_EQ(moved.text(), located.text());
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status().text(), "");
}

TEST_F(TargetBaseTest, CreateFailsWithItsErrorAndClosesWhatItMade) {
  TargetBase base;
  // The parent directory does not exist, so creation fails on the .ndt file, the one the message
  // names.
  const Status s = createTargetBase(path("no/such/dir/base"), base);
  EXPECT_EQ(s.code(), kErrCreate);
  EXPECT_EQ(s.text(), "Error creating file " + path("no/such/dir/base") + ".ndt\n");
  EXPECT_FALSE(isOpen(base.ndt));
}

TEST_F(TargetBaseTest, OpenTableReadsTheTableAndReady) {
  const std::string stem = path("src");
  TargetBase base;
  ASSERT_TRUE(createTargetBase(stem, base).ok());
  setReady(base, 0x06B);
  ASSERT_TRUE(closeTargetBase(base, true).ok());

  BaseFiles src;
  // The mode word combines a cache kind with a step count shifted into higher bits.
  ASSERT_TRUE(openBaseForReading(stem, src, kCacheReadAhead | (1 << kCacheStepShift)).ok());
  EXPECT_EQ(src.ready, 0x06Bu);
  EXPECT_EQ(src.fatSize, 1);
  EXPECT_EQ(tableEntry(src, 1), kChainEntryBit);
  setReady(src, 5);  // ignored for a base opened for reading
  EXPECT_EQ(src.ready, 0x06Bu);
  EXPECT_TRUE(closeTargetBase(src, true).ok());

  // Without "Ready" the base state is missing.
  TargetBase plain;
  ASSERT_TRUE(createTargetBase(path("plain"), plain).ok());
  // Closing with keep set does not make a base ready by itself, as setReady was never called on
  // this one.
  ASSERT_TRUE(closeTargetBase(plain, true).ok());
  BaseFiles again;
  const Status stateless = openBaseForReading(path("plain"), again, 0);
  EXPECT_EQ(stateless.code(), kErrBaseState);
  EXPECT_EQ(stateless.text(), "Missing base state info in base " + path("plain") + "\n");
  // A refused open must leave nothing open behind it; the same object is used again for the next
  // attempt.
  EXPECT_FALSE(isOpen(again.key));

  // Files that do not exist give the open error, distinct from the missing state of a base that is
  // there.
  EXPECT_EQ(openBaseForReading(path("absent"), again, 0).code(), kErrOpenForReading);
}

TEST_F(TargetBaseTest, DamagedTableChainIsRefused) {
  const std::string stem = path("dmg");
  TargetBase base;
  ASSERT_TRUE(createTargetBase(stem, base).ok());
  setReady(base, 1);
  std::vector<uint8_t> d(12);
  const std::vector<uint8_t> obj = pattern(3000, 9);
  // With one page per object, 1100 objects make the table two pages long, so page 1 has a real
  // link to damage.
  for (int i = 0; i < 1100; ++i) ASSERT_TRUE(storeBytes(base, obj.data(), 3000, 4, 1, d.data()).ok());
  ASSERT_TRUE(closeTargetBase(base, true).ok());
  const std::vector<uint8_t> good = readFileBytes(stem + ".str");

  // Link of page 1 (entry 1 in page 1): out of the file, to itself, not a
  // chain entry; then a FatSize beyond the page count.
  const uint32_t links[] = {0x80000000u | 5000u, 0x80000000u | 1u, 1024u};
  for (uint32_t link : links) {
    std::vector<uint8_t> bad = good;
    // Page 1 starts at byte 4096 and entries are four bytes each, so entry 1 is at 4096 + 4.
    putLe32(bad.data() + 4096 + 4, link);
    test::writeFileBytes(stem + ".str", bad);
    BaseFiles src;
    EXPECT_EQ(openBaseForReading(stem, src, 0).code(), kErrCorrupted) << std::hex << link;
  }
  {
    // The intact bytes are put back first, so that the table count is the sole damage in this
    // case.
    test::writeFileBytes(stem + ".str", good);
    storage::PagedFile f(stem + ".str", platform::kReadWrite);
    const uint8_t fat[2] = {0x10, 0x27};  // 10000 table pages
    ASSERT_EQ(f.setValue("FatSize", fat, 2), 1);
    // Closed before the base is opened, with the result checked, so the changed count is in the
    // file when it is read.
    ASSERT_EQ(f.close(), 0);
    BaseFiles src;
    EXPECT_EQ(openBaseForReading(stem, src, 0).code(), kErrCorrupted);
  }
  // The intact file opens again, which shows that the refusals above came from the damage and not
  // from the way the file was rewritten.
  test::writeFileBytes(stem + ".str", good);
  BaseFiles src;
  ASSERT_TRUE(openBaseForReading(stem, src, 0).ok());
  EXPECT_EQ(src.fatSize, 2);
  EXPECT_TRUE(closeTargetBase(src, false).ok());
}

// A full disk: the writer's numbered error, never a short file taken for a
// good one. Each case runs in a child whose files may not grow past the
// limit; the child's exit status tells what it saw.
TEST_F(TargetBaseTest, FullDiskSetsTheWriteErrorWithItsText) {
  const std::string stem = path("full");
  // Pages written as they are produced: the run that crosses the limit fails.
  const int direct = test::runWithFileLimit(64 * 1024, [&] {
    TargetFile f;
    if (!createTargetFile(stem + ".ndt", f, 512)) return 10;
    const std::vector<uint8_t> data = pattern(512 * 64, 5);
    int failures = 0;
    Status last;
    // Seven runs, starting at pages 1, 65 and so on up to 385. The loop goes on after a failure,
    // so the code and text checked below belong to the last run that failed.
    for (int32_t first = 1; first < 400; first += 64)
      if (Status s = writeTargetPages(f, first, 64, data.data()); !s) ++failures, last = std::move(s);
    if (failures == 0) return 11;
    if (last.code() != kErrWrite) return 12;
    if (last.text() != "Error writing paged file " + stem + ".ndt\n") return 13;
    (void)closeTargetFile(f);
    return 0;
  });
  EXPECT_EQ(direct, 0);

  // Everything fits in memory until the close: the close itself must fail.
  const int atClose = test::runWithFileLimit(100 * 1024, [&] {
    TargetBase base;
    if (!createTargetBase(stem, base)) return 20;
    std::vector<uint8_t> d(12);
    const std::vector<uint8_t> obj = pattern(3000, 6);
    for (int i = 0; i < 50; ++i)
      if (!storeBytes(base, obj.data(), 3000, 4, 1, d.data())) return 21;
    setReady(base, 1);
    const Status closed = closeTargetBase(base, true);
    if (closed.ok()) return 23;
    if (closed.code() != kErrWrite) return 24;
    // A base whose pages did not all reach the file never says it is ready.
    storage::PagedFile key(stem + ".key", platform::kReadOnly);
    uint8_t ready[4] = {};
    // The value was set and keep was requested, so its absence here is due to the failed close.
    return key.getValue(kReadyValueName, ready, 4) == 0 ? 0 : 25;
  });
  EXPECT_EQ(atClose, 0);
}

}  // namespace
}  // namespace veltra::writer
