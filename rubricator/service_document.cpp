/*
 * Builds the generated documents of a run and packs their paragraphs byte by byte. The menu
 * writers pass a document list to writeLinkList, which writes one sorted list link into run.writer
 * or moves a long list into sub-documents and leaves a single link to them. While a sub-document
 * is written, the outer writer waits in a local variable and run.writer holds the inner one. It
 * must be closed before the outer one comes back. kListFailed climbs through every level of this
 * nesting, and the saved writer is put back at each.
 */
#include "rubricator/service_document.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "rubricator/rubricator_messages.h"
#include "support/bytes.h"
#include "support/log/logger.h"

namespace veltra::rubricator {
namespace {

using support::gLog;
using support::kError;
using support::kLogKoi8r;

// Room for 75 characters and the NUL; snprintf cuts a longer part title, and the padded form keeps
// just 71 bytes of it.
constexpr int kPartTitleSize = 76;

// The bytes start out uninitialized: layPaddedTitle fills 0..78, and the list or single link fills
// the rest up to the length it writes. Null after logging when memory runs out.
std::unique_ptr<uint8_t[]> paragraphBuffer() {
  std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[kMaxParagraphData]);
  if (!b) gLog.message(kError, kLogKoi8r, msg::kParagraphMemoryError);
  return b;
}

void putHead(uint8_t* data) {
  putLe16(data, kTextOffset);
  data[2] = data[3] = data[4] = 0;
}

// Targets laid from `at`: (DocId, sub-position) pairs.
void putTargets(uint8_t* at, const Reference* targets, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    putLe32(at + 8 * i, uint32_t(targets[i].doc));
    putLe32(at + 8 * i + 4, targets[i].sub);
  }
}

// A list of `docs` as references with sub-position 0.
std::vector<Reference> asReferences(const DocId* docs, size_t n) {
  std::vector<Reference> refs(n);
  for (size_t i = 0; i < n; ++i) refs[i] = Reference{docs[i], 0};
  return refs;
}

// Writes the list directly into the prepared buffer: at most
// kMaxListTargets targets, so the paragraph stays inside the buffer.
int writeDirectList(RubricatorRun& run, uint8_t* prepared, const DocId* docs, size_t n) {
  // A full list takes 82 + 8 * 2025 = 16,282 bytes, below the 16,384 of the buffer. The cut comes
  // before the sort, so a longer list keeps its first 2,025 documents in the order given, not the
  // lightest ones.
  n = std::min<size_t>(n, kMaxListTargets);
  std::vector<Reference> refs = asReferences(docs, n);
  if (sortReferences(run, refs.data(), n) != 0) return kListFailed;
  prepared[kPaddedLinkKind] = 1;
  putLe16(prepared + kPaddedLinkCount, uint16_t(n));
  putTargets(prepared + kPaddedTargets, refs.data(), n);
  if (run.writer) (void)writeParagraph(*run.writer, kParaPlain, prepared, kPaddedTargets + 8 * int(n));
  return kListWritten;
}

// Puts the saved writer back as the run's current one, abandoning whatever
// is current.
void restoreWriter(RubricatorRun& run, std::unique_ptr<DocumentWriter>& saved) {
  // The move assignment destroys the writer that was current, so a sub-document meant to be kept
  // has to be closed before this call.
  run.writer = std::move(saved);
}

// Writes one padded-title list (mode `mode`) into the current document,
// followed by a blank paragraph unless it failed.
int writeTitledGroup(RubricatorRun& run, std::string_view title, const std::vector<DocId>& docs,
                     int mode, int32_t& counter) {
  std::unique_ptr<uint8_t[]> buffer = paragraphBuffer();
  if (!buffer) return kListFailed;
  layPaddedTitle(buffer.get(), title);
  int r = writeLinkList(run, title, buffer.get(), docs, mode, counter);
  if (r == kListFailed) return r;
  if (run.writer) (void)blankParagraph(*run.writer, 1);
  return r;
}

// Splits `docs` into parts of kMaxListTargets inside a new sub-document.
int writeInParts(RubricatorRun& run, std::string_view title, uint8_t* prepared, const std::vector<DocId>& docs,
                 int32_t& counter) {
  // The id is taken before any part is written, so sub-documents made further down get higher
  // ones.
  const DocId sub = counter++;
  // The outer writer is moved out first because createServiceDocument replaces run.writer, or
  // resets it on failure, which would destroy the outer document halfway.
  std::unique_ptr<DocumentWriter> saved = std::move(run.writer);
  if (createServiceDocument(run, sub, title) != 1) {
    restoreWriter(run, saved);
    return kListWritten;
  }
  (void)blankParagraph(*run.writer, 7);
  int part = 0;
  // For example, 5,000 documents give parts of 2,025, 2,025 and 950, titled with the numbers 1, 2
  // and 3.
  for (size_t start = 0; start < docs.size(); start += kMaxListTargets) {
    const size_t end = std::min(docs.size(), start + kMaxListTargets);
    std::vector<DocId> chunk(docs.begin() + std::ptrdiff_t(start), docs.begin() + std::ptrdiff_t(end));
    char name[kPartTitleSize];
    std::snprintf(name, sizeof name, run.texts.part.c_str(), ++part);
    // kListWhole sends each chunk straight to a direct list, so a part never opens another
    // sub-document.
    if (writeTitledGroup(run, name, chunk, kListWhole, counter) == kListFailed) {
      restoreWriter(run, saved);
      return kListFailed;
    }
  }
  // A failed close is counted and the run goes on; closing comes before the restore, which would
  // drop an open document.
  run.countFailure(closeServiceDocument(run));
  restoreWriter(run, saved);
  // Written after the restore, so the link to the sub-document lands in the outer document.
  if (run.writer) (void)writePaddedLink(*run.writer, prepared, sub);
  return kListWritten;
}

}  // namespace

MenuSpacing leadBlanks(int items) {
  if (items <= 6) return {10 - std::max(items, 0), 1};
  if (items <= 18) return {10 - (items + 1) / 2, 0};
  return {0, 0};
}

bool openServiceDocument(RubricatorRun& run, DocumentWriter& writer, DocId id, std::string_view name,
                         NameAttribute attribute) {
  if (id <= 0 || id >= kFirstContentDoc) return false;
  Database& db = *run.base;
  // A document left half deleted is not written over.
  if (db.documentExists(id) && db.deleteDocument(id) != 1) return false;
  if (writer.open(db, id, name, run.runDate, run.runTime, storage::kMethodZlib) != 1) return false;
  // An empty name stores no attribute here, while kWithNul stores a lone NUL byte for it.
  if (attribute == NameAttribute::kWithoutNul && !name.empty()) {
    if (writer.appendAttribute(kAttrName, name.data(), int32_t(name.size())) != 1) return false;
  } else if (attribute == NameAttribute::kWithNul) {
    // A string_view need not end in a NUL, so the name is copied to gain one that can be stored
    // with it.
    std::string withNul(name);
    if (writer.appendAttribute(kAttrName, withNul.c_str(), int32_t(withNul.size() + 1)) != 1) return false;
  }
  return true;
}

int createServiceDocument(RubricatorRun& run, DocId id, std::string_view name) {
  std::unique_ptr<DocumentWriter> writer(new (std::nothrow) DocumentWriter());
  if (!writer || !openServiceDocument(run, *writer, id, name, NameAttribute::kWithoutNul)) {
    gLog.message(kError, kLogKoi8r, msg::kCreateDocumentIdError, int(id));
    run.writer.reset();
    return 0;
  }
  // The new writer becomes current only once its document is open and named.
  run.writer = std::move(writer);
  return 1;
}

bool finishDocument(DocumentWriter& writer) {
  if (writer.close() == 1) return true;
  gLog.message(kError, kLogKoi8r, msg::kCreateDocumentIdError, int(writer.id()));
  return false;
}

bool closeServiceDocument(RubricatorRun& run) {
  if (!run.writer) return false;
  bool ok = finishDocument(*run.writer);
  run.writer.reset();
  return ok;
}

bool writeParagraph(DocumentWriter& writer, uint8_t type, const uint8_t* data, int n) {
  if (n > kMaxParagraphData) n = kMaxParagraphData - 1;
  return writer.addParagraph(type, n, data) == 1;
}

bool blankParagraph(DocumentWriter& writer, int count) {
  uint8_t head[kParaDataHead];
  putHead(head);
  bool ok = true;
  // The write stands before "&& ok" so that the remaining blanks are still tried after one is
  // refused.
  for (int i = 0; i < count; ++i) ok = writeParagraph(writer, kParaPlain, head, kParaDataHead) && ok;
  return ok;
}

bool writeTextParagraph(DocumentWriter& writer, uint8_t type, std::string_view text, bool withNul) {
  // The vector is zero-filled, so the extra byte is already the NUL.
  std::vector<uint8_t> data(kParaDataHead + text.size() + (withNul ? 1 : 0), 0);
  putHead(data.data());
  std::memcpy(data.data() + kParaDataHead, text.data(), text.size());
  return writeParagraph(writer, type, data.data(), int(data.size()));
}

bool writeLink(DocumentWriter& writer, uint8_t type, std::string_view text, DocId target) {
  Reference single{target, 0};
  // 18 is the head (5), two marks (2), the byte 1, the count (2) and one target (8).
  std::vector<uint8_t> data(text.size() + 18, 0);
  putHead(data.data());
  data[5] = kLinkMark;
  std::memcpy(data.data() + 6, text.data(), text.size());
  const size_t t = text.size();
  data[6 + t] = kLinkMark;
  data[7 + t] = 1;
  // The count 0 marks a single link, though one target still follows.
  putLe16(&data[8 + t], 0);
  putTargets(&data[10 + t], &single, 1);
  return writeParagraph(writer, type, data.data(), int(data.size()));
}

bool writeListLink(DocumentWriter& writer, std::string_view text, const Reference* targets, size_t n) {
  // An empty list is refused because a count of 0 would read as a single link with a target behind
  // it.
  if (n == 0) return false;
  const size_t t = text.size();
  std::vector<uint8_t> data(t + 10 + 8 * n, 0);
  putHead(data.data());
  data[5] = kLinkMark;
  std::memcpy(data.data() + 6, text.data(), t);
  data[6 + t] = kLinkMark;
  data[7 + t] = 1;
  putLe16(&data[8 + t], uint16_t(n));
  putTargets(&data[10 + t], targets, n);
  return writeParagraph(writer, kParaPlain, data.data(), int(data.size()));
}

void layPaddedTitle(uint8_t* buffer, std::string_view title) {
  // The spaces go in first, since they also cover the head and mark positions written next. A
  // 5-letter title fills bytes 7..11 and leaves spaces in 12..77; the longest ends at 77, just
  // before the end mark.
  std::memset(buffer, ' ', kPaddedLinkKind);
  putHead(buffer);
  buffer[5] = kLinkMark;
  buffer[6] = ' ';
  std::memcpy(buffer + 7, title.data(), std::min<size_t>(title.size(), kPaddedTitleWidth));
  buffer[kPaddedLinkEnd] = kLinkMark;
}

// Changes bytes 79..89 only, so the title must already be laid in the buffer.
bool writePaddedLink(DocumentWriter& writer, uint8_t* buffer, DocId target) {
  buffer[kPaddedLinkKind] = 1;
  putLe16(buffer + kPaddedLinkCount, 0);
  putLe32(buffer + kPaddedTargets, uint32_t(target));
  putLe32(buffer + kPaddedTargets + 4, 0);
  return writeParagraph(writer, kParaPlain, buffer, kPaddedSingleLinkSize);
}

int sortReferences(RubricatorRun& run, Reference* targets, size_t n) {
  struct Keyed {
    int32_t weight;
    Reference ref;
  };
  std::unique_ptr<Keyed[]> keyed(new (std::nothrow) Keyed[n]);
  if (!keyed) {
    gLog.message(kError, kLogKoi8r, msg::kSortMemoryError);
    return 1;
  }
  // All weights are read before a target moves, so an unusable weight leaves the caller's order
  // intact, and the comparisons need no further lookups.
  for (size_t i = 0; i < n; ++i) {
    int32_t w = run.weightOf(targets[i].doc);
    if (w == -1) return 1;
    keyed[i] = Keyed{w, targets[i]};
  }
  std::sort(keyed.get(), keyed.get() + n, [](const Keyed& a, const Keyed& b) {
    // Lighter documents come first: weights 10, 5 and 10 for 100200, 100300 and 100150 give
    // 100300, 100150, 100200.
    return a.weight != b.weight ? a.weight < b.weight : a.ref.doc < b.ref.doc;
  });
  for (size_t i = 0; i < n; ++i) targets[i] = keyed[i].ref;
  return 0;
}

bool isFederal(Database& db, DocId doc) {
  uint8_t segments[512];
  const int32_t n = db.readAttribute(doc, kAttrSegmentList, segments, sizeof segments);
  // One matching segment is enough. An odd last byte is ignored, and a result under 2 bytes leaves
  // the document regional.
  for (int32_t off = 0; off + 2 <= n; off += 2) {
    const int16_t s = les16(segments + off);
    if (s <= 18 || s == 26 || s == 28 || s == 29 || s == 30 || s == 33 || s == 34 || s == 239) return true;
  }
  return false;
}

int writeLinkList(RubricatorRun& run, std::string_view title, uint8_t* prepared, const std::vector<DocId>& docs,
                  int mode, int32_t& counter) {
  if (docs.empty()) return kListEmpty;
  // Modes other than these two never split, whatever the length.
  if (docs.size() <= size_t(kMaxListTargets) || (mode != kListByCategory && mode != kListInParts))
    return writeDirectList(run, prepared, docs.data(), docs.size());

  if (mode == kListByCategory) {
    std::vector<DocId> federal, regional;
    for (DocId d : docs) (isFederal(*run.base, d) ? federal : regional).push_back(d);
    // With one group empty a split by category would add a level for nothing, so the list goes
    // straight into parts.
    if (!federal.empty() && !regional.empty()) {
      const DocId sub = counter++;
      std::unique_ptr<DocumentWriter> saved = std::move(run.writer);
      if (createServiceDocument(run, sub, title) != 1) {
        restoreWriter(run, saved);
        return kListWritten;
      }
      (void)blankParagraph(*run.writer, 7);
      std::unique_ptr<uint8_t[]> buffer = paragraphBuffer();
      if (!buffer) {
        restoreWriter(run, saved);
        return kListFailed;
      }
      layPaddedTitle(buffer.get(), run.texts.federal);
      // kListInParts keeps the groups from being split by category again. With 3,000 federal and
      // 500 regional documents, the federal ones get a sub-document of two parts and the regional
      // ones a direct list.
      if (writeLinkList(run, run.texts.federal, buffer.get(), federal, kListInParts, counter) == kListFailed) {
        restoreWriter(run, saved);
        return kListFailed;
      }
      if (run.writer) (void)blankParagraph(*run.writer, 1);
      // The buffer can be reused because the title overwrites bytes 0..78 and the next link sets
      // its own kind, count and targets.
      layPaddedTitle(buffer.get(), run.texts.regional);
      if (writeLinkList(run, run.texts.regional, buffer.get(), regional, kListInParts, counter) == kListFailed) {
        restoreWriter(run, saved);
        return kListFailed;
      }
      run.countFailure(closeServiceDocument(run));
      restoreWriter(run, saved);
      if (run.writer) (void)writePaddedLink(*run.writer, prepared, sub);
      return kListWritten;
    }
  }
  return writeInParts(run, title, prepared, docs, counter);
}

}  // namespace veltra::rubricator
