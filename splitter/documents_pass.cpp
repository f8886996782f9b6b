// The documents and texts pass.
//
// Three steps over the source "Attrs" (ordered by tag, then DocId): the
// tags below 13, the texts (tag 13, once to count and once to write when a
// target lays its texts out in sub-files), the tags above 13. Within a tag
// the ids ascend, so each target's list is walked with a DocCursor.
//
// Per target with a class table (see the header), in pages of the target:
//   primaryPages  counting: pages of the primary texts; planned: the next
//                 page of the secondary region ("S" region when sPages > 0)
//   sPages        counting: pages of the "S" texts; planned: the next page
//                 of the "T" region; afterwards the first page of it
//   sStart        the first page of the "S" region
//   layout[i]     counting: the text's page count; planned: its first page
#include "splitter/documents_pass.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "splitter/index_split.h"
#include "splitter/set_description.h"
#include "storage/base/database.h"
#include "storage/documents/document_format.h"
#include "support/bytes.h"
#include "writer/writer_error.h"

namespace veltra::splitter {
namespace {

using storage::kMaxRunPages;  // a run record's 16-bit page count
using storage::kRunRecordSize;
constexpr int32_t kLastVolumePage = 2147483647;  // the open end of a volume not closed yet

struct Layout {
  int64_t primaryPages = 0;
  int64_t sPages = 0;
  int64_t sStart = 0;
  int64_t secondaryEnd = 0;  // after planning: the page after the secondary texts of volume 1
  bool tableWritten = false;
};

void seekTag(writer::KeyCursor& cursor, int keyLength, int tag) {
  uint8_t key[16] = {};
  putLe32(key, uint32_t(kFirstContentDoc));
  putLe16(key + 4, uint16_t(tag));
  (void)keyLength;
  (void)writer::seekKey(cursor, key);
}

// Whether the marked segments of a CD table (byte 0 = count, then the
// segments) or only its "T" segments (from byte 255) hold `segment`.
bool tableHolds(const CdTable& t, size_t countAt, uint8_t segment) {
  const size_t n = t[countAt];
  for (size_t i = 1; i <= n && countAt + i < t.size(); ++i)
    if (t[countAt + i] == segment) return true;
  return false;
}

bool isSecondary(const DocList& list, size_t pos, DocId doc) {
  if (list.demoDocs) return !std::binary_search(list.demoDocs->begin(), list.demoDocs->end(), doc,
                                                [](DocId a, DocId b) { return uint32_t(a) < uint32_t(b); });
  if (!list.cdTable || pos >= list.classes.size()) return false;
  const uint8_t cls = list.classes[pos];
  return cls != 0 && tableHolds(*list.cdTable, 0, cls);
}

bool isTClass(const DocList& list, size_t pos) {
  if (!list.cdTable || pos >= list.classes.size()) return false;
  const uint8_t cls = list.classes[pos];
  return cls != 0 && tableHolds(*list.cdTable, 255, cls);
}

// Plans the first page of every text of a target with a class table.
bool planLayout(DocList& list, Layout& l) {
  l.primaryPages += 1;
  if (l.sPages != 0) l.sPages += l.primaryPages;
  int64_t r = 1;
  bool sSeen = false;
  for (size_t i = 0; i < list.items.size(); ++i) {
    const int64_t pages = list.layout[i];
    int64_t* next = &r;
    if (isSecondary(list, i, list.items[i])) {
      if (l.sPages != 0 && isTClass(list, i)) {
        next = &l.sPages;
      } else {
        next = &l.primaryPages;
        if (l.sPages != 0 && !sSeen) l.sStart = l.primaryPages, sSeen = true;
      }
    }
    list.layout[i] = *next;
    *next += pages;
  }
  if (r > kLastVolumePage || l.primaryPages > kLastVolumePage || l.sPages > kLastVolumePage) return false;
  l.secondaryEnd = l.primaryPages;
  if (l.sPages != 0) l.sPages = l.primaryPages;
  l.primaryPages = 0;
  return true;
}

struct Holder {
  int target;
  int32_t pos;
};

// Reads the runs of the source texts through a window of consecutive pages:
// texts that follow each other in the source (the usual case) cost one read
// per window. The window is the paged file's read-window (through its own
// volume mapping, past its cache; the source is opened read-only, so no
// page of it is held changed there). When it fails, the text's own pages
// are read again for the error to report.
class SourceTexts {
 public:
  static constexpr int32_t kWindowPages = 512;

  explicit SourceTexts(writer::TargetFile& ndt) : ndt_(ndt) {}

  // Copies `count` pages from `first` to `out`.
  support::Status read(int32_t first, int32_t count, uint8_t* out) {
    const size_t ps = size_t(writer::pageSize(ndt_));
    if (!holds(first, count)) fill(first, count);
    if (holds(first, count)) {
      std::memcpy(out, window_.data() + size_t(first - windowFirst_) * ps, size_t(count) * ps);
      return {};
    }
    return writer::readTargetPages(ndt_, first, count, out);
  }

 private:
  bool holds(int32_t first, int32_t count) const {
    return first >= windowFirst_ && int64_t(first) + count <= int64_t(windowFirst_) + windowPages_;
  }

  void fill(int32_t first, int32_t count) {
    windowFirst_ = 0;
    windowPages_ = 0;
    try {
      const size_t bytes = size_t(std::max(count, kWindowPages)) * size_t(writer::pageSize(ndt_));
      if (window_.size() < bytes) window_.resize(bytes);
    } catch (const std::bad_alloc&) {
      return;
    }
    int32_t pages = 0;
    if (!writer::readTargetWindow(ndt_, first, count, kWindowPages, window_.data(), &pages)) return;
    windowFirst_ = first;
    windowPages_ = pages;
  }

  writer::TargetFile& ndt_;
  std::vector<uint8_t> window_;
  int32_t windowFirst_ = 0;
  int32_t windowPages_ = 0;
};

// Gathers the texts written to a target into runs of consecutive pages, so
// that each run goes to disk with one write: a few pending runs per target
// (the main file, "S" and "T" regions of a CD target grow side by side).
class TargetTexts {
 public:
  static constexpr int kRuns = 3;
  static constexpr int32_t kRunPages = 512;

  explicit TargetTexts(writer::TargetFile& ndt) : ndt_(&ndt) {}

  support::Status write(int32_t first, int32_t count, const uint8_t* data) {
    const size_t ps = size_t(writer::pageSize(*ndt_));
    Run* run = nullptr;
    for (Run& r : runs_)
      if (r.count > 0 && r.first + r.count == first && r.count + count <= kRunPages) run = &r;
    if (!run) {
      if (count >= kRunPages) {
        if (support::Status s = flushAll(); !s) return s;
        return writer::writeTargetPages(*ndt_, first, count, data);
      }
      // The emptiest slot, or the oldest run written out.
      run = &runs_[0];
      for (Run& r : runs_)
        if (r.count == 0 || r.age < run->age) run = &r;
      if (run->count > 0)
        if (support::Status s = flush(*run); !s) return s;
      run->first = first;
      if (run->bytes.size() < size_t(kRunPages) * ps) run->bytes.resize(size_t(kRunPages) * ps);
    }
    std::memcpy(run->bytes.data() + size_t(run->count) * ps, data, size_t(count) * ps);
    run->count += count;
    run->age = ++clock_;
    return {};
  }

  // Writes every pending run; the last failure, if any.
  support::Status flushAll() {
    support::Status result;
    for (Run& r : runs_)
      if (r.count > 0)
        if (support::Status s = flush(r); !s) result = std::move(s);
    return result;
  }

 private:
  struct Run {
    int32_t first = 0;
    int32_t count = 0;
    uint64_t age = 0;
    std::vector<uint8_t> bytes;
  };

  support::Status flush(Run& r) {
    support::Status s = writer::writeTargetPages(*ndt_, r.first, r.count, r.bytes.data());
    r.count = 0;
    return s;
  }

  writer::TargetFile* ndt_;
  Run runs_[kRuns];
  uint64_t clock_ = 0;
};

class DocumentsPass {
 public:
  explicit DocumentsPass(PassArgs& a)
      : a_(a),
        log_(a.log()),
        src_(*a.source),
        srcNdt_(a.source->base->ndt),
        progress_(a.progress(), a.source->info.count, kAttrsWeight),
        sourceTexts_(srcNdt_) {}

  int run() {
    log_.printf("Processing index: %s...\t", src_.name.c_str());
    a_.progress().showMessage(6, 7);
    auto cursor = writer::openCursor(src_);
    if (!cursor) return failPass(a_, cursor.status());
    cursor_ = cursor.take();
    const size_t n = a_.targets.size();
    layouts_.assign(n, Layout{});
    for (size_t t = 0; t < n; ++t) {
      docs_.emplace_back(a_.docs(t));
      DocList& list = a_.docs(t);
      if (list.hasClassTable()) {
        list.layout.assign(list.items.size(), 0);
        hasClassTables_ = true;
      }
    }
    holders_.reserve(n);
    key_.resize(size_t(src_.keySize));
    for (size_t t = 0; t < n; ++t) {
      writer::TargetFile& ndt = a_.targets[t]->base->ndt;
      targetTexts_.emplace_back(ndt);
      nextPage_.push_back(int64_t(writer::pageCount(ndt)) + 1);
    }

    // First the tags below 13.
    const uint8_t* first = writer::firstKey(*cursor_);
    if (!first) return cursor_->failed() ? failPass(a_, cursor_->status) : kPassOk;
    if (int r = copyAttributes(les16(first + 4), [](int tag) { return tag >= storage::kAttrRuns; }); r != kPassOk) return r;

    // Then the texts.
    log_.printf("Building target .NDT files...\t");
    a_.progress().showMessage(6, 8);
    int runs = a_.run->description.textPasses;
    if (hasClassTables_) runs = std::max(runs, 2);
    runs = std::max(runs, 1);
    try {
      text_.assign(size_t(kTextBufferStart), 0);
    } catch (const std::bad_alloc&) {
      return failPass(a_, writer::writerError(writer::kErrNoMemory));
    }
    for (int run = 0; run < runs; ++run) {
      const bool last = run == runs - 1;
      if (int r = copyTexts(last); r != kPassOk) return r;
      if (!last)
        if (support::Status s = planAll(); !s) return failPass(a_, s);
    }
    for (TargetTexts& t : targetTexts_)
      if (support::Status s = t.flushAll(); !s) return failPass(a_, s);
    if (runs > 1)
      if (support::Status s = closeVolumeTables(); !s) return failPass(a_, s);
    text_.clear();
    text_.shrink_to_fit();
    log_.printf("Done,\t");
    a_.progress().showMessage(6, 9);

    // Last the tags above 13.
    if (int r = copyAttributes(storage::kAttrRuns + 1, [](int) { return false; }); r != kPassOk) return r;

    log_.printf("Done.\n");
    progress_.finish();
    a_.progress().refresh();
    return kPassOk;
  }

 private:
  // Copies the keys of the content documents from (100000, tag) on, until
  // `stop(tag)` or the end; a key of a document below 100000 moves the
  // cursor on to (100000, its tag).
  template <typename Stop>
  int copyAttributes(int fromTag, Stop stop) {
    int seek = fromTag;
    seekTag(*cursor_, src_.keyLength, seek);
    const uint8_t* k = writer::currentKey(*cursor_);
    while (k) {
      const int tag = les16(k + 4);
      if (stop(tag)) break;
      if (tag != seek) {
        seek = tag;
        seekTag(*cursor_, src_.keyLength, seek);
        k = writer::currentKey(*cursor_);
        continue;
      }
      if (findHolders(les32(k)) > 0) {
        if (support::Status s = writer::readSlot(src_, k, 0, data_); !s) return failPass(a_, s);
        for (const Holder& h : holders_) {
          writer::IndexWriter& dst = *a_.targets[size_t(h.target)];
          std::memcpy(key_.data(), k, key_.size());
          support::Status s = writer::storeBytes(*dst.base, data_.data(), int32_t(data_.size()), dst.inlineSize,
                                                 dst.granule, writer::keySlot(dst, key_.data(), 0));
          if (s) s = writer::addKey(dst, key_.data());
          if (!s) return failPass(a_, s);
        }
        if (!progress_.count()) return kPassStopped;
      }
      k = writer::nextKey(*cursor_);
    }
    if (cursor_->failed()) return failPass(a_, cursor_->status);
    return kPassOk;
  }

  int findHolders(DocId doc) {
    holders_.clear();
    for (size_t t = 0; t < docs_.size(); ++t) {
      const int32_t pos = docs_[t].seek(doc);
      if (pos >= 0) holders_.push_back({int(t), pos});
    }
    return int(holders_.size());
  }

  // The document's runs, checked against the source .ndt: the page count
  // in source pages, or -1 (failure_ set).
  int64_t sourcePages(const std::vector<uint8_t>& runs) {
    int64_t pages = 0;
    const int32_t count = writer::pageCount(srcNdt_);
    for (size_t i = 0; i + kRunRecordSize <= runs.size(); i += kRunRecordSize) {
      const int32_t first = les32(runs.data() + i + storage::kRunFirstPage);
      const int32_t n = les16(runs.data() + i + storage::kRunPageCount);
      if (n == 0) continue;
      if (n < 0 || first < 1 || int64_t(first) + n - 1 > count) {
        failure_ = writer::writerError(writer::kErrLocatePage,
                                       n < 0 || first < 1 ? first : int32_t(int64_t(first) + n - 1), srcNdt_.path);
        return -1;
      }
      pages += n;
    }
    // Runs that cover more pages than the file has overlap: a damaged base.
    if (pages > count) {
      failure_ = writer::writerError(writer::kErrCorrupted, srcNdt_.path);
      return -1;
    }
    return pages;
  }

  int copyTexts(bool last) {
    const int debug = a_.run->settings.debugLevel;
    for (auto& d : docs_) d.reset();
    seekTag(*cursor_, src_.keyLength, storage::kAttrRuns);
    const int shiftUp = srcNdt_.shift;  // source pages to bytes
    for (const uint8_t* k = writer::currentKey(*cursor_); k && les16(k + 4) == storage::kAttrRuns;
         k = writer::nextKey(*cursor_)) {
      const DocId doc = les32(k);
      if (debug >= 1) log_.printf("Reviewed key : (%d, IDD_RUNS). ", doc);
      if (findHolders(doc) == 0) {
        if (debug >= 1) log_.printf("No targets found.\n");
        continue;
      }
      for (const Holder& h : holders_) {
        DocList& list = a_.docs(size_t(h.target));
        if (list.hasClassTable()) list.current = doc;
      }
      if (debug >= 1) {
        log_.printf("Targeted to %d sources:", int(holders_.size()));
        for (const Holder& h : holders_) log_.printf(" %d", h.target);
        log_.printf("\n");
      }
      if (support::Status s = writer::readSlot(src_, k, 0, runs_); !s) return failPass(a_, s);
      const int64_t pages = sourcePages(runs_);
      if (pages < 0) return failPass(a_, failure_);

      if (last && !readText(pages, shiftUp)) return kPassFailed;
      for (const Holder& h : holders_) {
        if (last) {
          if (writeText(h, doc, k, pages) != kPassOk) return kPassFailed;
        } else {
          countText(h, doc, pages);
        }
      }
      if (last && !progress_.count()) return kPassStopped;
    }
    if (cursor_->failed()) return failPass(a_, cursor_->status);
    return kPassOk;
  }

  // Reads the document's runs, one after another, into the text buffer.
  bool readText(int64_t pages, int shiftUp) {
    const int64_t bytes = pages << shiftUp;
    if (bytes > int64_t(text_.size())) {
      try {
        text_.assign(size_t(bytes), 0);
      } catch (const std::bad_alloc&) {
        log_.failure(writer::writerError(writer::kErrNoMemory));
        log_.printf("Buffer size requested: %d KB\n", int(bytes / 1024));
        return false;
      }
      if (a_.run->settings.debugLevel > 1) log_.printf("Buffer size grown to %d KB\n", int(bytes / 1024));
    }
    int64_t at = 0;
    for (size_t i = 0; i + kRunRecordSize <= runs_.size(); i += kRunRecordSize) {
      const int32_t first = les32(runs_.data() + i + storage::kRunFirstPage);
      const int32_t n = les16(runs_.data() + i + storage::kRunPageCount);
      if (n <= 0) continue;
      if (support::Status s = sourceTexts_.read(first, n, text_.data() + at); !s) {
        log_.failure(s);
        return false;
      }
      at += int64_t(n) << shiftUp;
    }
    return true;
  }

  int64_t targetPages(int64_t sourcePages, const writer::TargetFile& ndt) const {
    const int diff = srcNdt_.shift - ndt.shift;
    return diff >= 0 ? sourcePages << diff : (sourcePages + (int64_t(1) << -diff) - 1) >> -diff;
  }

  void countText(const Holder& h, DocId doc, int64_t pages) {
    DocList& list = a_.docs(size_t(h.target));
    if (!list.hasClassTable()) return;
    const int64_t tp = targetPages(pages, a_.targets[size_t(h.target)]->base->ndt);
    list.layout[size_t(h.pos)] = tp;
    Layout& l = layouts_[size_t(h.target)];
    if (!isSecondary(list, size_t(h.pos), doc))
      l.primaryPages += tp;
    else if (list.cdTable && !isTClass(list, size_t(h.pos)))
      l.sPages += tp;
  }

  support::Status planAll() {
    for (size_t t = 0; t < a_.targets.size(); ++t) {
      DocList& list = a_.docs(t);
      if (list.hasClassTable() && !planLayout(list, layouts_[t]))
        return writer::writerError(writer::kErrResize, a_.targets[t]->base->ndt.path);
    }
    return {};
  }

  int writeText(const Holder& h, DocId doc, const uint8_t* k, int64_t pages) {
    writer::IndexWriter& dst = *a_.targets[size_t(h.target)];
    writer::TargetFile& ndt = dst.base->ndt;
    DocList& list = a_.docs(size_t(h.target));
    const int64_t tp = targetPages(pages, ndt);
    int64_t first = nextPage_[size_t(h.target)];
    bool keep = true;
    bool tableJustWritten = false;
    if (list.hasClassTable()) {
      first = list.layout[size_t(h.pos)];
      if (isSecondary(list, size_t(h.pos), doc)) {
        Layout& l = layouts_[size_t(h.target)];
        if (!l.tableWritten) {
          storage::VolumeEntry table[2];
          size_t entries = 1;
          if (l.sPages != 0) {
            table[0] = {int32_t(l.sStart), int32_t(l.sPages - 1)};
            table[1] = {int32_t(l.sPages), kLastVolumePage};
            entries = 2;
          } else {
            table[0] = {int32_t(first), kLastVolumePage};
          }
          if (support::Status s = writer::setTargetVolumeTable(ndt, std::span(table, entries)); !s)
            return failPass(a_, s);
          l.tableWritten = true;
          tableJustWritten = true;
        }
        // A demo target keeps the texts of its demo documents only.
        if (list.demoDocs) keep = false;
      }
    }
    if (first < 1 || first + tp - 1 > kLastVolumePage)
      return failPass(a_, writer::writerError(writer::kErrResize, ndt.path));
    if (keep && tp > 0) {
      // The volume table must be in place before pages beyond the main
      // file are written: pending texts go first.
      TargetTexts& out = targetTexts_[size_t(h.target)];
      support::Status s;
      if (tableJustWritten) s = out.flushAll();
      if (s) s = out.write(int32_t(first), int32_t(tp), text_.data());
      if (!s) return failPass(a_, s);
    }
    if (!list.hasClassTable()) nextPage_[size_t(h.target)] = first + tp;

    // The run record(s): one unless the text is longer than a record holds.
    runOut_.clear();
    int64_t at = first, left = tp;
    do {
      const int32_t n = int32_t(std::min<int64_t>(left, kMaxRunPages));
      uint8_t rec[kRunRecordSize];
      storage::putRunRecord(rec, int32_t(at), n);
      runOut_.insert(runOut_.end(), rec, rec + kRunRecordSize);
      at += n;
      left -= n;
    } while (left > 0);
    std::memcpy(key_.data(), k, key_.size());
    support::Status s = writer::storeBytes(*dst.base, runOut_.data(), int32_t(runOut_.size()), dst.inlineSize,
                                           dst.granule, writer::keySlot(dst, key_.data(), 0));
    if (s) s = writer::addKey(dst, key_.data());
    if (!s) return failPass(a_, s);
    return kPassOk;
  }

  // The last page of the secondary volumes is known once every text is
  // written. A region that got no text keeps one page, so that the table
  // stays well formed.
  //
  // A demo target writes none of its secondary texts: its volume spans the
  // planned region, and the file's page count is raised to the region's
  // end. Pages taken later (the service documents the finishing step
  // writes through the engine) then lie behind every text's run, and the
  // volume mapping puts them in the main file, right after the demo texts:
  // they stay when the split deletes volume 1. Without that they would be
  // taken from the planned region, inside volume 1 and across the runs of
  // the texts not kept.
  support::Status closeVolumeTables() {
    for (size_t t = 0; t < a_.targets.size(); ++t) {
      const Layout& l = layouts_[t];
      if (!l.tableWritten) continue;
      writer::TargetFile& ndt = a_.targets[t]->base->ndt;
      const DocList& list = a_.docs(t);
      const int index = l.sPages != 0 ? 1 : 0;
      const int32_t first = writer::targetVolumeEntry(ndt, index).first;
      int64_t end = list.demoDocs ? l.secondaryEnd - 1 : int64_t(writer::pageCount(ndt));
      end = std::min<int64_t>(std::max<int64_t>(end, first), kLastVolumePage);
      if (support::Status s = writer::setTargetVolumeEntry(ndt, index, {first, int32_t(end)}); !s) return s;
      if (list.demoDocs)
        if (support::Status s = writer::reserveTargetPages(ndt, int32_t(end)); !s) return s;
    }
    return {};
  }

  PassArgs& a_;
  SplitLog& log_;
  writer::IndexWriter& src_;
  writer::TargetFile& srcNdt_;
  KeyProgress progress_;
  SourceTexts sourceTexts_;
  std::vector<TargetTexts> targetTexts_;
  std::vector<int64_t> nextPage_;  // plain layout: the next free page of each target
  std::unique_ptr<writer::KeyCursor> cursor_;
  std::vector<DocCursor> docs_;
  std::vector<Layout> layouts_;
  std::vector<Holder> holders_;
  std::vector<uint8_t> key_, data_, runs_, runOut_, text_;
  bool hasClassTables_ = false;
  support::Status failure_;  // why sourcePages refused a document's runs
};

}  // namespace

int copyDocuments(PassArgs& args) {
  DocumentsPass pass(args);
  return pass.run();
}

}  // namespace veltra::splitter
