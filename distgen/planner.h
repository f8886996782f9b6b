// The Planner behind makePlan(): one object takes the steps of a plan in
// order, each step drawing from its own seed so that the steps do not
// disturb each other. Its parts live in files of their own: the blocks and
// their "Aux" records (plan_segments.cpp), the documents (plan_documents.cpp),
// the latest weeks of the period indexes (plan_periods.cpp), the classifier
// trees (plan_trees.cpp) and the objects of "Blob" (plan_blobs.cpp).
// Internal to the generator library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "distgen/plan.h"
#include "distgen/rng.h"

namespace veltra::distgen {

class Planner {
 public:
  explicit Planner(const BaseOptions& options) : options_(options), rng_(forSeed(options.seed, 1, uint64_t(options.setIndex))) {}

  BasePlan run();

 private:
  void makeSegments();
  void makeDocuments();
  void planDocument(DocPlan& d, size_t index);
  std::string makeTitle(Rng& r);
  void fileDocument(DocPlan& d, Rng& r);
  void guaranteeDates();
  void makeTopics();
  void makeBlobs();
  void makeComps();
  void makeMenus();
  void fileTrees();

  BaseOptions options_;
  Rng rng_;
  BasePlan plan_;
  int regions_[2] = {-1, -1};
  std::vector<uint16_t> segmentIds_;
  std::vector<int> shares_;
  std::vector<size_t> legislation_;  // indexes of documents others refer to
  int classThird_ = 0;               // generic third-level Class nodes per branch
  int keywordSubs_ = 0;
};

// Small texts of the plan, cp866.
std::string c866(const char* utf8);
std::string dotted(int32_t day);            // "dd.mm.yyyy"
std::string about(const std::string& topic);  // "О ..." or "Об ..."
std::string cut(const std::string& s, size_t n);
// The row of the region table whose block is `segment`, or -1.
int regionOfSegment(uint16_t segment);

}  // namespace veltra::distgen
