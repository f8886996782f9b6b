// The rubricator driver: the order of the steps, their progress and what
// each failure does to the run.
//
// Progress never goes back: 0 while the base is opened, 2..72 through the
// document information pass, 75, 81, 82..91 through the main menu, 95..99
// for the remaining steps and 100 at the end. A step marked "stops" ends
// the run with kRubricatorStopped when it fails; the others are logged
// where they fail and the run goes on. Damage that leaves nothing sound to
// build (kStepAbort) always ends the run.
#include "rubricator/rubricator.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "rubricator/base_info.h"
#include "rubricator/dictionary_index.h"
#include "rubricator/main_menu.h"
#include "rubricator/new_documents_menu.h"
#include "rubricator/published_by.h"
#include "rubricator/rubricator_messages.h"
#include "rubricator/rubricator_run.h"
#include "storage/base/database.h"
#include "storage/btree/index_cursor.h"
#include "storage/documents/document.h"
#include "support/bytes.h"
#include "support/console/progress_sink.h"
#include "support/log/logger.h"

namespace veltra::rubricator {
namespace {

namespace f = storage::base_record;
using storage::Index;
using storage::IndexCursor;
using support::gLog;
using support::kError;
using support::kLogCp1251;
using support::kLogKoi8r;

struct RunOptions {
  bool withBaseInfo = false;
  bool withWebMarks = false;
};

// The key of attribute `tag` of `doc` in "Attrs".
std::vector<uint8_t> attributeKey(const Index& attrs, DocId doc, int tag) {
  std::vector<uint8_t> key(size_t(attrs.keyLength() > 6 ? attrs.keyLength() : 6), 0);
  putLe32(key.data(), uint32_t(doc));
  putLe16(key.data() + 4, uint16_t(tag));
  return key;
}

void addToHeader(RubricatorRun& run, int offset, uint32_t value) {
  uint8_t* p = run.headerRecord.data() + offset;
  putLe32(p, le32(p) + value);
}

// Opening the base: the header record's fixed parts, the "Aux" index and the
// identity of the base.
int openBase(RubricatorRun& run, const RunOptions&) {
  run.headerRecord.fill(0);
  std::memcpy(run.headerRecord.data() + f::kBanner, kBannerLine, sizeof kBannerLine);
  storage::putBaseDate(run.headerRecord.data() + f::kDate, run.runDate);
  storage::putBaseTime(run.headerRecord.data() + f::kTime, run.runTime);

  Index* aux = run.base->index(storage::kAuxIndex);
  if (!aux || !aux->file().isOpen() || aux->count() <= 0) {
    gLog.message(kError, kLogKoi8r, msg::kAuxIndexError);
    return kStepFailed;
  }
  return readBaseIdentity(run);
}

// The segments of content document `d`: dictionary entries and the
// dictionary's segment.
void noteSegments(RubricatorRun& run, DocId d) {
  uint8_t segments[4096];
  const int32_t n = run.base->readAttribute(d, kAttrSegmentList, segments, sizeof segments);
  for (int32_t off = 0; off + 2 <= n; off += 2) {
    const uint16_t s = le16(segments + off);
    if (s != kDictionarySegmentA && s != kDictionarySegmentB) continue;
    if (run.dictionarySegment == 0 || s == kDictionarySegmentA) run.dictionarySegment = s;
    if (d != kNotInDictionary) (void)run.dictionaryDocs.add(d);
  }
}

// Reads the DocInfo of content document `d` into `info`.
int readDocInfo(Index& attrs, DocId d, uint8_t* info) {
  std::vector<uint8_t> key = attributeKey(attrs, d, kAttrDocInfo);
  std::unique_ptr<storage::SlotStream> s = attrs.openSlotStream(key.data(), 0, false);
  if (!s) {
    gLog.message(kError, kLogKoi8r, msg::kNoDocInfo, long(d));
    return kStepAbort;
  }
  if (s->length() != kDocInfoSize) {
    (void)attrs.closeStream(std::move(s));
    gLog.message(kError, kLogKoi8r, msg::kBadDocInfo, long(d));
    return kStepAbort;
  }
  const int32_t got = s->read(info, kDocInfoSize);
  (void)attrs.closeStream(std::move(s));
  if (got < kDocInfoSize) {
    gLog.message(kError, kLogKoi8r, msg::kIndexReadError);
    return kStepFailed;
  }
  return kStepOk;
}

// Reading the document information: one pass over the attribute index. Each content document's DocInfo
// is read once; docWeights doubles as the set of documents seen.
int readDocumentInfo(RubricatorRun& run, const RunOptions&) {
  Index* attrs = run.base->index(storage::kAttrsIndex);
  if (!attrs) {
    gLog.message(kError, kLogKoi8r, msg::kIndexReadError);
    return kStepFailed;
  }
  const int64_t total = attrs->count();
  IndexCursor cursor(*attrs);
  int shown = 2;
  int64_t i = 0;
  int r = cursor.seek(nullptr);
  for (; r != storage::kIndexPageFailure && !cursor.atEnd(); r = cursor.next(), ++i) {
    if (total > 0) {
      const int percent = 2 + int(70 * i / total);
      if (percent != shown) {
        run.setProgress(percent);
        shown = percent;
        if (run.sink && run.sink->stopRequested()) return kStepAbort;
      }
    }
    const DocId d = les32(cursor.entry());
    if (d < kFirstContentDoc) {
      (void)run.temporaryDocs.add(d);
      continue;
    }
    // seek splays: the ascending walk costs O(1) amortized per key, where a
    // search without splaying would descend the chain that ascending
    // insertions leave.
    if (run.docWeights.seek(d)) continue;
    if (d != kUnscannedDoc && d != kWebListDoc) noteSegments(run, d);

    uint8_t info[kDocInfoSize];
    if (int rc = readDocInfo(*attrs, d, info); rc != kStepOk) return rc;
    const int16_t weight = les16(info + kInfoWeight);
    if (storage::IdMap::Node* n = run.docWeights.atNode(d)) storage::IdMap::value(n) = weight;

    const uint32_t textBytes = le32(info + kInfoTextBytes);
    addToHeader(run, f::kDocuments, 1);
    addToHeader(run, f::kTextBytes, textBytes);
    addToHeader(run, f::kWeightSum, uint32_t(int32_t(weight)));
    addToHeader(run, f::kSummed, le16(info + kInfoSummed));
    if (info[kInfoFlags] & kFlagCounted) {
      addToHeader(run, f::kCountedDocs, 1);
      addToHeader(run, f::kCountedBytes, textBytes);
    }
    if (info[kInfoFlags] & kFlagMenu) {
      addToHeader(run, f::kMenuDocs, 1);
      addToHeader(run, f::kMenuBytes, textBytes);
      (void)run.menuDocs.add(d);
    }
  }
  if (r == storage::kIndexPageFailure) {
    gLog.message(kError, kLogKoi8r, msg::kIndexReadError);
    return kStepFailed;
  }
  return kStepOk;
}

// Removing the old service documents: deletes the service documents of an earlier run.
int removeTemporaryDocs(RubricatorRun& run, const RunOptions&) {
  Index* attrs = run.base->index(storage::kAttrsIndex);
  for (const storage::IdSet::Node* n = run.temporaryDocs.first(); n; n = run.temporaryDocs.next(n)) {
    const DocId d = storage::IdSet::value(n);
    if (attrs) (void)attrs->removeValue(d, kAttrName);
    if (run.base->deleteDocument(d) != 1) {
      gLog.message(kError, kLogKoi8r, msg::kDeleteError);
      return kStepAbort;
    }
  }
  run.temporaryDocs.clear();
  return kStepOk;
}

int hotDates(RubricatorRun& run, const RunOptions&) {
  computeHotPeriods(run);
  return kStepOk;
}

// Menus: the main menu, then "Published by"; neither stops the run.
int menus(RubricatorRun& run, const RunOptions&) {
  (void)buildMainMenu(run);
  return buildPublishedBy(run) == kStepAbort ? kStepAbort : kStepOk;
}

int newDocuments(RubricatorRun& run, const RunOptions&) { return buildNewDocumentsMenu(run); }

int topics(RubricatorRun& run, const RunOptions&) { return mergeServiceTopics(run); }

int nothing(RubricatorRun&, const RunOptions&) { return kStepOk; }

int dictionary(RubricatorRun& run, const RunOptions&) {
  std::vector<DocId> entries;
  entries.reserve(run.dictionaryDocs.length());
  for (const storage::IdSet::Node* n = run.dictionaryDocs.first(); n; n = run.dictionaryDocs.next(n))
    entries.push_back(storage::IdSet::value(n));
  const int r = buildDictionaryIndex(run, std::move(entries), run.dictionarySegment);
  run.dictionaryDocs.clear();
  return r;
}

int headerRecord(RubricatorRun& run, const RunOptions& options) {
  return options.withBaseInfo ? storeHeaderRecord(run) : kStepOk;
}

// The number a web list paragraph starts with: leading blanks, a sign and
// digits; 0 when there is none.
int64_t leadingNumber(std::string_view text) {
  std::string s(text);
  errno = 0;
  long long n = std::strtoll(s.c_str(), nullptr, 10);
  return errno == 0 ? n : 0;
}

// Web marks: sets or clears the web mark of the documents the web list names.
int webMarks(RubricatorRun& run, const RunOptions&) {
  Database& db = *run.base;
  std::unique_ptr<storage::Document> list = storage::openDocument(db, kWebListDoc);
  if (!list) return kStepOk;
  Index* attrs = db.index(storage::kAttrsIndex);
  if (!attrs) return kStepOk;
  bool add = true;
  for (int32_t p = 0; p < list->paragraphCount(); ++p) {
    const uint8_t* record = list->paragraph(p);
    if (!record) continue;
    const std::string_view text = storage::Document::text(record);
    if (text.find("[ADD]") != std::string_view::npos) {
      add = true;
      continue;
    }
    if (text.find("[REMOVE]") != std::string_view::npos) {
      add = false;
      continue;
    }
    const int64_t n = leadingNumber(text);
    const int64_t target = n + kFirstContentDoc;
    if (n == 0 || target < INT32_MIN || target > INT32_MAX) continue;
    const DocId d = DocId(target);
    std::vector<uint8_t> key = attributeKey(*attrs, d, kAttrDocInfo);
    std::unique_ptr<storage::SlotStream> s = attrs->openSlotStream(key.data(), 0, false);
    if (!s) continue;
    (void)attrs->closeStream(std::move(s));
    std::vector<uint8_t> info = db.loadAttribute(d, kAttrDocInfo);
    if (info.size() != size_t(kDocInfoSize)) {
      gLog.message(kError, kLogCp1251, msg::kWebDocInfoError, long(d));
      return kStepAbort;
    }
    if (add) {
      info[kInfoWebMark] |= 1;
    } else {
      info[kInfoWebMark] &= uint8_t(~1u);
    }
    (void)attrs->storeValue(d, kAttrDocInfo, info.data(), kDocInfoSize);
  }
  return kStepOk;
}

enum class When { kAlways, kWithWebMarks };

struct Step {
  std::string RubricatorTexts::*text;
  int percent;  // -1: left as it is
  int (*run)(RubricatorRun&, const RunOptions&);
  bool stopsOnFailure;
  When when;
};

constexpr Step kSteps[] = {
    {&RubricatorTexts::opening, 0, openBase, true, When::kAlways},
    {&RubricatorTexts::readingInfo, 2, readDocumentInfo, true, When::kAlways},
    {&RubricatorTexts::removing, 75, removeTemporaryDocs, true, When::kAlways},
    {&RubricatorTexts::hotDates, 81, hotDates, false, When::kAlways},
    {&RubricatorTexts::mainMenu, 82, menus, false, When::kAlways},
    {&RubricatorTexts::newDocsMenu, 95, newDocuments, true, When::kAlways},
    {&RubricatorTexts::calendar, 96, topics, false, When::kAlways},
    {&RubricatorTexts::userMenu, 97, nothing, false, When::kAlways},
    {&RubricatorTexts::dictionary, 98, dictionary, false, When::kAlways},
    {&RubricatorTexts::closing, 99, headerRecord, true, When::kAlways},
    {&RubricatorTexts::webMarks, -1, webMarks, true, When::kWithWebMarks},
};

int runSteps(RubricatorRun& run, const RunOptions& options) {
  if (run.sink) run.sink->beginStage(run.texts.title.c_str());
  for (const Step& step : kSteps) {
    if (step.when == When::kWithWebMarks && !options.withWebMarks) continue;
    const std::string& text = run.texts.*step.text;
    // A stop asked for through the sink ends the run before its next step.
    if (run.sink && run.sink->stopRequested()) {
      run.writer.reset();
      run.clearSink();
      return kRubricatorStopped;
    }
    if (step.percent >= 0) {
      run.showStep(text, step.percent);
    } else if (run.sink) {
      run.sink->message(text.c_str());
    }
    const int r = step.run(run, options);
    if (r == kStepAbort || (r != kStepOk && step.stopsOnFailure)) {
      run.writer.reset();
      run.clearSink();
      return kRubricatorStopped;
    }
    if (r != kStepOk) {
      // The step's own message is in the log; the run goes on.
      ++run.failures;
      gLog.message(kError, kLogCp1251, "%s: failed, the run goes on.\n", text.c_str());
    }
  }
  run.showStep(std::string(), 100);
  if (run.failures > 0) {
    gLog.message(kError, kLogCp1251, "Service documents built with %d failure(s).\n", run.failures);
    return kRubricatorDoneWithFailures;
  }
  return kRubricatorDone;
}

}  // namespace

int buildRubricator(storage::Database& base, support::ProgressSink* sink, bool english, bool withBaseInfo,
                    int32_t reserved, bool withWebMarks, FILE* logStream) {
  (void)reserved;
  gLog.setStream(logStream);
  int result = kRubricatorStopped;
  try {
    RubricatorRun run(base, sink, english);
    result = runSteps(run, RunOptions{withBaseInfo, withWebMarks});
  } catch (const std::bad_alloc&) {
    // Out of memory inside a container: reported, and the run stops like
    // any other.
    (void)support::diagMemoryError();
    if (sink) sink->clear();
    result = kRubricatorStopped;
  }
  gLog.setStream(nullptr);
  return result;
}

}  // namespace veltra::rubricator
