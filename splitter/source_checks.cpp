// Source checks and the per-target document lists.
//
// Everything read from the source is bounded by what was read: a segment
// list of n bytes holds n / 2 segments, a key is only looked at inside its
// index's key size.
#include "splitter/source_checks.h"

#include <algorithm>
#include <new>

#include "splitter/split_log.h"
#include "splitter/split_progress.h"
#include "storage/base/database.h"
#include "storage/base/ready_state.h"
#include "support/bytes.h"
#include "writer/index_writer.h"
#include "writer/writer_error.h"

namespace veltra::splitter {

int32_t DocList::find(DocId doc) const {
  const auto at = std::lower_bound(items.begin(), items.end(), doc,
                                   [](DocId a, DocId b) { return uint32_t(a) < uint32_t(b); });
  return (at != items.end() && *at == doc) ? int32_t(at - items.begin()) : -1;
}

void DocList::buildMembership() {
  bits.clear();
  bitsFirst = 0;
  if (items.empty()) return;
  const uint32_t first = uint32_t(items.front());
  const uint64_t range = uint64_t(uint32_t(items.back())) - first + 1;
  // At most 128 bits a document (four times the list), or 1 MB.
  if (range > std::max<uint64_t>(uint64_t(items.size()) * 128, uint64_t(8) << 20)) return;
  try {
    bits.assign(size_t((range + 63) / 64), 0);
  } catch (const std::bad_alloc&) {
    bits.clear();
    return;
  }
  bitsFirst = first;
  for (const DocId d : items) {
    const uint64_t at = uint64_t(uint32_t(d)) - first;
    bits[size_t(at >> 6)] |= uint64_t(1) << (at & 63);
  }
}

support::Status attachSource(storage::Database* db, SourceRecord& record) {
  record.attached = false;
  // Without the base's files there is nothing to add to message 3.
  if (!db || !db->keyFile() || !db->streamFile() || !db->textFile())
    return support::Status(writer::kErrOpenForReading, {});
  if (support::Status s = writer::attachBaseForReading(record.base, *db->keyFile(), *db->streamFile(),
                                                       *db->textFile(), kSourceCacheFlags);
      !s)
    return s;
  record.attached = true;
  return {};
}

void closeSource(SourceRecord& record) {
  if (record.attached) writer::closeBaseForReading(record.base);
  record.attached = false;
}

int32_t checkUtilities(const SourceRecord& record) {
  return storage::readyRequiredMissing(kSplitReadyOperation, int32_t(record.base.ready));
}

uint32_t targetReady(uint32_t sourceReady) {
  return uint32_t(storage::applyReadyOperation(kSplitReadyOperation, int32_t(sourceReady)));
}

support::Status readHereList(writer::BaseFiles& source, std::vector<uint16_t>& here) {
  here.clear();
  auto aux = writer::openIndex(source, "Aux");
  if (!aux) return aux.status().ok() ? support::Status(kNoAuxIndex, {}) : aux.status();
  auto cursor = writer::openCursor(*aux);
  if (!cursor) return cursor.status();
  std::vector<uint8_t> key(size_t(aux->keyLength), 0);
  static constexpr char kHere[] = "Here";
  std::copy(kHere, kHere + std::min(sizeof kHere, key.size()), key.begin());
  const int found = writer::seekKey(*cursor, key.data());
  if (cursor->failed()) return cursor->status;
  // Without a "Here" stream the base holds no segment at all.
  if (found != 0) return {};
  std::vector<uint8_t> data;
  if (support::Status s = writer::readSlot(*aux, writer::currentKey(*cursor), 0, data); !s) return s;
  here.reserve(data.size() / 2);
  for (size_t i = 0; i + 1 < data.size(); i += 2) here.push_back(le16(data.data() + i));
  return {};
}

bool checkSegments(SourceRecord& record, const SetDescription& description, std::vector<TargetPlan>& plans,
                   SplitLog& log) {
  std::vector<uint16_t> here;
  if (support::Status s = readHereList(record.base, here); !s) {
    log.failure(s);
    return false;
  }
  try {
    plans.assign(description.sets.size(), TargetPlan{});
  } catch (const std::bad_alloc&) {
    log.failure(writer::writerError(writer::kErrNoMemory));
    return false;
  }
  for (size_t i = 0; i < description.sets.size(); ++i) {
    const SplitSet& set = description.sets[i];
    TargetPlan& plan = plans[i];
    if (set.demo) {
      // A demo line's items are its documents; its segments are "Here".
      plan.demoDocs.reserve(set.items.size());
      for (uint32_t d : set.items) plan.demoDocs.push_back(DocId(d));
      plan.segments.assign(here.begin(), here.end());
      continue;
    }
    // A merge of the line's segments (ascending; a segment written twice
    // is the same segment) with "Here" (ascending as stored). The target
    // takes the segments the source holds, each once: a "#" line passes
    // over the others, so the target never names a block it lacks.
    uint32_t missing = 0;
    size_t h = 0;
    for (size_t k = 0; k < set.items.size(); ++k) {
      const uint32_t segment = set.items[k];
      if (k > 0 && segment == set.items[k - 1]) continue;
      while (h < here.size() && here[h] < segment) ++h;
      if (h < here.size() && here[h] == segment)
        plan.segments.push_back(segment);
      else if (missing == 0)
        missing = segment;
    }
    if (missing != 0 && !set.missingOk) {
      log.printf("Segment with id %d required for base # %d does not exist in source base\n", int(missing),
                 int(i + 1));
      return false;
    }
  }
  return true;
}

uint16_t classSegment(const uint32_t* target, size_t targetCount, const uint8_t* doc, size_t docCount) {
  size_t i = 0, j = 0;
  while (i < targetCount && j < docCount) {
    const uint32_t a = target[i];
    const uint32_t b = le16(doc + 2 * j);
    if (a == b) return uint16_t(a);
    if (a < b)
      ++i;
    else
      ++j;
  }
  return 0;
}

namespace {

// Appends a document to a list; a list that cannot grow leaves it out.
// Ids must ascend (a damaged index could deliver them otherwise).
void takeDocument(DocList& list, DocId doc, uint8_t cls) {
  if (!list.items.empty() && uint32_t(doc) <= uint32_t(list.items.back())) return;
  try {
    if (list.items.size() == list.items.capacity()) list.items.reserve(list.items.size() + kDocListGrowth);
    if (list.hasClassTable() && list.classes.size() == list.classes.capacity())
      list.classes.reserve(list.items.capacity());
  } catch (const std::bad_alloc&) {
    return;
  }
  list.items.push_back(doc);
  if (list.hasClassTable()) list.classes.push_back(cls);
}

}  // namespace

int collectDocLists(SplitProgress& progress, SourceRecord& record, const SetDescription& description,
                    std::vector<TargetPlan>& plans, SplitLog& log) {
  progress.showMessage(5);
  log.printf("Collecting target bases document lists...\t");
  if (!progress.tick()) return kListsStopped;

  try {
    for (size_t t = 0; t < plans.size(); ++t) {
      const SplitSet& set = description.sets[t];
      DocList& list = plans[t].docs;
      list = DocList{};
      list.sizeKb = set.sizeKb;
      list.demo = set.demo;
      if (set.demo)
        list.demoDocs = &plans[t].demoDocs;
      else if (set.cdTable)
        list.cdTable = &*set.cdTable;
      list.items.reserve(kDocListFirstCapacity);
      if (list.hasClassTable()) list.classes.reserve(kDocListFirstCapacity);
    }
  } catch (const std::bad_alloc&) {
    log.failure(writer::writerError(writer::kErrNoMemory));
    return kListsFailed;
  }

  auto attrs = writer::openIndex(record.base, "Attrs");
  if (!attrs) {
    if (attrs.status().ok()) return kListsNoAttrs;
    log.failure(attrs.status());
    return kListsFailed;
  }
  auto cursor = writer::openCursor(*attrs);
  if (!cursor) {
    log.failure(cursor.status());
    return kListsFailed;
  }
  std::vector<uint8_t> key(size_t(attrs->keyLength), 0);
  putLe32(key.data(), uint32_t(kFirstContentDoc));
  putLe16(key.data() + 4, uint16_t(storage::kAttrSegments));
  (void)writer::seekKey(*cursor, key.data());
  std::vector<uint8_t> segments;
  uint32_t seen = 0;
  for (const uint8_t* k = writer::currentKey(*cursor); k; k = writer::nextKey(*cursor)) {
    if (les16(k + 4) != storage::kAttrSegments) break;
    if ((++seen & 1023) == 0 && progress.stopRequested()) return kListsStopped;
    const DocId doc = les32(k);
    // A key whose data cannot be read is passed over, and the log says so:
    // its document goes to no target.
    if (support::Status s = writer::readSlot(*attrs, k, 0, segments); !s) {
      log.printf("The segment list of document %d cannot be read (%.*s); it goes to no target.\n", int(doc),
                 int(s.text().size()), s.text().data());
      continue;
    }
    const size_t n = segments.size() / 2;
    for (size_t t = 0; t < plans.size(); ++t) {
      const TargetPlan& plan = plans[t];
      uint8_t cls = 0;
      if (!description.sets[t].demo) {
        const uint16_t c = classSegment(plan.segments.data(), plan.segments.size(), segments.data(), n);
        if (c == 0) continue;
        cls = uint8_t(c);
      }
      takeDocument(plans[t].docs, doc, cls);
    }
  }
  if (cursor->failed()) {
    log.failure(cursor->status);
    return kListsFailed;
  }

  for (TargetPlan& plan : plans) plan.docs.buildMembership();
  if (!progress.tick()) return kListsStopped;
  log.printf("Done.\n");
  progress.refresh();
  return kListsOk;
}

}  // namespace veltra::splitter
