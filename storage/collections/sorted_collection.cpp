/*
 * Stores fixed-size records in ascending order over a list of chunks. Lookup, insertion and
 * removal start in locate, which picks a chunk by its first record, searches inside it and yields
 * a Place: chunk, index there, and position over the whole collection. add passes the Place of a
 * missing record to insertAt, which may shift records between neighbouring chunks before it
 * writes. Bulk changes set the chunks' counts directly and rely on tidy to restore the total and
 * the layout.
 */
#include "storage/collections/sorted_collection.h"

#include <cstring>

#include "storage/collections/record_cursor.h"

namespace veltra::storage {

int SortedDocCollection::readFrom(Stream& stream) {
  if (DocCollection::readFrom(stream) == 0) return 0;
  const uint8_t* previous = nullptr;
  for (RecordCursor c(*this); !c.done(); c.advance()) {
    // Uses storageCompare because compare may follow a looser mode than the stored order. An equal
    // neighbour is refused just like a descending one.
    if (previous != nullptr && storageCompare(previous, c.record()) >= 0) {
      clear();
      return 0;
    }
    previous = c.record();
  }
  return 1;
}

// The chunk whose first record is the last one not above `record`, by
// bisection over the chunks' first records; -1 when an empty chunk (other
// than the first) is met, which the scan has to handle.
int SortedDocCollection::bisectChunks(const uint8_t* record) const {
  // An empty first chunk has no record to compare, so the search begins at chunk 1. found stays 0
  // when the record is below each first record compared, which sends an insertion to chunk 0.
  int lo = (chunks_[0].count == 0) ? 1 : 0;
  int found = 0;
  int hi = chunkCount() - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (chunks_[size_t(mid)].count == 0) return -1;
    if (compare(record, recordIn(mid, 0)) < 0) {
      hi = mid - 1;
    } else {
      found = mid;
      lo = mid + 1;
    }
  }
  return found;
}

bool SortedDocCollection::locate(const uint8_t* record, Place& at) const {
  at = Place();
  if (chunks_.empty()) return false;
  int candidate = 0;
  int32_t candidateBase = 0;
  int bisected = compareIsOrder() ? bisectChunks(record) : -1;
  if (bisected >= 0) {
    candidate = bisected;
    // Bisection keeps no running count, so the records before the chunk are added up here: counts
    // 5, 3, 4 and candidate 2 give a base of 8.
    for (int i = 0; i < candidate; ++i) candidateBase += chunks_[size_t(i)].count;
  } else {
    scanChunks(record, candidate, candidateBase);
  }
  return searchChunk(record, candidate, candidateBase, at);
}

// Compares the record with each chunk's first record in turn: the last
// chunk whose first record is below it, or the chunk whose first record
// equals it.
void SortedDocCollection::scanChunks(const uint8_t* record, int& candidate, int32_t& candidateBase) const {
  int32_t base = 0;
  for (int i = 0; i < chunkCount(); ++i) {
    int32_t n = chunks_[size_t(i)].count;
    if (n == 0) continue;
    int c = compare(record, recordIn(i, 0));
    if (c < 0) break;
    candidate = i;
    candidateBase = base;
    if (c == 0) break;
    base += n;
  }
}

// Binary search inside one chunk; an equal first record is found at once.
bool SortedDocCollection::searchChunk(const uint8_t* record, int candidate, int32_t candidateBase,
                                      Place& at) const {
  int32_t n = chunks_[size_t(candidate)].count;
  if (n > 0 && compare(record, recordIn(candidate, 0)) == 0) {
    at = {candidate, 0, candidateBase};
    return true;
  }
  // In an empty chunk hi is -1, the loop is skipped and the place is index 0. Otherwise lo ends at
  // the insertion index: for 25 among 10, 20, 30, mid 1 raises lo to 2, mid 2 lowers hi to 1, and
  // index 2 results.
  int32_t lo = 0;
  int32_t hi = n - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = compare(record, recordIn(candidate, mid));
    if (c == 0) {
      at = {candidate, mid, candidateBase + mid};
      return true;
    }
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  at = {candidate, lo, candidateBase + lo};
  return false;
}

int SortedDocCollection::find(const uint8_t* record, int32_t& position) const {
  Place at;
  bool found = record != nullptr && locate(record, at);
  position = at.position;
  return found ? 1 : 0;
}

int SortedDocCollection::add(const uint8_t* record) {
  if (record == nullptr) return 0;
  Place at;
  if (locate(record, at)) return 1;
  return insertAt(at, record) ? 1 : 0;
}

int SortedDocCollection::remove(const uint8_t* record) {
  Place at;
  if (record == nullptr || !locate(record, at)) return 0;
  Chunk& c = chunks_[size_t(at.chunk)];
  size_t rs = size_t(recordSize_);
  // The ranges can overlap, hence memmove; for the chunk's last record the length is 0.
  std::memmove(recordIn(at.chunk, at.index), recordIn(at.chunk, at.index + 1), size_t(c.count - at.index - 1) * rs);
  --c.count;
  --total_;
  if (c.count == 0 && at.chunk > 0) dropChunk(at.chunk);
  return 1;
}

bool SortedDocCollection::insertAt(Place at, const uint8_t* record) {
  if (chunks_.empty()) {
    if (!makeChunk(0)) return false;
    at = Place();
  }
  int c = at.chunk;
  int32_t k = at.index;
  // Evening out 5 and 4 records at capacity 5 gives 4 and 5, so k = 5 becomes index 1 of the next
  // chunk, which is now full itself. That is why fullness is tested again before the split. A k
  // equal to the first chunk's count stays there as an append.
  if (chunks_[size_t(c)].count >= capacity_) {
    if (c + 1 < chunkCount()) {
      evenOut(c);
      if (k > chunks_[size_t(c)].count) {
        k -= chunks_[size_t(c)].count;
        ++c;
      }
    }
    if (chunks_[size_t(c)].count >= capacity_) {
      if (!split(c)) return false;
      if (k > chunks_[size_t(c)].count) {
        k -= chunks_[size_t(c)].count;
        ++c;
      }
    }
  }
  Chunk& chunk = chunks_[size_t(c)];
  size_t rs = size_t(recordSize_);
  std::memmove(recordIn(c, k + 1), recordIn(c, k), size_t(chunk.count - k) * rs);
  std::memcpy(recordIn(c, k), record, rs);
  ++chunk.count;
  ++total_;
  return true;
}

void SortedDocCollection::evenOut(int c) {
  Chunk& first = chunks_[size_t(c)];
  Chunk& second = chunks_[size_t(c) + 1];
  int32_t a = first.count;
  int32_t b = second.count;
  int32_t na = (a + b) / 2;
  int32_t nb = a + b - na;
  size_t rs = size_t(recordSize_);
  if (na < a) {  // the tail of the first goes to the front of the second
    // With 5 and 2 records, na is 3 and two records move. The second chunk's own records shift up
    // first, or the copy would overwrite them.
    size_t move = size_t(a - na);
    std::memmove(second.data.get() + move * rs, second.data.get(), size_t(b) * rs);
    std::memcpy(second.data.get(), first.data.get() + size_t(na) * rs, move * rs);
  } else if (na > a) {  // the front of the second goes to the tail of the first
    // Here the copy comes first, since closing the gap overwrites the records being moved: 1 and 5
    // become 3 and 3.
    size_t move = size_t(na - a);
    std::memcpy(first.data.get() + size_t(a) * rs, second.data.get(), move * rs);
    std::memmove(second.data.get(), second.data.get() + move * rs, size_t(nb) * rs);
  }
  first.count = na;
  second.count = nb;
}

bool SortedDocCollection::split(int c) {
  if (!makeChunk(c + 1)) return false;
  // Looked up after makeChunk, which alters chunks_ and may move its elements. A chunk of 5 splits
  // into 2 and 3.
  Chunk& first = chunks_[size_t(c)];
  Chunk& second = chunks_[size_t(c) + 1];
  int32_t keep = first.count / 2;
  int32_t move = first.count - keep;
  std::memcpy(second.data.get(), first.data.get() + size_t(keep) * size_t(recordSize_), size_t(move) * size_t(recordSize_));
  first.count = keep;
  second.count = move;
  return true;
}

void SortedDocCollection::tidy() {
  total_ = 0;
  for (const Chunk& c : chunks_) total_ += c.count;
  int32_t half = capacity_ / 2;
  int i = 0;
  while (i < chunkCount()) {
    Chunk& c = chunks_[size_t(i)];
    if (i > 0 && c.count == 0) {
      // i stays put because the following chunk takes over this index.
      dropChunk(i);
      continue;
    }
    if (c.count >= half || i + 1 >= chunkCount()) {
      ++i;
      continue;
    }
    Chunk& next = chunks_[size_t(i) + 1];
    // At capacity 8, chunks of 3 and 6 become 4 and 5, while 3 and 4 merge into one of 7.
    if (c.count + next.count > capacity_) {
      evenOut(i);
      ++i;
      continue;
    }
    std::memcpy(c.data.get() + size_t(c.count) * size_t(recordSize_), next.data.get(),
                size_t(next.count) * size_t(recordSize_));
    c.count += next.count;
    dropChunk(i + 1);  // and look at chunk i again
  }
}

void SortedDocCollection::emptyAll() {
  for (Chunk& c : chunks_) c.count = 0;
  tidy();
}

int SortedDocCollection::Sect(const DocCollection&) { return 0; }
int SortedDocCollection::join(const DocCollection&) { return 0; }
int SortedDocCollection::subtract(const DocCollection&) { return 0; }
int SortedDocCollection::reduce(SubValueLookup&) { return 0; }

int SortedDocCollection::intersects(const DocCollection& other) const {
  if (other.kind() != kind() || other.recordSize() != recordSize_) return 0;
  if (dynamic_cast<const SortedDocCollection*>(&other) == nullptr) return 0;  // not in order
  RecordCursor a(*this);
  RecordCursor b(other);
  // Walks both sides like a merge: the side with the smaller record advances, because the other
  // side's later records are larger still and cannot match it.
  while (!a.done() && !b.done()) {
    int c = compare(a.record(), b.record());
    if (c == 0) return 1;
    if (c < 0) {
      a.advance();
    } else {
      b.advance();
    }
  }
  return 0;
}

int SortedDocCollection::sectIfIntersects(const DocCollection* other) {
  if (other == nullptr) return 1;
  int saved = mode_;
  mode_ = 1;
  int result = 2;
  if (intersects(*other) != 0) {
    (void)Sect(*other);
    result = 0;
  }
  mode_ = saved;
  return result;
}

int RecordSet::compare(const uint8_t* a, const uint8_t* b) const {
  for (int i = 0; i < recordSize_; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    // The bytes are equal here, so a zero ends both records. Bytes after it are ignored: records
    // that differ only there count as equal, and add keeps the one already stored.
    if (a[i] == 0) return 0;
  }
  return 0;
}

}  // namespace veltra::storage
