// SortedDocCollection: a DocCollection kept in ascending order, and
// RecordSet, its kind for NUL-terminated fixed-size records.
//
// Invariants (after every public operation): the records, read chunk after
// chunk, are in ascending order under compare(); no two are equal; no chunk
// other than the first is empty; total() is the sum of the chunks' counts.
// A collection read from a stream is checked for this order and refused
// when the stored records are not strictly ascending.
//
// Finding a record compares it with the first record of each chunk in turn
// (by bisection when the comparison is a strict order, which finds the same
// chunk), then searches inside the chosen chunk. Inserting into a full chunk first
// evens it out with the next one, then splits it; removing the last record
// of a chunk (other than the first) drops the chunk. The set operations
// (Sect, join, subtract) of the id and pair kinds (doc_sets.h) tidy the
// chunks afterwards: a chunk under half full is evened out with the next one
// when the two hold more than a chunk's capacity, else the next one is
// merged into it.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/collections/doc_collection.h"
#include "storage/collections/record_cursor.h"

namespace veltra::storage {

// Where DocPairSet::reduce looks up the value that a document's attribute 11
// holds for a sub-name number (the base object provides it).
class SubValueLookup {
 public:
  virtual ~SubValueLookup() = default;
  virtual int32_t subValue(DocId doc, int32_t number) = 0;
};

// Lends reduce() any object with `int32_t subValue(DocId, int32_t)`, such as
// the base object: `SubValuesOf lookup(database); pairs.reduce(lookup);`.
template <typename Base>
class SubValuesOf : public SubValueLookup {
 public:
  explicit SubValuesOf(Base& base) : base_(base) {}
  int32_t subValue(DocId doc, int32_t number) override { return base_.subValue(doc, number); }

 private:
  Base& base_;
};

class SortedDocCollection : public DocCollection {
 public:
  using DocCollection::DocCollection;

  // Slot 2, plus the order check: records not strictly ascending give 0.
  [[nodiscard]] int readFrom(Stream& stream) override;
  // Slot 4: sorted insert. 1 when the record is present afterwards (an equal
  // one already there changes nothing); 0 when no room can be made.
  [[nodiscard]] int add(const uint8_t* record) override;

  // Slot 5: 1 and the position (over the whole collection) of an equal
  // record; 0 and the position where the record would be inserted.
  virtual int find(const uint8_t* record, int32_t& position) const;
  // Slot 6: 1 when an equal record was removed, else 0.
  virtual int remove(const uint8_t* record);
  // Slot 7: three-way comparison of two records.
  virtual int compare(const uint8_t* a, const uint8_t* b) const = 0;
  // Slots 8-10: intersection, union and difference in place. `other` must
  // be a DocIdSet or a DocPairSet. Here (RecordSet): nothing, 0.
  virtual int Sect(const DocCollection& other);
  [[nodiscard]] virtual int join(const DocCollection& other);
  virtual int subtract(const DocCollection& other);
  // Slot 11: 1 when some record equals some record of `other`. Here: for an
  // `other` of this kind and record size, by compare(); else 0.
  virtual int intersects(const DocCollection& other) const;
  // Slot 12: none gives 1. Otherwise, under comparison mode 1 for the
  // duration: when the two intersect, Sect(other) and 0; else 2, nothing
  // changed.
  virtual int sectIfIntersects(const DocCollection* other);
  // Slot 13: here 0.
  virtual int reduce(SubValueLookup& database);
  // Slot 14: here the number of records.
  virtual int32_t count() const { return total_; }

 protected:
  struct Place {
    int chunk = 0;
    int32_t index = 0;
    int32_t position = 0;
  };

  // The order the records are stored in (a pair collection's mode 0).
  virtual int storageCompare(const uint8_t* a, const uint8_t* b) const { return compare(a, b); }
  // Whether compare() is a strict weak order, so that the chunk holding a
  // record can be found by bisection with the same result as the scan of
  // every chunk's first record (a pair collection's looser modes are not).
  virtual bool compareIsOrder() const { return true; }

  bool locate(const uint8_t* record, Place& at) const;
  int bisectChunks(const uint8_t* record) const;
  void scanChunks(const uint8_t* record, int& candidate, int32_t& candidateBase) const;
  bool searchChunk(const uint8_t* record, int candidate, int32_t candidateBase, Place& at) const;
  bool insertAt(Place at, const uint8_t* record);
  // Gives chunks c and c + 1 floor((a + b) / 2) and the rest.
  void evenOut(int c);
  // Moves the upper half of chunk c into a new chunk after it.
  bool split(int c);
  // Recounts the total and evens out or merges small chunks.
  void tidy();
  // Leaves one empty chunk (or none when there was none).
  void emptyAll();

  // Walks this collection and `other` (not this one) in order and keeps a
  // record when whether `other` holds a match equals `keepMatched`; then
  // tidies. relation(mine, theirs) < 0: no match for mine, > 0: look
  // further in `other`, 0: match. Records are moved down inside their own
  // chunk, so nothing is allocated.
  template <typename Relation>
  void filterAgainst(const DocCollection& other, Relation relation, bool keepMatched);
};

template <typename Relation>
void SortedDocCollection::filterAgainst(const DocCollection& other, Relation relation, bool keepMatched) {
  RecordCursor theirs(other);
  size_t rs = size_t(recordSize_);
  for (int c = 0; c < chunkCount(); ++c) {
    Chunk& chunk = chunks_[size_t(c)];
    int32_t kept = 0;
    for (int32_t r = 0; r < chunk.count; ++r) {
      uint8_t* mine = recordIn(c, r);
      bool matched = false;
      while (!theirs.done()) {
        int rel = relation(mine, theirs.record());
        if (rel > 0) {
          theirs.advance();
          continue;
        }
        matched = rel == 0;
        break;
      }
      if (matched != keepMatched) continue;
      if (kept != r) std::memcpy(recordIn(c, kept), mine, rs);
      ++kept;
    }
    chunk.count = kept;
  }
  tidy();
}

// Records of any fixed size ordered bytewise (unsigned) up to and including
// the first NUL, or over the whole record when it has none. The system keeps
// the 512-byte base records of a base in one, 5 to a chunk.
class RecordSet : public SortedDocCollection {
 public:
  explicit RecordSet(int recordSize = kRecordSetRecordSize, int capacity = kRecordSetCapacity)
      : SortedDocCollection(recordSize, capacity) {}
  int compare(const uint8_t* a, const uint8_t* b) const override;
};

}  // namespace veltra::storage
