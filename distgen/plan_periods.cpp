// The period indexes: every block gets dates in its latest weeks.
#include "distgen/planner.h"

#include <algorithm>

#include "distgen/plan_tables.h"

namespace veltra::distgen {

// Every block gets entries in each of the five period indexes in its latest
// weeks, so that the new-documents menu of any target has all five lists.
void Planner::guaranteeDates() {
  const int32_t B = plan_.buildDay;
  for (const SegmentPlan& s : plan_.segments) {
    Rng r(forSeed(options_.seed, 4, s.id + (uint64_t(options_.setIndex) << 32)));
    std::vector<size_t> members;
    for (size_t i = 0; i < plan_.docs.size(); ++i) {
      const DocPlan& d = plan_.docs[i];
      if (std::binary_search(d.segments.begin(), d.segments.end(), s.id)) members.push_back(i);
    }
    if (members.empty()) continue;
    auto recent = [&](int32_t day) { return day > B - 35; };
    bool inc = false, chg = false, abo = false, ann = false, lco = false;
    for (size_t i : members) {
      const DocPlan& d = plan_.docs[i];
      inc |= recent(d.included);
      for (int32_t c : d.changed) chg |= recent(c);
      abo |= d.abolished && recent(d.abolished);
      ann |= d.anonced && recent(d.anonced);
      lco |= d.lcontrol && recent(d.lcontrol);
    }
    auto pick = [&]() -> DocPlan& { return plan_.docs[members[r.below(uint32_t(members.size()))]]; };
    if (!inc) {
      DocPlan& d = pick();
      d.included = B - int32_t(r.below(30));
      d.adopted = std::min(d.adopted, d.included - 3);
      d.changed.erase(std::remove_if(d.changed.begin(), d.changed.end(), [&](int32_t c) { return c <= d.included; }),
                      d.changed.end());
    }
    if (!chg) {
      DocPlan& d = pick();
      int32_t when = std::max(d.included + 1, B - int32_t(r.below(30)));
      if (when <= B) d.changed.push_back(when);
      else d.changed.push_back(B), d.included = std::min(d.included, B - 1);
      std::sort(d.changed.begin(), d.changed.end());
      d.changed.erase(std::unique(d.changed.begin(), d.changed.end()), d.changed.end());
    }
    if (!abo) pick().abolished = B - int32_t(r.below(30));
    if (!ann) pick().anonced = B - int32_t(r.below(30));
    if (!lco) pick().lcontrol = B - int32_t(r.below(30));
  }
  // Documents of the period lists are shown in the menus: flag 0x40.
  for (DocPlan& d : plan_.docs) {
    if (d.included >= int32_t(storage::daysFromCivil(1998, 1, 1)) || !d.changed.empty() || d.abolished || d.anonced || d.lcontrol)
      d.flags |= 0x40;
    if (d.abolished && d.status == 0) d.status = 1;
  }
}

}  // namespace veltra::distgen
