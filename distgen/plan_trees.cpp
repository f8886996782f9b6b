// Filing the documents in the classifier trees and the trees' second slots.
#include "distgen/planner.h"

#include <algorithm>
#include <map>

#include "distgen/cp866.h"
#include "distgen/plan_tables.h"

namespace veltra::distgen {

// Files a document under its nodes of the trees (the refs are added when
// the trees are finished).
void Planner::fileDocument(DocPlan& d, Rng& r) {
  // r is the document's own stream, handed on by planDocument, so these draws follow its last
  // ones. The node numbers stored below hold until fileTrees finishes the trees and remaps them.
  const KindDef& k = kKinds[d.kind];
  // Territory.
  if (d.style == Style::kTreaty) d.territory = plan_.territory.path(c866("Международное право"));
  else if (d.region >= 0) d.territory = plan_.territory.path(c866(kRegions[d.region].district) + "\\" + c866(kRegions[d.region].name));
  else if (d.style != Style::kDictionary) d.territory = plan_.territory.path(c866("Российская Федерация"));
  // Type.
  d.type = plan_.type.path(c866(k.typePath));
  // Class: one or two leaves; dictionary entries under the reference branch.
  if (d.style == Style::kDictionary) d.classes.push_back(plan_.cls.path(c866(kClassReference[3])));
  if (d.style != Style::kDictionary && d.style != Style::kWebList) {
    int leaves = r.chance(0.25) ? 2 : 1;
    for (int c = 0; c < leaves; ++c) {
      uint32_t top = r.skewed(sizeof(kClassTop) / sizeof(kClassTop[0]), 0.8);
      // Counts the names in the row: a row with fewer than eight ends at its first null. The row
      // needs at least one, or the draw below would have an empty range.
      int seconds = 0;
      while (seconds < 8 && kClassSecond[top][seconds]) ++seconds;
      std::string path = c866(kClassTop[top]) + "\\" + c866(kClassSecond[top][r.below(uint32_t(seconds))]);
      // With classThird_ at 0 the path stops at two levels.
      if (classThird_ > 0) path += "\\" + c866(kClassThird[r.below(uint32_t(classThird_))]);
      d.classes.push_back(plan_.cls.path(path));
    }
    std::sort(d.classes.begin(), d.classes.end());
    // Two draws can give the same leaf; without this the document would be added to that node
    // twice.
    d.classes.erase(std::unique(d.classes.begin(), d.classes.end()), d.classes.end());
  }
  // Key words.
  if (d.style != Style::kDictionary && d.style != Style::kOneLine) {
    int words = 1 + int(r.below(4));
    for (int c = 0; c < words; ++c) {
      uint32_t top = r.skewed(sizeof(kKeywordTop) / sizeof(kKeywordTop[0]), 0.7);
      std::string word = c866(kKeywordTop[top]);
      int node = r.chance(0.2) ? plan_.keyword.path(word)
                               : plan_.keyword.path(word + "\\" + lower866(word) + " - " +
                                                    c866(kKeywordSub[r.below(uint32_t(keywordSubs_))]));
      // A repeated word is skipped before either list grows, so keywords and keywordSubs stay the
      // same length. The document then has fewer words than were drawn for it.
      if (std::find(d.keywords.begin(), d.keywords.end(), node) != d.keywords.end()) continue;
      d.keywords.push_back(node);
      d.keywordSubs.push_back(d.articles > 0 && d.style != Style::kDictionary && r.chance(0.3)
                                  ? 1 + int32_t(r.below(uint32_t(d.articles))) : 0);
    }
  }
  // Publication.
  if (k.publish != Publish::kNone && d.style != Style::kOneLine && r.chance(0.85)) {
    std::string source;
    if (k.publish == Publish::kRegional && d.region >= 0) {
      source = fmt("%03d=", 10 + d.region) + c866(kRegions[d.region].gazette);
    } else {
      std::vector<const char*> fits;
      for (const SourceDef& s : kSources)
        if (s.publish == k.publish) fits.push_back(s.name);
      // If no source fits the kind of publication, the first one of the table stands in, so the
      // draw below has something to choose from.
      if (fits.empty()) fits.push_back(kSources[0].name);
      source = c866(fits[r.below(uint32_t(fits.size()))]);
    }
    int32_t day = std::min(plan_.buildDay, d.adopted + 3 + int32_t(r.below(25)));
    storage::BaseDate p = storage::dateOfDay(day);
    int yearDay = day - int32_t(storage::daysFromCivil(p.year, 1, 1));
    // An issue covers three days. Day 303 of a year, counted from 0, gives issue 102, and so does
    // day 304. issueDay is the first of the three, so both documents build the same path and share
    // one node.
    int issue = 1 + yearDay / 3;
    int32_t issueDay = int32_t(storage::daysFromCivil(p.year, 1, 1)) + (issue - 1) * 3;
    std::string path = source + "\\" + fmt("%03d=%d", p.year - 1900, p.year) + "\\" +
                       fmt("%03d=N %d ", issue, issue) + c866("от ") + dotted(issueDay);
    d.issue = plan_.publishedIn.path(path);
  }
}

// Works in three stages that can't change places: hang the references on the nodes, finish the
// trees and renumber what the documents hold, then fill the second slots, which look up nodes by
// their final numbers. Documents are taken in ascending order, so each node receives its
// references in that order too.
void Planner::fileTrees() {
  for (DocPlan& d : plan_.docs) {
    Ref whole{d.id, 0};
    d.kind = std::clamp(d.kind, 0, kKindCount - 1);
    int kindNode = plan_.docKind.path(c866(kKinds[d.kind].path));
    plan_.docKind.nodes[size_t(kindNode)].refs.push_back(whole);
    if (d.territory >= 0) plan_.territory.nodes[size_t(d.territory)].refs.push_back(whole);
    if (d.authority >= 0) plan_.adopted.nodes[size_t(d.authority)].refs.push_back(whole);
    if (d.type >= 0) plan_.type.nodes[size_t(d.type)].refs.push_back(whole);
    if (d.issue >= 0) plan_.publishedIn.nodes[size_t(d.issue)].refs.push_back(whole);
    for (int c : d.classes) plan_.cls.nodes[size_t(c)].refs.push_back(whole);
    for (size_t i = 0; i < d.keywords.size(); ++i)
      plan_.keyword.nodes[size_t(d.keywords[i])].refs.push_back(Ref{d.id, d.keywordSubs[i]});
  }
  // finish() returns the new number for each old one. The documents' numbers are translated
  // straight away, because until then they point at the wrong nodes.
  auto renumber = [&](Tree& tree, auto&& each) {
    std::vector<int> remap = tree.finish();
    for (DocPlan& d : plan_.docs) each(d, remap);
  };
  auto one = [](int& node, const std::vector<int>& remap) {
    // A document without a node in this tree keeps -1, which must not be used as an index.
    if (node >= 0) node = remap[size_t(node)];
  };
  renumber(plan_.territory, [&](DocPlan& d, const std::vector<int>& m) { one(d.territory, m); });
  renumber(plan_.adopted, [&](DocPlan& d, const std::vector<int>& m) { one(d.authority, m); });
  renumber(plan_.publishedIn, [&](DocPlan& d, const std::vector<int>& m) { one(d.issue, m); });
  renumber(plan_.type, [&](DocPlan& d, const std::vector<int>& m) { one(d.type, m); });
  renumber(plan_.keyword, [&](DocPlan& d, const std::vector<int>& m) {
    for (int& k : d.keywords) one(k, m);
  });
  // Documents hold a row of the kind table, not a node of this tree, so there is nothing to
  // translate, but the tree still has to be finished.
  renumber(plan_.docKind, [](DocPlan&, const std::vector<int>&) {});
  renumber(plan_.cls, [&](DocPlan& d, const std::vector<int>& m) {
    for (int& c : d.classes) one(c, m);
  });

  // Second slots. "Territory": the region's statistics code.
  for (Tree::Node& n : plan_.territory.nodes) {
    std::string code = "00000000";
    for (const RegionDef& reg : kRegions)
      if (n.name == c866(reg.name)) code = reg.okato;
    if (n.name == c866("Международное право")) code = "99000000";
    // The closing zero byte is added as a counted string, since a literal "\0" would be read as
    // empty and add nothing. Nodes that match neither a region nor the international branch keep
    // the eight zeros.
    n.slot1 = code + std::string(1, '\0');
  }
  // "Adopted": the "Territory" paths of its documents' territories.
  std::map<DocId, int> territoryOf;
  for (const DocPlan& d : plan_.docs) territoryOf[d.id] = d.territory;
  for (Tree::Node& n : plan_.adopted.nodes) {
    std::vector<std::string> paths;
    for (const Ref& ref : n.refs) {
      int t = territoryOf[ref.doc];
      if (t >= 0) paths.push_back(plan_.territory.pathOf(t));
    }
    std::sort(paths.begin(), paths.end());
    // Many documents share a territory, and each path is wanted once. The paths are then joined
    // with a zero byte after each; documents without a territory add none.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const std::string& p : paths) n.slot1 += p + std::string(1, '\0');
  }
  // "Class": its tags, the "DocKind" leaf paths of its documents.
  std::map<DocId, int> kindOf;
  // Serves twice: for the tags of the classes here and for counting the treaties of each branch
  // below.
  for (const DocPlan& d : plan_.docs) kindOf[d.id] = d.kind;
  for (Tree::Node& n : plan_.cls.nodes) {
    std::vector<std::string> paths;
    for (const Ref& ref : n.refs) paths.push_back(c866(kKinds[kindOf[ref.doc]].path));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const std::string& p : paths) n.slot1 += p + std::string(1, '\0');
  }
  // "DocKind": a prefix instruction on the international treaties: graft
  // the children of the thematic branch that holds most of them.
  int treaties = -1;
  for (size_t i = 0; i < plan_.docKind.nodes.size(); ++i)
    if (plan_.docKind.pathOf(int(i)) == c866(kKinds[15].path)) treaties = int(i);
  // Without a node at the path of kind 15 there is nothing to graft onto, and the step is left
  // out.
  if (treaties >= 0) {
    const std::string tag = c866(kKinds[15].path);
    int best = -1;
    size_t bestCount = 0;
    for (size_t i = 0; i < plan_.cls.nodes.size(); ++i) {
      const Tree::Node& n = plan_.cls.nodes[i];
      // Only top branches compete, so the name alone is the full path in the instruction below.
      if (n.level != 0) continue;
      size_t count = 0;
      for (const Ref& ref : n.refs) count += kindOf[ref.doc] == 15;
      // The strict comparison lets the first branch win a tie and leaves best at -1 when no branch
      // holds a treaty, in which case the slot isn't written. Counts of 2, 5 and 5 choose the
      // second branch.
      if (count > bestCount) best = int(i), bestCount = count;
    }
    if (best >= 0) plan_.docKind.nodes[size_t(treaties)].slot1 = "0::" + plan_.cls.nodes[size_t(best)].name + std::string(1, '\0');
  }
}

}  // namespace veltra::distgen
