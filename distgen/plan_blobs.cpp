// The objects of "Blob": which documents own one, of what type and size.
#include "distgen/planner.h"

#include <algorithm>

#include "distgen/plan_tables.h"

namespace veltra::distgen {

// Walks the planned documents in order and gives some of them one object each, drawing from a
// stream seeded for this step and set. An object copies its owner's segments, and the owner's
// style steers chance and type, so both must be settled beforehand. Ids rise from 20000001 in
// steps of one or two, which keeps the list ascending.
void Planner::makeBlobs() {
  Rng r(forSeed(options_.seed, 5, uint64_t(options_.setIndex)));
  int32_t next = 20000001;
  for (const DocPlan& d : plan_.docs) {
    double p = d.style == Style::kForm ? 0.3 : d.style == Style::kReference ? 0.15 : d.style == Style::kOneLine ? 0.0 : 0.025;
    // The first objects take every type in turn, inline and external.
    bool forced = plan_.blobs.size() < 8 && d.style != Style::kDictionary && d.id % 3 == 0;
    if (!forced && !r.chance(p)) continue;
    BlobPlan b;
    b.id = next;
    next += 1 + int32_t(r.below(2));
    b.owner = d.id;
    b.segments = d.segments;
    if (plan_.blobs.size() < 8) {
      b.type = BlobType(plan_.blobs.size() % 6);
    } else {
      // The weights add up to 100, so they read as percentages; for a form the draw is made and
      // then replaced by RTF or XLS.
      int weights[] = {50, 15, 10, 8, 15, 2};
      b.type = BlobType(r.weighted(weights, 6));
      if (d.style == Style::kForm) b.type = r.chance(0.6) ? BlobType::kRtf : BlobType::kXls;
    }
    switch (b.type) {
      case BlobType::kPic: b.size = int32_t(std::clamp(r.logNormal(6000.0, 1.0), 200.0, 120000.0)); break;
      case BlobType::kRtf: b.size = int32_t(std::clamp(r.logNormal(12000.0, 0.8), 600.0, 150000.0)); break;
      case BlobType::kUrl: b.size = 40 + int32_t(r.below(120)); break;
      case BlobType::kMsg: b.size = 100 + int32_t(r.below(1500)); break;
      case BlobType::kXls: b.size = int32_t(std::clamp(r.logNormal(9000.0, 0.8), 800.0, 100000.0)); break;
      case BlobType::kMp3: b.size = int32_t(std::clamp(r.logNormal(60000.0, 0.6), 8000.0, 400000.0)); break;
    }
    b.external = b.size > 3000;
    // Position overrides size here: object 0, a picture, stays inline and object 1, an RTF, goes
    // external.
    if (plan_.blobs.size() < 8) b.external = plan_.blobs.size() % 2 == 1;
    if (b.external && b.size <= 16) b.size = 64;
    plan_.blobs.push_back(std::move(b));
  }
}

}  // namespace veltra::distgen
