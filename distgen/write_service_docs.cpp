// The service documents an earlier build left in a source base: the main
// menu sections, "Published by", the new documents by period, the merged
// topics of the blocks and the dictionary index. The split deletes and
// rebuilds them; a source base holds them all the same.
#include "distgen/base_writer_impl.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "distgen/cp866.h"
#include "support/bytes.h"

namespace veltra::distgen {

namespace {

// Service paragraphs (type 10 unless said otherwise), as an earlier run of
// the menu builder wrote them.
constexpr uint8_t kServiceType = 10;
constexpr uint8_t kTopicType = 12;
// A list paragraph has 82 fixed bytes and 8 per reference, so a full one takes 82 + 2025 * 8 =
// 16282 bytes.
constexpr int kListMost = 2025;
constexpr uint8_t kHead[5] = {8, 0, 0, 0, 0};

// A blank line is a paragraph that holds the five head bytes and no text.
void blank(BlockPacker& p, int count = 1) {
  for (int i = 0; i < count; ++i) p.addRaw(kServiceType, kHead, sizeof(kHead));
}

// Paragraph with one link: the head, the text between two 0x04 marks, a byte of 1, a zero u16,
// then the target document with sub-name 0. Unlike in listLink, the text is neither cut nor
// padded.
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

// Paragraph with a list behind its title, at fixed offsets: head at 0, marks at 5 and 78, title
// from 7, a byte of 1 at 79, the count at 80 and the references from 82. The title is cut to 71
// bytes because 7 + 71 = 78, where the second mark stands; a shorter one is padded with spaces.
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

// Sets the blank lines above a list of k entries, fewer as the list grows: 4 entries give 6, 7
// give 6, 18 give 1, and more than 18 give none. The first range shrinks by a full line per entry
// because blankAfter also puts a blank behind each entry there.
void leadBlanks(BlockPacker& p, int k) { blank(p, k <= 6 ? 10 - k : k <= 18 ? 10 - (k + 1) / 2 : 0); }
bool blankAfter(int k) { return k <= 6; }

// The name of a classifier node without its four-character ordering prefix.
std::string shown(const std::string& name) { return name.size() > 4 && name[3] == '=' ? name.substr(4) : name; }

// Reference lists in the menus' order: by weight, then DocId; only the
// first 2025 are listed.
std::vector<Ref> byWeight(const BasePlan& plan, const std::vector<Ref>& refs) {
  auto weightOf = [&](DocId id) -> int {
    // The binary search needs plan.docs in ascending id order. An id the plan does not hold counts
    // as weight 4096.
    auto it = std::lower_bound(plan.docs.begin(), plan.docs.end(), id,
                               [](const DocPlan& d, DocId v) { return d.id < v; });
    return it != plan.docs.end() && it->id == id ? it->weight : 4096;
  };
  std::vector<std::pair<int, Ref>> keyed;
  keyed.reserve(refs.size());
  for (const Ref& r : refs) keyed.push_back({weightOf(r.doc), r});
  auto less = [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : a.second < b.second; };
  size_t n = std::min<size_t>(keyed.size(), kListMost);
  // Only the first n places are put in order; what lies behind them is dropped, so a full sort
  // would be wasted.
  std::partial_sort(keyed.begin(), keyed.begin() + ptrdiff_t(n), keyed.end(), less);
  std::vector<Ref> out;
  for (size_t i = 0; i < n; ++i) out.push_back(keyed[i].second);
  return out;
}

}  // namespace

// Writes the pages of a finished text and records the document in services_, from where writeAttrs
// takes its attributes. The blocks are moved out of `text`, so callers clear it before filling it
// again. When writePages fails, no entry is added and the caller is not told directly.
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
  // Generated service documents are numbered from 100 up.
  DocId next = 100;
  // The order fixes the generated ids: `next` is passed by reference, so the sources of "Published
  // by" take the numbers from 100 and the six periods follow them.
  writeMenuSections();
  writePublishedBy(next);
  writePeriodDocs(next);
  writeTopicDocs();
  writeDictionaryIndex();
  // Ids were not added in ascending order, so the list is sorted here. This must come after
  // writeDictionaryIndex, which looks for its own entry at the end of services_.
  std::sort(services_.begin(), services_.end(), [](const ServiceOut& a, const ServiceOut& b) { return a.id < b.id; });
  // The steps return nothing; a failure shows only in error_.
  return error_.empty();
}

// Main menu sections: one list per "DocKind" leaf under the section's path.
void Writer::writeMenuSections() {
  TextOut text;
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
    // plan_.menus must hold an entry for every key in the table above.
    const MenuPlan* menu = nullptr;
    for (const MenuPlan& m : plan_.menus)
      if (m.key == s.key) menu = &m;
    std::vector<int> leaves;
    for (size_t i = 0; i < plan_.docKind.nodes.size(); ++i) {
      const Tree::Node& n = plan_.docKind.nodes[i];
      if (!n.children.empty()) continue;
      std::string path = plan_.docKind.pathOf(int(i));
      // A leaf belongs to the section when its path equals a menu path or continues it after a
      // backslash. The backslash keeps a path "A\B" from also taking in "A\Bc".
      for (const std::string& p : menu->paths)
        if (path == p || path.rfind(p + "\\", 0) == 0) leaves.push_back(int(i));
    }
    if (leaves.empty()) continue;
    text.clear();
    {
      // The packer works on `text` and is finished and out of scope before addService reads it.
      BlockPacker p(compressor_, text);
      int k = int(leaves.size());
      leadBlanks(p, k);
      for (int leaf : leaves) {
        listLink(p, shown(plan_.docKind.nodes[size_t(leaf)].name), byWeight(plan_, plan_.docKind.nodes[size_t(leaf)].refs));
        if (blankAfter(k)) blank(p);
      }
      p.finish();
    }
    addService(s.id, toCp866(s.title), 2, text);
  }
}

// "Published by": a document per source, a list per year.
void Writer::writePublishedBy(DocId& next) {
  TextOut text;
  std::vector<std::pair<int, DocId>> sources;
  // All source ids are handed out before any text is built, because document 14 links to source
  // documents that are written after it.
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
    // A source without years still gets its document, since document 14 already links to it.
    for (auto& [node, id] : sources) {
      const Tree::Node& src = plan_.publishedIn.nodes[size_t(node)];
      text.clear();
      {
        BlockPacker p(compressor_, text);
        int k = int(src.children.size());
        leadBlanks(p, k);
        for (int year : src.children) {
          listLink(p, shown(plan_.publishedIn.nodes[size_t(year)].name), byWeight(plan_, plan_.publishedIn.nodes[size_t(year)].refs));
          if (blankAfter(k)) blank(p);
        }
        p.finish();
      }
      addService(id, shown(src.name), 2, text);
    }
  }
}

// New documents: the six weeks before the build, one document each.
void Writer::writePeriodDocs(DocId& next) {
  TextOut text;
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
  // Moves forward to the end of the build's week, at most six days; a build day whose weekday is 6
  // stays. The newest period can therefore end after the build.
  int32_t saturday = plan_.buildDay;
  while (storage::weekday(saturday) != 6) ++saturday;
  for (int w = 0; w < 6; ++w) {
    Period p;
    // Both ends are inclusive. Each period covers seven days and the next older one ends the day
    // before it starts, so no day falls into two periods.
    p.till = saturday - 7 * w;
    p.from = p.till - 6;
    p.id = next++;
    storage::BaseDate a = storage::dateOfDay(p.from), b = storage::dateOfDay(p.till);
    p.text = toCp866("Документы, включенные за период с") + fmt(" %02d/%02d/%04d ", a.day, a.month, a.year) +
             toCp866("по") + fmt(" %02d/%02d/%04d", b.day, b.month, b.year);
    periods.push_back(p);
  }
  text.clear();
  {
    BlockPacker p(compressor_, text);
    leadBlanks(p, int(periods.size()));
    for (const Period& per : periods) {
      // The entry is a list with a single reference, to the period document written further down
      // under the id given above.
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
      if (d.included >= int32_t(storage::daysFromCivil(1998, 1, 1)) && in(d.included)) lists[0].push_back({d.id, 0});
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
        // A document changed twice within the week is in its list twice. Sorting here only serves
        // to remove such duplicates; byWeight then sets the order shown.
        std::vector<Ref> refs = lists[c];
        std::sort(refs.begin(), refs.end());
        refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
        listLink(p, toCp866(categories[c]), byWeight(plan_, refs));
        blank(p);
        ++shownLists;
      }
      // A period without documents is still written, with a plain line of text and no link,
      // because document 3 refers to it.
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
}

// Merged topics of the blocks: a topic named by more than one block.
void Writer::writeTopicDocs() {
  TextOut text;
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
    // With a single topic no merged document is needed: writeAux then puts that topic itself into
    // the record of the whole set, and uses ids 6, 7 and 8 only when there are several.
    if (list.size() < 2) continue;
    text.clear();
    {
      BlockPacker p(compressor_, text);
      for (DocId d : list) {
        blank(p);
        // Each topic id a block names must belong to a planned document, whose full name becomes
        // the link text.
        singleLink(p, byId[d]->fullName, d, kTopicType);
      }
      p.finish();
    }
    addService(t.id, toCp866(t.title), 1, text);
  }
}

// The dictionary index.
void Writer::writeDictionaryIndex() {
  TextOut text;
  std::vector<const DocPlan*> entries;
  uint16_t dictionarySegment = 0;
  for (size_t i = 0; i < plan_.docs.size(); ++i) {
    const DocPlan& d = plan_.docs[i];
    if (d.id == 100100 || d.id == 100104) continue;
    // Both searches rely on d.segments being sorted.
    bool in33 = std::binary_search(d.segments.begin(), d.segments.end(), uint16_t(33));
    bool in34 = std::binary_search(d.segments.begin(), d.segments.end(), uint16_t(34));
    if (!in33 && !in34) continue;
    // Segment 33 wins whatever the order of the documents: it replaces a 34 set earlier, while 34
    // is taken only when nothing is set yet.
    if (in33) dictionarySegment = 33;
    else if (dictionarySegment == 0) dictionarySegment = 34;
    entries.push_back(&d);
  }
  if (dictionarySegment) {
    std::map<DocId, size_t> indexOf;
    for (size_t i = 0; i < plan_.docs.size(); ++i) indexOf[plan_.docs[i].id] = i;
    text.clear();
    // Counts the paragraphs ahead of the six totals, starting with "EMPTY". One document with
    // three names gives 1 + 1 + 3 = 5.
    int32_t p = 1;
    int counts[6] = {};
    {
      BlockPacker packer(compressor_, text);
      packer.addText(kServiceType, "EMPTY");
      for (const DocPlan* d : entries) {
        packer.addText(kServiceType, fmt(":%ld", long(d->id)));
        ++p;
        const DocOut& out = docs_[indexOf[d->id]];
        // The outer loop puts a document's names in order of their number. Names numbered outside
        // 1 to 6 and empty names are left out of both the text and the totals.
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
    // addService adds nothing on failure, so the last entry is checked before the extra attributes
    // are attached to it.
    if (!services_.empty() && services_.back().id == 15) {
      std::vector<uint8_t> seg, sub;
      appendLe16(seg, dictionarySegment);
      // Pairs of number and paragraph, laid out as writeAttrs does for attribute 11: sub-name 1 at
      // paragraph 1 and sub-name 2 at p.
      appendLe32(sub, 1), appendLe32(sub, 1), appendLe32(sub, 2), appendLe32(sub, uint32_t(p));
      // writeAttrs picks up these two values in its default branch, under the tags used as keys
      // here.
      services_.back().extra[15] = seg;
      services_.back().extra[11] = sub;
    }
  }
}

}  // namespace veltra::distgen
