// Writing a planned base: texts into the `.ndt` file (packed on worker
// threads, written in DocId order by this thread), then every index in key
// order, the objects of "Blob", the named streams of "Aux", "Ready" and the
// stamp "HSTS".
#include "distgen/base_writer.h"

#include <cstring>

#include "distgen/base_writer_impl.h"
#include "storage/documents/document_format.h"
#include "storage/streams/slot_stream.h"
#include "support/bytes.h"

namespace veltra::distgen {

// ---- entries -------------------------------------------------------------------------

namespace {

// Takes the entry back from a slot stream instead of writing it to the tree.
class CaptureOwner : public st::EntryOwner {
 public:
  int storeEntry(std::span<const uint8_t> entry) override {
    entry_.assign(entry.begin(), entry.end());
    return 0;
  }
  std::vector<uint8_t> entry_;
};

}  // namespace

int putEntry(st::Index& index, const uint8_t* key, std::span<const std::span<const uint8_t>> slots) {
  std::vector<uint8_t> entry(size_t(index.entryLength()), 0);
  std::memcpy(entry.data(), key, size_t(index.keyLength()));
  for (size_t s = 0; s < slots.size() && int(s) < index.slots(); ++s) {
    std::span<const uint8_t> data = slots[s];
    if (data.empty()) continue;
    CaptureOwner owner;
    {
      st::SlotStream stream(*index.table(), &owner, std::move(entry), int(s), index.slotOffset(int(s)),
                            index.inlineSize(), index.granule(), false);
      if (!stream.isOpen()) return -1;
      if (stream.write(data.data(), int32_t(data.size())) != int32_t(data.size())) return -1;
      if (stream.closeSlot() != 0) return -1;
    }
    entry = std::move(owner.entry_);
    if (entry.size() != size_t(index.entryLength())) return -1;
  }
  return index.insert(entry.data());
}

void appendLe16(std::vector<uint8_t>& v, uint16_t x) {
  uint8_t b[2];
  putLe16(b, x);
  v.insert(v.end(), b, b + 2);
}
void appendLe32(std::vector<uint8_t>& v, uint32_t x) {
  uint8_t b[4];
  putLe32(b, x);
  v.insert(v.end(), b, b + 4);
}

std::vector<uint8_t> docIdBytes(const std::vector<DocId>& ids) {
  std::vector<uint8_t> out;
  out.reserve(ids.size() * 4);
  for (DocId d : ids) appendLe32(out, uint32_t(d));
  return out;
}

std::vector<uint8_t> refBytes(const std::vector<Ref>& refs) {
  std::vector<uint8_t> out;
  out.reserve(refs.size() * 8);
  for (const Ref& r : refs) appendLe32(out, uint32_t(r.doc)), appendLe32(out, uint32_t(r.sub));
  return out;
}

void putDate(uint8_t* p, int32_t day) { st::putBaseDate(p, st::dateOfDay(day)); }

int Writer::run(BaseSummary* summary, std::string* error) {
  bool ok = writeTexts() && writeServiceDocs() && writeRecordIndexes() && writeAttrs();
  ok = ok && writeFlatIndexes() && writeTree("Territory", plan_.territory, 4) && writeTree("Adopted", plan_.adopted, 4) &&
       writeTree("PublishedIn", plan_.publishedIn, 4) && writeTree("Type", plan_.type, 8) &&
       writeTree("KeyWord", plan_.keyword, 8) && writeTree("DocKind", plan_.docKind, 8) &&
       writeTree("Class", plan_.cls, 8) && writeBlobs() && writeAux();
  if (ok) {
    // Processing state: created, context indexed, main menu built,
    // attributes corrected, revisions applied (what the splitter requires).
    if (db_.setReady(0x06F) != 1) ok = fail("\"Ready\" cannot be stored");
    // The split stamp: the build's date as a BaseDate (year, day, month),
    // then hour, minute, second and a zero byte: 03:15:00.
    uint8_t stamp[8] = {0, 0, 0, 0, 3, 15, 0, 0};
    putDate(stamp, plan_.buildDay);
    if (ok && db_.keyFile()->setValue("HSTS", stamp, 8) != 1) ok = fail("\"HSTS\" cannot be stored");
  }
  if (summary) {
    summary->documents = int32_t(plan_.docs.size());
    summary->serviceDocuments = int32_t(services_.size());
    summary->firstDoc = plan_.docs.empty() ? 0 : plan_.docs.front().id;
    summary->lastDoc = plan_.docs.empty() ? 0 : plan_.docs.back().id;
    summary->textBytes = textBytes_;
    summary->blobs = blobs_;
    summary->externalBlobs = externalBlobs_;
    summary->title = plan_.setTitle;
    summary->segments.clear();
    for (const SegmentPlan& s : plan_.segments) summary->segments.push_back(s.id);
  }
  if (!ok && error) *error = error_;
  return ok ? kMkOk : kMkWriteFailed;
}


int writeBase(st::Database& db, const BasePlan& plan, const BaseOptions& options, const ProgressFn& progress,
              BaseSummary* summary, std::string* error) {
  return Writer(db, plan, options, progress).run(summary, error);
}

}  // namespace veltra::distgen
