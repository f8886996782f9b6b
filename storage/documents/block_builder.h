// BlockBuilder: one block of a document being written. Paragraph records
// (u8 type, u16 data length n, the n data bytes) collect in a buffer of at
// most 16,376 bytes; finish() gives the block its stored form: the 7-byte
// head (method, text length, stored length, CRC-16/ARC of the stored
// bytes), then the records packed with zlib at level 9, or the records as
// they are when packing is not asked for or the packed form does not fit
// into the records' own length, then zeros to the end of the last 512-byte
// page. That is the form the document reader (document.h) unpacks.
//
// The builder owns its two buffers (ok() says whether they were obtained);
// a Compressor handed in is borrowed, else the calling thread's own is
// used. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/documents/document_format.h"
#include "storage/files/compression.h"

namespace veltra::storage {

class BlockBuilder {
 public:
  explicit BlockBuilder(Compressor* compressor = nullptr);
  BlockBuilder(const BlockBuilder&) = delete;
  BlockBuilder& operator=(const BlockBuilder&) = delete;

  bool ok() const { return buffer_ && stored_; }

  // Whether a record of n data bytes still fits the block (an empty block
  // takes any n from 0 to kMaxBlockText - 3).
  bool fits(int n) const { return n >= 0 && used_ + kParaHeadSize + n <= kMaxBlockText; }
  // Appends the record head (type, n) and returns where its n data bytes
  // go; the caller fills them before the next call. Only when fits(n).
  uint8_t* add(uint8_t type, int n);

  bool empty() const { return used_ == 0; }
  int size() const { return used_; }               // bytes of records
  int paragraphs() const { return paragraphs_; }   // records in the block

  // Builds the stored form of the records (kMethodZlib packs, kMethodStored
  // stores) and empties the block. The pages stay valid until the next
  // finish(); their number is the result, 0 for an empty block.
  int finish(int packing);
  const uint8_t* pages() const { return stored_.get(); }

 private:
  Compressor* compressor_;
  std::unique_ptr<uint8_t[]> buffer_;  // the records of the block
  std::unique_ptr<uint8_t[]> stored_;  // its stored form, whole pages
  int used_ = 0;
  int paragraphs_ = 0;
};

}  // namespace veltra::storage
