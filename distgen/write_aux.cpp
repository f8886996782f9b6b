// The named streams of "Aux": the blocks ("Here"), the set and block
// records ("Base"), the combinations ("Comp"), the topics and the menu
// sections.
#include "distgen/base_writer_impl.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "distgen/cp866.h"
#include "storage/base/aux_records.h"
#include "storage/base/classifier_index.h"
#include "storage/documents/document_format.h"
#include "support/bytes.h"

namespace veltra::distgen {

bool Writer::writeAux() {
  report("Aux", ++indexesDone_, st::kIndexCount);
  auto store = [&](const char* name, const std::vector<uint8_t>& data) {
    if (db_.storeNamedStream(name, data.data(), int32_t(data.size())) != int32_t(data.size()))
      return fail(std::string("named stream ") + name + " cannot be stored");
    return true;
  };
  // "Here".
  std::vector<uint8_t> here;
  for (const SegmentPlan& s : plan_.segments) appendLe16(here, s.id);
  // "Base": the record of the whole set as the last build left it, then one
  // record per block.
  std::vector<uint8_t> base;
  {
    // The record of the whole set, with the statistics a finished build
    // stores: documents flagged 0x80 are "counted", those flagged 0x40 are on
    // the menu; `summed` adds up the DocInfo u16 at offset 101.
    st::BaseRecord set;
    set.title = plan_.setTitle;
    set.secondTitle = plan_.setTitle2;
    set.banner = "Veltra (c) 1992-2002 Veltra Software Group";
    for (size_t i = 0; i < plan_.docs.size(); ++i) {
      const DocPlan& d = plan_.docs[i];
      uint32_t tb = uint32_t(docs_[i].textBytes);
      ++set.documents, set.textBytes += tb, set.weightSum += uint32_t(int32_t(d.weight)), set.summed += d.value101;
      if (d.flags & 0x80) ++set.countedDocs, set.countedBytes += tb;
      if (d.flags & 0x40) ++set.menuDocs, set.menuBytes += tb;
    }
    for (const SegmentPlan& s : plan_.segments) set.weight = uint16_t(set.weight + s.weight);
    auto topic = [&](DocId SegmentPlan::*field, DocId merged) -> uint32_t {
      std::vector<DocId> list;
      for (const SegmentPlan& s : plan_.segments)
        if (s.*field && std::find(list.begin(), list.end(), s.*field) == list.end()) list.push_back(s.*field);
      return list.empty() ? 0 : list.size() == 1 ? uint32_t(list[0]) : uint32_t(merged);
    };
    set.calendarTopic = topic(&SegmentPlan::calendarTopic, 6);
    set.userTopic = topic(&SegmentPlan::userTopic, 8);
    set.businessTopic = topic(&SegmentPlan::businessTopic, 7);
    set.storedTitles = 1;
    std::array<uint8_t, st::base_record::kSize> rec{};
    st::encodeBaseRecord(set, rec);
    putDate(rec.data() + st::base_record::kDate, plan_.buildDay);
    st::putBaseTime(rec.data() + st::base_record::kTime, st::BaseTime{15, 3, 0, 0});
    base.insert(base.end(), rec.begin(), rec.end());
    std::vector<uint8_t> cale, bus, user, spla;
    appendLe32(cale, set.calendarTopic);
    appendLe32(user, set.userTopic);
    appendLe32(bus, set.businessTopic);
    for (const SegmentPlan& s : plan_.segments) {
      st::BaseRecord b;
      b.segment = s.id;
      b.title = s.title;
      b.secondTitle = s.title2;
      b.calendarTopic = uint32_t(s.calendarTopic);
      b.userTopic = uint32_t(s.userTopic);
      b.businessTopic = uint32_t(s.businessTopic);
      b.weight = s.weight;
      b.spla = s.spla;
      std::array<uint8_t, st::base_record::kSize> r{};
      st::encodeBaseRecord(b, r);
      base.insert(base.end(), r.begin(), r.end());
      if (s.spla) appendLe32(spla, s.spla);
    }
    if (!store("Cale", cale) || !store("Bus", bus) || !store("User", user) || (!spla.empty() && !store("Spla", spla)))
      return false;
  }
  // "Comp".
  std::vector<uint8_t> comp;
  for (const CompPlan& c : plan_.comps) {
    std::array<uint8_t, st::comp_record::kSize> r{};
    st::encodeCompRecord({c.lower, c.upper, c.title, c.title2, c.target}, r);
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

}  // namespace veltra::distgen
