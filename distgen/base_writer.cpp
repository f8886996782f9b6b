// Writing a planned base: texts into the `.ndt` file (packed on worker
// threads, written in DocId order by this thread), then every index in key
// order, the objects of "Blob", the named streams of "Aux", "Ready" and the
// stamp "HSTS".
#include "distgen/base_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "storage/base/classifier_index.h"
#include "storage/btree/key_compare.h"
#include "storage/documents/document_format.h"
#include "storage/files/page_stream.h"
#include "storage/streams/slot_stream.h"
#include "support/bytes.h"
#include "distgen/cp866.h"
#include "distgen/lexicon.h"
#include "distgen/rng.h"
#include "distgen/text.h"

namespace veltra::distgen {

namespace st = veltra::storage;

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

namespace {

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

void putDate(uint8_t* p, int32_t day) {
  Date d = dateOf(day);
  st::putBaseDate(p, st::BaseDate{uint16_t(d.year), uint8_t(d.day), uint8_t(d.month)});
}

// A document's texts and attributes once its pages are written.
struct DocOut {
  std::vector<uint8_t> runs;
  std::vector<uint8_t> blocks;
  int32_t paragraphs = 0;
  int64_t textBytes = 0;
  std::vector<SubNameOut> subNames;
};

// A service document left by an earlier build.
struct ServiceOut {
  DocId id = 0;
  std::string name;        // cp866
  int attr1 = 0;           // 0 none, 1 without NUL, 2 with NUL
  DocOut out;
  std::map<int, std::vector<uint8_t>> extra;  // further attributes
};

// One key of a flat index and the data of its slot 0.
struct Posting {
  std::vector<uint8_t> key;
  std::vector<uint8_t> data;
};

// Service paragraphs (type 10 unless said otherwise), as an earlier run of
// the menu builder wrote them.
constexpr uint8_t kServiceType = 10;
constexpr uint8_t kTopicType = 12;
constexpr int kListMost = 2025;
constexpr uint8_t kHead[5] = {8, 0, 0, 0, 0};

void blank(BlockPacker& p, int count = 1) {
  for (int i = 0; i < count; ++i) p.addRaw(kServiceType, kHead, sizeof(kHead));
}

void singleLink(BlockPacker& p, const std::string& text, DocId target, uint8_t type = kServiceType) {
  std::vector<uint8_t> d(kHead, kHead + 5);
  d.push_back(0x04);
  d.insert(d.end(), text.begin(), text.end());
  d.push_back(0x04);
  d.push_back(1);
  appendLe16(d, 0);
  appendLe32(d, uint32_t(target));
  appendLe32(d, 0);
  p.addRaw(type, d.data(), int(d.size()));
}

void listLink(BlockPacker& p, const std::string& title, const std::vector<Ref>& refs) {
  std::vector<uint8_t> d(82, ' ');
  std::memcpy(d.data(), kHead, 5);
  d[5] = 0x04;
  std::string t = title.substr(0, 71);
  std::memcpy(d.data() + 7, t.data(), t.size());
  d[78] = 0x04;
  d[79] = 1;
  size_t n = std::min<size_t>(refs.size(), kListMost);
  putLe16(d.data() + 80, uint16_t(n));
  for (size_t i = 0; i < n; ++i) appendLe32(d, uint32_t(refs[i].doc)), appendLe32(d, uint32_t(refs[i].sub));
  p.addRaw(kServiceType, d.data(), int(d.size()));
}

void leadBlanks(BlockPacker& p, int k) { blank(p, k <= 6 ? 10 - k : k <= 18 ? 10 - (k + 1) / 2 : 0); }
bool blankAfter(int k) { return k <= 6; }

// The name of a classifier node without its four-character ordering prefix.
std::string shown(const std::string& name) { return name.size() > 4 && name[3] == '=' ? name.substr(4) : name; }

class Writer {
 public:
  Writer(st::Database& db, const BasePlan& plan, const BaseOptions& options, const ProgressFn& progress)
      : db_(db), plan_(plan), options_(options), progress_(progress) {}

  int run(BaseSummary* summary, std::string* error);

 private:
  bool fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    return false;
  }
  void report(const char* stage, int64_t done, int64_t total) {
    if (!progress_) return;
    Progress p;
    p.stage = stage;
    p.done = done;
    p.total = total;
    p.textBytes = textBytes_;
    progress_(p);
  }

  bool writeTexts();
  bool writePages(const TextOut& text, DocOut& out, bool split);
  void consume(size_t index, TextOut& text);
  bool writeServiceDocs();
  void addService(DocId id, const std::string& name, int attr1, TextOut& text);
  bool writeAttrs();
  bool writeFlat(const char* name, std::vector<Posting>& postings);
  bool writeFlatIndexes();
  bool writeRecordIndexes();
  bool writeTree(const char* name, const Tree& tree, int valueSize);
  bool writeBlobs();
  bool writeAux();
  std::vector<uint8_t> docInfo(const DocPlan& d, const DocOut& o) const;
  std::vector<uint8_t> serviceInfo(const ServiceOut& s) const;
  std::vector<uint8_t> key(const st::Index& ix) const { return std::vector<uint8_t>(size_t(ix.keyLength()), 0); }

  st::Database& db_;
  const BasePlan& plan_;
  const BaseOptions& options_;
  const ProgressFn& progress_;
  std::string error_;
  std::vector<DocOut> docs_;
  std::vector<ServiceOut> services_;
  std::vector<std::vector<DocId>> context_;  // by context word id
  int64_t textBytes_ = 0;
  int32_t blobs_ = 0, externalBlobs_ = 0;
  int indexesDone_ = 0;
  st::Compressor compressor_;
};

// ---- texts -------------------------------------------------------------------------

bool Writer::writePages(const TextOut& text, DocOut& out, bool split) {
  st::PagedFile* ndt = db_.textFile();
  const int32_t pages = text.pageCount();
  auto writeRun = [&](int32_t first, int32_t count, int32_t from) {
    for (int32_t k = 0; k < count; ++k)
      if (ndt->writePage(first + k, text.pages.data() + size_t(from + k) * st::kNdtPageSize) < 0) return false;
    appendLe32(out.runs, uint32_t(first));
    appendLe16(out.runs, uint16_t(count));
    return true;
  };
  if (split && pages >= 2) {
    // A text edited after it was first written: two runs with a freed page
    // between them.
    int32_t head = pages / 2;
    int32_t first = ndt->allocPages(head);
    int32_t gap = ndt->allocPages(1);
    int32_t second = ndt->allocPages(pages - head);
    if (first < 1 || gap < 1 || second < 1) return fail("no pages for a text in the .ndt file");
    std::vector<uint8_t> zero(st::kNdtPageSize, 0);
    if (!writeRun(first, head, 0) || ndt->writePage(gap, zero.data()) < 0 || !writeRun(second, pages - head, head) ||
        ndt->freePage(gap) != 1)
      return fail("a text page cannot be written");
    return true;
  }
  // Runs hold at most 32767 pages each.
  int32_t done = 0;
  while (done < pages) {
    int32_t count = std::min<int32_t>(pages - done, st::kMaxRunPages);
    int32_t first = ndt->allocPages(count);
    if (first < 1) return fail("no pages for a text in the .ndt file");
    if (!writeRun(first, count, done)) return fail("a text page cannot be written");
    done += count;
  }
  return true;
}

void Writer::consume(size_t index, TextOut& text) {
  const DocPlan& d = plan_.docs[index];
  DocOut& out = docs_[index];
  bool split = (forSeed(plan_.seed, 7, uint64_t(d.id)) % 50) == 0;
  if (!writePages(text, out, split)) return;
  out.blocks = std::move(text.blocks);
  out.paragraphs = text.paragraphs;
  out.textBytes = text.textBytes;
  out.subNames = std::move(text.subNames);
  textBytes_ += text.textBytes;
  for (uint16_t w : text.words) context_[w].push_back(d.id);
}

// Texts are made and packed by worker threads, in any order, and written by
// this thread in DocId order, so the `.ndt` file does not depend on timing.
bool Writer::writeTexts() {
  const size_t n = plan_.docs.size();
  docs_.assign(n, DocOut{});
  context_.assign(Lexicon::get().words().size(), {});
  const int workers = std::clamp(options_.threads, 1, 16);
  const size_t window = 512;
  struct Slot {
    TextOut text;
    bool ready = false;
  };
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable produced, consumed;
  size_t next = 0, written = 0;
  bool stop = false;

  auto work = [&]() {
    TextMaker maker(plan_);
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        consumed.wait(lock, [&] { return stop || next >= n || next < written + window; });
        if (stop || next >= n) return;
        i = next++;
      }
      TextOut local;
      maker.make(plan_.docs[i], local);
      {
        std::lock_guard<std::mutex> lock(mutex);
        slots[i % window].text = std::move(local);
        slots[i % window].ready = true;
      }
      produced.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < workers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads; with none, this thread makes the texts
    }
  }
  std::unique_ptr<TextMaker> inlineMaker;
  if (threads.empty()) inlineMaker = std::make_unique<TextMaker>(plan_);
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) {
    TextOut text;
    if (inlineMaker) {
      inlineMaker->make(plan_.docs[i], text);
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      produced.wait(lock, [&] { return slots[i % window].ready; });
      text = std::move(slots[i % window].text);
      slots[i % window].ready = false;
    }
    consume(i, text);
    ok = error_.empty();
    {
      std::lock_guard<std::mutex> lock(mutex);
      written = i + 1;
      if (!ok) stop = true;
    }
    consumed.notify_all();
    if ((i & 255) == 0 || i + 1 == n) report("texts", int64_t(i + 1), int64_t(n));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  consumed.notify_all();
  for (std::thread& t : threads) t.join();
  return ok;
}

// ---- service documents of an earlier build ----------------------------------

void Writer::addService(DocId id, const std::string& name, int attr1, TextOut& text) {
  ServiceOut s;
  s.id = id;
  s.name = name;
  s.attr1 = attr1;
  if (!writePages(text, s.out, false)) return;
  s.out.blocks = std::move(text.blocks);
  s.out.paragraphs = text.paragraphs;
  s.out.textBytes = text.textBytes;
  services_.push_back(std::move(s));
}

bool Writer::writeServiceDocs() {
  DocId next = 100;
  // Reference lists in the menus' order: by weight, then DocId; only the
  // first 2025 are listed.
  auto weightOf = [&](DocId id) -> int {
    auto it = std::lower_bound(plan_.docs.begin(), plan_.docs.end(), id,
                               [](const DocPlan& d, DocId v) { return d.id < v; });
    return it != plan_.docs.end() && it->id == id ? it->weight : 4096;
  };
  auto byWeight = [&](const std::vector<Ref>& refs) {
    std::vector<std::pair<int, Ref>> keyed;
    keyed.reserve(refs.size());
    for (const Ref& r : refs) keyed.push_back({weightOf(r.doc), r});
    auto less = [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : a.second < b.second; };
    size_t n = std::min<size_t>(keyed.size(), kListMost);
    std::partial_sort(keyed.begin(), keyed.begin() + ptrdiff_t(n), keyed.end(), less);
    std::vector<Ref> out;
    for (size_t i = 0; i < n; ++i) out.push_back(keyed[i].second);
    return out;
  };
  TextOut text;

  // Main menu sections: one list per "DocKind" leaf under the section's path.
  struct Section {
    const char* key;
    DocId id;
    const char* title;
  };
  const Section sections[] = {{"Docs", 1, "Документы"}, {"Comm", 4, "Комментарии к законодательству"},
                              {"Form", 5, "Формы правовых документов"}, {"Proj", 9, "Проекты законов"},
                              {"Prak", 10, "Судебная и арбитражная практика"}, {"Inte", 11, "Международные договоры"},
                              {"Ques", 13, "Вопросы и ответы"}, {"Bref", 12, "Бизнес-справки"}};
  for (const Section& s : sections) {
    const MenuPlan* menu = nullptr;
    for (const MenuPlan& m : plan_.menus)
      if (m.key == s.key) menu = &m;
    std::vector<int> leaves;
    for (size_t i = 0; i < plan_.docKind.nodes.size(); ++i) {
      const Tree::Node& n = plan_.docKind.nodes[i];
      if (!n.children.empty()) continue;
      std::string path = plan_.docKind.pathOf(int(i));
      for (const std::string& p : menu->paths)
        if (path == p || path.rfind(p + "\\", 0) == 0) leaves.push_back(int(i));
    }
    if (leaves.empty()) continue;
    text.clear();
    {
      BlockPacker p(compressor_, text);
      int k = int(leaves.size());
      leadBlanks(p, k);
      for (int leaf : leaves) {
        listLink(p, shown(plan_.docKind.nodes[size_t(leaf)].name), byWeight(plan_.docKind.nodes[size_t(leaf)].refs));
        if (blankAfter(k)) blank(p);
      }
      p.finish();
    }
    addService(s.id, toCp866(s.title), 2, text);
  }

  // "Published by": a document per source, a list per year.
  std::vector<std::pair<int, DocId>> sources;
  for (size_t i = 0; i < plan_.publishedIn.nodes.size(); ++i)
    if (plan_.publishedIn.nodes[i].level == 0) sources.push_back({int(i), next++});
  if (!sources.empty()) {
    text.clear();
    {
      BlockPacker p(compressor_, text);
      int k = int(sources.size());
      leadBlanks(p, k);
      for (auto& [node, id] : sources) {
        singleLink(p, shown(plan_.publishedIn.nodes[size_t(node)].name), id);
        if (blankAfter(k)) blank(p);
      }
      p.finish();
    }
    addService(14, toCp866("Источник опубликования"), 2, text);
    for (auto& [node, id] : sources) {
      const Tree::Node& src = plan_.publishedIn.nodes[size_t(node)];
      text.clear();
      {
        BlockPacker p(compressor_, text);
        int k = int(src.children.size());
        leadBlanks(p, k);
        for (int year : src.children) {
          listLink(p, shown(plan_.publishedIn.nodes[size_t(year)].name), byWeight(plan_.publishedIn.nodes[size_t(year)].refs));
          if (blankAfter(k)) blank(p);
        }
        p.finish();
      }
      addService(id, shown(src.name), 2, text);
    }
  }

  // New documents: the six weeks before the build, one document each.
  const char* const categories[] = {"Документы, подключенные с полной юридической обработкой",
                                    "Документы, в которые были внесены изменения",
                                    "Утратившие силу и прекратившие действие документы",
                                    "Документы, юридическая обработка которых не окончена",
                                    "Снятые с контроля документы"};
  struct Period {
    int32_t from, till;
    DocId id;
    std::string text;
  };
  std::vector<Period> periods;
  int32_t saturday = plan_.buildDay;
  while (weekday(saturday) != 6) ++saturday;
  for (int w = 0; w < 6; ++w) {
    Period p;
    p.till = saturday - 7 * w;
    p.from = p.till - 6;
    p.id = next++;
    Date a = dateOf(p.from), b = dateOf(p.till);
    p.text = toCp866("Документы, включенные за период с") + fmt(" %02d/%02d/%04d ", a.day, a.month, a.year) +
             toCp866("по") + fmt(" %02d/%02d/%04d", b.day, b.month, b.year);
    periods.push_back(p);
  }
  text.clear();
  {
    BlockPacker p(compressor_, text);
    leadBlanks(p, int(periods.size()));
    for (const Period& per : periods) {
      listLink(p, per.text, {Ref{per.id, 0}});
      if (blankAfter(int(periods.size()))) blank(p);
    }
    p.finish();
  }
  addService(3, toCp866("Новые и измененные документы"), 1, text);
  for (const Period& per : periods) {
    std::vector<Ref> lists[5];
    for (const DocPlan& d : plan_.docs) {
      auto in = [&](int32_t day) { return day >= per.from && day <= per.till; };
      if (d.included >= dayNumber(Date{1998, 1, 1}) && in(d.included)) lists[0].push_back({d.id, 0});
      for (int32_t c : d.changed)
        if (in(c)) lists[1].push_back({d.id, 0});
      if (d.abolished && in(d.abolished)) lists[2].push_back({d.id, 0});
      if (d.anonced && in(d.anonced)) lists[3].push_back({d.id, 0});
      if (d.lcontrol && in(d.lcontrol)) lists[4].push_back({d.id, 0});
    }
    text.clear();
    {
      BlockPacker p(compressor_, text);
      blank(p, 7);
      int shownLists = 0;
      for (int c = 0; c < 5; ++c) {
        if (lists[c].empty()) continue;
        std::vector<Ref> refs = lists[c];
        std::sort(refs.begin(), refs.end());
        refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
        listLink(p, toCp866(categories[c]), byWeight(refs));
        blank(p);
        ++shownLists;
      }
      if (shownLists == 0) {
        blank(p, 2);
        std::string none = toCp866("За этот период никаких изменений не было");
        std::vector<uint8_t> d(kHead, kHead + 5);
        d.insert(d.end(), none.begin(), none.end());
        p.addRaw(11, d.data(), int(d.size()));
      }
      p.finish();
    }
    addService(per.id, per.text, 1, text);
  }

  // Merged topics of the blocks: a topic named by more than one block.
  struct Topic {
    DocId id;
    const char* title;
    DocId SegmentPlan::*field;
  };
  const Topic topics[] = {{6, "Календарь бухгалтера", &SegmentPlan::calendarTopic},
                          {7, "Бизнес-справка", &SegmentPlan::businessTopic},
                          {8, "Информация для пользователя", &SegmentPlan::userTopic}};
  std::map<DocId, const DocPlan*> byId;
  for (const DocPlan& d : plan_.docs) byId[d.id] = &d;
  for (const Topic& t : topics) {
    std::vector<DocId> list;
    for (const SegmentPlan& s : plan_.segments)
      if (s.*(t.field) && std::find(list.begin(), list.end(), s.*(t.field)) == list.end()) list.push_back(s.*(t.field));
    if (list.size() < 2) continue;
    text.clear();
    {
      BlockPacker p(compressor_, text);
      for (DocId d : list) {
        blank(p);
        singleLink(p, byId[d]->fullName, d, kTopicType);
      }
      p.finish();
    }
    addService(t.id, toCp866(t.title), 1, text);
  }

  // The dictionary index.
  std::vector<const DocPlan*> entries;
  uint16_t dictionarySegment = 0;
  for (size_t i = 0; i < plan_.docs.size(); ++i) {
    const DocPlan& d = plan_.docs[i];
    if (d.id == 100100 || d.id == 100104) continue;
    bool in33 = std::binary_search(d.segments.begin(), d.segments.end(), uint16_t(33));
    bool in34 = std::binary_search(d.segments.begin(), d.segments.end(), uint16_t(34));
    if (!in33 && !in34) continue;
    if (in33) dictionarySegment = 33;
    else if (dictionarySegment == 0) dictionarySegment = 34;
    entries.push_back(&d);
  }
  if (dictionarySegment) {
    std::map<DocId, size_t> indexOf;
    for (size_t i = 0; i < plan_.docs.size(); ++i) indexOf[plan_.docs[i].id] = i;
    text.clear();
    int32_t p = 1;
    int counts[6] = {};
    {
      BlockPacker packer(compressor_, text);
      packer.addText(kServiceType, "EMPTY");
      for (const DocPlan* d : entries) {
        packer.addText(kServiceType, fmt(":%ld", long(d->id)));
        ++p;
        const DocOut& out = docs_[indexOf[d->id]];
        for (int i = 1; i <= 6; ++i) {
          for (const SubNameOut& s : out.subNames) {
            if (s.number != i || s.name.empty()) continue;
            ++counts[i - 1];
            packer.addText(kServiceType, fmt("%d:", i) + s.name);
            ++p;
          }
        }
      }
      for (int c : counts) packer.addText(kServiceType, fmt("%d", c));
      packer.finish();
    }
    addService(15, "FASTDICIDX", 0, text);
    if (!services_.empty() && services_.back().id == 15) {
      std::vector<uint8_t> seg, sub;
      appendLe16(seg, dictionarySegment);
      appendLe32(sub, 1), appendLe32(sub, 1), appendLe32(sub, 2), appendLe32(sub, uint32_t(p));
      services_.back().extra[15] = seg;
      services_.back().extra[11] = sub;
    }
  }
  std::sort(services_.begin(), services_.end(), [](const ServiceOut& a, const ServiceOut& b) { return a.id < b.id; });
  return error_.empty();
}

// ---- "Attrs" ---------------------------------------------------------------------------

std::vector<uint8_t> Writer::docInfo(const DocPlan& d, const DocOut& o) const {
  std::vector<uint8_t> info(st::kDocumentHeaderSize, 0);
  std::memcpy(info.data() + st::kDocName, d.shortName.data(), std::min<size_t>(d.shortName.size(), st::kDocNameMax));
  putLe32(info.data() + st::kDocTextBytes, uint32_t(o.textBytes));
  putLe32(info.data() + st::kDocParagraphCount, uint32_t(o.paragraphs));
  int32_t touched = d.changed.empty() ? d.included : d.changed.back();
  putDate(info.data() + st::kDocDate, touched);
  uint64_t t = forSeed(plan_.seed, 8, uint64_t(d.id));
  st::putBaseTime(info.data() + st::kDocTime,
                  st::BaseTime{uint8_t(t % 60), uint8_t(9 + (t >> 8) % 10), 0, uint8_t((t >> 16) % 60)});
  putLe16(info.data() + 101, d.value101);
  putLe16(info.data() + 103, uint16_t(d.weight));
  info[105] = d.flags;
  return info;
}

std::vector<uint8_t> Writer::serviceInfo(const ServiceOut& s) const {
  std::vector<uint8_t> info(st::kDocumentHeaderSize, 0);
  std::memcpy(info.data() + st::kDocName, s.name.data(), std::min<size_t>(s.name.size(), st::kDocNameMax));
  putLe32(info.data() + st::kDocTextBytes, uint32_t(s.out.textBytes));
  putLe32(info.data() + st::kDocParagraphCount, uint32_t(s.out.paragraphs));
  putDate(info.data() + st::kDocDate, plan_.buildDay);
  st::putBaseTime(info.data() + st::kDocTime, st::BaseTime{15, 3, 0, 0});
  return info;
}

bool Writer::writeAttrs() {
  report("Attrs", ++indexesDone_, st::kIndexCount);
  st::Index* attrs = db_.index(st::kAttrsIndex);
  if (!attrs) return fail("no \"Attrs\" index");
  const int tags[] = {1, 2, 5, 9, 11, 13, 14, 15, 16};
  std::vector<uint8_t> k(size_t(attrs->keyLength()), 0);
  int64_t done = 0;
  const int64_t total = int64_t(plan_.docs.size()) * int64_t(std::size(tags));
  auto put = [&](DocId id, int tag, const std::vector<uint8_t>& value) {
    if (value.empty()) return true;
    putLe32(k.data(), uint32_t(id));
    putLe16(k.data() + 4, uint16_t(tag));
    std::span<const uint8_t> slot(value);
    if (putEntry(*attrs, k.data(), std::span<const std::span<const uint8_t>>(&slot, 1)) != 0)
      return fail(fmt("attribute %d of document %d cannot be stored", tag, int(id)));
    return true;
  };
  for (int tag : tags) {
    for (const ServiceOut& s : services_) {
      std::vector<uint8_t> v;
      switch (tag) {
        case 1:
          if (s.attr1) v.assign(s.name.begin(), s.name.end());
          if (s.attr1 == 2) v.push_back(0);
          break;
        case 9: v = serviceInfo(s); break;
        case 13: v = s.out.runs; break;
        case 14: v = s.out.blocks; break;
        default:
          if (auto it = s.extra.find(tag); it != s.extra.end()) v = it->second;
          break;
      }
      if (!put(s.id, tag, v)) return false;
    }
    for (size_t i = 0; i < plan_.docs.size(); ++i) {
      const DocPlan& d = plan_.docs[i];
      const DocOut& o = docs_[i];
      std::vector<uint8_t> v;
      switch (tag) {
        case 1: v.assign(d.fullName.begin(), d.fullName.end()); break;
        case 2:
          if (d.adopted) v.resize(4), putDate(v.data(), d.adopted);
          break;
        case 5:
          if (d.style != Style::kDictionary) appendLe16(v, uint16_t(d.status));
          break;
        case 9: v = docInfo(d, o); break;
        case 11:
          for (const SubNameOut& s : o.subNames) appendLe32(v, uint32_t(s.number)), appendLe32(v, uint32_t(s.paragraph));
          break;
        case 13: v = o.runs; break;
        case 14: v = o.blocks; break;
        case 15:
          for (uint16_t s : d.segments) appendLe16(v, s);
          break;
        case 16:
          if (!d.number.empty()) v.assign(d.number.begin(), d.number.end()), v.push_back(0);
          break;
      }
      if (!put(d.id, tag, v)) return false;
      if ((++done & 0x3FFF) == 0) report("Attrs", done, total);
    }
  }
  return true;
}

// ---- flat indexes --------------------------------------------------------------------

bool Writer::writeFlat(const char* name, std::vector<Posting>& postings) {
  report(name, ++indexesDone_, st::kIndexCount);
  st::Index* ix = db_.index(name);
  if (!ix) return fail(std::string("no index ") + name);
  const st::KeyKind kind = ix->kind();
  const int length = ix->keyLength();
  std::sort(postings.begin(), postings.end(), [&](const Posting& a, const Posting& b) {
    return st::compareKeys(kind, a.key.data(), b.key.data(), length) < 0;
  });
  for (const Posting& p : postings) {
    std::span<const uint8_t> slot(p.data);
    int rc = putEntry(*ix, p.key.data(), std::span<const std::span<const uint8_t>>(&slot, 1));
    if (rc != 0) return fail(fmt("a key of \"%s\" cannot be stored (code %d)", name, rc));
  }
  return true;
}

template <typename K>
std::vector<Posting> postingsOf(const st::Index& ix, const std::map<K, std::vector<DocId>>& lists,
                                void (*keyOf)(const K&, uint8_t*, int)) {
  std::vector<Posting> out;
  out.reserve(lists.size());
  for (const auto& [k, ids] : lists) {
    Posting p;
    p.key.assign(size_t(ix.keyLength()), 0);
    keyOf(k, p.key.data(), ix.keyLength());
    std::vector<DocId> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    p.data = docIdBytes(sorted);
    out.push_back(std::move(p));
  }
  return out;
}

void dateKey(const int32_t& day, uint8_t* key, int) { putDate(key, day); }
void textKey(const std::string& text, uint8_t* key, int length) {
  std::memcpy(key, text.data(), std::min<size_t>(text.size(), size_t(length - 1)));
}
void shortKey(const std::string& text, uint8_t* key, int length) {
  std::memcpy(key, text.data(), std::min<size_t>(text.size(), size_t(length)));
}
void int16Key(const int& v, uint8_t* key, int) { putLe16(key, uint16_t(v)); }
void int32Key(const int& v, uint8_t* key, int) { putLe32(key, uint32_t(v)); }

bool Writer::writeFlatIndexes() {
  const int32_t tracked = dayNumber(Date{1998, 1, 1});
  std::map<int32_t, std::vector<DocId>> date, rdate, sortDate, included, changed, abolished, anonced, lcontrol;
  std::map<std::string, std::vector<DocId>> number, rcode, category, nameContext, skippedDocs;
  std::map<int, std::vector<DocId>> status, segment, skippedRevs;
  for (const DocPlan& d : plan_.docs) {
    if (d.adopted) date[d.adopted].push_back(d.id);
    sortDate[d.adopted ? d.adopted : d.included].push_back(d.id);
    if (d.registered) rdate[d.registered].push_back(d.id);
    if (d.included >= tracked) included[d.included].push_back(d.id);
    for (int32_t c : d.changed) changed[c].push_back(d.id);
    if (d.abolished) abolished[d.abolished].push_back(d.id);
    if (d.anonced) anonced[d.anonced].push_back(d.id);
    if (d.lcontrol) lcontrol[d.lcontrol].push_back(d.id);
    if (!d.number.empty()) number[d.number].push_back(d.id);
    if (!d.rcode.empty()) rcode[d.rcode].push_back(d.id);
    for (int c : d.categories) category[plan_.categoryNames[size_t(c)]].push_back(d.id);
    forEachWord(d.fullName, [&](const std::string& w) { nameContext[w].push_back(d.id); });
    if (d.style != Style::kDictionary) status[d.status].push_back(d.id);
    for (uint16_t s : d.segments) segment[s].push_back(d.id);
    if (d.skippedRev) {
      skippedRevs[d.skippedRev].push_back(d.id);
      Date rd = dateOf(plan_.buildDay - 7 * (40 - d.skippedRev));
      skippedDocs[fmt("%04d-%02d-%02d", rd.year, rd.month, rd.day)].push_back(d.id);
    }
  }
  auto flat = [&](const char* name, auto&& make) {
    st::Index* ix = db_.index(name);
    if (!ix) return fail(std::string("no index ") + name);
    std::vector<Posting> postings = make(*ix);
    return writeFlat(name, postings);
  };
  auto dates = [&](const char* name, const std::map<int32_t, std::vector<DocId>>& m) {
    return flat(name, [&](const st::Index& ix) { return postingsOf<int32_t>(ix, m, dateKey); });
  };
  auto texts = [&](const char* name, const std::map<std::string, std::vector<DocId>>& m, bool shortName) {
    return flat(name, [&](const st::Index& ix) { return postingsOf<std::string>(ix, m, shortName ? shortKey : textKey); });
  };
  if (!dates("Date", date) || !texts("Number", number, false) ||
      !flat("Status", [&](const st::Index& ix) { return postingsOf<int>(ix, status, int16Key); }) ||
      !texts("RCode", rcode, false) || !dates("RDate", rdate))
    return false;
  // "Context": the words of the first part of each text.
  {
    st::Index* ix = db_.index("Context");
    if (!ix) return fail("no index Context");
    std::vector<Posting> postings;
    const std::vector<std::string>& words = Lexicon::get().words();
    for (size_t w = 0; w < context_.size(); ++w) {
      if (context_[w].empty()) continue;
      Posting p;
      p.key.assign(size_t(ix->keyLength()), 0);
      shortKey(words[w], p.key.data(), ix->keyLength());
      p.data = docIdBytes(context_[w]);
      postings.push_back(std::move(p));
      std::vector<DocId>().swap(context_[w]);
    }
    if (!writeFlat("Context", postings)) return false;
  }
  if (!texts("NameContext", nameContext, true) || !dates("VIncluded", included) || !dates("VChanged", changed) ||
      !dates("VAbolished", abolished) || !dates("VAnonced", anonced) || !dates("VLControl", lcontrol) ||
      !dates("SortDate", sortDate) ||
      !flat("Segment", [&](const st::Index& ix) { return postingsOf<int>(ix, segment, int16Key); }) ||
      !texts("SkippedDocs", skippedDocs, false) ||
      !flat("SkippedRevs", [&](const st::Index& ix) { return postingsOf<int>(ix, skippedRevs, int32Key); }) ||
      !texts("Category", category, false))
    return false;
  return true;
}

// The indexes with many short values come first, while the `.str` file is
// small: each new record is placed by a walk over the file's pages.
bool Writer::writeRecordIndexes() {
  std::map<DocId, std::vector<Ref>> respondent, correspondent;
  for (const DocPlan& d : plan_.docs) {
    if (!d.refsOut.empty()) respondent[d.id] = d.refsOut;
    for (const Ref& r : d.refsOut) correspondent[r.doc].push_back(Ref{d.id, r.sub});
  }
  auto flat = [&](const char* name, auto&& make) {
    st::Index* ix = db_.index(name);
    if (!ix) return fail(std::string("no index ") + name);
    std::vector<Posting> postings = make(*ix);
    return writeFlat(name, postings);
  };
  auto refs = [&](const char* name, const std::map<DocId, std::vector<Ref>>& m) {
    return flat(name, [&](const st::Index& ix) {
      std::vector<Posting> out;
      for (const auto& [id, list] : m) {
        Posting p;
        p.key.assign(size_t(ix.keyLength()), 0);
        putLe32(p.key.data(), uint32_t(id));
        std::vector<Ref> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        p.data = refBytes(sorted);
        out.push_back(std::move(p));
      }
      return out;
    });
  };
  // "SubName": the name of each sub-name.
  bool ok = flat("SubName", [&](const st::Index& ix) {
    std::vector<Posting> out;
    for (size_t i = 0; i < plan_.docs.size(); ++i) {
      for (const SubNameOut& s : docs_[i].subNames) {
        Posting p;
        p.key.assign(size_t(ix.keyLength()), 0);
        putLe32(p.key.data(), uint32_t(plan_.docs[i].id));
        putLe32(p.key.data() + 4, uint32_t(s.number));
        p.data.assign(s.name.begin(), s.name.end());
        p.data.push_back(0);
        out.push_back(std::move(p));
      }
    }
    return out;
  });
  return ok && refs("Respondent", respondent) && refs("Correspondent", correspondent);
}

// ---- classifier trees ----------------------------------------------------------------

bool Writer::writeTree(const char* name, const Tree& tree, int valueSize) {
  report(name, ++indexesDone_, st::kIndexCount);
  st::Index* ix = db_.index(name);
  if (!ix) return fail(std::string("no index ") + name);
  const int length = ix->keyLength();
  const int nameRoom = length - st::kNodeHeaderSize - 1;
  std::vector<Posting> postings;
  std::vector<std::vector<uint8_t>> second;
  postings.reserve(tree.nodes.size());
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const Tree::Node& n = tree.nodes[i];
    Posting p;
    p.key.assign(size_t(length), 0);
    p.key[st::kNodeLevel] = uint8_t(int8_t(n.level));
    putLe32(p.key.data() + st::kNodeParent, n.parent >= 0 ? uint32_t(n.parent + 1) : 0u);
    putLe32(p.key.data() + st::kNodeNumber, uint32_t(i + 1));
    putLe32(p.key.data() + st::kNodeDescendants, uint32_t(n.descendants));
    putLe32(p.key.data() + st::kNodeChildren, uint32_t(n.children.size()));
    std::memcpy(p.key.data() + st::kNodeName, n.name.data(), std::min<size_t>(n.name.size(), size_t(nameRoom)));
    if (valueSize == 8) {
      p.data = refBytes(n.refs);
    } else {
      std::vector<DocId> ids;
      for (const Ref& r : n.refs) ids.push_back(r.doc);
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      p.data = docIdBytes(ids);
    }
    // The second slot rides in the tail of the key buffer until written.
    second.push_back(std::vector<uint8_t>(n.slot1.begin(), n.slot1.end()));
    p.key.insert(p.key.end(), {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i >> 24)});
    postings.push_back(std::move(p));
  }
  const st::KeyKind kind = ix->kind();
  std::sort(postings.begin(), postings.end(), [&](const Posting& a, const Posting& b) {
    return st::compareKeys(kind, a.key.data(), b.key.data(), length) < 0;
  });
  for (const Posting& p : postings) {
    size_t i = le32(p.key.data() + length);
    std::span<const uint8_t> slots[2] = {std::span<const uint8_t>(p.data), std::span<const uint8_t>(second[i])};
    int count = ix->slots() >= 2 ? 2 : 1;
    int rc = putEntry(*ix, p.key.data(), std::span<const std::span<const uint8_t>>(slots, size_t(count)));
    if (rc != 0) return fail(fmt("a node of \"%s\" cannot be stored (code %d)", name, rc));
  }
  ix->setLastNode(int32_t(tree.nodes.size()));
  return true;
}

// ---- "Blob" ------------------------------------------------------------------------------

bool Writer::writeBlobs() {
  report("Blob", ++indexesDone_, st::kIndexCount);
  st::Index* ix = db_.index("Blob");
  if (!ix) return fail("no index Blob");
  const std::string blbPath = db_.baseName() + ".blb";
  platform::Handle blb = platform::kNoHandle;
  int64_t offset = 0;
  static const char kTypes[6][4] = {"PIC", "RTF", "URL", "MSG", "XLS", "MP3"};
  const int align = 4096;  // the .str page size: no rounded read runs past the file
  std::vector<uint8_t> k(size_t(ix->keyLength()), 0);
  for (const BlobPlan& b : plan_.blobs) {
    Rng r(forSeed(plan_.seed, 9, uint64_t(b.id)));
    std::vector<uint8_t> object(size_t(b.size), 0);
    putLe32(object.data(), uint32_t(b.size));
    putLe32(object.data() + 4, uint32_t(b.owner));
    object[8] = 0;
    std::memcpy(object.data() + 9, kTypes[int(b.type)], 3);
    std::string body;
    switch (b.type) {
      case BlobType::kUrl: body = fmt("http://www.veltra.example/doc/%d.htm", int(b.owner)); break;
      case BlobType::kMsg: body = toCp866("Сообщение к документу: текст изменений будет включен в следующую версию."); break;
      case BlobType::kRtf: body = "{\\rtf1\\ansi\\ansicpg866\\deff0 {\\fonttbl {\\f0 Courier;}} \\f0 "; break;
      case BlobType::kPic: body = "BM"; break;
      case BlobType::kMp3: body = "ID3"; break;
      case BlobType::kXls: body = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"; break;
    }
    size_t at = 12;
    for (size_t i = 0; i < body.size() && at < object.size(); ++i) object[at++] = uint8_t(body[i]);
    bool textual = b.type == BlobType::kRtf || b.type == BlobType::kMsg || b.type == BlobType::kUrl;
    const Phrase* phrase = nullptr;
    while (at < object.size()) {
      if (textual) {
        if (!phrase) phrase = &r.pick(Lexicon::get().definitions);
        object[at++] = ' ';
        for (char c : phrase->text)
          if (at < object.size()) object[at++] = uint8_t(c);
        phrase = nullptr;
      } else {
        uint64_t v = r.next();
        for (int q = 0; q < 8 && at < object.size(); ++q) object[at++] = uint8_t(v >> (8 * q));
      }
    }
    std::vector<uint8_t> data;
    if (b.external) {
      if (blb == platform::kNoHandle) {
        blb = platform::openFile(blbPath, platform::kWriteOnly | platform::kCreate | platform::kTruncate | platform::kBinary, 0644);
        if (blb == platform::kNoHandle) return fail("cannot create " + blbPath);
      }
      int64_t padded = (int64_t(object.size()) + align - 1) / align * align;
      object.resize(size_t(padded), 0);
      if (platform::writeAt(blb, object.data(), object.size(), offset) != int64_t(object.size())) {
        platform::closeFile(blb);
        return fail("cannot write " + blbPath);
      }
      appendLe32(data, uint32_t(offset));
      appendLe32(data, uint32_t(b.size));
      offset += padded;
      ++externalBlobs_;
    } else {
      data = std::move(object);
    }
    std::vector<uint8_t> segments;
    for (uint16_t s : b.segments) appendLe16(segments, s);
    putLe32(k.data(), uint32_t(b.id));
    putLe32(k.data() + 4, uint32_t(b.owner));
    std::span<const uint8_t> slots[2] = {std::span<const uint8_t>(data), std::span<const uint8_t>(segments)};
    int rc = putEntry(*ix, k.data(), std::span<const std::span<const uint8_t>>(slots, 2));
    if (rc != 0) {
      if (blb != platform::kNoHandle) platform::closeFile(blb);
      return fail(fmt("object %d cannot be stored (code %d)", int(b.id), rc));
    }
    ++blobs_;
  }
  if (blb != platform::kNoHandle && platform::closeFile(blb) != 0) return fail("cannot close " + blbPath);
  return true;
}

// ---- "Aux" -------------------------------------------------------------------------------------

bool Writer::writeAux() {
  report("Aux", ++indexesDone_, st::kIndexCount);
  auto store = [&](const char* name, const std::vector<uint8_t>& data) {
    if (db_.storeNamedStream(name, data.data(), int32_t(data.size())) != int32_t(data.size()))
      return fail(std::string("named stream ") + name + " cannot be stored");
    return true;
  };
  auto text = [](uint8_t* at, const std::string& s, size_t room) {
    std::memcpy(at, s.data(), std::min(s.size(), room - 1));
  };
  // "Here".
  std::vector<uint8_t> here;
  for (const SegmentPlan& s : plan_.segments) appendLe16(here, s.id);
  // "Base": the record of the whole set as the last build left it, then one
  // record per block.
  std::vector<uint8_t> base;
  {
    std::vector<uint8_t> rec(st::kBaseInfoRecordSize, 0);
    text(rec.data() + 2, plan_.setTitle, 75);
    text(rec.data() + 77, plan_.setTitle2, 75);
    text(rec.data() + 152, "Veltra (c) 1992-2002 Veltra Software Group", 75);
    uint32_t count = 0, bytes = 0, c80 = 0, b80 = 0, weights = 0, v101 = 0, c40 = 0, b40 = 0, weight = 0;
    for (size_t i = 0; i < plan_.docs.size(); ++i) {
      const DocPlan& d = plan_.docs[i];
      uint32_t tb = uint32_t(docs_[i].textBytes);
      ++count, bytes += tb, weights += uint32_t(int32_t(d.weight)), v101 += d.value101;
      if (d.flags & 0x80) ++c80, b80 += tb;
      if (d.flags & 0x40) ++c40, b40 += tb;
    }
    for (const SegmentPlan& s : plan_.segments) weight += s.weight;
    putLe32(rec.data() + 227, count);
    putLe32(rec.data() + 231, bytes);
    putLe32(rec.data() + 235, c80);
    putLe32(rec.data() + 239, b80);
    putLe32(rec.data() + 299, weights);
    putLe32(rec.data() + 311, v101);
    putDate(rec.data() + 315, plan_.buildDay);
    st::putBaseTime(rec.data() + 319, st::BaseTime{15, 3, 0, 0});
    auto topic = [&](DocId SegmentPlan::*field, DocId merged) -> uint32_t {
      std::vector<DocId> list;
      for (const SegmentPlan& s : plan_.segments)
        if (s.*field && std::find(list.begin(), list.end(), s.*field) == list.end()) list.push_back(s.*field);
      return list.empty() ? 0 : list.size() == 1 ? uint32_t(list[0]) : uint32_t(merged);
    };
    putLe32(rec.data() + 323, topic(&SegmentPlan::calendarTopic, 6));
    putLe32(rec.data() + 327, topic(&SegmentPlan::userTopic, 8));
    putLe32(rec.data() + 335, topic(&SegmentPlan::businessTopic, 7));
    putLe16(rec.data() + 339, uint16_t(weight));
    putLe16(rec.data() + 341, 1);
    putLe32(rec.data() + 343, c40);
    putLe32(rec.data() + 347, b40);
    base.insert(base.end(), rec.begin(), rec.end());
    std::vector<uint8_t> cale, bus, user, spla;
    appendLe32(cale, le32(rec.data() + 323));
    appendLe32(user, le32(rec.data() + 327));
    appendLe32(bus, le32(rec.data() + 335));
    for (const SegmentPlan& s : plan_.segments) {
      std::vector<uint8_t> r(st::kBaseInfoRecordSize, 0);
      putLe16(r.data(), s.id);
      text(r.data() + 2, s.title, 75);
      text(r.data() + 77, s.title2, 75);
      putLe32(r.data() + 323, uint32_t(s.calendarTopic));
      putLe32(r.data() + 327, uint32_t(s.userTopic));
      putLe32(r.data() + 335, uint32_t(s.businessTopic));
      putLe16(r.data() + 339, s.weight);
      putLe32(r.data() + 351, s.spla);
      base.insert(base.end(), r.begin(), r.end());
      if (s.spla) appendLe32(spla, s.spla);
    }
    if (!store("Cale", cale) || !store("Bus", bus) || !store("User", user) || (!spla.empty() && !store("Spla", spla)))
      return false;
  }
  // "Comp".
  std::vector<uint8_t> comp;
  for (const CompPlan& c : plan_.comps) {
    std::vector<uint8_t> r(256, 0);
    putLe32(r.data(), c.lower);
    putLe32(r.data() + 4, c.upper);
    text(r.data() + 8, c.title, 75);
    text(r.data() + 83, c.title2, 75);
    text(r.data() + 158, c.target, 9);
    comp.insert(comp.end(), r.begin(), r.end());
  }
  if (!store("Here", here) || !store("Base", base) || !store("Comp", comp)) return false;
  // The main menu sections: "DocKind" paths.
  for (const MenuPlan& m : plan_.menus) {
    std::vector<uint8_t> v;
    for (const std::string& p : m.paths) v.insert(v.end(), p.begin(), p.end()), v.push_back(0);
    if (!store(m.key.c_str(), v)) return false;
  }
  return true;
}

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
    Date b = dateOf(plan_.buildDay);
    uint8_t stamp[8] = {0, 0, uint8_t(b.day), uint8_t(b.month), 3, 15, 0, 0};
    putLe16(stamp, uint16_t(b.year));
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

}  // namespace

int writeBase(st::Database& db, const BasePlan& plan, const BaseOptions& options, const ProgressFn& progress,
              BaseSummary* summary, std::string* error) {
  return Writer(db, plan, options, progress).run(summary, error);
}

}  // namespace veltra::distgen
