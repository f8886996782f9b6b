// The named streams of "Aux": the blocks ("Here"), the set and block
// records ("Base"), the combinations ("Comp"), the topics and the menu
// sections.
#include "distgen/base_writer_impl.h"

#include <algorithm>
#include <cstring>

#include "distgen/cp866.h"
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

}  // namespace veltra::distgen
