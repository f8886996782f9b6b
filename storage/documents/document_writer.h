// DocumentWriter: writes one new document into a base, in the format that
// the document reader (document.h) reads.
//
// The paragraphs become blocks through DocumentBlocks (packed with zlib at
// level 9, or stored when packing does not fit, behind the 7-byte head);
// each finished block is written into pages of the `.ndt` file at once,
// allocated one by one, consecutive pages joined into one run. close()
// writes the last block and stores the header (attribute 9), the runs (13)
// and the blocks (14). A document of any length needs one block of memory.
//
// Limits: a paragraph whose record (data + 3 bytes) does not fit an empty
// block (16,376 bytes) is refused; so is a document beyond 32,767 pages,
// the most that the signed 16-bit page ordinals of its blocks can address.
// A failed page write leaves the writer failed: later paragraphs are
// refused and close() stores nothing and gives the pages back.
//
// The Database is borrowed and must outlive the writer. The document must
// not exist yet (the caller deletes an earlier one). A writer destroyed
// without close() abandons its document. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "storage/base/database.h"
#include "storage/documents/document_blocks.h"
#include "storage/documents/document_format.h"

namespace veltra::storage {

class DocumentWriter : private BlockSink {
 public:
  DocumentWriter();
  ~DocumentWriter() override;
  DocumentWriter(const DocumentWriter&) = delete;
  DocumentWriter& operator=(const DocumentWriter&) = delete;

  // Prepares the document: the header gets the first 74 bytes of `name`,
  // the date and the time. Nothing reaches the base yet. `packing` 1 packs
  // blocks with zlib, 0 stores them. 1 when valid(), else 0.
  [[nodiscard]] int open(Database& db, DocId id, std::string_view name, const BaseDate& date,
                         const BaseTime& time, int packing = kMethodZlib);
  // The buffers were obtained and the base's `.ndt` file is usable.
  bool valid() const;

  // Appends the record (type, n, data). 1; 0 when the record cannot fit a
  // block, a block could not be written, or the writer is not open.
  [[nodiscard]] int addParagraph(uint8_t type, int n, const void* data);
  // Appends bytes to attribute `number` of the document. 1 when all were
  // appended, else 0.
  [[nodiscard]] int appendAttribute(int number, const void* data, int32_t size);
  // Writes the last block and stores attributes 9, 13 and 14. 1 on
  // success, 0 when something could not be written (nothing is stored then
  // and the document's pages are freed). The writer is closed either way.
  [[nodiscard]] int close();

  DocId id() const { return id_; }
  std::span<const uint8_t> docInfo() const { return docInfo_; }
  int32_t pagesWritten() const { return blocks_ ? blocks_->pages() : 0; }
  bool failed() const { return blocks_ && blocks_->failed(); }

 private:
  // Allocates the block's pages in the `.ndt` file and writes them.
  bool writeBlock(const uint8_t* pages, int count) override;
  void release();
  void freeWrittenPages();

  Database* db_ = nullptr;
  DocId id_ = -1;
  uint8_t docInfo_[kDocumentHeaderSize] = {};
  std::unique_ptr<DocumentBlocks> blocks_;
  std::vector<uint8_t> runs_;    // 6-byte records
  int32_t lastPage_ = -1;
};

}  // namespace veltra::storage
