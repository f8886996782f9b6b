// Index: a B-tree of fixed-length entries in the pages of a `.key` file.
//
// Layouts are in index_format.h. An entry is its stored key followed by its
// data slots; the tree orders entries by the comparison of its key kind
// (key_compare.h), keys are unique.
//
// Invariants this class keeps, and checks on everything it reads:
//  - Every page holds 0..2t entries; a page is a leaf exactly when it lies
//    at level height - 1, and then all its child numbers are 0; every page
//    above holds child numbers 1..pageCount. A page read that breaks any of
//    this, a descent deeper than the height, or a descriptor whose shape
//    does not fit the page (entry length below what the key kind reads,
//    t < 1, 2t entries not fitting, height outside 1..10) is damage: the
//    operation ends with kIndexPageFailure and nothing is read outside a
//    buffer.
//  - Pages need not hold t entries: trees the target writer builds fill
//    their pages more thinly. Insertion and deletion work on such pages;
//    rebalancing merges two siblings only when their entries and the
//    separator fit one page (a + b + 1 <= 2t) and otherwise redistributes.
//  - Pages are written as soon as an operation changes them. The descriptor
//    lives in memory and reaches the `.key` header at writeDescriptor() or
//    at destruction.
//
// Keys handed in (search, erase, find, rename, the stream operations) are
// buffers of at least keyLength() bytes; entries handed in (insert, update)
// are entryLength() bytes.
//
// Ownership: the `.key` file and the `.str` allocation table are borrowed
// and must outlive the index; slot streams opened here must be closed
// before the index is destroyed. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/btree/index_format.h"
#include "storage/btree/key_compare.h"
#include "storage/files/page_allocation_table.h"
#include "storage/files/paged_file.h"
#include "storage/streams/slot_stream.h"

namespace veltra::storage {

// Where a search ended: the page and the position in it (the entry found,
// or the place where the key would be inserted in a leaf).
struct IndexHit {
  int32_t page = -1;
  int position = 0;
};

class Index : public EntryOwner {
 public:
  // Reads the descriptor named `name` (cut to 19 characters) from the
  // `.key` header when the file is valid. Without one the index has no tree
  // (root -1) and slots of inline size 4, granule 1, one slot.
  Index(PagedFile& file, std::string_view name, PageAllocationTable* table, KeyKind kind = KeyKind::kBytes);
  // Writes the descriptor back when the file is valid.
  virtual ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Takes the file and the tree fields (root, order, entry length, count,
  // height, last node) of `descriptor`; none means no tree.
  virtual void attach(PagedFile& file, const IndexDescriptor* descriptor);
  // All fields as a descriptor.
  virtual IndexDescriptor descriptor() const;
  // A copy of the whole entry whose key equals `key`; empty when there is
  // none (or on a failure).
  virtual std::vector<uint8_t> find(const uint8_t* key);
  // The key kind's comparison over keyLength() bytes.
  virtual int compare(const uint8_t* a, const uint8_t* b) const;
  // Sets the shape and starts an empty tree in a new page: inline sizes
  // below 4 (as unsigned 16-bit) become 4, slots and granules below 1
  // become 1; node-key kinds add their 17-byte node header to keyLength.
  // 0, or kIndexPageFailure when the shape does not fit a page or the page
  // cannot be had (nothing changes then).
  [[nodiscard]] virtual int setup(int keyLength, int granule, int slots, int inlineSize);
  // Erases the entry and frees the streams of its slots: the code of erase.
  [[nodiscard]] virtual int remove(const uint8_t* key);
  // Gives the entry of oldKey the key of newKey, keeping its slots. 1, or 0
  // when oldKey is missing, newKey is taken by another entry, or the tree
  // fails (the entry is then left as it was).
  [[nodiscard]] virtual int rename(const uint8_t* oldKey, const uint8_t* newKey);

  // Slot streams (see slot_stream.h). openSlotStream gives none when `slot`
  // is not below slots(), when the search fails, or when the key has no
  // entry and `create` is false; with `create` a missing entry is inserted
  // first (key part of `key`, zeroed slots) and *created says so.
  virtual std::unique_ptr<SlotStream> openStream(const uint8_t* key, bool create, int* created = nullptr);
  virtual std::unique_ptr<SlotStream> openSlotStream(const uint8_t* key, int slot, bool create,
                                                     int* created = nullptr);
  // Closes the stream and, when its slot changed, writes the entry back
  // with update(). 0, or -1 when a write failed; a null stream gives 0.
  virtual int closeStream(std::unique_ptr<SlotStream> stream);
  // Appends to / writes from position 0 of / reads from position 0 of a
  // slot. append and write create a missing entry. The bytes transferred;
  // 0 when the stream cannot be opened or its entry cannot be written back.
  virtual int32_t append(const uint8_t* key, const void* data, int32_t size, int slot);
  virtual int32_t write(const uint8_t* key, const void* data, int32_t size, int slot);
  virtual int32_t read(const uint8_t* key, void* buffer, int32_t size, int slot);

  // Shortcuts on slot 0 of an entry whose key is two int32s: `first` at
  // offset 0, then the low bytes of `second` that the key holds (Attrs:
  // DocId and a 16-bit tag; SubName: DocId and number).
  int32_t readValue(int32_t first, int32_t second, void* buffer, int32_t size);
  int32_t appendValue(int32_t first, int32_t second, const void* data, int32_t size);
  [[nodiscard]] int removeValue(int32_t first, int32_t second);
  // The whole value; empty for no entry or an empty value.
  std::vector<uint8_t> loadValue(int32_t first, int32_t second);
  // Replaces the value exactly (write, then cut at its end). The bytes
  // written.
  int32_t storeValue(int32_t first, int32_t second, const void* data, int32_t size);

  // find() without the copy made for the caller: the entry whose key equals
  // `key` goes into `entry` (at least entryLength() bytes, else
  // kIndexNoMemory). kIndexFound, or the code of search() with `entry`
  // untouched.
  [[nodiscard]] int findEntry(const uint8_t* key, std::span<uint8_t> entry);
  // kIndexFound with the page and position of the entry, kIndexNotFound
  // with the leaf position where the key belongs, kIndexPageFailure, or
  // kIndexNoMemory. A buffer of at least pageSize() bytes receives the page
  // the search ended in (an empty span: none wanted).
  [[nodiscard]] int search(const uint8_t* key, std::span<uint8_t> pageBuffer, IndexHit* hit);
  // kIndexFound (0) inserted, kIndexExists, kIndexPageFailure (also for an
  // index without a tree, and a tree that would need an eleventh level),
  // kIndexNoMemory.
  [[nodiscard]] int insert(const uint8_t* entry);
  // 0 erased, kIndexNotFoundOnErase, kIndexPageFailure, kIndexNoMemory.
  [[nodiscard]] int erase(const uint8_t* key);
  // Overwrites the entry with the same key in place, or inserts it: 0, or
  // the failing search or insertion code.
  [[nodiscard]] int update(const uint8_t* entry);

  // Stores the descriptor under the index name in the `.key` header when it
  // differs from the stored one. 0, or -1 when the file is not valid or the
  // header has no room. An index without a tree that never had a descriptor
  // records nothing.
  [[nodiscard]] int writeDescriptor();
  [[nodiscard]] int flush() { return writeDescriptor(); }

  // Reads page `page` as the page of `level` and checks it (counts, child
  // numbers, leaf at the lowest level). 0, or kIndexPageFailure.
  [[nodiscard]] int readNode(int32_t page, uint8_t* buffer, int level) const;

  // EntryOwner: a slot stream's entry goes back through update().
  int storeEntry(std::span<const uint8_t> entry) override;

  const std::string& name() const { return name_; }
  KeyKind kind() const { return kind_; }
  PagedFile& file() const { return *file_; }
  PageAllocationTable* table() const { return table_; }
  int pageSize() const;
  int32_t root() const { return root_; }
  int order() const { return order_; }
  int entryLength() const { return entryLength_; }
  // The stored key part of an entry: entry length minus the slots.
  int keyLength() const { return keyLength_; }
  int32_t count() const { return count_; }
  int height() const { return height_; }
  int32_t lastNode() const { return lastNode_; }
  void setLastNode(int32_t value) { lastNode_ = value, modified_ = true; }
  int inlineSize() const { return inline_; }
  int granule() const { return granule_; }
  int slots() const { return slots_; }
  // Offset of slot `slot` inside an entry.
  int slotOffset(int slot) const { return entryLength_ - (slots_ - slot) * (inline_ + kObjectHeaderSize); }
  bool modified() const { return modified_; }
  // The descriptor names a root page.
  bool hasTree() const { return root_ > 0; }
  // Whether the file named this index when it was opened (its descriptor
  // was there).
  bool hadDescriptor() const { return hadDescriptor_; }
  // The descriptor names a tree that cannot be right; tree operations fail.
  bool isDamaged() const { return hasTree() && !shapeValid_; }

 protected:
  // Bytes a node-key kind adds before the declared key length.
  int storedKeyExtra() const;

 private:
  struct CacheLevel {
    int32_t page = 0;
    int position = 0;
    int count = 0;
    bool hasAt = false;
    bool hasBefore = false;
  };

  void checkShape();
  bool ensureWork();
  void clearCache() { cacheDepth_ = 0; }
  uint8_t* levelPage(int level) { return work_.get() + size_t(level) * size_t(workPageSize_); }
  uint8_t* siblingPage() { return levelPage(kMaxTreeLevels); }
  uint8_t* cacheAt(int level) { return cacheKeys_.get() + size_t(2 * level) * size_t(keyLength_); }
  uint8_t* cacheBefore(int level) { return cacheKeys_.get() + size_t(2 * level + 1) * size_t(keyLength_); }
  // First position whose entry is not less than key.
  int lowerBound(const uint8_t* page, int n, const uint8_t* key) const;
  // Walks towards `key`, loading each page into levelPage(level) and
  // recording path_ and the search cache. kIndexFound (the entry is at
  // the last level's position), kIndexNotFound (leaf position), or damage.
  int descend(const uint8_t* key, bool useCache, int* depth);
  // The checks of every lookup, then descend(); *level is the level the
  // search ended at (-1 when it failed).
  int locate(const uint8_t* key, int* level);
  int loadPathPage(int level);
  int writeNode(int32_t page, const uint8_t* buffer);
  void insertSlot(uint8_t* page, int n, int position, const uint8_t* slot);
  void removeSlot(uint8_t* page, int n, int position);
  void zeroTail(uint8_t* page, int n);
  void splitPage(uint8_t* page, int position, uint8_t* right, int32_t rightPage);
  void redistribute(uint8_t* left, uint8_t* right, uint8_t* parent, int k);
  void merge(uint8_t* left, const uint8_t* right, uint8_t* parent, int k);
  bool valueKey(int32_t first, int32_t second, uint8_t* key) const;
  void freeSlotStreams(const uint8_t* entry);

  PagedFile* file_;
  PageAllocationTable* table_;
  std::string name_;
  KeyKind kind_;
  int32_t root_ = -1;
  int order_ = 0;
  int entryLength_ = 0;
  int keyLength_ = 0;
  int32_t count_ = 0;
  int height_ = 0;
  int32_t lastNode_ = 0;
  int inline_ = 4;
  int granule_ = 1;
  int slots_ = 1;
  bool modified_ = false;
  bool shapeValid_ = false;
  bool hadDescriptor_ = false;

  // Work space, allocated on first use: one page per level, a sibling page,
  // the run of entries a split or redistribution rearranges, the entry
  // carried up by a split.
  std::unique_ptr<uint8_t[]> work_;
  std::unique_ptr<uint8_t[]> run_;
  std::unique_ptr<uint8_t[]> carry_;
  int workPageSize_ = 0;
  int workEntryLength_ = 0;

  // The path of the last descent: page and position per level (for inner
  // pages the position is the child descended into).
  int32_t pathPage_[kMaxTreeLevels] = {};
  int pathPos_[kMaxTreeLevels] = {};
  bool pathLoaded_[kMaxTreeLevels] = {};

  // Search path cache: per level the page, position, count and the keys at
  // and before the position.
  CacheLevel cache_[kMaxTreeLevels];
  std::unique_ptr<uint8_t[]> cacheKeys_;
  int cacheDepth_ = 0;
};

}  // namespace veltra::storage
