// Document: one document of an open Database, read paragraph by paragraph.
//
// A document is its 128-byte header (attribute 9 in "Attrs"), the runs of
// `.ndt` pages that hold its text (13), the division of that text into
// blocks (14) and its sub-names (11); layouts in document_format.h.
// Paragraphs are numbered from 0 over the whole document. The object keeps
// a window of two neighbouring blocks unpacked, so a walk forwards or
// backwards reads every block once.
//
// What it guarantees about the bytes it reads: every ordinal, page number,
// length and offset taken from the attributes or a stored block is checked
// before use. A block that does not hold together (ordinals past the runs,
// pages outside the `.ndt` file, lengths past its pages, a checksum or an
// unpacked length that disagrees with its head, paragraph records or texts
// running past the block, more than 2,000 paragraphs) is reported and not
// used: its paragraphs come back as none. A record that paragraph() hands
// out lies wholly inside its block, and so does its text.
//
// Ownership: the Database is borrowed and must outlive the Document. The
// Document owns its block areas (two of 16,896 bytes), the page buffer of
// one stored block and the offset tables; they are obtained once, when the
// object is made, so reading allocates nothing per block or paragraph.
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "storage/base/database.h"
#include "storage/documents/document_format.h"

namespace veltra::storage {

class CachedPagedFile;

// Why the last readBlock failed (lastBlockError()).
enum BlockError : int {
  kBlockOk = 0,
  kBlockBadArgument = 1,    // no document open, no such block, buffer too small
  kBlockBadOrdinals = 2,    // reversed, above 32 pages, or past the document's runs
  kBlockPageOutside = 3,    // a run names a page outside the .ndt file
  kBlockReadFailed = 4,     // a page could not be read
  kBlockBadHead = 5,        // text or stored length out of range or past the pages
  kBlockUnknownMethod = 6,
  kBlockBadChecksum = 7,    // CRC-16/ARC of the stored bytes disagrees with the head
  kBlockUnpackFailed = 8,   // not a zlib stream, or unpacks to another length
  kBlockNoMemory = 9,
  kBlockBadParagraphs = 10, // a record or its text runs past the block; > 2,000 records
};

struct DocumentRun {
  int32_t firstPage = 0;
  int32_t pageCount = 0;
};

struct DocumentBlock {
  int32_t firstOrdinal = 0;
  int32_t lastOrdinal = 0;
  int32_t firstParagraph = 0;
};

struct DocumentSubName {
  int32_t number = 0;
  int32_t value = 0;
};

// The 7-byte head of a stored block as read.
struct BlockHead {
  int method = -1;
  int textLength = 0;
  int storedLength = 0;
  uint16_t crc = 0;
};

class Document {
 public:
  explicit Document(Database& db);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Reads the header (exactly 128 bytes, else 0 and nothing is open) and
  // the runs, blocks and sub-names; empties the window. 1 when open.
  [[nodiscard]] int open(DocId id);
  // A document is open, the buffers were obtained, runs and blocks exist.
  bool valid() const;

  // The record of paragraph n inside the block buffer, valid until the next
  // call; nullptr when n is negative or past the paragraph count, or its
  // block cannot be loaded.
  const uint8_t* paragraph(int32_t n);
  // The block holding paragraph n: -1 when n is negative or not below the
  // header's paragraph count, 0 with fewer than two blocks, else the last
  // block whose first paragraph is not greater than n (-1 when none is).
  int blockOf(int32_t n) const;
  // Reads and unpacks block `index` into `buffer` (at least kBlockAreaSize
  // bytes; the bytes after the text are zeroed). The text length, or 0 on
  // failure (lastBlockError() says why). `head`, when given, receives the
  // block's head once its first page has been read.
  [[nodiscard]] int readBlock(int index, std::span<uint8_t> buffer, BlockHead* head = nullptr);

  DocId id() const { return id_; }
  // The 128-byte header.
  std::span<const uint8_t> header() const { return header_; }
  // The name from the header, in the base's code page (cp866).
  std::string_view name() const;
  int32_t textBytes() const;
  int32_t paragraphCount() const;
  BaseDate date() const { return readBaseDate(header_ + kDocDate); }
  BaseTime time() const { return readBaseTime(header_ + kDocTime); }
  const std::vector<DocumentRun>& runs() const { return runs_; }
  const std::vector<DocumentBlock>& blocks() const { return blocks_; }
  const std::vector<DocumentSubName>& subNames() const { return subNames_; }
  int blockCount() const { return int(blocks_.size()); }

  int lastBlockError() const { return lastError_; }
  // Blocks read from the `.ndt` file since open().
  int64_t blockReads() const { return blockReads_; }

  // Fields of a record that paragraph() returned.
  static uint8_t type(const uint8_t* record) { return record[kParaType]; }
  static bool isBlank(const uint8_t* record) { return (record[kParaType] & kBlankFlag) != 0; }
  static std::span<const uint8_t> data(const uint8_t* record) {
    return {record + kParaData, le16(record + kParaLength)};
  }
  // The paragraph's text, up to its NUL; empty for a record of under two
  // data bytes (it has no text offset).
  static std::string_view text(const uint8_t* record);

 private:
  // One unpacked block of the window.
  struct Area {
    uint8_t* base = nullptr;      // kBlockAreaSize bytes inside areas_
    uint16_t* offsets = nullptr;  // kMaxBlockParagraphs record offsets
    int block = -1;               // the block held, -1 none
    int32_t first = 0;            // number of its first paragraph
    int32_t end = 0;              // one past the last paragraph it serves
  };

  void reset();
  // Reads block b into `area` and indexes it; false (area empty) on failure.
  bool load(Area& area, int b);
  // Records the offset of every paragraph of the text and marks blank ones;
  // the number of paragraphs, or -1 when the records do not hold together.
  int indexBlock(Area& area, int textLength);
  // Reads `count` pages from `page` on into dst, one bulk read when cached.
  bool readPages(int32_t page, int count, uint8_t* dst);
  int fail(int error);
  void reportDamage(int index) const;

  Database& db_;
  DocId id_ = -1;
  uint8_t header_[kDocumentHeaderSize] = {};
  std::vector<DocumentRun> runs_;
  std::vector<int64_t> runStart_;  // ordinal of each run's first page; back() = total
  std::vector<DocumentBlock> blocks_;
  bool blocksSorted_ = true;
  std::vector<DocumentSubName> subNames_;

  std::unique_ptr<uint8_t[]> areas_;   // two block areas
  std::unique_ptr<uint8_t[]> stored_;  // the pages of one stored block
  std::unique_ptr<uint16_t[]> offsets_;
  Area window_[2];
  int front_ = 0;  // window_[front_] holds the first block, the other the next
  int failedBlock_ = -1;
  int lastError_ = kBlockOk;
  int64_t blockReads_ = 0;
};

// A new Document for `id` when the document exists (its header is exactly
// 128 bytes), else none. `mode` is not used.
std::unique_ptr<Document> openDocument(Database& db, DocId id, int mode = 0);

}  // namespace veltra::storage
