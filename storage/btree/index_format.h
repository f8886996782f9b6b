// Byte layouts of the B-tree indexes of a `.key` file, and the result codes
// of the tree operations. All integers are little-endian; read and write
// them with the helpers of support/bytes.h.
//
// Index descriptor: 24 bytes, a named value of the `.key` header whose name
// is the index name.
//   0   i32  root page number (-1, or 0 from the target writer, for no tree)
//   4   i16  order t: at most 2t entries in a page
//   6   i16  entry length (stored key and slots)
//   8   i32  number of entries
//   12  i16  height: page levels (1 for a tree that is only its root)
//   14  i32  last node number given out (classifier indexes)
//   18  i16  inline size of a slot
//   20  i16  allocation granule of slot streams
//   22  i16  slots per entry
//
// Index page (one page of the `.key` file):
//   0   i16  n, entries in the page
//   2   i32  child 0: the subtree left of entry 0, 0 in a leaf
//   6   n x (entry length + 4): each entry followed by the i32 page number
//       of the subtree right of it (0 in a leaf)
// So child k sits at 2 + k * (E + 4) and entry i at 6 + i * (E + 4). The
// rest of the page is zero.
//
// Entry: stored key, then `slots` data slots of (inline size + 8) bytes:
//   0   i32  data length
//   4   i32  allocated length
//   8   inline bytes: the data when it is at most the inline size, else the
//       first 4 bytes are the handle of a stream in the `.str` file.
#pragma once

#include <cstdint>

#include "storage/files/object_descriptor.h"
#include "support/bytes.h"

namespace veltra::storage {

// Index descriptor.
constexpr int kDescriptorRoot = 0;
constexpr int kDescriptorOrder = 4;
constexpr int kDescriptorEntryLength = 6;
constexpr int kDescriptorCount = 8;
constexpr int kDescriptorHeight = 12;
constexpr int kDescriptorLastNode = 14;
constexpr int kDescriptorInlineSize = 18;
constexpr int kDescriptorGranule = 20;
constexpr int kDescriptorSlots = 22;
constexpr int kIndexDescriptorSize = 24;

// Page.
constexpr int kPageEntryCount = 0;
constexpr int kPageChild0 = 2;
constexpr int kPageEntries = 6;
constexpr int kChildLinkSize = 4;

// A data slot of an entry is an object descriptor
// (storage/files/object_descriptor.h).

// The path cache of a search and the stack of a cursor have this many
// levels; a deeper tree is refused as damaged.
constexpr int kMaxTreeLevels = 10;

// Index names are at most 19 characters.
constexpr int kMaxIndexNameLength = 19;

// Result codes of search, insert, erase and update.
enum IndexCode : int {
  kIndexFound = 0,
  kIndexNotFound = 1,
  kIndexExists = 2,
  // A page could not be read or written, or what was read is not a sound
  // page of this tree (damage); also a tree that would grow past
  // kMaxTreeLevels.
  kIndexPageFailure = 3,
  kIndexNoMemory = 4,
  kIndexNotFoundOnErase = 5,
};

// The descriptor as numbers.
struct IndexDescriptor {
  int32_t root = -1;
  int16_t order = 0;
  int16_t entryLength = 0;
  int32_t count = 0;
  int16_t height = 0;
  int32_t lastNode = 0;
  int16_t inlineSize = 4;
  int16_t granule = 1;
  int16_t slots = 1;

  static IndexDescriptor decode(const uint8_t* p) {
    IndexDescriptor d;
    d.root = les32(p + kDescriptorRoot);
    d.order = les16(p + kDescriptorOrder);
    d.entryLength = les16(p + kDescriptorEntryLength);
    d.count = les32(p + kDescriptorCount);
    d.height = les16(p + kDescriptorHeight);
    d.lastNode = les32(p + kDescriptorLastNode);
    d.inlineSize = les16(p + kDescriptorInlineSize);
    d.granule = les16(p + kDescriptorGranule);
    d.slots = les16(p + kDescriptorSlots);
    return d;
  }
  void encode(uint8_t* p) const {
    putLe32(p + kDescriptorRoot, uint32_t(root));
    putLe16(p + kDescriptorOrder, uint16_t(order));
    putLe16(p + kDescriptorEntryLength, uint16_t(entryLength));
    putLe32(p + kDescriptorCount, uint32_t(count));
    putLe16(p + kDescriptorHeight, uint16_t(height));
    putLe32(p + kDescriptorLastNode, uint32_t(lastNode));
    putLe16(p + kDescriptorInlineSize, uint16_t(inlineSize));
    putLe16(p + kDescriptorGranule, uint16_t(granule));
    putLe16(p + kDescriptorSlots, uint16_t(slots));
  }
};

// The order of an index with entries of `entryLength` bytes in pages of
// `pageSize` bytes: (pageSize - 6) / (2 * entryLength + 8).
constexpr int indexOrder(int pageSize, int entryLength) { return (pageSize - 6) / (2 * entryLength + 8); }

}  // namespace veltra::storage
