/*
 * Collects one document's paragraphs into blocks and stores it in a database. open() sets up a
 * header in memory and a block builder that hands full blocks back through writeBlock(), which
 * puts them in the text file and notes their pages as runs. Only close() stores the header, runs
 * and block records as attributes, so until then the pages are known to this object alone. The
 * order is open(), any number of addParagraph() calls, then close().
 */
#include "storage/documents/document_writer.h"

#include <cstring>
#include <new>

#include "support/bytes.h"

namespace veltra::storage {

DocumentWriter::DocumentWriter() = default;

DocumentWriter::~DocumentWriter() = default;

int DocumentWriter::open(Database& db, DocId id, std::string_view name, const BaseDate& date,
                         const BaseTime& time, int packing) {
  release();
  db_ = &db;
  id_ = id;
  std::memset(docInfo_, 0, sizeof docInfo_);
  putDocumentHeader(docInfo_, name, 0, 0, date, time);
  blocks_.reset(new (std::nothrow) DocumentBlocks(*this, packing));
  runs_.clear();
  lastPage_ = -1;
  return valid() ? 1 : 0;
}

bool DocumentWriter::valid() const {
  if (!db_ || !blocks_ || !blocks_->ok()) return false;
  PagedFile* ndt = db_->textFile();
  return ndt && ndt->isOpen() && ndt->pageSize() == kNdtPageSize;
}

void DocumentWriter::release() {
  blocks_.reset();
  runs_.clear();
  runs_.shrink_to_fit();
}

int DocumentWriter::addParagraph(uint8_t type, int n, const void* data) {
  if (!valid() || (n > 0 && !data)) return 0;
  uint8_t* room = blocks_->add(type, n);
  if (!room) return 0;
  if (n > 0) std::memcpy(room, data, size_t(n));
  // The header's totals are refreshed after each accepted paragraph, so close() can store it as it
  // stands.
  putLe32(docInfo_ + kDocTextBytes, blocks_->textBytes());
  putLe32(docInfo_ + kDocParagraphCount, blocks_->paragraphs());
  return 1;
}

bool DocumentWriter::writeBlock(const uint8_t* pages, int count) {
  PagedFile* ndt = db_->textFile();
  for (int i = 0; i < count; ++i) {
    const int32_t page = ndt->allocPage();
    if (page < 1) return false;
    // Points at the page count inside the last run record, or is null before the first page. Pages
    // 5, 6, 7, 9 give the runs (5, 3) and (9, 1); a run already at kMaxRunPages also starts a new
    // record.
    uint8_t* lastCount = runs_.empty() ? nullptr : &runs_[runs_.size() - kRunRecordSize + kRunPageCount];
    if (lastCount && page == lastPage_ + 1 && les16(lastCount) < kMaxRunPages) {
      putLe16(lastCount, uint16_t(les16(lastCount) + 1));
    } else {
      uint8_t run[kRunRecordSize];
      putRunRecord(run, page, 1);
      runs_.insert(runs_.end(), run, run + kRunRecordSize);
    }
    // The page is in the runs before it is written, so freeWrittenPages() also gives back a page
    // whose write failed.
    lastPage_ = page;
    if (ndt->writePage(page, pages + size_t(i) * kNdtPageSize) < 0) return false;
  }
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
  // Must come before the stores: finishing can write a last block, which still adds to the runs
  // and block records.
  bool ok = blocks_->finish();
  if (ok) {
    // The three attributes replace whatever an earlier document of the same
    // number left, so a document is never read with two headers.
    Index* attrs = db_->index(kAttrsIndex);
    const auto store = [&](int tag, const uint8_t* bytes, size_t size) {
      return attrs && attrs->storeValue(id_, tag, bytes, int32_t(size)) == int32_t(size);
    };
    const std::vector<uint8_t>& blocks = blocks_->blockRecords();
    ok = store(kAttrHeader, docInfo_, sizeof docInfo_) && store(kAttrRuns, runs_.data(), runs_.size()) &&
         store(kAttrBlocks, blocks.data(), blocks.size());
  }
  if (!ok) {
    // The stores stop at the first failure, so some attributes may already be there; all three are
    // removed before the pages they refer to are freed.
    if (Index* attrs = db_->index(kAttrsIndex))
      for (int tag : {kAttrHeader, kAttrRuns, kAttrBlocks}) (void)attrs->removeValue(id_, tag);
    freeWrittenPages();
  }
  release();
  return ok ? 1 : 0;
}

}  // namespace veltra::storage
