// The blocks of a set and what "Aux" says of them: the segments with their
// titles and weights, the topics each block names, the combinations the
// wizard offers and the sections of the main menu.
#include "distgen/planner.h"

#include <algorithm>
#include <map>

#include "distgen/cp866.h"
#include "distgen/plan_tables.h"

namespace veltra::distgen {

// Sets up the blocks from the tables, turns up to three documents of each block into its topics,
// and derives the combinations and menu sections. The blocks come first: their ids and shares
// steer makeDocuments, and the set titles built with them name the last combination. Topics
// rewrite documents that are already planned and add tree nodes, so they belong after planning and
// before fileTrees finishes the trees.
void Planner::makeSegments() {
  int set = options_.setIndex;
  if (set < kSetCount) {
    plan_.fileName = kSets[set].fileName;
    regions_[0] = kSets[set].regions[0];
    regions_[1] = kSets[set].regions[1];
  } else {
    plan_.fileName = fmt("VSET%02d", set % 100);
    regions_[0] = set % kRegionCount;
  }
  for (const FederalSegmentDef& f : kFederal) {
    SegmentPlan s;
    s.id = f.id;
    s.title = c866(f.title);
    s.title2 = c866(f.title2);
    s.weight = f.weight;
    plan_.segments.push_back(s);
    segmentIds_.push_back(f.id);
    shares_.push_back(f.share);
  }
  int regionCount = regions_[1] >= 0 ? 2 : 1;
  std::string regionNames;
  for (int k = 0; k < regionCount; ++k) {
    const RegionDef& r = kRegions[regions_[k]];
    SegmentPlan s;
    s.id = r.segment;
    s.title = c866(r.segTitle);
    s.title2 = c866(r.segTitle2);
    s.weight = 3;
    plan_.segments.push_back(s);
    segmentIds_.push_back(r.segment);
    // Two regions get half the regional share each, so the balance with the federal blocks stays
    // the same.
    shares_.push_back(kRegionalShare / regionCount);
    if (k) regionNames += c866(", ");
    regionNames += c866(r.name);
  }
  // Sorts the segment records alone. segmentIds_ and shares_ are paired by index and keep the
  // order in which they were filled.
  std::sort(plan_.segments.begin(), plan_.segments.end(),
            [](const SegmentPlan& a, const SegmentPlan& b) { return a.id < b.id; });
  plan_.setTitle = c866("Комплект ВЕЛТРА: ") + regionNames;
  plan_.setTitle2 = c866("Федеральное законодательство и ") + regionNames;
}

// Gives the row of the region table, or -1 for a federal block; makeTopics uses the sign as its
// test for a regional one.
int regionOfSegment(uint16_t segment) {
  for (int i = 0; i < kRegionCount; ++i)
    if (kRegions[i].segment == segment) return i;
  return -1;
}

// The segment records name each block's topics: user information, tax
// calendar, business reference.
void Planner::makeTopics() {
  for (SegmentPlan& s : plan_.segments) {
    std::vector<DocPlan*> own;
    // A document belongs to the block of its first segment, so two blocks can't claim the same
    // one. The pointers hold because plan_.docs doesn't grow here.
    for (DocPlan& d : plan_.docs)
      if (d.segments[0] == s.id && d.special == Special::kNone && own.size() < 3) own.push_back(&d);
    bool regional = regionOfSegment(s.id) >= 0;
    auto make = [&](DocPlan* d, Special special, const char* title) {
      d->classes.push_back(plan_.cls.path(
          c866(kClassReference[special == Special::kUserInfo ? 0 : special == Special::kCalendar ? 1 : 2])));
      // fileDocument gave a dictionary entry its dictionary class first and the topic class was
      // just appended, so the front element is the one to drop.
      if (d->style == Style::kDictionary) d->classes.erase(d->classes.begin());  // not an entry any more
      d->special = special;
      d->style = Style::kReference;
      d->kind = kReferenceKind;
      d->title = c866(title) + s.title;
      d->fullName = d->title;
      d->shortName = cut(d->fullName, 74);
      d->articles = 0;
      d->textTarget = std::max(d->textTarget, 2500);
      d->number.clear();
      d->rcode.clear();
      d->registered = 0;
      // Keeps one sub-name per key word, but points them at the whole document, as its articles
      // are gone.
      d->keywordSubs.assign(d->keywords.size(), 0);
      d->issue = -1;
      d->authority = -1;
      d->status = 5;
      d->type = plan_.type.path(c866(kKinds[kReferenceKind].typePath));
    };
    if (!own.empty()) {
      make(own[0], Special::kUserInfo, "Информация для пользователя. ");
      s.userTopic = own[0]->id;
    }
    if (own.size() > 1 && (s.id == 1 || regional)) {
      make(own[1], Special::kCalendar, "Календарь бухгалтера. ");
      s.calendarTopic = own[1]->id;
    }
    if (own.size() > 2 && (s.id == 7 || regional)) {
      make(own[2], Special::kBusiness, "Бизнес-справка. ");
      s.businessTopic = own[2]->id;
    }
    if (s.id == 1 || regional) s.spla = 1000u + s.id;
  }
  // A document that was made a topic no longer has articles: references to
  // its articles point at the whole document.
  std::map<DocId, int32_t> articles;
  for (const DocPlan& d : plan_.docs) articles[d.id] = d.articles;
  for (DocPlan& d : plan_.docs) {
    for (Ref& ref : d.refsOut)
      if (ref.sub > articles[ref.doc]) ref.sub = 0;
    // Clearing an article can break the order or make two references equal: articles 2 and 3 of
    // one document both become 0.
    std::sort(d.refsOut.begin(), d.refsOut.end());
    d.refsOut.erase(std::unique(d.refsOut.begin(), d.refsOut.end()), d.refsOut.end());
  }
}

// Combinations of blocks by weight, as the wizard offers them, the last one
// the whole set.
void Planner::makeComps() {
  uint32_t total = 0;
  for (const SegmentPlan& s : plan_.segments) total += s.weight;
  struct Tier {
    const char* title;
    const char* title2;
    const char* target;
    uint32_t upper;
  };
  const Tier tiers[] = {
      {"Комплект ВЕЛТРА Базовый", "Основное законодательство", "VBASE", total * 3 / 10},
      {"Комплект ВЕЛТРА Стандарт", "Законодательство и судебная практика", "VSTD", total * 6 / 10},
      {"Комплект ВЕЛТРА Профессионал", "Законодательство, практика и комментарии", "VPROF", total - 1},
  };
  // The ranges join without gaps. A total of 10 gives 1-3, 4-6, 7-9 and then 10-65535 for the
  // whole set. With a total of 2 the first and third tiers are empty and skipped, leaving 1-1 and
  // 2-65535.
  uint32_t lower = 1;
  for (const Tier& t : tiers) {
    if (t.upper < lower) continue;
    plan_.comps.push_back(CompPlan{lower, t.upper, c866(t.title), c866(t.title2), t.target});
    lower = t.upper + 1;
  }
  plan_.comps.push_back(CompPlan{lower, 65535, plan_.setTitle, plan_.setTitle2, plan_.fileName});
}

void Planner::makeMenus() {
  auto kind = [](int k) { return c866(kKinds[k].path); };
  // Cuts a path at its first backslash, leaving the top branch; a path without one stays whole,
  // since substr accepts npos as the length.
  auto top = [&](int k) { return kind(k).substr(0, kind(k).find('\\')); };
  plan_.menus = {
      {"Docs", {top(0)}},  {"Comm", {top(10)}}, {"Form", {top(11)}}, {"Proj", {top(14)}},
      {"Prak", {top(7)}},  {"Inte", {top(15)}}, {"Ques", {top(16)}}, {"Bref", {top(17), top(16)}},
  };
}

}  // namespace veltra::distgen
