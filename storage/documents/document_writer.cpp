#include "rubricator/document_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "storage/documents/crc16.h"
#include "storage/files/compression.h"
#include "support/bytes.h"

namespace veltra::rubricator {

using namespace storage;

DocumentWriter::DocumentWriter() = default;

DocumentWriter::~DocumentWriter() = default;

int DocumentWriter::open(Database& db, DocId id, std::string_view name, const BaseDate& date,
                         const BaseTime& time, int packing) {
  release();
  db_ = &db;
  id_ = id;
  packing_ = packing == kMethodStored ? kMethodStored : kMethodZlib;
  std::memset(docInfo_, 0, sizeof docInfo_);
  std::memcpy(docInfo_ + kDocName, name.data(), std::min<size_t>(name.size(), kDocNameMax));
  putBaseDate(docInfo_ + kDocDate, date);
  putBaseTime(docInfo_ + kDocTime, time);
  buffer_.reset(new (std::nothrow) uint8_t[kWriterBufferSize]);
  stored_.reset(new (std::nothrow) uint8_t[kMaxStoredBlock]);
  used_ = 0;
  blockParagraphs_ = 0;
  paragraphs_ = 0;
  textBytes_ = 0;
  runs_.clear();
  blocks_.clear();
  pagesWritten_ = 0;
  lastPage_ = -1;
  failed_ = false;
  return valid() ? 1 : 0;
}

bool DocumentWriter::valid() const {
  if (!db_ || !buffer_ || !stored_) return false;
  PagedFile* ndt = db_->textFile();
  return ndt && ndt->isOpen() && ndt->pageSize() == kNdtPageSize;
}

void DocumentWriter::release() {
  buffer_.reset();
  stored_.reset();
  runs_.clear();
  runs_.shrink_to_fit();
  blocks_.clear();
  blocks_.shrink_to_fit();
}

int DocumentWriter::addParagraph(uint8_t type, int n, const void* data) {
  if (!valid() || failed_ || n < 0 || n > kMaxBlockText - kParaHeadSize || (n > 0 && !data)) return 0;
  if (used_ + kParaHeadSize + n > kMaxBlockText && !flushBlock()) return 0;
  uint8_t* record = buffer_.get() + used_;
  record[kParaType] = type;
  putLe16(record + kParaLength, uint16_t(n));
  if (n > 0) std::memcpy(record + kParaData, data, size_t(n));
  used_ += kParaHeadSize + n;
  ++blockParagraphs_;
  ++paragraphs_;
  textBytes_ += uint32_t(n);
  putLe32(docInfo_ + kDocTextBytes, textBytes_);
  putLe32(docInfo_ + kDocParagraphCount, paragraphs_);
  return 1;
}

bool DocumentWriter::flushBlock() {
  if (used_ == 0) return true;
  uint8_t* stored = stored_.get();
  std::memset(stored, 0, kMaxStoredBlock);
  // Packed only when the zlib form is shorter than the text itself.
  int method = kMethodStored;
  size_t length = 0;
  if (packing_ == kMethodZlib) {
    length = compressZlib(buffer_.get(), size_t(used_), stored + kStoredData, size_t(used_));
    if (length > 0) method = kMethodZlib;
  }
  if (method == kMethodStored) {
    std::memcpy(stored + kStoredData, buffer_.get(), size_t(used_));
    length = size_t(used_);
  }
  stored[kStoredMethod] = uint8_t(method);
  putLe16(stored + kStoredTextLength, uint16_t(used_));
  putLe16(stored + kStoredLength, uint16_t(length));
  putLe16(stored + kStoredCrc, crc16Arc(stored + kStoredData, length));

  const int pages = int((length + kStoredHeadSize + kNdtPageSize - 1) / kNdtPageSize);
  const int32_t firstOrdinal = pagesWritten_;
  const int32_t lastOrdinal = firstOrdinal + pages - 1;
  if (lastOrdinal > kMaxPageOrdinal) {
    failed_ = true;
    return false;
  }
  uint8_t entry[kBlockRecordSize];
  putLe16(entry + kBlockFirstOrdinal, uint16_t(firstOrdinal));
  putLe16(entry + kBlockLastOrdinal, uint16_t(lastOrdinal));
  putLe32(entry + kBlockFirstParagraph, paragraphs_ - uint32_t(blockParagraphs_));
  blocks_.insert(blocks_.end(), entry, entry + kBlockRecordSize);

  PagedFile* ndt = db_->textFile();
  for (int i = 0; i < pages; ++i) {
    const int32_t page = ndt->allocPage();
    if (page < 1) {
      failed_ = true;
      return false;
    }
    uint8_t* lastCount = runs_.empty() ? nullptr : &runs_[runs_.size() - kRunRecordSize + kRunPageCount];
    if (lastCount && page == lastPage_ + 1 && les16(lastCount) < kMaxRunPages) {
      putLe16(lastCount, uint16_t(les16(lastCount) + 1));
    } else {
      uint8_t run[kRunRecordSize];
      putLe32(run + kRunFirstPage, uint32_t(page));
      putLe16(run + kRunPageCount, 1);
      runs_.insert(runs_.end(), run, run + kRunRecordSize);
    }
    lastPage_ = page;
    if (ndt->writePage(page, stored + size_t(i) * kNdtPageSize) < 0) {
      failed_ = true;
      return false;
    }
  }
  pagesWritten_ += pages;
  used_ = 0;
  blockParagraphs_ = 0;
  return true;
}

int DocumentWriter::appendAttribute(int number, const void* data, int32_t size) {
  if (!db_ || size < 0 || (size > 0 && !data)) return 0;
  Index* attrs = db_->index(kAttrsIndex);
  if (!attrs) return 0;
  return attrs->appendValue(id_, number, data, size) == size ? 1 : 0;
}

void DocumentWriter::freeWrittenPages() {
  PagedFile* ndt = db_->textFile();
  for (size_t off = 0; off + kRunRecordSize <= runs_.size(); off += kRunRecordSize) {
    const int32_t first = les32(&runs_[off + kRunFirstPage]);
    const int count = les16(&runs_[off + kRunPageCount]);
    for (int i = 0; i < count; ++i) (void)ndt->freePage(first + i);
  }
}

int DocumentWriter::close() {
  if (!valid()) {
    release();
    return 0;
  }
  bool ok = !failed_ && flushBlock();
  if (ok) {
    // The three attributes replace whatever an earlier document of the same
    // number left, so a document is never read with two headers.
    Index* attrs = db_->index(kAttrsIndex);
    const auto store = [&](int tag, const uint8_t* bytes, size_t size) {
      return attrs && attrs->storeValue(id_, tag, bytes, int32_t(size)) == int32_t(size);
    };
    ok = store(kAttrHeader, docInfo_, sizeof docInfo_) && store(kAttrRuns, runs_.data(), runs_.size()) &&
         store(kAttrBlocks, blocks_.data(), blocks_.size());
  }
  if (!ok) {
    if (Index* attrs = db_->index(kAttrsIndex))
      for (int tag : {kAttrHeader, kAttrRuns, kAttrBlocks}) (void)attrs->removeValue(id_, tag);
    freeWrittenPages();
  }
  release();
  return ok ? 1 : 0;
}

}  // namespace veltra::rubricator
