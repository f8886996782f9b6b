// IndexCursor: walks an index in key order.
//
// The cursor holds one page (the page of its current level) and a stack of
// up to 10 levels, each a page number and a position: on the current level
// the position is the entry the cursor rests on; on the levels above it is
// the child that was descended into. Climbing re-reads the parent page.
// Every page is read through Index::readNode, so a damaged tree stops the
// cursor (past the end, kIndexPageFailure) instead of misleading it.
//
// Level -1 means past either end; entry() gives nullptr then. The cursor
// borrows its index, which must outlive it; a change of the tree while a
// cursor walks it leaves the cursor's position undefined but safe.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/btree/index.h"

namespace veltra::storage {

class IndexCursor {
 public:
  explicit IndexCursor(Index& index);
  virtual ~IndexCursor();
  IndexCursor(const IndexCursor&) = delete;
  IndexCursor& operator=(const IndexCursor&) = delete;

  // With a key: rests on the entry equal to it (0), or on the first entry
  // greater than it (the comparison of the key with that entry, negative),
  // or goes past the end (-1). Without a key: rests on the first entry and
  // returns -1. An empty index (or none) leaves the cursor past the end and
  // returns 0. kIndexPageFailure on damage (the cursor is then past the
  // end).
  virtual int seek(const uint8_t* key);
  // The current entry (entry length bytes inside the cursor's page), or
  // nullptr past the end.
  virtual const uint8_t* entry() const;
  // Move one entry on / back: 0 resting on an entry, 1 past the end,
  // kIndexPageFailure on damage.
  virtual int next();
  virtual int previous();

  // The current level (0 the root), -1 past the end.
  int level() const { return level_; }
  bool atEnd() const { return level_ < 0; }

 private:
  // Reads page `page` as the page of `level` into the buffer.
  int load(int32_t page, int level);
  // Goes down from the current entry position's child to the first (or
  // last) entry of that subtree.
  int descendFirst(int32_t page, int level);
  int descendLast(int32_t page, int level);
  // Climbs until an ancestor has an entry after (before) the subtree.
  int climbForward();
  int climbBackward();
  int fail();
  int32_t child(int k) const;
  int pageCount() const;
  bool isLeaf() const { return level_ == index_.height() - 1; }

  Index& index_;
  std::unique_ptr<uint8_t[]> page_;
  int pageSize_ = 0;
  int32_t stackPage_[kMaxTreeLevels] = {};
  int stackPos_[kMaxTreeLevels] = {};
  int level_ = -1;
};

}  // namespace veltra::storage
