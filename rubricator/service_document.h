// The layout of the service documents the rubricator writes: paragraphs of
// three types, each beginning with a 5-byte head (u16 8, the offset of the
// text in the stored record, then three zero bytes), followed by nothing
// (a blank line), a text, or a link:
//
//   0   5      head
//   5   1      0x04, start of the link text
//   6   t      link text, no NUL
//   6+t 1      0x04, end of the link text
//   7+t 1      1
//   8+t 2      u16 n: 0 = one target follows (a single link), n > 0 = a list
//   10+t 8*max(n,1)  targets: u32 DocId, u32 sub-position
//
// Links of period lists carry a padded title: t = 72, a space and the title
// left-justified in 71 bytes, so the end mark sits at 78, the 1 at 79, n at
// 80 and the targets from 82. A list link holds at most 2,025 targets;
// writeLinkList moves longer lists into generated sub-documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rubricator/rubricator_run.h"

namespace veltra::rubricator {

// Paragraph types.
constexpr uint8_t kParaPlain = 10;       // blank lines, texts, links
constexpr uint8_t kParaNoChanges = 11;   // the "no changes" line of a period
constexpr uint8_t kParaTopicLink = 12;   // links of a merged service topic

constexpr int kParaDataHead = 5;
constexpr int kTextOffset = 8;           // record head (3) + data head (5)
constexpr uint8_t kLinkMark = 0x04;
constexpr int kMaxParagraphData = 16384;
constexpr int kMaxListTargets = 2025;

// The padded title form.
constexpr int kPaddedTitleWidth = 71;
constexpr int kPaddedLinkEnd = 78;
constexpr int kPaddedLinkKind = 79;
constexpr int kPaddedLinkCount = 80;
constexpr int kPaddedTargets = 82;
constexpr int kPaddedSingleLinkSize = 90;

// Modes of writeLinkList.
constexpr int kListByCategory = 1;   // split into federal and regional, then parts
constexpr int kListWhole = 2;        // never split
constexpr int kListInParts = 5;      // split into parts only

// Results of writeLinkList.
constexpr int kListEmpty = 0;
constexpr int kListWritten = 1;
constexpr int kListFailed = -2;

// How a service document stores its name as attribute 1.
enum class NameAttribute { kNone, kWithoutNul, kWithNul };

// Blank paragraphs before the first item of a menu and after each item.
struct MenuSpacing {
  int before = 0;
  int after = 0;
};
MenuSpacing leadBlanks(int items);

// Opens `writer` for service document `id` with the run's date and time and
// zlib packing, and stores its name as attribute 1 as asked. A leftover
// document of that id is deleted first. Ids outside 1..99,999 are refused:
// they belong to content documents. False when the document cannot be
// started.
[[nodiscard]] bool openServiceDocument(RubricatorRun& run, DocumentWriter& writer, DocId id,
                                       std::string_view name, NameAttribute attribute);

// Starts service document `id` as the run's current document, its name as
// attribute 1 without a NUL (when not empty). 1, or 0 after logging the
// failure; the run then has no current document.
[[nodiscard]] int createServiceDocument(RubricatorRun& run, DocId id, std::string_view name);
// Finishes the current document. False (logged) when it could not be stored.
bool closeServiceDocument(RubricatorRun& run);
// Finishes `writer`'s document; logs a failure.
bool finishDocument(DocumentWriter& writer);

// Paragraph writers; false when the writer refused the paragraph. Data
// longer than 16,384 bytes is cut to 16,383.
bool writeParagraph(DocumentWriter& writer, uint8_t type, const uint8_t* data, int n);
bool blankParagraph(DocumentWriter& writer, int count);
bool writeTextParagraph(DocumentWriter& writer, uint8_t type, std::string_view text, bool withNul);
// A single link to `target` (sub-position 0) with a free-length text.
bool writeLink(DocumentWriter& writer, uint8_t type, std::string_view text, DocId target);
// A list link with a free-length text.
bool writeListLink(DocumentWriter& writer, std::string_view text, const Reference* targets, size_t n);

// Lays the head, the marks and the title padded to 71 bytes (a longer title
// is cut) over bytes 0..78 of `buffer` (kMaxParagraphData bytes).
void layPaddedTitle(uint8_t* buffer, std::string_view title);
// Completes a padded-title buffer as a single link to `target` and writes it.
bool writePaddedLink(DocumentWriter& writer, uint8_t* buffer, DocId target);

// Sorts references by the weight of their document, then by DocId. 0, or 1
// when a document weighs -1 (nothing is reordered then).
[[nodiscard]] int sortReferences(RubricatorRun& run, Reference* targets, size_t n);

// Whether the segments of `doc` make it a federal document.
bool isFederal(Database& db, DocId doc);

// Writes into the run's current document a list link to `docs` (ascending)
// whose padded title is laid in `prepared` (kMaxParagraphData bytes).
// Long lists go into sub-documents numbered from `counter`, which the
// caller owns. kListEmpty, kListWritten, or kListFailed.
[[nodiscard]] int writeLinkList(RubricatorRun& run, std::string_view title, uint8_t* prepared,
                                const std::vector<DocId>& docs, int mode, int32_t& counter);

}  // namespace veltra::rubricator
