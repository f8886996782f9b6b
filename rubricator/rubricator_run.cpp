/*
 * Holds the helpers and the shared state the rubricator's steps work on. Reference lists are
 * decoded from stored bytes and sorted, so that they can then be intersected or united in one
 * linear pass. The run object fixes its clock and texts when constructed, and its progress calls
 * do nothing without a sink.
 */
#include "rubricator/rubricator_run.h"

#include <algorithm>
#include <iterator>

#include "platform/system.h"
#include "support/bytes.h"
#include "support/console/progress_sink.h"

namespace veltra::rubricator {
namespace {

// Lowercases one byte of code page 866, where the small Cyrillic letters lie in two blocks: 0x8F
// becomes 0xAF, but 0x90 becomes 0xE0.
uint8_t foldByte(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return uint8_t(c + 0x20);
  if (c >= 0x80 && c <= 0x8F) return uint8_t(c + 0x20);  // А-П -> а-п
  if (c >= 0x90 && c <= 0x9F) return uint8_t(c + 0x50);  // Р-Я -> р-я
  return c;
}

}  // namespace

// Sorting comes first because std::unique drops only adjacent equals; intersect and unite need
// both inputs in this order.
void normalize(ReferenceList& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

ReferenceList intersect(const ReferenceList& a, const ReferenceList& b) {
  ReferenceList out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

void unite(ReferenceList& a, const ReferenceList& b) {
  if (b.empty()) return;
  // std::set_union may not write over its inputs, so the result is built apart and swapped in.
  ReferenceList out;
  out.reserve(a.size() + b.size());
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  a.swap(out);
}

ReferenceList referencesOf(const std::vector<uint8_t>& bytes) {
  ReferenceList list;
  list.reserve(bytes.size() / 8);
  // An incomplete record at the end is ignored: 20 bytes give two references.
  for (size_t off = 0; off + 8 <= bytes.size(); off += 8)
    list.push_back(Reference{les32(&bytes[off]), le32(&bytes[off + 4])});
  normalize(list);
  return list;
}

// Names that differ only in case are equivalent here; a prefix sorts before the longer name.
bool FoldedLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = foldByte(uint8_t(a[i])), y = foldByte(uint8_t(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

RubricatorRun::RubricatorRun(Database& db, support::ProgressSink* progress, bool inEnglish)
    : base(&db), sink(progress), english(inEnglish), texts(makeTexts(inEnglish)) {
  // One clock reading serves both fields, so date and time cannot straddle midnight.
  platform::LocalTime now = platform::localTimeNow();
  runDate = BaseDate{uint16_t(now.year), uint8_t(now.day), uint8_t(now.month)};
  runTime = BaseTime{uint8_t(now.minute), uint8_t(now.hour), 0, uint8_t(now.second)};
}

void RubricatorRun::showStep(const std::string& text, int percent) {
  if (!sink) return;
  sink->message(text.c_str());
  sink->setProgress(percent);
}

void RubricatorRun::setProgress(int percent) {
  if (sink) sink->setProgress(percent);
}

void RubricatorRun::clearSink() {
  if (sink) sink->clear();
}

int32_t RubricatorRun::weightOf(DocId doc) {
  storage::IdMap::Node* n = docWeights.seek(doc);
  return n ? storage::IdMap::value(n) : kDefaultWeight;
}

int32_t& nextServiceId() {
  static int32_t next = kFirstGeneratedDoc;
  return next;
}

// Returns 1 when the stream was read, even if empty, 0 when it cannot be looked up or opened, and
// -1 on a short read; `out` is empty after 0 or -1.
int readAuxStream(Database& db, std::string_view name, std::vector<uint8_t>& out) {
  out.clear();
  storage::Index* aux = db.index(storage::kAuxIndex);
  if (!aux || aux->keyLength() < 5 || name.empty() || name.size() > 4) return 0;
  std::vector<uint8_t> key(size_t(aux->keyLength()), 0);
  std::copy(name.begin(), name.end(), key.begin());
  std::unique_ptr<storage::SlotStream> s = aux->openStream(key.data(), false);
  if (!s) return 0;
  const int32_t length = s->length();
  int result = 1;
  if (length > 0) {
    out.resize(size_t(length));
    if (s->read(out.data(), length) != length) result = -1;
  }
  (void)aux->closeStream(std::move(s));
  if (result < 0) out.clear();
  return result;
}

}  // namespace veltra::rubricator
