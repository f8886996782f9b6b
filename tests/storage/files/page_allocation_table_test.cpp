/*
 * Drives PageAllocationTable through its object handles and checks what it leaves in the file. A
 * handle names a page and a slot: small objects are records on shared pages, large ones are chains
 * of whole pages. The table keeps one 32-bit entry per page, which is the free byte count of a
 * shared page or, with kChainEntryBit set, the link to the next chain page; a freed page has 0.
 * The fixture creates, saves and reopens one file, and the damage tests patch that file between
 * closing and reopening.
 */
#include "storage/files/page_allocation_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/bytes.h"
#include "storage/files/file_fixtures.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

using Bytes = std::vector<uint8_t>;

using test::pattern;

class AllocationTableTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("base.str"); }

  // The table takes ownership of the file, and file() reaches it from then on. Success is 0 for
  // create but 1 for createTable. EXPECT is used because ASSERT cannot return from a function with
  // a result.
  std::unique_ptr<PageAllocationTable> createNew(int pageSize = 4096) {
    auto file = std::make_unique<PagedFile>(path(), platform::kReadWrite);
    EXPECT_EQ(file->create(pageSize), 0);
    auto table = std::make_unique<PageAllocationTable>(std::move(file));
    EXPECT_EQ(table->createTable(), 1);
    return table;
  }
  // Loading happens in the constructor and may fail; the table is returned either way, so callers
  // ask isLoaded().
  std::unique_ptr<PageAllocationTable> reopen(int flags = platform::kReadWrite) {
    return std::make_unique<PageAllocationTable>(std::make_unique<PagedFile>(path(), flags));
  }
  static void saveAndClose(std::unique_ptr<PageAllocationTable>& table) {
    ASSERT_EQ(table->saveTable(), 1);
    table.reset();
  }
  // Raw patches of the closed file.
  void patch32(int64_t offset, uint32_t value) {
    uint8_t b[4];
    putLe32(b, value);
    platform::Handle h = platform::openFile(path(), platform::kReadWrite | platform::kBinary);
    ASSERT_NE(h, platform::kNoHandle);
    ASSERT_EQ(platform::writeAt(h, b, 4, offset), 4);
    platform::closeFile(h);
  }
  void setFatSize(int16_t value) {
    PagedFile file(path(), platform::kReadWrite);
    ASSERT_TRUE(file.isOpen());
    uint8_t b[2];
    putLe16(b, uint16_t(value));
    ASSERT_EQ(file.setValue(kFatSizeValueName, b, 2), 1);
  }
  void setHeader32(int offset, int32_t value) { patch32(offset, uint32_t(value)); }

  // Record list of a shared page: slot -> length, and the free bytes.
  struct PageRecords {
    std::map<int, int> slots;
    int freeBytes = 0;
  };
  // Walks the page as it is in the file: each record is a 16-bit slot, a 16-bit length and the
  // data, and slot 0 ends the list. With records of 10 and 20 bytes on a 512-byte page the walk
  // goes 0, 14, 38 and leaves 474 free. Lengths are taken as they stand, so it is for intact
  // pages.
  static PageRecords recordsOf(PageAllocationTable& table, int32_t page) {
    PageRecords r;
    Bytes b(size_t(table.pageSize()));
    EXPECT_GE(table.file().readPage(page, b.data()), 0);
    int at = 0;
    while (at + 4 <= table.pageSize() && le16(b.data() + at) != 0) {
      int len = les16(b.data() + at + 2);
      r.slots[le16(b.data() + at)] = len;
      at += 4 + len;
    }
    // The tail has to be zero because a zero slot is the end mark; old bytes left there would read
    // as another record.
    for (int i = at; i < table.pageSize(); ++i) EXPECT_EQ(b[size_t(i)], 0) << "page " << page << " byte " << i;
    r.freeBytes = table.pageSize() - at;
    return r;
  }

  test::TempDir dir_;
};

// A record goes to the first page with room for it, however far into the
// file, before and after the table is saved and loaded again.
TEST_F(AllocationTableTest, RoomIsFoundInTheFirstPageThatHasIt) {
  auto table = createNew();
  const Bytes big = pattern(4000, 3);
  auto put = [&](int32_t length) {
    ObjectHandle h = table->allocObject(length);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(table->writeObject(h, 0, std::span<const uint8_t>(big.data(), size_t(length)), length), length);
    return handlePage(h);
  };
  std::vector<ObjectHandle> handles;
  // Each record takes 4004 of 4096 bytes, and a second one does not fit the 92 left, so record i
  // lands on page i + 2; page 1 is the table.
  for (int i = 0; i < 700; ++i) {
    ObjectHandle h = table->allocObject(4000);
    ASSERT_EQ(table->writeObject(h, 0, big, 4000), 4000);
    handles.push_back(h);
  }
  EXPECT_EQ(handlePage(handles.back()), 701);
  // These lie on pages 652, 10 and 400. They are freed out of order, so a search that started from
  // the latest freed page would show.
  for (int i : {650, 8, 398}) ASSERT_GE(table->freeObject(handles[size_t(i)]), 0);
  EXPECT_EQ(put(100), 10);
  saveAndClose(table);
  table = reopen();
  EXPECT_EQ(put(100), 10);
  EXPECT_EQ(put(3800), 10);   // 3888 bytes are left there
  EXPECT_EQ(put(3800), 400);
  EXPECT_EQ(put(3800), 652);
  EXPECT_EQ(put(3800), 702);  // none left: a new page
  EXPECT_EQ(put(50), 2);      // 92 bytes are left in each full page
}

TEST_F(AllocationTableTest, FirstRecordOfANewTable) {
  auto table = createNew();
  EXPECT_EQ(table->tablePages(), std::vector<int32_t>{1});
  EXPECT_EQ(table->entry(1), kChainEntryBit);
  ObjectHandle h = table->allocObject(10);
  EXPECT_EQ(h, (2u << 12) | 1u);
  // Allocation only adds an empty record: the free count falls by the 4-byte head, and the 10 data
  // bytes are taken by the write.
  EXPECT_EQ(table->entry(2), 4096u - 4);
  Bytes data = pattern(10, 1);
  ASSERT_EQ(table->writeObject(h, 0, data, 10), 10);
  EXPECT_EQ(h, (2u << 12) | 1u);
  EXPECT_EQ(table->entry(2), 4096u - 14);
  saveAndClose(table);

  table = reopen();
  ASSERT_TRUE(table->isLoaded());
  EXPECT_EQ(table->fatSize(), 1);
  EXPECT_EQ(table->entry(2), 4096u - 14);
  Bytes back(10);
  EXPECT_EQ(table->readObject(h, 0, back), 10);
  EXPECT_EQ(back, data);
}

TEST_F(AllocationTableTest, SmallestFreeSlotIsReused) {
  auto table = createNew();
  ObjectHandle a = table->allocObject(5), b = table->allocObject(5), c = table->allocObject(5);
  EXPECT_EQ(handleSlot(a), 1);
  EXPECT_EQ(handleSlot(b), 2);
  EXPECT_EQ(handleSlot(c), 3);
  EXPECT_EQ(table->freeObject(b), 1);
  EXPECT_EQ(table->findRecord(2, 2), -1);
  ObjectHandle d = table->allocObject(5);
  EXPECT_EQ(d, (2u << 12) | 2u);
  EXPECT_EQ(handleSlot(table->allocObject(5)), 4);
  EXPECT_EQ(recordsOf(*table, 2).freeBytes, int(table->entry(2)));
}

TEST_F(AllocationTableTest, RecordGrowsAndShrinksInPlaceMovingItsNeighbours) {
  auto table = createNew();
  ObjectHandle a = table->allocObject(10), b = table->allocObject(10), c = table->allocObject(10);
  Bytes da = pattern(10, 1), db = pattern(10, 2), dc = pattern(10, 3);
  ASSERT_EQ(table->writeObject(a, 0, da, 10), 10);
  ASSERT_EQ(table->writeObject(b, 0, db, 10), 10);
  ASSERT_EQ(table->writeObject(c, 0, dc, 10), 10);
  for (int size : {300, 1, 0, 57}) {
    Bytes nb = pattern(size_t(size), uint32_t(size));
    ObjectHandle before = b;
    ASSERT_EQ(table->writeObject(b, 0, nb, size), size);
    EXPECT_EQ(b, before);
    Bytes back(512);
    EXPECT_EQ(table->readObject(a, 0, back), 10);
    EXPECT_TRUE(std::equal(da.begin(), da.end(), back.begin()));
    EXPECT_EQ(table->readObject(b, 0, back), size);
    EXPECT_TRUE(std::equal(nb.begin(), nb.end(), back.begin()));
    EXPECT_EQ(table->readObject(c, 0, back), 10);
    EXPECT_TRUE(std::equal(dc.begin(), dc.end(), back.begin()));
    auto records = recordsOf(*table, 2);  // also checks the zeroed tail
    EXPECT_EQ(records.freeBytes, int(table->entry(2)));
    EXPECT_EQ(records.freeBytes, 4096 - 3 * 4 - 20 - size);
  }
}

TEST_F(AllocationTableTest, LongWriteTurnsARecordIntoAChainAndFreesTheRecord) {
  auto table = createNew();
  ObjectHandle keep = table->allocObject(8);
  ObjectHandle h = table->allocObject(20);
  Bytes small = pattern(20, 4), kept = pattern(8, 5);
  ASSERT_EQ(table->writeObject(keep, 0, kept, 8), 8);
  ASSERT_EQ(table->writeObject(h, 0, small, 20), 20);
  Bytes big = pattern(5000, 6);
  // The result repeats the length passed in, 5000, but a chain is written page by page: the
  // remaining 904 bytes follow as part 1. h is changed in the call, since a chain has another
  // handle than the record.
  ASSERT_EQ(table->writeObject(h, 0, big, 5000), 5000);
  EXPECT_TRUE(isChainHandle(h));
  EXPECT_EQ(recordsOf(*table, 2).slots, (std::map<int, int>{{1, 8}}));
  EXPECT_EQ(table->entry(2), 4096u - 12);
  ASSERT_EQ(table->writeObject(h, 1, std::span<const uint8_t>(big).subspan(4096), 5000 - 4096), 5000 - 4096);
  Bytes page(4096);
  EXPECT_EQ(table->readObject(h, 0, page), 4096);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), big.begin()));
  EXPECT_EQ(table->readObject(h, 1, page), 4096);
  EXPECT_TRUE(std::equal(big.begin() + 4096, big.end(), page.begin()));
  EXPECT_EQ(page[5000 - 4096], 0);  // a short last page is padded with zeros
  EXPECT_GT(table->chainPage(h, 1), 0);
  EXPECT_EQ(table->chainPage(h, 2), 0);    // past the end of the chain
  // 1 means past the end of the chain here, not one byte read; bad handles give -1.
  EXPECT_EQ(table->readObject(h, 2, page), 1);
  Bytes back(8);
  EXPECT_EQ(table->readObject(keep, 0, back), 8);
  EXPECT_EQ(back, kept);
}

TEST_F(AllocationTableTest, TruncateObject) {
  auto table = createNew(512);
  // A record is shortened, never lengthened.
  ObjectHandle r = table->allocObject(100);
  ASSERT_EQ(table->writeObject(r, 0, pattern(100, 1), 100), 100);
  // Arguments are the old length, then the new. The later request for 90 also returns 1 but leaves
  // 40 bytes.
  EXPECT_EQ(table->truncateObject(r, 100, 40), 1);
  Bytes back(512);
  EXPECT_EQ(table->readObject(r, 0, back), 40);
  EXPECT_EQ(table->truncateObject(r, 40, 90), 1);
  EXPECT_EQ(table->readObject(r, 0, back), 40);
  EXPECT_EQ(recordsOf(*table, handlePage(r)).freeBytes, int(table->entry(handlePage(r))));

  // A chain of 4 pages cut to 2 pages; an exact multiple keeps no empty page.
  ObjectHandle c = table->allocObject(2048);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(table->writeObject(c, i, pattern(512, uint32_t(i)), 512), 512);
  int32_t third = table->chainPage(c, 2), fourth = table->chainPage(c, 3);
  ASSERT_GT(fourth, 0);
  EXPECT_EQ(table->truncateObject(c, 2048, 1024), 1);
  EXPECT_EQ(table->chainPage(c, 2), 0);
  EXPECT_EQ(table->entry(third), 0u);
  EXPECT_EQ(table->entry(fourth), 0u);
  // Freed pages go back to the file and are handed out again, first in first out.
  EXPECT_EQ(table->allocTablePage(), third);
  EXPECT_EQ(table->allocTablePage(), fourth);

  // A chain cut below a record's size becomes an empty record.
  ObjectHandle old = c;
  int32_t first = handlePage(c), second = table->chainPage(c, 1);
  // 30 bytes would fit a record, so both pages are freed and c gets a record handle. Data is not
  // carried over: the new record is empty, and an owner has to write its 30 bytes again.
  EXPECT_EQ(table->truncateObject(c, 1024, 30), 1);
  EXPECT_TRUE(isRecordHandle(c));
  EXPECT_NE(c, old);
  EXPECT_EQ(table->readObject(c, 0, back), 0);
  EXPECT_EQ(table->entry(first), 0u);
  EXPECT_EQ(table->entry(second), 0u);
}

TEST_F(AllocationTableTest, TableGrowsWhenThePageCountReachesItsCapacity) {
  auto table = createNew(512);  // 128 entries per table page
  std::vector<ObjectHandle> chains;
  while (table->file().pageCount() < 127) chains.push_back(table->allocObject(600));
  // Entries cover pages 0 to 127, so page 127 is the last one the first table page can describe.
  EXPECT_EQ(table->fatSize(), 1);
  ObjectHandle h = table->allocObject(600);  // page 128 lies past the capacity
  ASSERT_NE(h, 0u);
  // The object takes page 128 first and the table's new page comes after it as 129. Both entries
  // lie in the new table page: 128 is its first.
  EXPECT_EQ(handlePage(h), 128);
  EXPECT_EQ(table->fatSize(), 2);
  EXPECT_EQ(table->capacity(), 256);
  ASSERT_EQ(table->tablePages().size(), 2u);
  int32_t second = table->tablePages()[1];
  EXPECT_EQ(second, 129);
  EXPECT_EQ(table->entry(1), kChainEntryBit | uint32_t(second));
  EXPECT_EQ(table->entry(second), kChainEntryBit);
  EXPECT_EQ(table->entry(128), kChainEntryBit);
  // Keep going into the second table page and a third one.
  while (table->file().pageCount() < 300) chains.push_back(table->allocObject(600));
  EXPECT_EQ(table->fatSize(), 3);
  saveAndClose(table);

  table = reopen();
  ASSERT_TRUE(table->isLoaded());
  EXPECT_EQ(table->fatSize(), 3);
  EXPECT_EQ(table->tablePages()[1], second);
  // Each object was allocated without being written, so it is a chain of one page and its entry
  // has no link.
  for (ObjectHandle c : chains) EXPECT_EQ(table->entry(handlePage(c)), kChainEntryBit) << handlePage(c);
}

// Builds a small valid file: table, a shared page (2) with two records and a
// 3-page chain, then closes it.
struct SmallBase {
  ObjectHandle record1 = 0, record2 = 0, chain = 0;
};

class MalformedTableTest : public AllocationTableTest {
 protected:
  // Page 1 is the table, page 2 holds both records, and the chain takes pages 3 to 5, added as its
  // parts are written. The same calls give the same handles on each build.
  SmallBase build() {
    SmallBase b;
    auto table = createNew(512);
    b.record1 = table->allocObject(10);
    b.record2 = table->allocObject(20);
    EXPECT_EQ(table->writeObject(b.record1, 0, pattern(10, 1), 10), 10);
    EXPECT_EQ(table->writeObject(b.record2, 0, pattern(20, 2), 20), 20);
    b.chain = table->allocObject(1500);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(table->writeObject(b.chain, i, pattern(512, 3), 512), 512);
    saveAndClose(table);
    return b;
  }
  // The table page follows the 512-byte header, so page 2 has its entry at 520. Holds only for
  // pages below 128, the reach of the first table page.
  int64_t entryOffset(int32_t page) const { return 512 + 4 * int64_t(page); }
};

TEST_F(MalformedTableTest, DamagedTableChainsAreRefused) {
  constexpr int kLeave = INT32_MIN;
  struct Case {
    const char* what;
    int fatSize;
    int64_t entry1;     // the table entry of page 1
    int32_t pageCount;  // header page count; the file is lengthened to match
  };
  // For the link to 300, the count is raised to 400 so the page number itself is allowed; but only
  // entries 0 to 127 have been read by then, and the entry of page 300 is not among them.
  const Case cases[] = {
      {"FatSize 0", 0, kLeave, kLeave},
      {"FatSize negative", -3, kLeave, kLeave},
      {"FatSize beyond the page count", 30000, kLeave, kLeave},
      {"chain shorter than FatSize", 2, kLeave, kLeave},
      {"chain longer than FatSize", 1, kChainEntryBit | 3, kLeave},
      {"table page not marked as a chain page", 1, 0, kLeave},
      {"table chain loops onto page 1", 2, kChainEntryBit | 1, kLeave},
      {"link past the page count", 2, kChainEntryBit | 4000, kLeave},
      {"link whose entry lies past the table read so far", 2, kChainEntryBit | 300, 400},
      {"page count 0", kLeave, kLeave, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build();
    if (c.fatSize != kLeave) setFatSize(int16_t(c.fatSize));
    if (c.entry1 != kLeave) patch32(entryOffset(1), uint32_t(c.entry1));
    if (c.pageCount != kLeave) {
      // Offset 84 in the header is the page count. The file size is set to match, 401 * 512 bytes
      // for 400 pages and the header alone for 0, so that the size does not contradict the count.
      setHeader32(84, c.pageCount);
      platform::Handle h = platform::openFile(path(), platform::kReadWrite | platform::kBinary);
      ASSERT_EQ(platform::resizeFile(h, (int64_t(c.pageCount) + 1) * 512), 0);
      platform::closeFile(h);
    }
    auto table = reopen();
    ASSERT_TRUE(table->file().isOpen());
    EXPECT_FALSE(table->isLoaded());
    EXPECT_EQ(table->allocObject(10), 0u);
    Bytes out(512);
    EXPECT_EQ(table->readObject((2u << 12) | 1u, 0, out), -1);
    // Saving is refused as well, which keeps an unread table from being written over the file.
    EXPECT_EQ(table->saveTable(), -1);
  }
}

TEST_F(MalformedTableTest, FileCutShortBeforeTheTable) {
  build();
  platform::Handle h = platform::openFile(path(), platform::kReadWrite | platform::kBinary);
  ASSERT_EQ(platform::resizeFile(h, 512), 0);  // the header page only
  platform::closeFile(h);
  auto table = reopen();
  EXPECT_FALSE(table->isLoaded());
}

TEST_F(MalformedTableTest, BadHandlesFail) {
  SmallBase b = build();
  auto table = reopen();
  ASSERT_TRUE(table->isLoaded());
  const int32_t pages = table->file().pageCount();
  const ObjectHandle bad[] = {
      makeHandle(1, 0),             // the table's own first page
      makeHandle(1, 1),             // a table page taken for a shared page
      makeHandle(pages + 1, 1),     // past the page count
      makeHandle(pages + 1, 0),
      makeHandle(kMaxHandlePage, 0),  // past the table
      makeHandle(handlePage(b.chain), 1),  // a record on a chain page
      makeHandle(handlePage(b.record1), 0),  // a chain on a shared page
      makeHandle(handlePage(b.record1), 7),  // a slot the page does not hold
  };
  Bytes out(512);
  for (ObjectHandle h : bad) {
    SCOPED_TRACE(h);
    EXPECT_EQ(table->readObject(h, 0, out), -1);
    EXPECT_EQ(table->freeObject(h), -1);
    ObjectHandle w = h;
    EXPECT_EQ(table->writeObject(w, 0, out, 5), -1);
    EXPECT_EQ(table->chainPage(h, 1) > 0, false);
    EXPECT_EQ(table->extendChain(h), -1);
    ObjectHandle t = h;
    EXPECT_EQ(table->truncateObject(t, 600, 1), -1);
  }
  EXPECT_EQ(table->freeChain(1), -1);  // the table is never freed
  EXPECT_EQ(table->entry(1), kChainEntryBit);
  // The good objects are untouched.
  EXPECT_EQ(table->readObject(b.record2, 0, out), 20);
  EXPECT_EQ(table->readObject(b.chain, 2, out), 512);
}

TEST_F(MalformedTableTest, LoopingChainsEnd) {
  SmallBase b = build();
  int32_t first = handlePage(b.chain);
  // The chain's last page links back to its first.
  {
    auto table = reopen();
    int32_t last = table->chainPage(b.chain, 2);
    ASSERT_GT(last, 0);
    table.reset();
    patch32(entryOffset(last), kChainEntryBit | uint32_t(first));
  }
  auto table = reopen();
  ASSERT_TRUE(table->isLoaded());
  Bytes out(512);
  // The walk is bounded and gives up, but a short walk still works on a loop: index 3 is one step
  // past the third page and is the first page again.
  EXPECT_EQ(table->chainPage(b.chain, 1000000), -1);
  EXPECT_EQ(table->chainPage(b.chain, 3), first);
  EXPECT_EQ(table->readObject(b.chain, 1 << 30, out), -1);
  EXPECT_EQ(table->extendChain(b.chain), -1);
  ObjectHandle w = b.chain;
  EXPECT_EQ(table->writeObject(w, 1 << 30, out, 512), -1);
  // Freeing ends where the walk comes back to a page it freed.
  EXPECT_EQ(table->freeObject(b.chain), -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table->entry(first + i), 0u);
}

TEST_F(MalformedTableTest, DamagedSharedPages) {
  SmallBase b = build();
  // Record 1 takes the first 14 bytes of the page, so record 2's length is at byte 16; 0x7000 is
  // 28672, far beyond 512.
  int32_t page = handlePage(b.record1);
  // Record 2's length runs past the end of the page.
  patch32(int64_t(page) * 512 + 4 + 10 + 2, 0x0000'7000);
  {
    auto table = reopen();
    Bytes out(512);
    EXPECT_EQ(table->readObject(b.record1, 0, out), 10);  // before the damage
    EXPECT_EQ(table->readObject(b.record2, 0, out), -1);
    EXPECT_EQ(table->findRecord(page, 3), -1);
    ObjectHandle w = b.record1;
    EXPECT_EQ(table->writeObject(w, 0, out, 12), -1);
    // New records avoid the damaged page.
    ObjectHandle fresh = table->allocObject(10);
    ASSERT_NE(fresh, 0u);
    EXPECT_NE(handlePage(fresh), page);
  }
  // A negative record length.
  build();
  // 0x8000 as a signed 16-bit length is -32768. It is the first record's, so record 2 cannot be
  // reached either. b is still right because the new build repeats the same calls.
  patch32(int64_t(page) * 512 + 2, 0x0000'8000);
  auto table = reopen();
  Bytes out(512);
  EXPECT_EQ(table->readObject(b.record1, 0, out), -1);
  EXPECT_EQ(table->readObject(b.record2, 0, out), -1);
}

TEST_F(MalformedTableTest, EntryPromisingTooMuchRoomIsCorrected) {
  SmallBase b = build();
  int32_t page = handlePage(b.record1);
  patch32(entryOffset(page), 500);  // the page really has 512 - 38 = 474 free bytes
  auto table = reopen();
  // 480 bytes and the 4-byte head need 484: within the promised 500, but over the real 474. The
  // page is passed over and its entry set to the true count.
  ObjectHandle h = table->allocObject(480);
  ASSERT_NE(h, 0u);
  EXPECT_NE(handlePage(h), page);
  EXPECT_EQ(table->entry(page), 474u);
}

TEST_F(MalformedTableTest, DamagedFreeListCannotHandOutALivePage) {
  SmallBase b = build();
  int32_t last;
  {
    auto table = reopen();
    last = table->chainPage(b.chain, 2);
  }
  // The file's free list claims the chain's last page is free (and ends there).
  setHeader32(88, last);
  setHeader32(92, last);
  patch32(int64_t(last) * 512, 0xFFFFFFFFu);
  auto table = reopen();
  ASSERT_TRUE(table->isLoaded());
  // The allocation fails rather than take the page, whose entry still marks it as part of a chain.
  EXPECT_EQ(table->allocObject(600), 0u);
  EXPECT_EQ(table->entry(last), kChainEntryBit);
  Bytes out(512);
  EXPECT_EQ(table->readObject(b.record2, 0, out), 20);
}

// Random allocations, writes, cuts and frees against a model, with the file
// reopened now and then; a 512-byte page makes the table grow several times.
TEST_F(AllocationTableTest, RandomOperationsMatchAModel) {
  constexpr int kPage = 512;
  auto table = createNew(kPage);
  std::map<ObjectHandle, Bytes> model;
  std::mt19937 rng(12345);
  auto randomLength = [&] {
    switch (rng() % 4) {
      case 0: return int(rng() % 16);
      case 1: return int(rng() % (kPage - 4));
      // 506 to 513, around two limits: store treats 508 bytes and up as a chain, and above 512 a
      // second page is needed.
      case 2: return kPage - 6 + int(rng() % 8);
      default: return int(rng() % (6 * kPage));
    }
  };
  // Stores bytes in the object the way an owner does: one record, or one
  // write per chain page, then a cut of pages no longer needed.
  auto store = [&](ObjectHandle& h, const Bytes& data, int32_t oldLength) {
    int32_t n = int32_t(data.size());
    // Cutting comes first because it can turn the chain into an empty record, and the next test
    // has to see the new handle.
    if (isChainHandle(h) && n < oldLength) {
      ASSERT_EQ(table->truncateObject(h, oldLength, n), 1);
    }
    // A record is written whole even if it is long; writeObject may then turn it into a chain, and
    // the loop below fills the pages.
    if (n < kPage - 4 || isRecordHandle(h)) {
      ASSERT_EQ(table->writeObject(h, 0, data, n), n);
    }
    if (isChainHandle(h)) {
      // max(n, 1) gives at least one pass. Each pass hands over all the data that is left: for
      // 1500 bytes the lengths are 1500, 988 and 476, and one page of it is stored.
      for (int32_t i = 0; i * kPage < std::max(n, 1); ++i) {
        auto part = std::span<const uint8_t>(data).subspan(size_t(i) * kPage);
        ASSERT_EQ(table->writeObject(h, i, part, int32_t(part.size())), int32_t(part.size()));
      }
    }
  };
  // Checks the whole model against the file: content, chain lengths, no page in two chains, no
  // chain page without an owner, and the free counts.
  auto verify = [&] {
    std::map<int32_t, std::set<int>> shared;
    std::set<int32_t> chainPages;
    Bytes page(kPage);
    for (auto& [h, data] : model) {
      if (isRecordHandle(h)) {
        Bytes back(kPage);
        ASSERT_EQ(table->readObject(h, 0, back), int(data.size())) << h;
        ASSERT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        shared[handlePage(h)].insert(handleSlot(h));
      } else {
        int32_t pages = std::max<int32_t>(1, (int32_t(data.size()) + kPage - 1) / kPage);
        for (int32_t i = 0; i < pages; ++i) {
          int32_t p = table->chainPage(h, i);
          ASSERT_GT(p, 0);
          ASSERT_TRUE(chainPages.insert(p).second) << "page " << p << " shared by two chains";
          ASSERT_EQ(table->readObject(h, i, page), kPage);
          size_t from = size_t(i) * kPage, to = std::min(data.size(), from + kPage);
          ASSERT_TRUE(std::equal(data.begin() + long(from), data.begin() + long(to), page.begin()));
        }
        ASSERT_EQ(table->chainPage(h, pages), 0) << "chain longer than its data";
      }
    }
    // Every chain entry of the table belongs to an object or to the table.
    size_t chainEntries = 0;
    for (int32_t p = 1; p <= table->file().pageCount(); ++p)
      if (table->entry(p) & kChainEntryBit) ++chainEntries;
    ASSERT_EQ(chainEntries, chainPages.size() + table->tablePages().size());
    // Shared pages hold exactly the model's records and their entries are right.
    for (auto& [p, slots] : shared) {
      auto records = recordsOf(*table, p);
      std::set<int> onPage;
      for (auto& [s, len] : records.slots) onPage.insert(s);
      ASSERT_EQ(onPage, slots) << "page " << p;
      ASSERT_EQ(uint32_t(records.freeBytes), table->entry(p)) << "page " << p;
    }
  };

  for (int step = 0; step < 3000; ++step) {
    // 0 to 3 allocate, 4 and 5 rewrite, 6 and 7 cut, 8 and 9 free; an empty model leaves only
    // allocation.
    int op = int(rng() % 10);
    if (op < 4 || model.empty()) {
      int32_t n = randomLength();
      ObjectHandle h = table->allocObject(n);
      ASSERT_NE(h, 0u);
      ASSERT_EQ(model.count(h), 0u);
      Bytes data = pattern(size_t(n), rng());
      store(h, data, 0);
      model[h] = std::move(data);
    } else {
      auto it = model.begin();
      std::advance(it, long(rng() % model.size()));
      ObjectHandle h = it->first;
      Bytes data = std::move(it->second);
      // Taken out before the operation, as the object may come back under another handle; the
      // check before it is put back catches one that is already in use.
      model.erase(it);
      if (op < 6) {  // rewrite with a new length
        Bytes fresh = pattern(size_t(randomLength()), rng());
        store(h, fresh, int32_t(data.size()));
        data = std::move(fresh);
      } else if (op < 8) {  // cut
        // Always shorter than the data, and 0 for empty data so that the remainder is not taken by
        // zero.
        int32_t n = data.empty() ? 0 : int32_t(rng() % data.size());
        int32_t old = int32_t(data.size());
        data.resize(size_t(n));
        // A cut record keeps its first bytes. A chain can come back as an empty record, so it goes
        // through store, which writes the data again.
        if (isRecordHandle(h)) {
          ASSERT_EQ(table->truncateObject(h, old, n), 1);
        } else {
          store(h, data, old);
        }
      } else {  // free
        ASSERT_EQ(table->freeObject(h), 1);
        continue;
      }
      ASSERT_EQ(model.count(h), 0u);
      model[h] = std::move(data);
    }
    // After steps 499, 999 and so on. Checking both before saving and after loading tells an error
    // in use from one in saving or loading.
    if (step % 500 == 499) {
      verify();
      saveAndClose(table);
      table = reopen();
      ASSERT_TRUE(table->isLoaded());
      verify();
    }
  }
  EXPECT_GT(table->fatSize(), 1);
}

}  // namespace
}  // namespace veltra::storage
