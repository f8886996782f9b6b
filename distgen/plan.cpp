// Planning a base: which segments it has, which documents, and everything
// about each document except its text bytes. Tables of kinds, regions,
// authorities and classifier names are in UTF-8 (plan_tables.h) and turned
// into cp866 as they are used.
#include "distgen/plan.h"

#include <algorithm>

#include "distgen/cp866.h"
#include "distgen/plan_tables.h"
#include "distgen/planner.h"

namespace veltra::distgen {

std::string c866(const char* utf8) { return toCp866(utf8); }

std::string dotted(int32_t day) {
  storage::BaseDate d = storage::dateOfDay(day);
  return fmt("%02d.%02d.%04d", d.day, d.month, d.year);
}

// "О" or "Об" before a word beginning with a vowel.
std::string about(const std::string& topic) {
  uint8_t c = uint8_t(topic.empty() ? 0 : topic[0]);
  bool vowel = c == 0xA0 || c == 0xAE || c == 0xE3 || c == 0xED || c == 0xA8 || c == 0x80 || c == 0x8E ||
               c == 0x93 || c == 0x9D || c == 0x88;  // а о у э и
  return c866(vowel ? "Об " : "О ") + topic;
}

std::string cut(const std::string& s, size_t n) { return s.size() <= n ? s : s.substr(0, n); }

BasePlan Planner::run() {
  plan_.seed = options_.seed;
  // The build date: somewhere in the autumn of 2001 or the winter after.
  plan_.buildDay = int32_t(storage::daysFromCivil(2001, 9, 1)) + int32_t(forSeed(options_.seed, 2) % 200);
  makeSegments();
  classThird_ = options_.docs >= 5000 ? 6 : options_.docs >= 1500 ? 3 : 0;
  keywordSubs_ = std::clamp(int(options_.docs / 400), 2, 12);
  makeDocuments();
  guaranteeDates();
  makeTopics();
  fileTrees();
  makeBlobs();
  makeComps();
  makeMenus();
  for (const char* c : kCategories) plan_.categoryNames.push_back(c866(c));
  return std::move(plan_);
}

std::string setFileName(int setIndex) {
  if (setIndex >= 0 && setIndex < kSetCount) return kSets[setIndex].fileName;
  return fmt("VSET%02d", setIndex % 100);
}

BasePlan makePlan(const BaseOptions& options) { return Planner(options).run(); }

}  // namespace veltra::distgen
