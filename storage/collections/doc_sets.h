// DocIdSet and DocPairSet: the sorted document collections of the engine.
//
// A DocIdSet holds int32 DocIds (4-byte records) in signed order. A
// DocPairSet holds (DocId, sub-name number) pairs (8-byte records, both
// int32), ordered by DocId and then as its comparison mode says:
//   mode 0: by sub-name number (signed);
//   mode 1: equal when either sub-name number is 0, else by number;
//   mode 2: equal when the first operand's number is 0, else by number.
// Modes 1 and 2 are looser than the stored order (mode 0), never
// contradicting it, so a collection built under any mode is in mode-0 order.
//
// The set operations walk both collections in order and allocate nothing per
// record. Between the two kinds a DocId meets a pair through the pair's
// DocId; `subtract` takes a DocId away from a DocIdSet only through a pair
// with sub-name number 0. Records are little-endian in memory as on disk; the
// typed helpers (addId, pairAt, ...) do the encoding.
#pragma once

#include <cstdint>

#include "storage/collections/sorted_collection.h"

namespace veltra::storage {

class DocIdSet : public SortedDocCollection {
 public:
  explicit DocIdSet(int capacity = kSetChunkCapacity) : SortedDocCollection(kDocIdRecordSize, capacity) {}

  int kind() const override { return kKindDocIdSet; }
  int compare(const uint8_t* a, const uint8_t* b) const override;
  // An `other` that is neither a DocIdSet nor a DocPairSet: the diagnostic
  // box "Collection Work Fault" and 0.
  int Sect(const DocCollection& other) override;
  // Adds the DocIds of `other` (of pairs, their DocId). A failed addition
  // reports a memory error and ends the union; the result is 1 regardless
  // (0 only for an `other` of another kind).
  [[nodiscard]] int join(const DocCollection& other) override;
  int subtract(const DocCollection& other) override;
  int intersects(const DocCollection& other) const override;

  [[nodiscard]] int addId(DocId id);
  int removeId(DocId id);
  bool containsId(DocId id) const;
  // The DocId at position i (clamped); 0 when empty.
  DocId idAt(int32_t i) const;
};

struct DocPair {
  DocId doc = 0;
  int32_t sub = 0;
};

class DocPairSet : public SortedDocCollection {
 public:
  explicit DocPairSet(int capacity = kSetChunkCapacity) : SortedDocCollection(kDocPairRecordSize, capacity) {}

  int kind() const override { return kKindDocPairSet; }
  int compare(const uint8_t* a, const uint8_t* b) const override;
  // An empty `other` empties the collection and gives 0.
  int Sect(const DocCollection& other) override;
  // Adds the pairs of `other` (a DocId of a DocIdSet as the pair (DocId, 0));
  // 0 when one cannot be added.
  [[nodiscard]] int join(const DocCollection& other) override;
  int subtract(const DocCollection& other) override;
  int intersects(const DocCollection& other) const override;
  // Keeps one pair per DocId: the first, unless a later pair of the same
  // DocId has a sub-value below the mark (see the .cpp). The records left.
  int reduce(SubValueLookup& database) override;
  // The number of distinct DocIds (a first DocId of 0 is not counted).
  int32_t count() const override;

  void setCompareMode(int mode) { mode_ = mode; }

  [[nodiscard]] int addPair(DocId doc, int32_t sub);
  int removePair(DocId doc, int32_t sub);
  bool containsPair(DocId doc, int32_t sub) const;
  // The pair at position i (clamped); (0, 0) when empty.
  DocPair pairAt(int32_t i) const;

 protected:
  int storageCompare(const uint8_t* a, const uint8_t* b) const override;
  bool compareIsOrder() const override { return mode_ == 0; }
};

}  // namespace veltra::storage
