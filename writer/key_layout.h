// The writer's key-layout table, its comparators and the binary search
// shared by the index builder, the object store and the splitter.
//
// Each of the thirty indexes is described by one row, matched exactly by
// name: the key size (the whole entry: key part and slots, as the base
// catalogue gives it), the table flags (0x40: track the largest i32 at key
// offset 5, the node numbers of the classifier indexes; 0x10 and 0x20 are
// kept as values), the comparator codes of the key and of the values (the
// document-id lists of a key) and the progress weight N of the splitter.
// The slot shape K (inline size), G (granule), P (slots) and the key kind
// are the base catalogue's (storage/btree/index_catalogue.h).
//
// Which order the writer searches by. The writer never sorts: the keys of
// a target index are the keys of the source index in the source's order,
// and the tree is built bottom-up from them. A tree is searched afterwards
// by the general engine with the comparison of its key kind
// (storage/btree/key_compare.h). The writer's comparator codes differ from
// those kinds for some indexes: unsigned where the kinds are signed (Attrs,
// Status, Segment, Respondent, Correspondent, SubName), a 16-bit number for
// SkippedDocs (a string for the engine) and SkippedRevs (an int32), a pair
// for Blob (the first int32 for the engine), and bytewise names for the
// classifier indexes (case-blind for the engine). Any of those can disagree
// with the tree's real order on some keys (the 16-bit readings on almost
// all of them), and a seek with a comparison that disagrees with the order
// of the pages lands in the wrong place. So the writer's cursor seeks with
// the very comparison of the engine's key kind (the `order` column), which
// is the order of every tree the engine built and hence of every tree the
// writer copies from one: the two can never disagree. One refinement: Blob
// seeks by the whole (DocId, number) pair, signed. The engine compares its
// first int32 only, so keys sharing a DocId are equal to it; a pair-ordered
// tree is ordered by its first int32 too, and the pair finds the exact key
// where the first int32 alone would stop at any key of that document. The
// codes stay in the table for the value comparators and for names outside
// it (whose order is the engine's base comparison of bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "storage/btree/key_compare.h"

namespace veltra::writer {

// Comparator codes.
enum CompareCode : int {
  kCompareNone = 0,
  kCompareText = 1,        // NUL-terminated text, strcmp order
  kCompareU32 = 2,         // first u32, unsigned
  kCompareU16 = 3,         // first u16, unsigned
  kCompareDate = 4,        // u16 year at 0, then month (byte 3), then day (byte 2)
  kCompareTagDoc = 5,      // u16 at 4, then u32 at 0, unsigned
  kComparePairU32 = 6,     // u32 at 0, then u32 at 4, unsigned
  kCompareShortText = 7,   // at most 8 characters, strncmp order
  kCompareNothing = 8,     // all equal
  kCompareNode9 = 9,       // node key: signed level, u32 parent, name bytewise
  kCompareNode10 = 10,
  kCompareNode11 = 11,
};

// A comparison of two items of which at most `size` bytes are read
// (texts stop there); -1, 0 or 1.
using CompareFn = int (*)(const void* a, const void* b, int size);

// The comparator of a code (none for 0 and unknown codes).
CompareFn comparatorOf(int code);

// Table flags.
enum KeyLayoutFlags : int {
  kLayoutFlag10 = 0x10,
  kLayoutFlag20 = 0x20,
  kLayoutTrackNode = 0x40,  // track the largest i32 at key offset 5
};

constexpr int kNodeNumberOffset = 5;

struct KeyLayout {
  const char* name;
  int keySize;    // the whole entry: key part and slots
  int flags;
  int keyType;    // comparator codes
  int valueType;
  int weight;     // N: progress ticks of the splitter for this index
  int inlineSize; // K
  int granule;    // G
  int slots;      // P
  storage::KeyKind order;  // the engine's order of the keys (searching)
  // The key part: the entry less its slots.
  int keyLength() const { return keySize - slots * (inlineSize + 8); }
};

// The rows of the thirty indexes, in the splitter's processing order.
constexpr int kKeyLayoutCount = 30;
const KeyLayout* keyLayouts();
// The row of `name` (matched exactly), or the row for any other name: key
// size 16, K 4, G 1, P 1, key comparator 1, value comparator 2.
const KeyLayout& keyLayout(std::string_view name);
bool isKnownIndex(std::string_view name);

// Binary search: the index 0..n of `key` among the n items of `array`
// (`stride` bytes apart): 0 for n = 0; for n = 1, 1 when the key is above
// the item, else 0; n when the key is above the last item; 0 when it is not
// above the first; otherwise the index of an equal item as soon as one is
// met, else the index of the first item above the key.
int lowerBound(const void* key, const void* array, int n, int stride, CompareFn compare, int size);

// The same with any comparison `compare(key, item)`.
template <typename Compare>
int lowerBoundWith(const void* key, const void* array, int n, int stride, Compare compare) {
  if (n <= 0) return 0;
  const auto* items = static_cast<const uint8_t*>(array);
  const auto at = [&](int i) { return items + size_t(i) * size_t(stride); };
  if (n == 1) return compare(key, at(0)) > 0 ? 1 : 0;
  if (compare(key, at(n - 1)) > 0) return n;
  if (compare(key, at(0)) <= 0) return 0;
  // Here item 0 < key <= item n - 1.
  int low = 0;
  int high = n - 1;
  while (high - low > 1) {
    const int middle = low + (high - low) / 2;
    const int c = compare(key, at(middle));
    if (c == 0) return middle;
    if (c < 0)
      high = middle;
    else
      low = middle;
  }
  return high;
}

}  // namespace veltra::writer
