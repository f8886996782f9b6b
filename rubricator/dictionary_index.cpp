/*
 * Writes one service document in a single forward pass: fixed attributes, a paragraph for every
 * entry and every sub-position name, then six totals. A running paragraph number records where the
 * totals begin, so it has to follow each paragraph laid before them.
 */
#include "rubricator/dictionary_index.h"

#include <cstdio>
#include <string>

#include "rubricator/rubricator_messages.h"
#include "rubricator/service_document.h"
#include "support/bytes.h"
#include "support/log/logger.h"

namespace veltra::rubricator {
namespace {

using support::gLog;
using support::kError;
using support::kLogKoi8r;

constexpr int kNamedPositions = 6;
constexpr size_t kMaxSubName = 800;

// The pair is stored as two little-endian 32-bit numbers, eight bytes in all.
bool appendPair(DocumentWriter& writer, int32_t a, int32_t b) {
  uint8_t pair[8];
  putLe32(pair, uint32_t(a));
  putLe32(pair + 4, uint32_t(b));
  return writer.appendAttribute(kAttrSubNameList, pair, 8) == 1;
}

}  // namespace

int buildDictionaryIndex(RubricatorRun& run, std::vector<DocId> entries, uint16_t segment) {
  if (segment == 0) return kStepOk;
  DocumentWriter writer;
  if (!openServiceDocument(run, writer, kDictionaryDoc, "FASTDICIDX", NameAttribute::kNone)) {
    gLog.message(kError, kLogKoi8r, msg::kCreateNewDocumentError);
    return kStepFailed;
  }
  uint8_t seg[2];
  putLe16(seg, segment);
  (void)writer.appendAttribute(kAttrSegmentList, seg, 2);

  (void)writeTextParagraph(writer, kParaPlain, "EMPTY", true);
  (void)appendPair(writer, 1, 1);
  // Starts at 1 because "EMPTY" is paragraph 0. One entry with two names brings it to 4, so the
  // pair (2, 4) is written and the totals are paragraphs 4 to 9.
  int32_t paragraphs = 1;
  uint16_t counts[kNamedPositions] = {};
  char line[32];
  for (DocId d : entries) {
    std::snprintf(line, sizeof line, ":%ld", long(d));
    (void)writeTextParagraph(writer, kParaPlain, line, true);
    ++paragraphs;
    for (int i = 1; i <= kNamedPositions; ++i) {
      std::string name = run.base->subName(d, i);
      // The cut is made in bytes, before the name is counted and written.
      if (name.size() > kMaxSubName) name.resize(kMaxSubName);
      if (name.empty()) continue;
      ++counts[i - 1];
      (void)writeTextParagraph(writer, kParaPlain, std::to_string(i) + ":" + name, true);
      ++paragraphs;
    }
  }
  (void)appendPair(writer, 2, paragraphs);
  for (uint16_t c : counts) {
    std::snprintf(line, sizeof line, "%ld", long(c));
    (void)writeTextParagraph(writer, kParaPlain, line, true);
  }
  return finishDocument(writer) ? kStepOk : kStepFailed;
}

}  // namespace veltra::rubricator
