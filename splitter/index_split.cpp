// The index splitting driver and the simple passes.
//
// Every pass reads its source index with the key cursor, in key order, and
// adds keys to the targets in the same order; a key is added to a target
// only with something in it for that target (target indexes hold no empty
// keys). The per-key loops allocate nothing: the slot buffer, the object
// buffer and the key copy are made once per pass and reused.
#include "splitter/index_split.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "splitter/blob_pass.h"
#include "splitter/documents_pass.h"
#include "splitter/set_description.h"
#include "storage/base/aux_records.h"
#include "support/bytes.h"
#include "writer/key_layout.h"
#include "writer/writer_error.h"

namespace veltra::splitter {

int failPass(PassArgs& args, const support::Status& status) {
  args.log().failure(status);
  return kPassFailed;
}

// ---- document lists ------------------------------------------------------------

namespace {

int bitLength(uint32_t c) {
  int n = 0;
  while (c) ++n, c >>= 1;
  return n;
}

inline uint32_t docAt(const uint8_t* entries, int32_t i, int size) {
  return le32(entries + size_t(i) * size_t(size));
}

}  // namespace

bool filterMerges(int32_t e, int32_t c) { return e > 0 && c > 0 && c / e < bitLength(uint32_t(c)); }

namespace {

// The filter by a list's membership bits: the kept entries are gathered
// without a branch on each entry (whether an entry is kept is as good as
// random), a chunk at a time, and each chunk is appended at once.
template <int kSize, typename Append>
int32_t filterByBits(const uint8_t* entries, int32_t e, const DocList& list, Append&& append) {
  constexpr int32_t kChunk = 512;
  uint8_t out[kChunk * kSize];
  const uint64_t* bits = list.bits.data();
  const uint64_t words = list.bits.size();
  const uint32_t first = list.bitsFirst;
  int32_t kept = 0;
  for (int32_t from = 0; from < e; from += kChunk) {
    const int32_t to = std::min(e, from + kChunk);
    size_t n = 0;
    for (int32_t i = from; i < to; ++i) {
      const uint8_t* entry = entries + size_t(i) * kSize;
      // Ids below the first wrap far beyond the bits.
      const uint64_t at = uint64_t(le32(entry)) - first;
      const uint64_t word = at >> 6;
      const bool inside = word < words;
      const uint64_t take = uint64_t(inside) & (bits[inside ? word : 0] >> (at & 63));
      std::memcpy(out + n, entry, kSize);
      n += size_t(take & 1) * kSize;
    }
    if (n > 0) kept += append(out, int32_t(n));
  }
  return kept;
}

// The filter itself; `append(data, bytes)` takes the kept entries in
// order, a piece at a time (each run of consecutive kept entries, or a
// chunk gathered by the bits), and returns the bytes it took.
template <typename Append>
int32_t filterEntries(const uint8_t* entries, int32_t e, int entrySize, const DocList& list, Append&& append) {
  const int32_t c = list.count();
  if (e <= 0 || c <= 0) return 0;
  const uint32_t* ids = reinterpret_cast<const uint32_t*>(list.items.data());
  int32_t kept = 0;
  int32_t runStart = -1;
  const auto flush = [&](int32_t end) {
    if (runStart < 0) return;
    kept += append(entries + size_t(runStart) * size_t(entrySize), (end - runStart) * entrySize);
    runStart = -1;
  };
  const auto keep = [&](int32_t i) {
    if (runStart < 0) runStart = i;
  };

  if (!list.bits.empty()) {
    if (entrySize == 8) return filterByBits<8>(entries, e, list, append);
    if (entrySize == 4) return filterByBits<4>(entries, e, list, append);
  }
  if (filterMerges(e, c)) {
    int32_t i = 0, j = 0;
    while (i < e && j < c) {
      const uint32_t d = docAt(entries, i, entrySize);
      if (d < ids[j]) {
        flush(i++);
      } else if (d > ids[j]) {
        // Gallop over the list to the first id not below d.
        int64_t step = 1, lo = j + 1, hi = j + 1;
        while (hi < c && ids[hi] < d) {
          lo = hi + 1;
          hi += step;
          step *= 2;
        }
        j = int32_t(std::lower_bound(ids + lo, ids + std::min<int64_t>(hi, c), d) - ids);
      } else {
        // This entry and every following one of the same document.
        while (i < e && docAt(entries, i, entrySize) == d) keep(i++);
        ++j;
      }
    }
    flush(i);
  } else {
    const uint32_t* from = ids;
    const uint32_t* end = ids + c;
    int32_t i = 0;
    for (; i < e; ++i) {
      const uint32_t d = docAt(entries, i, entrySize);
      // The lower bound in the rest of the list, found by galloping from
      // where the previous entry stopped (entries ascend).
      if (from < end && *from < d) {
        ptrdiff_t step = 1, lo = 1, hi = 1;
        while (hi < end - from && from[hi] < d) {
          lo = hi + 1;
          hi += step;
          step *= 2;
        }
        from = std::lower_bound(from + lo, from + std::min<ptrdiff_t>(hi, end - from), d);
      }
      if (from == end) break;
      if (*from == d)
        keep(i);
      else
        flush(i);
    }
    flush(i);
  }
  return kept;
}

}  // namespace

int32_t filterDocList(writer::ObjectBuffer& object, const uint8_t* entries, int32_t e, int entrySize,
                      const DocList& list) {
  return filterEntries(entries, e, entrySize, list, [&object](const uint8_t* data, int32_t n) {
    return writer::appendObject(object, data, n);
  });
}

int32_t filterDocListInto(std::vector<uint8_t>& out, const uint8_t* entries, int32_t e, int entrySize,
                          const DocList& list) {
  out.clear();
  return filterEntries(entries, e, entrySize, list, [&out](const uint8_t* data, int32_t n) {
    out.insert(out.end(), data, data + n);
    return n;
  });
}

int32_t DocCursor::seek(DocId doc) {
  const std::vector<DocId>& v = list_->items;
  const uint32_t d = uint32_t(doc);
  if (at_ > v.size()) at_ = 0;
  if (at_ > 0) {
    const uint32_t previous = uint32_t(v[at_ - 1]);
    if (previous == d) return int32_t(at_ - 1);
    if (previous > d) at_ = 0;
  }
  // Gallop from the last position, then search the bracket found; the
  // answer lies in [lo, hi] (hi itself is what the search returns when
  // everything before it is smaller).
  size_t lo = at_, step = 1, hi = at_;
  while (hi < v.size() && uint32_t(v[hi]) < d) {
    lo = hi + 1;
    hi += step;
    step *= 2;
  }
  hi = std::min(hi, v.size());
  const auto it = std::lower_bound(v.begin() + std::ptrdiff_t(lo), v.begin() + std::ptrdiff_t(hi), doc,
                                   [](DocId a, DocId b) { return uint32_t(a) < uint32_t(b); });
  at_ = size_t(it - v.begin());
  if (it != v.end() && *it == doc) {
    ++at_;
    return int32_t(at_ - 1);
  }
  return -1;
}

int valueEntrySize(const writer::IndexWriter& index) {
  return index.layout && index.layout->valueType == writer::kComparePairU32 ? 8 : 4;
}

// ---- the simple passes -------------------------------------------------------

namespace {

// The filter of every key's document list; `withProgress` false for
// "Correspondent", whose unreadable keys are passed over.
int filterPass(PassArgs& a, bool correspondent) {
  writer::IndexWriter& src = *a.source;
  a.log().printf("Processing index: \"%s\"...\t", src.name.c_str());
  auto cursor = writer::openCursor(src);
  if (!cursor) return failPass(a, cursor.status());
  const int entrySize = valueEntrySize(src);
  KeyProgress progress(a.progress(), src.info.count, correspondent ? 0 : src.layout->weight);
  std::vector<uint8_t> data;
  std::vector<uint8_t> key(size_t(src.keySize));
  writer::ObjectBuffer object;
  for (const uint8_t* k = writer::firstKey(*cursor); k; k = writer::nextKey(*cursor)) {
    if (support::Status s = writer::readSlot(src, k, 0, data); !s) {
      if (correspondent) continue;
      return failPass(a, s);
    }
    const int32_t e = int32_t(data.size() / size_t(entrySize));
    for (size_t t = 0; t < a.targets.size(); ++t) {
      writer::IndexWriter& dst = *a.targets[t];
      writer::beginObject(*dst.base, object, dst.inlineSize, dst.granule);
      if (filterDocList(object, data.data(), e, entrySize, a.docs(t)) == 0) continue;
      std::memcpy(key.data(), k, key.size());
      support::Status s = writer::storeObject(object, writer::keySlot(dst, key.data(), 0));
      if (s) s = writer::addKey(dst, key.data());
      if (!s) return failPass(a, s);
    }
    if (!progress.count()) return kPassStopped;
  }
  if (cursor->failed()) return failPass(a, cursor->status);
  a.log().printf("Done.\n");
  return kPassOk;
}

}  // namespace

int splitGeneric(PassArgs& a) { return filterPass(a, false); }
int splitCorrespondent(PassArgs& a) { return filterPass(a, true); }

int copyByLeadingDocId(PassArgs& a) {
  writer::IndexWriter& src = *a.source;
  a.log().printf("Processing index: \"%s\"...\t", src.name.c_str());
  auto cursor = writer::openCursor(src);
  if (!cursor) return failPass(a, cursor.status());
  KeyProgress progress(a.progress(), src.info.count, src.layout->weight);
  std::vector<uint8_t> data;
  std::vector<uint8_t> key(size_t(src.keySize));
  std::vector<DocCursor> docs;
  docs.reserve(a.targets.size());
  for (size_t t = 0; t < a.targets.size(); ++t) docs.emplace_back(a.docs(t));
  for (const uint8_t* k = writer::firstKey(*cursor); k; k = writer::nextKey(*cursor)) {
    const DocId doc = les32(k);
    bool read = false;
    for (size_t t = 0; t < a.targets.size(); ++t) {
      if (docs[t].seek(doc) < 0) continue;
      if (!read) {
        if (support::Status s = writer::readSlot(src, k, 0, data); !s) return failPass(a, s);
        read = true;
      }
      writer::IndexWriter& dst = *a.targets[t];
      std::memcpy(key.data(), k, key.size());
      support::Status s = writer::storeBytes(*dst.base, data.data(), int32_t(data.size()), dst.inlineSize,
                                             dst.granule, writer::keySlot(dst, key.data(), 0));
      if (s) s = writer::addKey(dst, key.data());
      if (!s) return failPass(a, s);
    }
    if (!progress.count()) return kPassStopped;
  }
  if (cursor->failed()) return failPass(a, cursor->status);
  a.log().printf("Done.\n");
  return kPassOk;
}

namespace {

constexpr int kBaseRecordSize = storage::base_record::kSize;

// The name of an "Aux" key: at most the key length, up to its NUL.
std::string_view auxName(const writer::IndexWriter& index, const uint8_t* key) {
  const auto* p = reinterpret_cast<const char*>(key);
  size_t n = 0;
  while (n < size_t(index.keyLength) && p[n] != 0) ++n;
  return std::string_view(p, n);
}

}  // namespace

int splitNamedStreams(PassArgs& a) {
  writer::IndexWriter& src = *a.source;
  a.log().printf("Processing index: \"%s\"...\t", src.name.c_str());
  auto cursor = writer::openCursor(src);
  if (!cursor) return failPass(a, cursor.status());
  std::vector<uint8_t> data, out;
  std::vector<uint8_t> key(size_t(src.keySize));
  for (const uint8_t* k = writer::firstKey(*cursor); k; k = writer::nextKey(*cursor)) {
    if (support::Status s = writer::readSlot(src, k, 0, data); !s) return failPass(a, s);
    const std::string_view name = auxName(src, k);
    for (size_t t = 0; t < a.targets.size(); ++t) {
      writer::IndexWriter& dst = *a.targets[t];
      const DocList& list = a.docs(t);
      const uint8_t* value = data.data();
      size_t size = data.size();
      if (name == "Here") {
        // The target's own segments (a demo target: the source's list).
        const std::vector<uint32_t>& segments = a.run->plans[t].segments;
        out.assign(segments.size() * 2, 0);
        for (size_t i = 0; i < segments.size(); ++i) putLe16(out.data() + 2 * i, uint16_t(segments[i]));
        value = out.data();
        size = out.size();
      } else if (name == "Base") {
        // The record of the distribution as a whole is left out; the
        // documents each record names must be in the target.
        size_t from = 0;
        if (data.size() >= size_t(kBaseRecordSize) && le16(data.data() + storage::base_record::kSegment) == 0) from = kBaseRecordSize;
        out.assign(data.begin() + std::ptrdiff_t(from), data.end());
        for (size_t r = 0; r + kBaseRecordSize <= out.size(); r += kBaseRecordSize) {
          for (int off : storage::base_record::kTopicFields) {
            uint8_t* ref = out.data() + r + size_t(off);
            if (!list.contains(les32(ref))) putLe32(ref, 0);
          }
        }
        value = out.data();
        size = out.size();
      }
      std::memcpy(key.data(), k, key.size());
      support::Status s = writer::storeBytes(*dst.base, value, int32_t(size), dst.inlineSize, dst.granule,
                                             writer::keySlot(dst, key.data(), 0));
      if (s) s = writer::addKey(dst, key.data());
      if (!s) return failPass(a, s);
    }
  }
  if (cursor->failed()) return failPass(a, cursor->status);
  a.log().printf("Done.\n");
  return kPassOk;
}

// ---- the driver ----------------------------------------------------------------

namespace {

using PassFn = int (*)(PassArgs&);

struct IndexPass {
  const char* name;
  PassFn pass;
};

const IndexPass kPasses[kSplitIndexCount] = {
    {"Attrs", copyDocuments},
    {"Territory", splitClassifier},
    {"Adopted", splitClassifierRefs},
    {"PublishedIn", splitHierarchy},
    {"Type", splitHierarchy},
    {"Date", splitGeneric},
    {"Number", splitGeneric},
    {"Status", splitGeneric},
    {"KeyWord", splitHierarchy},
    {"RCode", splitGeneric},
    {"Respondent", copyByLeadingDocId},
    {"Correspondent", splitCorrespondent},
    {"RDate", splitGeneric},
    {"Context", splitGeneric},
    {"NameContext", splitGeneric},
    {"VAnonced", splitGeneric},
    {"VIncluded", splitGeneric},
    {"VChanged", splitGeneric},
    {"VAbolished", splitGeneric},
    {"VLControl", splitGeneric},
    {"DocKind", splitClassifier},
    {"Class", splitClassifierRefs},
    {"Segment", splitGeneric},
    {"SubName", copyByLeadingDocId},
    {"SortDate", splitGeneric},
    {"SkippedDocs", splitGeneric},
    {"SkippedRevs", splitGeneric},
    {"Category", splitGeneric},
    {"Blob", splitBlobs},
    {"Aux", splitNamedStreams},
};

PassFn passOf(std::string_view name) {
  for (const IndexPass& p : kPasses)
    if (name == p.name) return p.pass;
  return splitGeneric;
}

}  // namespace

const char* splitIndexName(int number) {
  return number >= 0 && number < kSplitIndexCount ? kPasses[number].name : nullptr;
}

int splitIndex(SplitRun& run, std::string_view name, int indexNumber, std::span<writer::TargetBase* const> targets,
               writer::BaseFiles& source, AuxRecord& aux) {
  auto opened = writer::openIndex(source, name);
  std::unique_ptr<writer::IndexWriter> src = opened.take();
  if (!src) {
    run.log.printf("Index \"%.*s\" is missing in the source base or cannot be read.\n", int(name.size()),
                   name.data());
    run.log.failure(opened.status());
    return kNoSourceIndex;
  }
  if (indexNumber > 0) run.progress.showMessage(10, 10 + indexNumber);
  PassArgs args;
  args.run = &run;
  args.source = src.get();
  args.aux = &aux;

  std::vector<std::unique_ptr<writer::IndexWriter>> owned;
  std::vector<writer::IndexWriter*> writers;
  int result = kPassOk;
  for (writer::TargetBase* t : targets) {
    auto created = writer::createIndex(*t, name);
    if (!created) result = failPass(args, created.status());
    owned.push_back(created.take());
    writers.push_back(owned.back().get());
  }
  if (result == kPassOk && src->info.root > 0) {
    args.targets = writers;
    result = passOf(name)(args);
  }
  // Every writer is finished, the source first (which only lets it go).
  src.reset();
  for (auto& w : owned) {
    if (!w) continue;
    run.log.printf("Writing index info [%s]...", w->name.c_str());
    const support::Status finished = writer::finishIndex(*w);
    run.log.printf("Deleting cache\n");
    if (!finished && failPass(args, finished) != kPassOk && result == kPassOk) result = kPassFailed;
  }
  run.progress.refresh();
  return result;
}

}  // namespace veltra::splitter
