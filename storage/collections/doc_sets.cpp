/*
 * Implements set algebra over sorted DocId and pair records. An operation between two collections
 * first classifies the other operand, since that decides whether its records are read as 4 or 8
 * bytes, and treats an operand that is the set itself separately. Intersection and subtraction
 * hand a comparison to filterAgainst, with true to intersect and false to subtract; intersects
 * stops at the first match of a parallel walk. Unions insert record by record at the place locate
 * gives, then call tidy. For pairs, mode_ selects how loosely sub-name numbers match.
 */
#include "storage/collections/doc_sets.h"

#include <cstring>

#include "storage/collections/record_cursor.h"
#include "support/bytes.h"
#include "support/log/logger.h"

namespace veltra::storage {

namespace {

constexpr char kFaultCaption[] = "Collection Work Fault";
constexpr char kUnknownKindMessage[] = "Unknown data type for DocCollection::Sect";

enum class OtherKind { kIds, kPairs, kUnknown };

// Both the kind number and the real type must agree, because callers go on to read records by the
// layout of that type. Anything else, a plain DocCollection included, is unknown.
OtherKind classify(const DocCollection& other) {
  if (other.kind() == kKindDocIdSet && dynamic_cast<const DocIdSet*>(&other) != nullptr) return OtherKind::kIds;
  if (other.kind() == kKindDocPairSet && dynamic_cast<const DocPairSet*>(&other) != nullptr) return OtherKind::kPairs;
  return OtherKind::kUnknown;
}

void reportUnknownKind() { support::diagBox(kFaultCaption, "%s", kUnknownKindMessage); }

// Compares instead of subtracting, since a difference such as INT32_MIN - 1 would overflow.
inline int sign(int32_t a, int32_t b) { return a == b ? 0 : (a < b ? -1 : 1); }

// Both records begin with a DocId.
inline int compareDocIds(const uint8_t* a, const uint8_t* b) { return sign(les32(a), les32(b)); }

// The loose modes apply only once the DocIds are equal. In mode 1, (7,0) and (7,5) match either
// way round; in mode 2 they match only with (7,0) as `a`, while (7,5) against (7,0) gives 1.
// Callers must therefore keep the operand order.
inline int comparePairs(const uint8_t* a, const uint8_t* b, int mode) {
  int c = compareDocIds(a, b);
  if (c != 0) return c;
  int32_t s = les32(a + 4);
  int32_t t = les32(b + 4);
  if (mode == 1 && (s == 0 || t == 0)) return 0;
  if (mode == 2 && s == 0) return 0;
  return sign(s, t);
}

// 1 when a record of `a` meets its match in `b`, both walked in order.
template <typename Relation>
int walkForMatch(const DocCollection& a, const DocCollection& b, Relation relation) {
  RecordCursor x(a);
  RecordCursor y(b);
  while (!x.done() && !y.done()) {
    int c = relation(x.record(), y.record());
    if (c == 0) return 1;
    // The side with the smaller record moves on, because the other side's later records are no
    // smaller. For ids 2, 5 against 3, 5 the walk passes 2, then 3, and meets at 5.
    if (c < 0) {
      x.advance();
    } else {
      y.advance();
    }
  }
  return 0;
}

}  // namespace

// ---- DocIdSet --------------------------------------------------------------

int DocIdSet::compare(const uint8_t* a, const uint8_t* b) const { return compareDocIds(a, b); }

int DocIdSet::Sect(const DocCollection& other) {
  if (classify(other) == OtherKind::kUnknown) {
    reportUnknownKind();
    return 0;
  }
  if (&other == this) {
    tidy();
  } else if (other.empty()) {
    emptyAll();
  } else {
    // One comparison serves both kinds of operand, as it reads only the leading DocId.
    filterAgainst(other, compareDocIds, true);
  }
  return 1;
}

int DocIdSet::subtract(const DocCollection& other) {
  OtherKind k = classify(other);
  if (k == OtherKind::kUnknown) {
    reportUnknownKind();
    return 0;
  }
  if (&other == this) {
    emptyAll();
  } else if (k == OtherKind::kIds) {
    filterAgainst(other, compareDocIds, false);
  } else {
    // Only a pair with sub-name number 0 takes the DocId away.
    filterAgainst(
        other,
        [](const uint8_t* mine, const uint8_t* theirs) {
          int c = compareDocIds(mine, theirs);
          // Giving 1 orders the DocId after a pair that must not remove it, so that a later pair
          // can still match. DocId 7 gives 1 against (7,-2) and 0 against (7,0).
          return (c == 0 && les32(theirs + 4) != 0) ? 1 : c;
        },
        false);
  }
  return 1;
}

int DocIdSet::join(const DocCollection& other) {
  if (classify(other) == OtherKind::kUnknown) return 0;
  if (&other != this) {
    for (RecordCursor c(other); !c.done(); c.advance()) {
      Place at;  // the DocId is the first 4 bytes of either kind of record
      // locate also fills `at`, which insertAt needs, so the order of the two calls matters. A
      // DocId already present is skipped, so pairs (7,1) and (7,2) add 7 once.
      if (!locate(c.record(), at) && !insertAt(at, c.record())) {
        support::diagMemoryError();
        break;
      }
    }
  }
  // Runs after a failed insertion too; the DocIds added before it stay in the set.
  tidy();
  return 1;
}

int DocIdSet::intersects(const DocCollection& other) const {
  if (classify(other) == OtherKind::kUnknown) return 0;
  return walkForMatch(*this, other, compareDocIds);
}

int DocIdSet::addId(DocId id) {
  uint8_t record[kDocIdRecordSize];
  putLe32(record, uint32_t(id));
  return add(record);
}

int DocIdSet::removeId(DocId id) {
  uint8_t record[kDocIdRecordSize];
  putLe32(record, uint32_t(id));
  return remove(record);
}

bool DocIdSet::containsId(DocId id) const {
  uint8_t record[kDocIdRecordSize];
  putLe32(record, uint32_t(id));
  int32_t position = 0;
  return find(record, position) != 0;
}

DocId DocIdSet::idAt(int32_t i) const {
  const uint8_t* r = recordAt(i);
  // A stored DocId 0 gives the same result as an empty set, so callers that must tell them apart
  // check empty() first.
  return r != nullptr ? les32(r) : 0;
}

// ---- DocPairSet ------------------------------------------------------------

int DocPairSet::compare(const uint8_t* a, const uint8_t* b) const { return comparePairs(a, b, mode_); }

// Ignores mode_, so the stored order does not depend on setCompareMode.
int DocPairSet::storageCompare(const uint8_t* a, const uint8_t* b) const { return comparePairs(a, b, 0); }

int DocPairSet::Sect(const DocCollection& other) {
  OtherKind k = classify(other);
  if (k == OtherKind::kUnknown) {
    reportUnknownKind();
    return 0;
  }
  if (&other == this) {
    tidy();
    return 1;
  }
  if (other.empty()) {
    emptyAll();
    // Unlike DocIdSet::Sect, which gives 1 for an empty operand, this gives the same 0 as an
    // unknown kind.
    return 0;
  }
  if (k == OtherKind::kIds) {
    filterAgainst(other, compareDocIds, true);
  } else {
    int mode = mode_;
    // This set's mode decides, not the other's. In mode 2 a pair (7,0) held here matches (7,5)
    // there, but (7,5) here does not match (7,0) there.
    filterAgainst(other, [mode](const uint8_t* a, const uint8_t* b) { return comparePairs(a, b, mode); }, true);
  }
  return 1;
}

int DocPairSet::subtract(const DocCollection& other) {
  OtherKind k = classify(other);
  if (k == OtherKind::kUnknown) return 0;
  if (&other == this) {
    emptyAll();
  } else if (k == OtherKind::kIds) {
    // A DocId matches a pair whatever its sub-name number, so 7 takes away both (7,0) and (7,5).
    filterAgainst(other, compareDocIds, false);
  } else {
    int mode = mode_;
    filterAgainst(other, [mode](const uint8_t* a, const uint8_t* b) { return comparePairs(a, b, mode); }, false);
  }
  return 1;
}

int DocPairSet::join(const DocCollection& other) {
  OtherKind k = classify(other);
  if (k == OtherKind::kUnknown) return 0;
  if (&other != this) {
    uint8_t record[kDocPairRecordSize];
    for (RecordCursor c(other); !c.done(); c.advance()) {
      std::memcpy(record, c.record(), kDocIdRecordSize);
      // A DocIdSet record ends after 4 bytes, so the second half is read only from pairs.
      putLe32(record + 4, k == OtherKind::kIds ? 0 : le32(c.record() + 4));
      Place at;
      if (!locate(record, at) && !insertAt(at, record)) {
        // Pairs inserted before the failure stay, so the set is tidied on this path as well.
        tidy();
        return 0;
      }
    }
  }
  tidy();
  return 1;
}

int DocPairSet::intersects(const DocCollection& other) const {
  OtherKind k = classify(other);
  if (k == OtherKind::kUnknown) return 0;
  if (k == OtherKind::kIds) return walkForMatch(*this, other, compareDocIds);
  int mode = mode_;
  return walkForMatch(*this, other, [mode](const uint8_t* a, const uint8_t* b) { return comparePairs(a, b, mode); });
}

// Walking in order, the first pair of a DocId is kept and its sub-name
// number becomes the mark. A further pair of that DocId is dropped when the
// mark is 0; otherwise its sub-value is looked up, and when that is below the
// mark the pair takes the kept one's place and its value becomes the mark.
int DocPairSet::reduce(SubValueLookup& database) {
  // For (7,3), (7,5), (8,1), if the sub-value of (7,5) is 2, that is below the mark 3, so (7,5)
  // replaces (7,3) and the result is (7,5), (8,1). `kept` may point into an earlier chunk when a
  // DocId spans two, so no chunk may be dropped before the loop ends.
  uint8_t* kept = nullptr;
  DocId keptDoc = 0;
  int32_t mark = 0;
  for (int c = 0; c < chunkCount(); ++c) {
    Chunk& chunk = chunks_[size_t(c)];
    int32_t written = 0;
    for (int32_t r = 0; r < chunk.count; ++r) {
      uint8_t* pair = recordIn(c, r);
      DocId doc = les32(pair);
      int32_t sub = les32(pair + 4);
      // The null test is needed for a first DocId of 0, which equals the initial keptDoc.
      if (kept == nullptr || doc != keptDoc) {
        kept = recordIn(c, written);
        // `written` never passes `r`, so compacting in place overwrites no pair still to be read.
        if (written != r) std::memcpy(kept, pair, kDocPairRecordSize);
        ++written;
        keptDoc = doc;
        mark = sub;
        continue;
      }
      if (mark == 0) continue;
      int32_t value = database.subValue(doc, sub);
      if (value < mark) {
        std::memcpy(kept, pair, kDocPairRecordSize);
        mark = value;
      }
    }
    chunk.count = written;
  }
  tidy();
  // The loop changes chunk counts but not total_, so total_ is read only after tidy().
  return total_;
}

int32_t DocPairSet::count() const {
  int32_t n = 0;
  DocId previous = 0;
  for (RecordCursor c(*this); !c.done(); c.advance()) {
    DocId doc = les32(c.record());
    // Relies on equal DocIds being adjacent: 3, 3, 8 counts 2. A 0 that follows a negative DocId
    // is counted, as it differs from `previous`.
    if (doc != previous) ++n;
    previous = doc;
  }
  return n;
}

int DocPairSet::addPair(DocId doc, int32_t sub) {
  uint8_t record[kDocPairRecordSize];
  putLe32(record, uint32_t(doc));
  putLe32(record + 4, uint32_t(sub));
  return add(record);
}

int DocPairSet::removePair(DocId doc, int32_t sub) {
  uint8_t record[kDocPairRecordSize];
  putLe32(record, uint32_t(doc));
  putLe32(record + 4, uint32_t(sub));
  return remove(record);
}

bool DocPairSet::containsPair(DocId doc, int32_t sub) const {
  uint8_t record[kDocPairRecordSize];
  putLe32(record, uint32_t(doc));
  putLe32(record + 4, uint32_t(sub));
  int32_t position = 0;
  return find(record, position) != 0;
}

DocPair DocPairSet::pairAt(int32_t i) const {
  const uint8_t* r = recordAt(i);
  if (r == nullptr) return {};
  return {les32(r), les32(r + 4)};
}

}  // namespace veltra::storage
