/*
 * Stores objects in a paged file, guided by an in-memory table with one 32-bit entry per page. An
 * entry with the chain bit links to the next page of a chain, 0 at its end; without the bit it is
 * the free byte count of a page shared by small records. The table fills a chain of its own from
 * page 1: load or createTable must succeed before objects are handled, and entry changes reach the
 * file through saveTable, while object data is written at once. Record methods share one page
 * buffer, work_, so loading another page invalidates earlier offsets.
 */
#include "storage/files/page_allocation_table.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "support/bytes.h"

namespace veltra::storage {

namespace {

int recordSlot(const uint8_t* record) { return int(le16(record + kRecordSlotOffset)); }
// Read as signed, so a damaged length such as 0xFFFF comes out as -1 and the list walks can refuse
// it.
int recordLength(const uint8_t* record) { return int(les16(record + kRecordLengthOffset)); }

}  // namespace

// A failed load does not throw: it leaves loaded_ false, and createTable can still start a table
// if the file has no pages.
PageAllocationTable::PageAllocationTable(std::unique_ptr<PagedFile> file) : file_(std::move(file)) {
  load();
}

PageAllocationTable::~PageAllocationTable() = default;

// Reads the table: page 1, then the pages its own chain links, FatSize in
// all. The chain must be made of distinct chain pages of the file, each link
// found in the part of the table already read, and must end exactly after
// FatSize pages; memory grows one page per page actually read, so a huge
// FatSize in a short file costs nothing.
void PageAllocationTable::load() {
  // Stays false through every early return below, so a table that fails a check is refused by the
  // operations on objects.
  loaded_ = false;
  if (!file_ || !file_->isOpen()) return;
  pageSize_ = file_->pageSize();
  // A page must hold a whole number of entries, so that no entry straddles two table pages.
  if (pageSize_ < kMinPageSize || pageSize_ % kTableEntrySize != 0) return;
  work_.assign(size_t(pageSize_), 0);
  workPage_ = 0;

  // A file without the stored value has a table of one page.
  int fatSize = 1;
  if (file_->valueLength(kFatSizeValueName) >= 0) {
    uint8_t value[kFatSizeValueLength] = {};
    if (file_->getValue(kFatSizeValueName, value, kFatSizeValueLength) != 1) return;
    fatSize = les16(value);
  }
  const int32_t pageCount = file_->pageCount();
  if (fatSize < 1 || fatSize > pageCount) return;

  const int32_t perPage = entriesPerPage();
  std::vector<uint32_t> entries;
  std::vector<int32_t> pages;
  std::unordered_set<int32_t> seen;
  std::vector<uint8_t> page(static_cast<size_t>(pageSize_));
  int32_t current = 1;
  for (int k = 0; k < fatSize; ++k) {
    if (current < 1 || current > pageCount || !seen.insert(current).second) return;
    std::fill(page.begin(), page.end(), 0);
    if (file_->readPage(current, page.data()) < 0) return;
    entries.resize(entries.size() + size_t(perPage));
    // Table page k supplies entries k * perPage onward: with 256 entries a page, the second page
    // (k = 1) fills 256 to 511.
    for (int32_t i = 0; i < perPage; ++i) entries[size_t(k) * perPage + i] = le32(page.data() + i * kTableEntrySize);
    pages.push_back(current);
    if (int64_t(current) >= int64_t(entries.size())) return;  // its link is not in the table read so far
    uint32_t e = entries[size_t(current)];
    if (!(e & kChainEntryBit)) return;
    int32_t next = int32_t(e & kChainLinkMask);
    if (k + 1 < fatSize) {
      if (next == 0) return;  // the chain is shorter than FatSize
      current = next;
    } else if (next != 0) {
      return;  // the chain runs on past FatSize pages
    }
  }

  // The members are replaced only after the whole chain has passed. Each page number in it was
  // checked against the entries read, so the marks below stay within range.
  entries_ = std::move(entries);
  tablePages_ = std::move(pages);
  tableMark_.assign(entries_.size(), false);
  for (int32_t p : tablePages_) tableMark_[size_t(p)] = true;
  resetBlocks();
  fatSize_ = fatSize;
  dirty_ = false;
  loaded_ = true;
}

// Changes an entry and drops its block's cached maximum; a direct write to entries_ needs
// touchBlock or resetBlocks as well, or allocObject may search by a stale figure. The page must be
// below capacity(), and dirty_ is left to the caller.
void PageAllocationTable::setEntry(int32_t page, uint32_t value) {
  entries_[size_t(page)] = value;
  touchBlock(page);
}

// -1 means not known; blockFree works the value out again when next asked.
void PageAllocationTable::touchBlock(int32_t page) {
  const size_t b = size_t(page) / kBlockPages;
  if (b < blockFree_.size()) blockFree_[b] = -1;
}

// The division rounds up so that a last, partial block counts: if blocks had 64 pages, 130 entries
// would make 3 blocks.
void PageAllocationTable::resetBlocks() { blockFree_.assign((entries_.size() + kBlockPages - 1) / kBlockPages, -1); }

// Returns the largest free byte count of any page in block b, computed on demand and cached, or 0
// past the last block.
int32_t PageAllocationTable::blockFree(size_t b) {
  if (b >= blockFree_.size()) return 0;
  if (blockFree_[b] < 0) {
    int32_t most = 0;
    const size_t end = std::min(entries_.size(), (b + 1) * kBlockPages);
    for (size_t i = b * kBlockPages; i < end; ++i) {
      // Seen as signed, an entry with its top bit set is negative and cannot pass for free room.
      const int32_t e = int32_t(entries_[i]);
      if (e > most && !tableMark_[i]) most = e;
    }
    blockFree_[b] = most;
  }
  return blockFree_[b];
}

// A page outside the table reads as 0, the same value as a page with nothing recorded.
uint32_t PageAllocationTable::entry(int32_t page) const {
  if (page < 0 || page >= capacity()) return 0;
  return entries_[size_t(page)];
}

// Both limits matter: the table usually has entries for pages the file does not have yet, and the
// file can hand out a page before the table has grown to cover it.
bool PageAllocationTable::inTable(int32_t page) const {
  return loaded_ && page >= 1 && page <= file_->pageCount() && page < capacity();
}

bool PageAllocationTable::isTablePage(int32_t page) const {
  return page >= 0 && page < capacity() && tableMark_[size_t(page)];
}

// An entry of 0 passes too, whether the page is full or unused, so this does not prove that the
// page holds records; findRecord looks in the page itself.
bool PageAllocationTable::isSharedPage(int32_t page) const {
  return inTable(page) && !(entries_[size_t(page)] & kChainEntryBit) && !isTablePage(page);
}

bool PageAllocationTable::isChainPage(int32_t page) const {
  return inTable(page) && (entries_[size_t(page)] & kChainEntryBit) && !isTablePage(page);
}

// Starts a table in a file that has no pages yet. The table's entries stay in memory until
// saveTable; just the page count of the table is stored here. Returns 1, or -1 on failure.
int PageAllocationTable::createTable() {
  if (!file_ || !file_->isOpen()) return -1;
  pageSize_ = file_->pageSize();
  if (pageSize_ < kMinPageSize || pageSize_ % kTableEntrySize != 0) return -1;
  if (file_->pageCount() != 0) return -1;  // the table must start at page 1
  int32_t page = file_->allocPage();
  if (page != 1) return -1;
  work_.assign(size_t(pageSize_), 0);
  workPage_ = 0;
  entries_.assign(size_t(entriesPerPage()), 0);
  // The chain bit with link 0: page 1 is the first and last page of the table's chain.
  entries_[1] = kChainEntryBit;
  tablePages_.assign(1, 1);
  tableMark_.assign(entries_.size(), false);
  tableMark_[1] = true;
  resetBlocks();
  fatSize_ = 1;
  loaded_ = true;
  dirty_ = true;
  uint8_t value[kFatSizeValueLength];
  putLe16(value, uint16_t(fatSize_));
  if (file_->setValue(kFatSizeValueName, value, kFatSizeValueLength) != 1) return -1;
  return 1;
}

// Writes each table page from its own slice of entries_, then the page count. dirty_ is cleared
// only when all of it succeeded, so a failed save still shows as unsaved.
int PageAllocationTable::saveTable() {
  if (!loaded_) return -1;
  const int32_t perPage = entriesPerPage();
  std::vector<uint8_t> page(static_cast<size_t>(pageSize_));
  for (size_t k = 0; k < tablePages_.size(); ++k) {
    for (int32_t i = 0; i < perPage; ++i) putLe32(page.data() + i * kTableEntrySize, entries_[k * perPage + i]);
    if (file_->writePage(tablePages_[k], page.data()) < 0) return -1;
  }
  uint8_t value[kFatSizeValueLength];
  putLe16(value, uint16_t(fatSize_));
  if (file_->setValue(kFatSizeValueName, value, kFatSizeValueLength) != 1) return -1;
  dirty_ = false;
  return 1;
}

// Takes a page from the file and checks it against the table. The result may lie past capacity(),
// where there is no entry to check; allocTablePage then grows the table.
int32_t PageAllocationTable::takeFilePage() {
  const int32_t pagesBefore = file_->pageCount();
  int32_t page = file_->allocPage();
  if (page < 1) return -1;
  if (page >= capacity()) return page;
  // A number above the old page count means the file grew: with 10 pages before, 11 is new, while
  // 7 was reused and must have entry 0.
  if (page > pagesBefore) {
    // A brand-new page: nothing can refer to it, whatever its entry says.
    setEntry(page, 0);
    return page;
  }
  // A page the table records as in use can only come from a damaged free
  // list; handing it out would overwrite live data.
  if (entries_[size_t(page)] != 0 || tableMark_[size_t(page)]) return -1;
  return page;
}

// Does not touch the page's entry; a caller that has set one must clear it first, or takeFilePage
// will refuse the page when it comes round again.
void PageAllocationTable::giveBackPage(int32_t page) {
  if (page >= 1 && page <= file_->pageCount()) (void)file_->freePage(page);
}

// Grows the table when the file hands out a page past its capacity: one
// more table page per growth step, linked at the end of the table's own
// chain. The page first obtained goes to the caller, the later ones to the
// table, as appending to the table's chain would do.
int32_t PageAllocationTable::allocTablePage() {
  // The page returned has entry 0 on every path, so the caller must claim it with setEntry.
  if (!loaded_) return -1;
  int32_t page = takeFilePage();
  if (page < 0) return -1;
  if (page < capacity()) return page;

  const int32_t perPage = entriesPerPage();
  const size_t oldSize = entries_.size();
  const int oldFatSize = fatSize_;
  std::vector<int32_t> added;
  // The added table pages need entries as well, and may themselves lie past the new end. With 256
  // entries a page and page 256 obtained, one step gives 512 entries; if the table page is 257,
  // both are covered.
  auto coversAll = [&] {
    if (page >= capacity()) return false;
    for (int32_t p : added)
      if (p >= capacity()) return false;
    return true;
  };
  bool ok = true;
  do {
    // The count is saved in 16 bits, so growth has to stop at a limit.
    if (fatSize_ >= kMaxFatSize) {
      ok = false;
      break;
    }
    entries_.resize(entries_.size() + size_t(perPage), 0);
    tableMark_.resize(entries_.size(), false);
    resetBlocks();
    ++fatSize_;
    int32_t tablePage = takeFilePage();
    if (tablePage < 0) {
      ok = false;
      break;
    }
    added.push_back(tablePage);
  } while (!coversAll());
  // No link has been written yet, so cutting the arrays back and returning the pages is enough to
  // undo the growth.
  if (!ok) {
    entries_.resize(oldSize);
    tableMark_.resize(oldSize);
    resetBlocks();
    fatSize_ = oldFatSize;
    for (int32_t p : added) giveBackPage(p);
    giveBackPage(page);
    return -1;
  }
  // Each new page first becomes the end of the chain; the next round, if there is one, overwrites
  // that entry with a link.
  int32_t last = tablePages_.back();
  for (int32_t p : added) {
    setEntry(last, kChainEntryBit | uint32_t(p));
    setEntry(p, kChainEntryBit);
    tableMark_[size_t(p)] = true;
    touchBlock(p);
    tablePages_.push_back(p);
    last = p;
  }
  dirty_ = true;
  return page;
}

// n counts from 0. For a chain 5, 9 the result is 5 for n = 0, 9 for n = 1 and 0 for n = 2, past
// the end; -1 means a bad handle or a broken chain.
int32_t PageAllocationTable::chainPage(ObjectHandle handle, int32_t n) const {
  if (!isChainHandle(handle)) return -1;
  return chainPageFrom(handlePage(handle), n);
}

int32_t PageAllocationTable::chainPageFrom(int32_t page, int32_t n) const {
  if (n < 0 || !isChainPage(page)) return -1;
  for (int32_t i = 0; i < n; ++i) {
    // A chain cannot hold more pages than the table has entries.
    if (i >= capacity()) return -1;
    int32_t next = int32_t(entries_[size_t(page)] & kChainLinkMask);
    if (next == 0) return 0;
    if (!isChainPage(next)) return -1;
    page = next;
  }
  return page;
}

// Walks like chainPageFrom but appends pages where the chain ends: for a chain 5, 9 and n = 3, two
// pages are added and the second is returned.
int32_t PageAllocationTable::reachChainPage(int32_t page, int32_t n) {
  if (n < 0 || !isChainPage(page)) return -1;
  for (int32_t i = 0; i < n; ++i) {
    if (i >= capacity()) return -1;
    int32_t next = int32_t(entries_[size_t(page)] & kChainLinkMask);
    if (next == 0) {
      next = appendToChain(page);
      if (next < 0) return -1;
    } else if (!isChainPage(next)) {
      return -1;
    }
    page = next;
  }
  return page;
}

// The step limit turns a chain that loops into -1 instead of an endless walk.
int32_t PageAllocationTable::lastChainPage(int32_t page) const {
  if (!isChainPage(page)) return -1;
  for (int32_t steps = 0; steps < capacity(); ++steps) {
    int32_t next = int32_t(entries_[size_t(page)] & kChainLinkMask);
    if (next == 0) return page;
    if (!isChainPage(next)) return -1;
    page = next;
  }
  return -1;  // loops
}

// `last` must be the end of its chain, since its link is overwritten unread. The page is allocated
// first, so a failure leaves the chain as it was.
int32_t PageAllocationTable::appendToChain(int32_t last) {
  int32_t page = allocTablePage();
  if (page < 0) return -1;
  setEntry(last, kChainEntryBit | uint32_t(page));
  setEntry(page, kChainEntryBit);
  dirty_ = true;
  return page;
}

int32_t PageAllocationTable::extendChain(ObjectHandle handle) {
  if (!isChainHandle(handle)) return -1;
  int32_t last = lastChainPage(handlePage(handle));
  if (last < 0) return -1;
  return appendToChain(last);
}

// Frees from `page` to the end; it need not be the first page, and truncateObject passes the tail
// it has cut off. Pages freed before a broken link is met stay freed.
int PageAllocationTable::freeChain(int32_t page) {
  if (!isChainPage(page)) return -1;
  for (int32_t steps = 0; steps < capacity(); ++steps) {
    // The link has to be read before the entry is cleared, and the entry cleared before the page
    // goes back to the file.
    int32_t next = int32_t(entries_[size_t(page)] & kChainLinkMask);
    setEntry(page, 0);
    dirty_ = true;
    giveBackPage(page);
    if (next == 0) return 1;
    // Entries are cleared as the walk goes, so a loop ends here too.
    if (!isChainPage(next)) return -1;
    page = next;
  }
  return -1;
}

bool PageAllocationTable::loadWorkPage(int32_t page) {
  // 0 matches no shared page, so after a failed read removeRecord cannot take the buffer for a
  // loaded page.
  workPage_ = 0;
  std::fill(work_.begin(), work_.end(), 0);
  if (file_->readPage(page, work_.data()) < 0) return false;
  workPage_ = page;
  return true;
}

bool PageAllocationTable::storeWorkPage() { return file_->writePage(workPage_, work_.data()) >= 0; }

// Returns the offset just past the last record in work_, or -1 when a length is negative or runs
// over the page. Slot 0 ends the list, which is why every removal or shrink must zero the bytes it
// frees.
int PageAllocationTable::recordListEnd() const {
  int offset = 0;
  while (offset + kRecordHeaderSize <= pageSize_) {
    const uint8_t* record = work_.data() + offset;
    if (recordSlot(record) == 0) break;
    int length = recordLength(record);
    if (length < 0 || offset + kRecordHeaderSize + length > pageSize_) return -1;
    offset += kRecordHeaderSize + length;
  }
  return offset;
}

// The count includes room for the next record's header: a 1024-byte page whose list ends at 300
// gets 724.
void PageAllocationTable::setFreeBytes(int32_t page, int listEnd) {
  setEntry(page, uint32_t(pageSize_ - listEnd));
  dirty_ = true;
}

// Returns the offset of the record's header and leaves the page in work_, where the callers go on
// to read or edit it without loading it again.
int PageAllocationTable::findRecord(int32_t page, int slot) {
  if (!isSharedPage(page) || slot < 1 || slot > kMaxRecordSlot) return -1;
  if (!loadWorkPage(page)) return -1;
  int offset = 0;
  while (offset + kRecordHeaderSize <= pageSize_) {
    const uint8_t* record = work_.data() + offset;
    int s = recordSlot(record);
    if (s == 0) return -1;
    int length = recordLength(record);
    if (length < 0 || offset + kRecordHeaderSize + length > pageSize_) return -1;
    if (s == slot) return offset;
    offset += kRecordHeaderSize + length;
  }
  return -1;
}

// Closes the gap a record leaves, so records stay back to back. A page that loses its last record
// remains a shared page with all its bytes free, open to allocObject.
int PageAllocationTable::removeRecord(int32_t page, int offset) {
  if (!isSharedPage(page)) return -1;
  if (workPage_ != page && !loadWorkPage(page)) return -1;
  // The offset must be the start of a record of the list.
  int at = 0;
  while (at < offset && at + kRecordHeaderSize <= pageSize_) {
    const uint8_t* record = work_.data() + at;
    int length = recordLength(record);
    if (recordSlot(record) == 0 || length < 0) return -1;
    at += kRecordHeaderSize + length;
  }
  if (at != offset) return -1;
  int end = recordListEnd();
  // An offset equal to the list's end passes the walk above but has no record; this turns it away.
  if (end < 0 || offset + kRecordHeaderSize > end) return -1;
  int removed = kRecordHeaderSize + recordLength(work_.data() + offset);
  uint8_t* base = work_.data();
  // In a 1024-byte page, removing 50 bytes at offset 100 moves 874 bytes down from 150 and zeroes
  // the last 50.
  std::memmove(base + offset, base + offset + removed, size_t(pageSize_ - offset - removed));
  std::memset(base + pageSize_ - removed, 0, size_t(removed));
  setFreeBytes(page, end - removed);
  return storeWorkPage() ? 1 : -1;
}

// Finds a place for an object and returns its handle, 0 on failure. `length` decides between
// record and chain and which page has room, but nothing is reserved: a record starts with length 0
// and a chain with one page, and writeObject extends them.
ObjectHandle PageAllocationTable::allocObject(int32_t length) {
  if (!loaded_ || length < 0) return 0;
  if (length < pageSize_ - kRecordHeaderSize) {
    const int need = length + kRecordHeaderSize;
    // The search is bounded by the file, the table and the highest page number a handle can carry.
    const int32_t last = std::min<int32_t>(file_->pageCount(), std::min(capacity() - 1, kMaxHandlePage));
    int32_t page = 0;
    int end = 0;
    int slot = 0;
    for (int32_t i = 1; i <= last && page == 0; ++i) {
      // Whole blocks whose pages all have too little room are passed over.
      if ((i & (kBlockPages - 1)) == 0 || i == 1) {
        // Page 0 is skipped by the loop, so block 0 is tested at page 1. If blocks had 64 pages,
        // passing over block 1 would set i to 127, and the loop's step leads on to 128.
        const size_t b = size_t(i) / kBlockPages;
        if (blockFree(b) < need) {
          i = int32_t((b + 1) * kBlockPages) - 1;
          continue;
        }
      }
      int32_t e = int32_t(entries_[size_t(i)]);
      if (e < need || tableMark_[size_t(i)]) continue;
      if (!loadWorkPage(i)) continue;
      int listEnd = recordListEnd();
      if (listEnd < 0) continue;  // damaged page: leave it alone
      if (pageSize_ - listEnd < need) {
        // Correcting the entry also drops the block's cached maximum, so later searches do not
        // read this page in vain.
        setFreeBytes(i, listEnd);  // the entry promised more than the page has
        continue;
      }
      // The smallest slot number not in use.
      std::vector<bool> used(kMaxRecordSlot + 1, false);
      for (int at = 0; at < listEnd;) {
        int s = recordSlot(work_.data() + at);
        if (s <= kMaxRecordSlot) used[size_t(s)] = true;
        at += kRecordHeaderSize + recordLength(work_.data() + at);
      }
      int free = 1;
      while (free <= kMaxRecordSlot && used[size_t(free)]) ++free;
      // A page can have room for the bytes and still no slot number left.
      if (free > kMaxRecordSlot) continue;
      page = i;
      end = listEnd;
      slot = free;
    }
    if (page == 0) {
      int32_t fresh = allocTablePage();
      if (fresh < 0) return 0;
      if (fresh > kMaxHandlePage) {
        giveBackPage(fresh);
        return 0;
      }
      page = fresh;
      // The page holds no records yet, so an empty list is built in memory instead of reading
      // whatever the page contains.
      std::fill(work_.begin(), work_.end(), 0);
      workPage_ = page;
      end = 0;
      slot = 1;
    }
    uint8_t* record = work_.data() + end;
    putLe16(record + kRecordSlotOffset, uint16_t(slot));
    putLe16(record + kRecordLengthOffset, 0);
    setFreeBytes(page, end + kRecordHeaderSize);
    if (!storeWorkPage()) return 0;
    return makeHandle(page, slot);
  }

  int32_t page = allocTablePage();
  if (page < 0) return 0;
  if (page > kMaxHandlePage) {
    giveBackPage(page);
    return 0;
  }
  std::vector<uint8_t> zero(size_t(pageSize_), 0);
  if (file_->writePage(page, zero.data()) < 0) {
    giveBackPage(page);
    return 0;
  }
  // Claimed only after the write succeeded, so the failure path above has no entry to undo.
  setEntry(page, kChainEntryBit);
  dirty_ = true;
  // Slot numbers of records start at 1, which leaves 0 to go with a chain.
  return makeHandle(page, 0);
}

int PageAllocationTable::freeObject(ObjectHandle handle) {
  if (handle == 0) return 1;
  if (!loaded_) return -1;
  if (isChainHandle(handle)) return freeChain(handlePage(handle));
  int32_t page = handlePage(handle);
  int offset = findRecord(page, handleSlot(handle));
  if (offset < 0) return -1;
  return removeRecord(page, offset);
}

// For a record n is ignored and the full length is returned even if the buffer took less. For a
// chain n picks the page, and the result is the page size, or 1 when the chain ends before n or
// the read fails. -1 means the object was not found.
int PageAllocationTable::readObject(ObjectHandle handle, int32_t n, std::span<uint8_t> buffer) {
  if (!loaded_ || handle == 0) return -1;
  if (isRecordHandle(handle)) {
    int32_t page = handlePage(handle);
    int offset = findRecord(page, handleSlot(handle));
    if (offset < 0) return -1;
    int length = recordLength(work_.data() + offset);
    size_t copy = std::min(buffer.size(), size_t(length));
    if (copy > 0) std::memcpy(buffer.data(), work_.data() + offset + kRecordHeaderSize, copy);
    return length;
  }
  int32_t page = chainPage(handle, n);
  if (page < 0) return -1;
  if (page == 0) return 1;
  if (buffer.size() >= size_t(pageSize_)) {
    return file_->readPage(page, buffer.data()) < 0 ? 1 : pageSize_;
  }
  // readPage delivers a whole page, so a smaller buffer is filled by way of a temporary one.
  std::vector<uint8_t> whole(static_cast<size_t>(pageSize_));
  if (file_->readPage(page, whole.data()) < 0) return 1;
  if (!buffer.empty()) std::memcpy(buffer.data(), whole.data(), buffer.size());
  return pageSize_;
}

// A record is replaced whole and n is ignored; for a chain just page n is written and `length` is
// merely returned. The handle changes when the object is created or moves, so the caller must keep
// the new one.
int PageAllocationTable::writeObject(ObjectHandle& handle, int32_t n, std::span<const uint8_t> data,
                                     int32_t length) {
  if (!loaded_ || length < 0 || n < 0) return -1;
  if (handle == 0) {
    handle = allocObject(length);
    if (handle == 0) return -1;
  }
  // A record is found at most twice: once where it is, once where it moved.
  for (int round = 0; round < 2 && isRecordHandle(handle); ++round) {
    int32_t page = handlePage(handle);
    int offset = findRecord(page, handleSlot(handle));
    if (offset < 0) return -1;
    int end = recordListEnd();
    if (end < 0) return -1;
    int oldLength = recordLength(work_.data() + offset);
    int freeBytes = pageSize_ - end;
    // The record's own bytes count as room: with 50 bytes of data and 24 free in the page, up to
    // 74 fit in place.
    if (length < pageSize_ && oldLength + freeBytes >= length) {
      if (data.size() < size_t(length)) return -1;
      uint8_t* base = work_.data();
      int tail = offset + kRecordHeaderSize + oldLength;  // the records that follow
      int moved = end - tail;
      int newTail = offset + kRecordHeaderSize + length;
      // The following records move before the data is copied in, because a longer record would
      // overwrite them. Growing from 50 to 60 bytes shifts them up by 10.
      std::memmove(base + newTail, base + tail, size_t(moved));
      int newEnd = newTail + moved;
      if (newEnd < end) std::memset(base + newEnd, 0, size_t(end - newEnd));
      if (length > 0) std::memcpy(base + offset + kRecordHeaderSize, data.data(), size_t(length));
      putLe16(base + offset + kRecordLengthOffset, uint16_t(length));
      setFreeBytes(page, newEnd);
      return storeWorkPage() ? length : -1;
    }
    // Removing the record first lets its room count in the new search. If the result is a record
    // again, it starts empty and the second round fills it; a chain handle ends the loop.
    if (removeRecord(page, offset) < 0) return -1;
    handle = allocObject(length);
    if (handle == 0) return -1;
  }
  if (!isChainHandle(handle)) return -1;

  int32_t page = reachChainPage(handlePage(handle), n);
  if (page < 0) return -1;
  // Data shorter than a page is padded with zeros, and anything beyond one page is left out.
  std::vector<uint8_t> whole(size_t(pageSize_), 0);
  if (!data.empty()) std::memcpy(whole.data(), data.data(), std::min(data.size(), size_t(pageSize_)));
  return file_->writePage(page, whole.data()) < 0 ? -1 : length;
}

// Shortens an object and does not lengthen one. currentLength serves just for the early return; a
// record's real length is taken from its header. The handle changes when a chain gives way to a
// record.
int PageAllocationTable::truncateObject(ObjectHandle& handle, int32_t currentLength, int32_t newLength) {
  if (!loaded_ || handle == 0 || newLength < 0) return -1;
  if (newLength == currentLength) return 1;
  if (isRecordHandle(handle)) {
    int32_t page = handlePage(handle);
    int offset = findRecord(page, handleSlot(handle));
    if (offset < 0) return -1;
    int end = recordListEnd();
    if (end < 0) return -1;
    int oldLength = recordLength(work_.data() + offset);
    if (oldLength <= newLength) return 1;
    int cut = oldLength - newLength;
    uint8_t* base = work_.data();
    int tail = offset + kRecordHeaderSize + oldLength;
    // The following records slide down over the cut bytes, and the same number is zeroed at the
    // old end so that the list still ends in slot 0.
    std::memmove(base + tail - cut, base + tail, size_t(end - tail));
    std::memset(base + end - cut, 0, size_t(cut));
    putLe16(base + offset + kRecordLengthOffset, uint16_t(newLength));
    setFreeBytes(page, end - cut);
    return storeWorkPage() ? 1 : -1;
  }
  int32_t first = handlePage(handle);
  if (!isChainPage(first)) return -1;
  if (newLength < pageSize_ - kRecordHeaderSize) {
    // Allocated before the chain is freed, so a failure keeps the chain. The new record has length
    // 0 and the chain's bytes are not copied into it.
    ObjectHandle record = allocObject(newLength);
    if (record == 0) return -1;
    (void)freeChain(first);
    handle = record;
    return 1;
  }
  // Keep the pages that hold newLength bytes; no page wholly past the data.
  int32_t keep = chainPage(handle, (newLength - 1) / pageSize_);
  // With 1024-byte pages, 2048 bytes give 2047 / 1024 = 1 and keep two pages; 2049 bytes keep
  // three.
  if (keep < 0) return -1;
  if (keep == 0) return 1;  // the chain is already that short
  // The link is saved before the kept page becomes the end of the chain; the tail is freed last,
  // when no kept page points to it.
  int32_t next = int32_t(entries_[size_t(keep)] & kChainLinkMask);
  setEntry(keep, kChainEntryBit);
  dirty_ = true;
  if (next != 0 && freeChain(next) < 0) return -1;
  return 1;
}

}  // namespace veltra::storage
