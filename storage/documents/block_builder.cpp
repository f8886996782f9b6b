/*
 * Gathers paragraphs in a work buffer and turns them into one stored block. add appends a record
 * head and returns where the n data bytes go; these must be filled in before finish, which packs
 * or copies the records, writes the block's head and resets the builder for the next block.
 */
#include "storage/documents/block_builder.h"

#include <cstring>
#include <new>

#include "storage/documents/crc16.h"
#include "support/bytes.h"

namespace veltra::storage {

BlockBuilder::BlockBuilder(Compressor* compressor)
    : compressor_(compressor),
      buffer_(new (std::nothrow) uint8_t[kWriterBufferSize]),
      stored_(new (std::nothrow) uint8_t[kMaxStoredBlock]) {}

uint8_t* BlockBuilder::add(uint8_t type, int n) {
  uint8_t* record = buffer_.get() + used_;
  record[kParaType] = type;
  putLe16(record + kParaLength, uint16_t(n));
  used_ += kParaHeadSize + n;
  ++paragraphs_;
  return record + kParaData;
}

int BlockBuilder::finish(int packing) {
  if (used_ == 0) return 0;
  uint8_t* stored = stored_.get();
  // Clears what an earlier block left behind, so the rest of the last page after the data is zero.
  std::memset(stored, 0, kMaxStoredBlock);
  // Packed into room of the records' own length: a packed form that does
  // not fit there is no gain, and the records are stored as they are.
  const size_t text = size_t(used_);
  size_t length = 0;
  if (packing == kMethodZlib)
    length = compressor_ ? compressor_->compress(buffer_.get(), text, stored + kStoredData, text)
                         : compressZlib(buffer_.get(), text, stored + kStoredData, text);
  // A length of 0 covers both packing not asked for and packing that gave no result.
  const int method = length > 0 ? kMethodZlib : kMethodStored;
  if (method == kMethodStored) {
    std::memcpy(stored + kStoredData, buffer_.get(), text);
    length = text;
  }
  stored[kStoredMethod] = uint8_t(method);
  putLe16(stored + kStoredTextLength, uint16_t(text));
  putLe16(stored + kStoredLength, uint16_t(length));
  putLe16(stored + kStoredCrc, crc16Arc(stored + kStoredData, length));
  used_ = 0;
  paragraphs_ = 0;
  // Rounds up to whole pages: one byte past a page boundary counts as another page.
  return int((length + kStoredHeadSize + kNdtPageSize - 1) / kNdtPageSize);
}

}  // namespace veltra::storage
