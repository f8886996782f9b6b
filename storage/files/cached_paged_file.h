// CachedPagedFile: a PagedFile with a write-back page cache of C pages.
//
// Pages are found through an open-addressing hash (multiplier 0x9E3779B7)
// and kept on an LRU list whose head is a sentinel entry; the most recently
// used page is at the tail. Dirty pages are written back in batches of
// C / D pages taken from the least recently used end and sorted by page
// number, so the disk is written in ascending order; all of them when the
// file closes. A bulk read turns a run of consecutive missed pages into one
// seek and one read straight into the caller's buffer.
//
// The cache owns its entries and their page buffers. Overrides the
// destructor, create, readPage and writePage of PagedFile (same slots).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "storage/files/paged_file.h"

namespace veltra::storage {

class CachedPagedFile : public PagedFile {
 public:
  // Opens like PagedFile; capacity is raised to at least 10 pages.
  CachedPagedFile(std::string_view path, int flags, int capacity, int flushDivisor,
                  uint32_t maxVolumeSize = kDefaultMaxVolumeSize);
  // Takes over a file the target writer has open, from its request (path,
  // flags, header, handles), without reopening it: capacity 100, the header
  // is marked dirty and the file is not packed. The request's handles pass
  // to this object (its slots are set to kNoHandle).
  explicit CachedPagedFile(PageIoRequest& request);
  ~CachedPagedFile() override;

  [[nodiscard]] int create(int pageSize) override;
  // Volume number or 0 for a page served from the cache; -1 on failure.
  [[nodiscard]] int readPage(int32_t page, void* buffer) override;
  [[nodiscard]] int writePage(int32_t page, const void* buffer) override;
  [[nodiscard]] int flush() override;

  // Registers a contiguous destination for a run of pages starting at
  // firstPage. While it is active, reads of the next expected page that miss
  // the cache are only counted; the caller's page buffer is not touched.
  // 0, or -1 when a bulk read is already active (or the file is not open).
  [[nodiscard]] int beginBulkRead(int32_t firstPage, void* buffer);
  // Performs the counted reads into the registered buffer and ends the bulk
  // read. 0 on success, -1 on a failed read, -5 out of memory.
  [[nodiscard]] int endBulkRead();

  int capacity() const { return capacity_; }
  int entriesInUse() const { return inUse_; }  // counts the sentinel
  // Whether `page` is held (for tests and diagnostics).
  bool isCached(int32_t page) const;

 protected:
  int writeBackAll() override;

 private:
  struct Entry {
    uint32_t page = 0;
    Entry* next = nullptr;
    Entry* prev = nullptr;
    std::unique_ptr<uint8_t[]> buffer;
    uint8_t dirty = 0;
  };
  enum SlotState : uint8_t { kEmpty = 0, kUsed = 1, kDeleted = 2 };
  // A used slot also holds its entry's page number, so that a probe
  // compares it without touching the entry.
  struct Slot {
    Entry* entry = nullptr;
    uint32_t page = 0;
    SlotState state = kEmpty;
  };

  void init(int capacity, int flushDivisor);
  void clearCache();
  int findSlot(uint32_t page) const;  // index of the used slot holding page, or -1
  void insertSlot(Entry* entry);
  void eraseSlot(uint32_t page);
  void rebuildSlots();
  void unlink(Entry* e);
  void appendTail(Entry* e);
  // A detached entry for a page not in the cache, entered in the hash
  // (evicting the least recently used page when full); nullptr when a
  // write-back failed (*error = -1) or memory ran out (*error = -5).
  Entry* obtainEntry(uint32_t page, int* error);
  void dropEntry(Entry* e);  // out of the hash and the list, back to the pool
  [[nodiscard]] int writeBackBatch(int count);
  [[nodiscard]] int performBulk();
  // A page served from the cache while a bulk read runs at that page.
  [[nodiscard]] int bulkHit(const void* page, void* callerBuffer);

  int capacity_ = 10;  // entries, the sentinel included
  int flushDivisor_ = 4;
  std::vector<Slot> slots_;
  int deletedSlots_ = 0;
  // Every entry the cache can hold, made together so that the links and
  // page numbers a lookup touches lie close; an entry's page buffer is
  // allocated when the entry is first taken. poolUsed_ entries are taken.
  std::unique_ptr<Entry[]> pool_;
  int poolUsed_ = 0;
  std::vector<Entry*> freeEntries_;
  std::vector<Entry*> batch_;
  std::vector<Entry*> group_;
  Entry sentinel_;
  int inUse_ = 1;
  // Bulk read state: pages bulkNext_ - bulkPending_ .. bulkNext_ - 1 are
  // pending and go to bulkCursor_ onwards.
  uint8_t* bulkCursor_ = nullptr;
  int32_t bulkNext_ = 0;
  int32_t bulkPending_ = 0;
  bool bulkActive_ = false;
};

}  // namespace veltra::storage
