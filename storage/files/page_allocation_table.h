// PageAllocationTable: the map of every page of a `.str` file and the
// allocator of its variable-length objects.
//
// Layout (all integers little-endian):
//  - The table is an array of i32 entries, one per page of the file (entry 0
//    belongs to the header page). It lives in FatSize whole pages: page 1
//    and the pages that follow it in its own chain. FatSize is the named
//    header value "FatSize" (2 bytes). Capacity: FatSize * pageSize / 4.
//  - Entry 0: page not used by the table (free, or a full shared page).
//    Entry with bit 31 set: a chain page; bits 30..0 name the next page of
//    the chain, 0 at its end. Any other value: a shared page holding that
//    many free bytes.
//  - A shared page holds records packed from offset 0, each an i16 slot
//    number (1..4095), an i16 data length L and L bytes; slot 0 (or the end
//    of the page) ends the list and the rest of the page is zero. Free bytes
//    = pageSize - sum(L + 4).
//  - A chain page holds pageSize bytes of object data; the object's length
//    is kept by its owner (page streams), not here.
//  - Object handle: page << 12 | slot. Slot 0 is a chain starting at that
//    page, 1..4095 a record of a shared page, handle 0 no object.
//
// Objects shorter than pageSize - 4 become records; longer ones chains.
//
// Ownership: the table owns its PagedFile; destroying the table destroys
// (and so closes) the file. The table is NOT saved by the destructor: the
// owner calls saveTable() before, when isDirty() says so.
//
// Trust: everything read from disk is checked before use. The table's own
// chain must be FatSize distinct pages of the file whose links lie inside
// the part of the table already read; handles, chain links and record lists
// are checked against the page count, the table's capacity, the kind of
// page the table records and the page size. Every chain walk is bounded by
// the table's capacity, so a looping chain ends in a failure, not a hang.
// Bad values give the failure results listed below.
//
// Free-byte counts: whenever a shared page is rewritten its entry is set to
// the free bytes the page really has after the change (for a sound file this
// is the same as adjusting the entry by the change).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "storage/files/paged_file.h"

namespace veltra::storage {

using ObjectHandle = uint32_t;

// Handle layout.
constexpr int kHandleSlotBits = 12;
constexpr uint32_t kHandleSlotMask = 0xFFF;
constexpr int kMaxRecordSlot = 4095;
constexpr int32_t kMaxHandlePage = 0xFFFFF;  // the largest page a handle can name

// Table entries.
constexpr uint32_t kChainEntryBit = 0x80000000u;
constexpr uint32_t kChainLinkMask = 0x7FFFFFFFu;
constexpr int kTableEntrySize = 4;

// Shared-page record header.
constexpr int kRecordSlotOffset = 0;    // i16 slot number
constexpr int kRecordLengthOffset = 2;  // i16 data length
constexpr int kRecordHeaderSize = 4;

// The header value holding the table's length in pages (2 bytes).
constexpr const char kFatSizeValueName[] = "FatSize";
constexpr int kFatSizeValueLength = 2;
constexpr int kMaxFatSize = 32767;  // FatSize is stored as an i16

inline ObjectHandle makeHandle(int32_t page, int slot) {
  return (uint32_t(page) << kHandleSlotBits) | (uint32_t(slot) & kHandleSlotMask);
}
inline int32_t handlePage(ObjectHandle handle) { return int32_t(handle >> kHandleSlotBits); }
inline int handleSlot(ObjectHandle handle) { return int(handle & kHandleSlotMask); }
inline bool isChainHandle(ObjectHandle handle) { return handle != 0 && handleSlot(handle) == 0; }
inline bool isRecordHandle(ObjectHandle handle) { return handleSlot(handle) != 0; }

class PageAllocationTable {
 public:
  // Takes the file and loads the table from it (page 1 and its chain,
  // FatSize pages). isLoaded() tells whether that worked; a new, empty
  // file is set up with createTable() instead.
  explicit PageAllocationTable(std::unique_ptr<PagedFile> file);
  ~PageAllocationTable();
  PageAllocationTable(const PageAllocationTable&) = delete;
  PageAllocationTable& operator=(const PageAllocationTable&) = delete;

  // The table is in memory (loaded or created); all other operations fail
  // while it is not.
  bool isLoaded() const { return loaded_; }
  bool isDirty() const { return dirty_; }
  bool hasFile() const { return file_ != nullptr; }
  PagedFile& file() { return *file_; }
  const PagedFile& file() const { return *file_; }
  int pageSize() const { return pageSize_; }
  int fatSize() const { return fatSize_; }
  // Number of entries the table holds (FatSize * pageSize / 4).
  int32_t capacity() const { return int32_t(entries_.size()); }
  // The entry of a page; 0 for pages outside the table.
  uint32_t entry(int32_t page) const;
  // The pages of the table itself, in chain order (page 1 first).
  const std::vector<int32_t>& tablePages() const { return tablePages_; }

  // Sets up an empty table in a new file: its first page becomes page 1.
  // 1, or -1 when the file is not open or not new.
  [[nodiscard]] int createTable();
  // Writes every table page and stores "FatSize". 1, or -1 on a failed
  // write or when the header has no room for the value.
  [[nodiscard]] int saveTable();

  // A new object of `length` bytes: a record (with data length 0, grown by
  // writeObject) when length < pageSize - 4, else a chain of one zeroed
  // page. The handle, or 0 on failure.
  [[nodiscard]] ObjectHandle allocObject(int32_t length);
  // Frees a record or a whole chain; handle 0 does nothing. 1, or -1 when
  // the handle names no object.
  int freeObject(ObjectHandle handle);
  // A record: copies its data (at most buffer.size() bytes) and returns its
  // length, -1 when the slot is missing. A chain: copies page n (from 0) of
  // it (at most buffer.size() bytes) and returns the page size, or 1 when
  // the page could not be read (n past the chain's end included). -1 for a
  // handle that names no object.
  [[nodiscard]] int readObject(ObjectHandle handle, int32_t n, std::span<uint8_t> buffer);
  // Writes an object's data. Handle 0 first allocates an object of `length`.
  // A record takes `length` bytes of data: it grows or shrinks in place when
  // its page has room, else it moves (and becomes a chain when length >=
  // pageSize - 4; the handle is replaced). A chain takes one page of data as
  // page n (missing pages up to n are appended; data shorter than a page is
  // padded with zeros). `length`, or -1.
  [[nodiscard]] int writeObject(ObjectHandle& handle, int32_t n, std::span<const uint8_t> data,
                                int32_t length);
  // Cuts an object whose owner holds `currentLength` bytes to `newLength`:
  // a record is shortened (never lengthened); a chain becomes a new, empty
  // record when newLength < pageSize - 4 (the handle is replaced; the owner
  // writes the data again), else it keeps the pages that hold newLength
  // bytes and frees the rest. 1, or -1.
  [[nodiscard]] int truncateObject(ObjectHandle& handle, int32_t currentLength, int32_t newLength);

  // --- Auxiliary operations -------------------------------------------
  // A page from the file for the table's use, growing the table (and its
  // own chain) when the page lies past the table's capacity. -1 on failure.
  [[nodiscard]] int32_t allocTablePage();
  // Appends one page to the end of the chain of `handle`; the new page, or
  // -1 (bad chain, no page).
  [[nodiscard]] int32_t extendChain(ObjectHandle handle);
  // Page n (from 0) of the chain of `handle`; 0 when the chain ends first,
  // -1 when the handle or a link is bad.
  [[nodiscard]] int32_t chainPage(ObjectHandle handle, int32_t n) const;
  // The same from any page of a chain (streams walk on from the page they
  // last used, so that a sequential pass costs one step per page).
  [[nodiscard]] int32_t chainPageFrom(int32_t page, int32_t n) const;
  // Page n of the chain through `page`, appending pages until it exists;
  // -1 on a bad chain or when no page can be had.
  [[nodiscard]] int32_t reachChainPage(int32_t page, int32_t n);
  // Frees the chain starting at `page`: entries cleared, pages given back to
  // the file's free list. 1, or -1 when the start or a link is bad (the
  // pages met before it are freed).
  int freeChain(int32_t page);
  // Reads shared page `page` into the work buffer and finds the record of
  // `slot`: its offset, or -1.
  [[nodiscard]] int findRecord(int32_t page, int slot);
  // Removes the record at `offset` of shared page `page` and writes the
  // page. 1, or -1.
  [[nodiscard]] int removeRecord(int32_t page, int offset);

 private:
  void load();
  int32_t entriesPerPage() const { return pageSize_ / kTableEntrySize; }
  // Page lies inside the file and inside the table.
  bool inTable(int32_t page) const;
  bool isTablePage(int32_t page) const;
  // Page may hold records / may be part of an object chain.
  bool isSharedPage(int32_t page) const;
  bool isChainPage(int32_t page) const;
  // A page from the file that the table does not record as in use.
  int32_t takeFilePage();
  void giveBackPage(int32_t page);
  // Reads shared page `page` into work_; false on a failed read.
  bool loadWorkPage(int32_t page);
  bool storeWorkPage();
  // The end of the record list of work_, or -1 when a record runs past the
  // page (a damaged page).
  int recordListEnd() const;
  // Sets the entry of the page in work_ to its real free bytes.
  void setFreeBytes(int32_t page, int listEnd);
  // Every change of an entry goes through setEntry, so the block summary
  // stays right.
  void setEntry(int32_t page, uint32_t value);
  void touchBlock(int32_t page);
  void resetBlocks();
  int32_t blockFree(size_t block);
  int32_t lastChainPage(int32_t page) const;
  int32_t appendToChain(int32_t last);

  std::unique_ptr<PagedFile> file_;
  int pageSize_ = 0;
  int fatSize_ = 0;
  bool loaded_ = false;
  bool dirty_ = false;
  std::vector<uint32_t> entries_;
  std::vector<int32_t> tablePages_;
  std::vector<bool> tableMark_;  // per entry: the page belongs to the table
  // Per block of kBlockPages entries: the most free bytes any shared page
  // of the block has (-1: to be counted again), so that looking for room
  // passes over full blocks.
  static constexpr size_t kBlockPages = 256;
  std::vector<int32_t> blockFree_;
  std::vector<uint8_t> work_;    // one shared page
  int32_t workPage_ = 0;         // the page work_ holds, 0 for none
};

}  // namespace veltra::storage
