/*
 * Walks a B-tree in key order with a single page buffer and a stack of page numbers and positions,
 * so moving up means reading the parent again. seek picks the starting entry and must come first.
 * From an inner page next and previous go down into the neighbouring subtree; in a leaf they step
 * along it and climb once it is used up. Above the current level a position k names the child
 * taken: entry k follows that subtree and entry k - 1 precedes it.
 */
#include "storage/btree/index_cursor.h"

#include <algorithm>
#include <new>

#include "support/bytes.h"

namespace veltra::storage {

IndexCursor::IndexCursor(Index& index) : index_(index) {}

IndexCursor::~IndexCursor() = default;

// Failures of load all come out here as kIndexPageFailure, kIndexNoMemory included.
int IndexCursor::fail() {
  level_ = -1;
  return kIndexPageFailure;
}

int IndexCursor::load(int32_t page, int level) {
  const int ps = index_.pageSize();
  if (ps <= 0 || level < 0 || level >= kMaxTreeLevels) return kIndexPageFailure;
  if (!page_ || pageSize_ != ps) {
    page_.reset(new (std::nothrow) uint8_t[size_t(ps)]);
    pageSize_ = page_ ? ps : 0;
    if (!page_) return kIndexNoMemory;
  }
  if (index_.readNode(page, page_.get(), level) != 0) return kIndexPageFailure;
  // The stack changes only once readNode has accepted the page; the buffer may already be
  // overwritten on failure, which is why callers then go through fail().
  stackPage_[level] = page;
  level_ = level;
  return 0;
}

int IndexCursor::pageCount() const { return les16(page_.get() + kPageEntryCount); }

int32_t IndexCursor::child(int k) const {
  return les32(page_.get() + kPageChild0 + size_t(k) * size_t(index_.entryLength() + kChildLinkSize));
}

const uint8_t* IndexCursor::entry() const {
  if (level_ < 0) return nullptr;
  return page_.get() + kPageEntries + size_t(stackPos_[level_]) * size_t(index_.entryLength() + kChildLinkSize);
}

// From the page at level_, down child 0 to the first entry of the subtree.
int IndexCursor::descendFirst(int32_t page, int level) {
  if (load(page, level) != 0) return fail();
  while (!isLeaf()) {
    stackPos_[level_] = 0;
    if (load(child(0), level_ + 1) != 0) return fail();
  }
  stackPos_[level_] = 0;
  // A leaf without entries gives nothing to rest on, so the walk moves on to the entry after it.
  return pageCount() > 0 ? 0 : climbForward();
}

// From the page at level_, down the last child to the last entry.
int IndexCursor::descendLast(int32_t page, int level) {
  if (load(page, level) != 0) return fail();
  while (!isLeaf()) {
    const int n = pageCount();
    stackPos_[level_] = n;
    if (load(child(n), level_ + 1) != 0) return fail();
  }
  const int n = pageCount();
  if (n > 0) {
    stackPos_[level_] = n - 1;
    return 0;
  }
  stackPos_[level_] = 0;
  return climbBackward();
}

int IndexCursor::climbForward() {
  for (;;) {
    if (level_ <= 0) {
      level_ = -1;
      return 1;
    }
    const int below = level_ - 1;
    if (load(stackPage_[below], below) != 0) return fail();
    const int c = stackPos_[below];
    if (c < pageCount()) return 0;  // the entry right after the subtree
  }
}

int IndexCursor::climbBackward() {
  for (;;) {
    if (level_ <= 0) {
      level_ = -1;
      return 1;
    }
    const int below = level_ - 1;
    if (load(stackPage_[below], below) != 0) return fail();
    // The clamp keeps the saved position within the page if the parent now holds fewer entries
    // than when it was left.
    const int c = std::min(stackPos_[below], pageCount());
    if (c > 0) {  // the entry right before the subtree
      stackPos_[below] = c - 1;
      return 0;
    }
  }
}

int IndexCursor::seek(const uint8_t* key) {
  level_ = -1;
  if (!index_.hasTree()) return 0;
  if (index_.isDamaged()) return kIndexPageFailure;
  if (load(index_.root(), 0) != 0) return fail();
  // Tells an empty tree (0) from a key beyond the last entry, which returns -1 further down.
  if (isLeaf() && pageCount() == 0) {
    level_ = -1;
    return 0;
  }
  if (key == nullptr) {
    const int rc = descendFirst(index_.root(), 0);
    if (rc == 0) return -1;
    return rc == 1 ? 0 : rc;
  }
  const int e = index_.entryLength();
  for (;;) {
    const int n = pageCount();
    const uint8_t* first = page_.get() + kPageEntries;
    int low = 0;
    int high = n;
    // Finds the first entry not less than the key. With entries 10, 20, 30 and key 25, low ends at
    // 2: entry 30, and also child 2, the subtree between 20 and 30.
    while (low < high) {
      const int middle = (low + high) / 2;
      if (index_.compare(key, first + size_t(middle) * size_t(e + kChildLinkSize)) <= 0) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    stackPos_[level_] = low;
    if (low < n) {
      const int c = index_.compare(key, entry());
      if (c == 0 || isLeaf()) return c;
    } else if (isLeaf()) {
      // The key is greater than the whole leaf, so the next greater entry, if there is one, sits
      // in an ancestor.
      const int rc = climbForward();
      if (rc == 1) return -1;
      if (rc != 0) return rc;
      return index_.compare(key, entry());
    }
    if (load(child(low), level_ + 1) != 0) return fail();
  }
}

int IndexCursor::next() {
  if (level_ < 0) return 1;
  const int i = stackPos_[level_];
  if (!isLeaf()) {
    stackPos_[level_] = i + 1;
    // child(i + 1) is read from the buffer before descendFirst loads another page over it.
    return descendFirst(child(i + 1), level_ + 1);
  }
  stackPos_[level_] = i + 1;
  if (i + 1 < pageCount()) return 0;
  return climbForward();
}

int IndexCursor::previous() {
  if (level_ < 0) return 1;
  const int i = stackPos_[level_];
  if (!isLeaf()) {
    stackPos_[level_] = i;
    return descendLast(child(i), level_ + 1);
  }
  if (i > 0) {
    stackPos_[level_] = i - 1;
    return 0;
  }
  return climbBackward();
}

}  // namespace veltra::storage
