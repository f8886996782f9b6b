/*
 * Turns a paragraph number into a pointer to its record. paragraph() looks in a window of two
 * unpacked blocks and, on a miss, has blockOf() name the block and load() bring it in. load() runs
 * readBlock(), which maps page ordinals through the runs, reads the pages into stored_, checks and
 * unpacks them, and then indexBlock(), which finds where the records start. The tables behind this
 * come from open(), which must succeed first. The areas are reused, so a later paragraph() may
 * overwrite a record handed out before.
 */
#include "storage/documents/document.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "storage/documents/crc16.h"
#include "storage/files/cached_paged_file.h"
#include "storage/files/compression.h"
#include "support/log/logger.h"

namespace veltra::storage {

namespace {

constexpr const char* kCaption = "Attention";

}  // namespace

Document::Document(Database& db) : db_(db) {
  areas_.reset(new (std::nothrow) uint8_t[2 * size_t(kBlockAreaSize)]);
  stored_.reset(new (std::nothrow) uint8_t[kMaxStoredBlock]);
  offsets_.reset(new (std::nothrow) uint16_t[2 * size_t(kMaxBlockParagraphs)]);
  for (int i = 0; i < 2; ++i) {
    if (areas_) window_[i].base = areas_.get() + size_t(i) * kBlockAreaSize;
    if (offsets_) window_[i].offsets = offsets_.get() + size_t(i) * kMaxBlockParagraphs;
  }
}

Document::~Document() = default;

void Document::reset() {
  id_ = -1;
  std::memset(header_, 0, sizeof header_);
  runs_.clear();
  runStart_.clear();
  blocks_.clear();
  subNames_.clear();
  blocksSorted_ = true;
  // The buffers are kept for the next document; block = -1 is what disowns their contents, since
  // first and end keep their old values.
  for (Area& a : window_) a.block = -1;
  front_ = 0;
  failedBlock_ = -1;
  lastError_ = kBlockOk;
  blockReads_ = 0;
}

int Document::open(DocId id) {
  reset();
  uint8_t header[kDocumentHeaderSize + 1];
  if (db_.readAttribute(id, kAttrHeader, header, sizeof header) != kDocumentHeaderSize) return 0;
  std::memcpy(header_, header, kDocumentHeaderSize);

  const std::vector<uint8_t> runs = db_.loadAttribute(id, kAttrRuns);
  runs_.reserve(runs.size() / kRunRecordSize);
  runStart_.reserve(runs.size() / kRunRecordSize + 1);
  int64_t ordinal = 0;
  for (size_t off = 0; off + kRunRecordSize <= runs.size(); off += kRunRecordSize) {
    DocumentRun r{les32(&runs[off + kRunFirstPage]), les16(&runs[off + kRunPageCount])};
    runs_.push_back(r);
    runStart_.push_back(ordinal);
    ordinal += std::max<int32_t>(r.pageCount, 0);  // a negative count holds no page
  }
  // One entry more than runs_: runs of 3, 0 and 5 pages give 0, 3, 3, 8, so runStart_[run + 1]
  // exists for each run.
  runStart_.push_back(ordinal);

  const std::vector<uint8_t> blocks = db_.loadAttribute(id, kAttrBlocks);
  blocks_.reserve(blocks.size() / kBlockRecordSize);
  for (size_t off = 0; off + kBlockRecordSize <= blocks.size(); off += kBlockRecordSize) {
    blocks_.push_back(DocumentBlock{les16(&blocks[off + kBlockFirstOrdinal]),
                                    les16(&blocks[off + kBlockLastOrdinal]),
                                    les32(&blocks[off + kBlockFirstParagraph])});
    if (blocks_.size() > 1 && blocks_[blocks_.size() - 2].firstParagraph > blocks_.back().firstParagraph)
      blocksSorted_ = false;
  }

  const std::vector<uint8_t> subs = db_.loadAttribute(id, kAttrSubNames);
  subNames_.reserve(subs.size() / kSubNameRecordSize);
  for (size_t off = 0; off + kSubNameRecordSize <= subs.size(); off += kSubNameRecordSize)
    subNames_.push_back(DocumentSubName{les32(&subs[off]), les32(&subs[off + 4])});

  // Set last: after an open() that gave up, id_ is still -1 from reset() and valid() answers
  // false.
  id_ = id;
  return 1;
}

bool Document::valid() const {
  return id_ > 0 && areas_ && stored_ && offsets_ && !runs_.empty() && !blocks_.empty();
}

std::string_view Document::name() const {
  const char* p = reinterpret_cast<const char*>(header_ + kDocName);
  return std::string_view(p, strnlen(p, kDocNameField));
}

int32_t Document::textBytes() const { return les32(header_ + kDocTextBytes); }
int32_t Document::paragraphCount() const { return les32(header_ + kDocParagraphCount); }

std::string_view Document::text(const uint8_t* record) {
  const int n = le16(record + kParaLength);
  if (n < 2) return {};
  // t counts from the record's start, head included: n = 10 and t = 5 leave at most 10 + 3 - 5 = 8
  // bytes of text. indexBlock() has refused any t above n + 3, so the length cannot turn negative
  // here.
  const int t = les16(record + kParaTextOffset);
  const char* p = reinterpret_cast<const char*>(record + t);
  return std::string_view(p, strnlen(p, size_t(n + kParaHeadSize - t)));
}

int Document::blockOf(int32_t n) const {
  if (n < 0 || n >= paragraphCount()) return -1;
  if (blocks_.size() < 2) return 0;
  if (blocksSorted_) {
    // Finds the first block that starts above n and steps back one: with starts 0, 40 and 90, n =
    // 40 stops at index 2 and gives 1. If even the first block starts above n, the result is -1.
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), n,
                               [](int32_t v, const DocumentBlock& b) { return v < b.firstParagraph; });
    return int(it - blocks_.begin()) - 1;
  }
  for (int b = int(blocks_.size()) - 1; b >= 0; --b)
    if (blocks_[size_t(b)].firstParagraph <= n) return b;
  return -1;
}

const uint8_t* Document::paragraph(int32_t n) {
  if (n < 0 || !valid()) return nullptr;
  for (const Area& a : window_)
    if (a.block >= 0 && n >= a.first && n < a.end) return a.base + a.offsets[n - a.first];

  const int b = blockOf(n);
  // Keeps a walk over a damaged block from reading and reporting it again for each paragraph. One
  // block is remembered, so a failure elsewhere lets this one be tried anew.
  if (b < 0 || b == failedBlock_) return nullptr;
  Area* front = &window_[front_];
  Area* second = &window_[front_ ^ 1];
  Area* holder = nullptr;
  // The window test above has missed, so a block that is already loaded does not serve n. Taking
  // it as holder saves a useless reread and ends in nullptr at the last check.
  if (front->block == b) {
    holder = front;
  } else if (second->block == b) {
    holder = second;
  } else if (front->block >= 0 && b == front->block - 1) {
    // One block back: the first area becomes the second.
    front_ ^= 1;
    holder = &window_[front_];
    if (!load(*holder, b)) return nullptr;
  } else if (second->block >= 0 && b == second->block + 1) {
    // One block past the window: the second area becomes the first.
    front_ ^= 1;
    holder = &window_[front_ ^ 1];
    if (!load(*holder, b)) return nullptr;
  } else {
    // A jump refills both areas, with b and the block after it, so a walk forwards goes on from
    // there without a gap. The neighbour is loaded even if b failed, and its own failure does not
    // spoil a good b.
    holder = front;
    const bool ok = load(*front, b);
    const int error = lastError_;
    if (b + 1 < blockCount())
      (void)load(*second, b + 1);
    else
      second->block = -1;
    if (!ok) {
      lastError_ = error;  // the block asked for, not the one after it
      return nullptr;
    }
  }
  // A block may hold fewer paragraphs than the block list promises.
  if (n < holder->first || n >= holder->end) return nullptr;
  return holder->base + holder->offsets[n - holder->first];
}

bool Document::load(Area& area, int b) {
  area.block = -1;
  const int length = readBlock(b, std::span<uint8_t>(area.base, kBlockAreaSize));
  if (length <= 0) {
    failedBlock_ = b;
    return false;
  }
  const int count = indexBlock(area, length);
  if (count < 0) {
    lastError_ = kBlockBadParagraphs;
    reportDamage(b);
    failedBlock_ = b;
    return false;
  }
  // The paragraphs this area answers for: from the block's first one, at
  // most as many as it holds, and never those of the next block or past
  // the document's end, so the window and blockOf() always agree.
  const int64_t first = blocks_[size_t(b)].firstParagraph;
  int64_t end = std::min<int64_t>(first + count, paragraphCount());
  if (blocksSorted_ && b + 1 < blockCount()) end = std::min<int64_t>(end, blocks_[size_t(b) + 1].firstParagraph);
  area.first = int32_t(first);
  // With first = 50, ten records and the next block starting at 55, the area serves 50 to 54. If
  // the document's count lies below first, end is raised to first and the range is empty.
  area.end = int32_t(std::max(end, first));
  area.block = b;
  // paragraph() turns a failed block away before loading it, so it can get here just as the
  // neighbour of the block before it.
  if (failedBlock_ == b) failedBlock_ = -1;
  return true;
}

int Document::indexBlock(Area& area, int textLength) {
  uint8_t* base = area.base;
  int count = 0;
  int off = 0;
  while (off < textLength) {
    // A rest of one or two bytes cannot hold a record head, so the records must fill textLength
    // exactly or the whole block is refused.
    if (count == kMaxBlockParagraphs || textLength - off < kParaHeadSize) return -1;
    uint8_t* record = base + off;
    const int n = le16(record + kParaLength);
    if (n > textLength - off - kParaHeadSize) return -1;
    if (n >= 2) {
      // The text must lie inside the record, after the field naming it.
      const int t = les16(record + kParaTextOffset);
      if (t < kParaTextOffset + 2 || t > n + kParaHeadSize) return -1;
      const int textBytes = n + kParaHeadSize - t;
      if (textBytes > 0) {
        // Blank: at most one character left of the text (up to its NUL)
        // once trailing spaces are dropped, that is, nothing but spaces
        // after its first character. Ordinary text stops the scan at once.
        const uint8_t* text = record + t;
        int i = 1;
        while (i < textBytes && text[i] == ' ') ++i;
        if (text[0] == 0 || i >= textBytes || text[i] == 0) record[kParaType] |= kBlankFlag;
      }
    }
    area.offsets[count++] = uint16_t(off);
    off += n + kParaHeadSize;
  }
  return count;
}

int Document::fail(int error) {
  lastError_ = error;
  return 0;
}

void Document::reportDamage(int index) const {
  support::diagBox(kCaption, "Document %d : Damaged block %d", id_, index);
}

bool Document::readPages(int32_t page, int count, uint8_t* dst) {
  PagedFile* file = db_.textFile();
  auto* cached = dynamic_cast<CachedPagedFile*>(file);
  // If the bulk read does not start, the plain loop below does the work. Once started it is ended
  // even after a failed page, and both results count.
  if (cached && count > 1 && cached->beginBulkRead(page, dst) == 0) {
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) ok = cached->readPage(page + i, dst + size_t(i) * kNdtPageSize) >= 0;
    const int end = cached->endBulkRead();
    return ok && end == 0;
  }
  for (int i = 0; i < count; ++i)
    if (file->readPage(page + i, dst + size_t(i) * kNdtPageSize) < 0) return false;
  return true;
}

int Document::readBlock(int index, std::span<uint8_t> buffer, BlockHead* head) {
  lastError_ = kBlockOk;
  if (!valid() || index < 0 || index >= blockCount() || buffer.size() < size_t(kBlockAreaSize))
    return fail(kBlockBadArgument);
  PagedFile* file = db_.textFile();
  if (!file || !file->isOpen() || file->pageSize() != kNdtPageSize) return fail(kBlockReadFailed);

  // Where the block's pages are: ordinals of the document's page sequence.
  const DocumentBlock& block = blocks_[size_t(index)];
  const int64_t total = runStart_.back();
  // The page limit also guards stored_, which has room for exactly 32 pages.
  if (block.firstOrdinal < 0 || block.lastOrdinal < block.firstOrdinal ||
      block.lastOrdinal - block.firstOrdinal >= kMaxBlockPages || block.lastOrdinal >= total) {
    reportDamage(index);
    return fail(kBlockBadOrdinals);
  }
  const int pages = block.lastOrdinal - block.firstOrdinal + 1;
  // With runStart_ 0, 3, 3, 8 and ordinals 2 to 4, the search gives run 0. One page is read there,
  // the loop below skips the empty run 1, and two pages come from the start of run 2.
  size_t run = size_t(std::upper_bound(runStart_.begin(), runStart_.end(), int64_t(block.firstOrdinal)) -
                      runStart_.begin()) - 1;
  int64_t ordinal = block.firstOrdinal;
  int done = 0;
  ++blockReads_;
  while (done < pages) {
    while (runStart_[run + 1] <= ordinal) ++run;  // runs without pages
    const int count = int(std::min<int64_t>(runStart_[run + 1] - ordinal, pages - done));
    // Worked out in 64 bits, so a firstPage near the int32 limit cannot overflow before the range
    // test.
    const int64_t page = int64_t(runs_[run].firstPage) + (ordinal - runStart_[run]);
    if (page < 1 || page + count - 1 > file->pageCount()) {
      reportDamage(index);
      return fail(kBlockPageOutside);
    }
    if (!readPages(int32_t(page), count, stored_.get() + size_t(done) * kNdtPageSize)) return fail(kBlockReadFailed);
    done += count;
    ordinal += count;
  }

  const uint8_t* stored = stored_.get();
  BlockHead h{stored[kStoredMethod], les16(stored + kStoredTextLength), les16(stored + kStoredLength),
              le16(stored + kStoredCrc)};
  if (head) *head = h;
  if (h.method != kMethodStored && h.method != kMethodZlib) {
    support::diagBox(kCaption, "Document : Unknown packing method %02d", h.method);
    return fail(kBlockUnknownMethod);
  }
  if (h.textLength <= 0 || h.textLength > kUnpackLimit || h.storedLength < 0 ||
      h.storedLength > pages * kNdtPageSize - kStoredHeadSize ||
      (h.method == kMethodStored && h.storedLength != h.textLength)) {
    reportDamage(index);
    return fail(kBlockBadHead);
  }
  if (crc16Arc(stored + kStoredData, size_t(h.storedLength)) != h.crc) {
    reportDamage(index);
    return fail(kBlockBadChecksum);
  }
  if (h.method == kMethodZlib) {
    // The head's text length is the exact output: more or less is damage.
    const int r = inflateZlib(stored + kStoredData, size_t(h.storedLength), buffer.data(), size_t(h.textLength));
    if (r == kInflateNoMemory) {
      support::diagMemoryError();
      return fail(kBlockNoMemory);
    }
    if (r != kInflateOk) {
      support::diagBox(kCaption, "Error unpacking");
      return fail(kBlockUnpackFailed);
    }
  } else {
    std::memcpy(buffer.data(), stored + kStoredData, size_t(h.textLength));
  }
  // A reused area still holds an earlier block's bytes behind the new text. Even at the limit of
  // 16,384 text bytes there are 512 left to clear.
  std::memset(buffer.data() + h.textLength, 0, size_t(kBlockAreaSize - h.textLength));
  return h.textLength;
}

std::unique_ptr<Document> openDocument(Database& db, DocId id, int) {
  std::unique_ptr<Document> doc(new (std::nothrow) Document(db));
  // A document without runs or blocks is still returned; valid() tells the difference.
  if (!doc || doc->open(id) != 1) return nullptr;
  return doc;
}

}  // namespace veltra::storage
