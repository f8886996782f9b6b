/*
 * Cuts paragraphs into blocks as they arrive: add() flushes the current block when a record does
 * not fit, and flush() numbers its pages and hands them to the sink. finish() must come last, or
 * the records still buffered are never written.
 */
#include "storage/documents/document_blocks.h"

#include "support/bytes.h"

namespace veltra::storage {

DocumentBlocks::DocumentBlocks(BlockSink& sink, int packing, Compressor* compressor)
    : sink_(sink), packing_(packing == kMethodStored ? kMethodStored : kMethodZlib), block_(compressor) {}

uint8_t* DocumentBlocks::add(uint8_t type, int n) {
  if (!ok() || failed_ || n < 0 || n > kMaxBlockText - kParaHeadSize) return nullptr;
  if (!block_.fits(n) && !flush()) return nullptr;
  ++paragraphs_;
  textBytes_ += uint32_t(n);
  return block_.add(type, n);
}

bool DocumentBlocks::finish() { return ok() && !failed_ && flush(); }

bool DocumentBlocks::flush() {
  if (block_.empty()) return true;
  // The buffered records are already in paragraphs_: 50 counted with 20 in the block make 30 its
  // first number. Taken before block_.finish(), which empties the block.
  const uint32_t firstParagraph = paragraphs_ - uint32_t(block_.paragraphs());
  const int count = block_.finish(packing_);
  const int32_t firstOrdinal = pages_;
  const int32_t lastOrdinal = firstOrdinal + count - 1;
  if (lastOrdinal > kMaxPageOrdinal) {
    failed_ = true;
    return false;
  }
  uint8_t record[kBlockRecordSize];
  putLe16(record + kBlockFirstOrdinal, uint16_t(firstOrdinal));
  putLe16(record + kBlockLastOrdinal, uint16_t(lastOrdinal));
  putLe32(record + kBlockFirstParagraph, firstParagraph);
  blocks_.insert(blocks_.end(), record, record + kBlockRecordSize);
  if (!sink_.writeBlock(block_.pages(), count)) {
    failed_ = true;
    return false;
  }
  pages_ += count;
  return true;
}

}  // namespace veltra::storage
