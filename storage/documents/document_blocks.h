// DocumentBlocks: the text of one document being written, as a sequence of
// blocks. Paragraphs go into a BlockBuilder; when the next one would take
// the block past 16,376 bytes the block is finished and its stored pages
// handed to the sink at once, so a document of any length needs one block
// of memory. Alongside it keeps what the document's attributes say of the
// text: the block records of attribute 14 (first and last page ordinal in
// the document's page sequence, number of the first paragraph), the number
// of paragraphs and the bytes of their data.
//
// Limits: a record (data + 3 bytes) that does not fit an empty block is
// refused; so is a block past page ordinal 32,767, the most that the signed
// 16-bit ordinals can address. A sink that fails leaves the sequence failed:
// later paragraphs are refused.
//
// The sink is borrowed and must outlive the sequence. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/documents/block_builder.h"

namespace veltra::storage {

// Where the stored pages of finished blocks go, in order.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // `count` pages of kNdtPageSize bytes; false when they cannot be written.
  virtual bool writeBlock(const uint8_t* pages, int count) = 0;
};

class DocumentBlocks {
 public:
  // `packing`: kMethodZlib or kMethodStored. `compressor` as BlockBuilder's.
  explicit DocumentBlocks(BlockSink& sink, int packing = kMethodZlib, Compressor* compressor = nullptr);

  // The block buffers were obtained.
  bool ok() const { return block_.ok(); }
  bool failed() const { return failed_; }

  // Room for the data of a record (type, n), after the full block is
  // written; the caller fills the n bytes before the next call. nullptr
  // when the record can never fit a block, a block could not be written,
  // or the sequence has failed.
  uint8_t* add(uint8_t type, int n);
  // Writes the last block. True unless the sequence has failed.
  bool finish();

  uint32_t paragraphs() const { return paragraphs_; }
  uint32_t textBytes() const { return textBytes_; }  // data bytes, without record heads
  int32_t pages() const { return pages_; }           // pages handed to the sink
  const std::vector<uint8_t>& blockRecords() const { return blocks_; }  // attribute 14

 private:
  bool flush();

  BlockSink& sink_;
  int packing_;
  BlockBuilder block_;
  std::vector<uint8_t> blocks_;
  uint32_t paragraphs_ = 0;
  uint32_t textBytes_ = 0;
  int32_t pages_ = 0;
  bool failed_ = false;
};

}  // namespace veltra::storage
