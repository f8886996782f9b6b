// DocCollection: a chunked array of fixed-size records.
//
// Records are kept in chunks of `capacity` records each (at most
// kMaxCollectionChunks chunks); a chunk's memory is allocated whole when the
// chunk is made. Records are stored exactly as they are written to a stream:
// integers inside them little-endian, so the stream form is the chunks'
// bytes one after another, no header.
//
// This base keeps records in the order appended. The sorted kinds
// (sorted_collection.h, doc_sets.h) keep them in ascending order, with no
// empty chunk other than possibly the first.
//
// Stream form: the records one after another; the number of records is the
// stream length divided by the record size, a partial record at the end is
// ignored. readFrom() trusts nothing it reads: a stream whose reads do not
// bring the records its length promises, or that needs more than
// kMaxCollectionChunks chunks, leaves the collection empty and gives 0.
//
// Operations return the integer codes of the engine (1 success, 0 failure);
// nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "storage/files/stream.h"

namespace veltra::storage {

using DocId = int32_t;

constexpr int kMaxCollectionChunks = 600;

// kind() values.
constexpr int kKindCollection = 100;  // DocCollection and RecordSet
constexpr int kKindDocPairSet = 101;
constexpr int kKindDocIdSet = 103;

// Construction parameters the system uses.
constexpr int kDocIdRecordSize = 4;
constexpr int kDocPairRecordSize = 8;
constexpr int kSetChunkCapacity = 2048;
constexpr int kRecordSetRecordSize = 512;
constexpr int kRecordSetCapacity = 5;

class DocCollection {
 public:
  // `recordSize` bytes per record, `capacity` records per chunk. Both are
  // the caller's constants; out-of-range values are brought into range: a
  // record size 1..1 MiB, a capacity of at least 2 (a chunk split in halves
  // must leave room on both sides) and small enough that a chunk stays
  // within 1 GiB and 600 full chunks count in 32 bits.
  DocCollection(int recordSize, int capacity);
  virtual ~DocCollection();
  DocCollection(const DocCollection&) = delete;
  DocCollection& operator=(const DocCollection&) = delete;

  // Slot 1: writes every chunk's records in order at the stream's position.
  // 1, or 0 when a write is short.
  [[nodiscard]] virtual int writeTo(Stream& stream) const;
  // Slot 2: replaces the contents with the records of the stream, read from
  // its position (which should be 0). 1, or 0 (collection left empty) when a
  // chunk cannot be allocated, a read brings fewer records than the length
  // promises, or the stream holds more than 600 chunks can.
  [[nodiscard]] virtual int readFrom(Stream& stream);
  // Slot 3.
  virtual int kind() const { return kKindCollection; }
  // Slot 4: appends a copy of `record` (recordSize() bytes). 1, or 0 when no
  // chunk can be made.
  [[nodiscard]] virtual int add(const uint8_t* record);

  int recordSize() const { return recordSize_; }
  int capacity() const { return capacity_; }
  int32_t total() const { return total_; }
  bool empty() const { return total_ == 0; }
  int chunkCount() const { return int(chunks_.size()); }
  std::span<const uint8_t> chunkRecords(int chunk) const;
  int compareMode() const { return mode_; }

  // The record at position `i`, clamped to 0..total-1; none when empty.
  const uint8_t* recordAt(int32_t i) const;

  // Frees every chunk.
  void clear();

 protected:
  struct Chunk {
    int32_t count = 0;
    std::unique_ptr<uint8_t[]> data;
  };

  uint8_t* recordIn(int chunk, int32_t index) {
    return chunks_[size_t(chunk)].data.get() + size_t(index) * size_t(recordSize_);
  }
  const uint8_t* recordIn(int chunk, int32_t index) const {
    return chunks_[size_t(chunk)].data.get() + size_t(index) * size_t(recordSize_);
  }

  // Makes a new empty chunk at position `at`; false when 600 chunks exist
  // or memory runs out.
  bool makeChunk(int at);
  void dropChunk(int at) { chunks_.erase(chunks_.begin() + at); }
  size_t chunkBytes() const { return size_t(capacity_) * size_t(recordSize_); }

  std::vector<Chunk> chunks_;
  int recordSize_;
  int capacity_;
  int32_t total_ = 0;
  int mode_ = 0;  // pair collections' comparison mode
};

}  // namespace veltra::storage
