/*
 * Keeps fixed-size records in chunks and moves them to and from a stream as plain bytes. The order
 * of chunks_ is the order of the records, and total_ must equal the sum of the chunk counts,
 * because recordAt finds a position by walking those counts. Both add and readFrom get their
 * memory through makeChunk, which enforces the chunk limit, and then raise the chunk's count and
 * total_ together.
 */
#include "storage/collections/doc_collection.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace veltra::storage {

namespace {

// Small enough that 600 full chunks still count in an int32.
constexpr int kMaxCapacity = INT32_MAX / kMaxCollectionChunks;
constexpr int kMaxRecordSize = 1 << 20;
// Keeps one chunk's bytes well inside an int32 read or write.
constexpr int64_t kMaxChunkBytes = int64_t(1) << 30;

}  // namespace

DocCollection::DocCollection(int recordSize, int capacity)
    : recordSize_(std::clamp(recordSize, 1, kMaxRecordSize)), capacity_(std::clamp(capacity, 2, kMaxCapacity)) {
  // With 1 MiB records and a capacity of 2048 a chunk would take 2 GiB, so the capacity drops to
  // 1024. Even the largest record size leaves 1024 here, so the minimum of 2 still holds.
  if (int64_t(capacity_) * recordSize_ > kMaxChunkBytes) capacity_ = int(kMaxChunkBytes / recordSize_);
}

DocCollection::~DocCollection() = default;

std::span<const uint8_t> DocCollection::chunkRecords(int chunk) const {
  if (chunk < 0 || chunk >= chunkCount()) return {};
  const Chunk& c = chunks_[size_t(chunk)];
  return {c.data.get(), size_t(c.count) * size_t(recordSize_)};
}

const uint8_t* DocCollection::recordAt(int32_t i) const {
  if (total_ <= 0) return nullptr;
  i = std::clamp<int32_t>(i, 0, total_ - 1);
  for (int c = 0; c < chunkCount(); ++c) {
    // With chunk counts 5 and 3, position 6 passes the first chunk, becomes 1, and is the second
    // record of the next.
    int32_t n = chunks_[size_t(c)].count;
    if (i < n) return recordIn(c, i);
    i -= n;
  }
  return nullptr;  // counts disagree with the total; not reached
}

void DocCollection::clear() {
  chunks_.clear();
  total_ = 0;
}

bool DocCollection::makeChunk(int at) {
  if (chunkCount() >= kMaxCollectionChunks) return false;
  Chunk chunk;
  chunk.data.reset(new (std::nothrow) uint8_t[chunkBytes()]);
  if (chunk.data == nullptr) return false;
  try {
    // Insertion may move the chunk table, so a Chunk reference taken earlier is no longer valid;
    // callers fetch back() afterwards.
    chunks_.insert(chunks_.begin() + at, std::move(chunk));
  } catch (...) {  // no memory for the chunk table
    return false;
  }
  return true;
}

int DocCollection::add(const uint8_t* record) {
  if (record == nullptr) return 0;
  if (chunks_.empty() || chunks_.back().count >= capacity_) {
    if (!makeChunk(chunkCount())) return 0;
  }
  Chunk& last = chunks_.back();
  std::memcpy(last.data.get() + size_t(last.count) * size_t(recordSize_), record, size_t(recordSize_));
  ++last.count;
  ++total_;
  return 1;
}

int DocCollection::writeTo(Stream& stream) const {
  for (const Chunk& c : chunks_) {
    if (c.count == 0) continue;
    int32_t bytes = int32_t(int64_t(c.count) * recordSize_);
    if (stream.write(c.data.get(), bytes) != bytes) return 0;
  }
  return 1;
}

int DocCollection::readFrom(Stream& stream) {
  // Clearing first means that the early failure returns below also leave the collection empty.
  clear();
  int32_t length = stream.length();
  if (length < 0) return 0;
  int32_t records = length / recordSize_;
  if (records == 0) return 1;
  // Rounds up in 64 bits so that the sum cannot overflow: 11 records at capacity 5 give (11 + 4) /
  // 5 = 3 chunks.
  int64_t chunks = (int64_t(records) + capacity_ - 1) / capacity_;
  if (chunks > kMaxCollectionChunks) return 0;

  int32_t requested = int32_t(chunkBytes());
  int32_t remaining = records;
  for (int64_t k = 0; k < chunks; ++k) {
    if (!makeChunk(chunkCount())) {
      clear();
      return 0;
    }
    Chunk& c = chunks_.back();
    int32_t expected = std::min(remaining, capacity_);
    // Asks for a whole chunk each time, so only the last read may come up short. For 512-byte
    // records, capacity 5 and a length of 5700, the third read needs 512 bytes and can bring 580.
    int32_t got = stream.read(c.data.get(), requested);
    // The last read may bring the bytes of a partial record as well.
    if (got < int64_t(expected) * recordSize_ || got > requested) {
      clear();
      return 0;
    }
    c.count = expected;
    total_ += expected;
    remaining -= expected;
  }
  return 1;
}

}  // namespace veltra::storage
