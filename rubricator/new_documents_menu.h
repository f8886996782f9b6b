// Document 3, "Added and modified documents": one link per hot period (the
// latest week, whole or day by day, and the five weeks before it), each to a
// period document that lists, by category, the documents of the five date
// indexes dated in that period and marked for the menu (DocInfo flag 0x40).
//
// A key of a date index is a BaseDate; its slot holds the u32 DocIds of
// that date. Dates are moved by whole days on the calendar; a week runs
// from Sunday to Saturday.
#pragma once

#include <cstdint>

#include "rubricator/rubricator_run.h"
#include "storage/btree/index.h"
#include "storage/documents/base_date.h"

namespace veltra::rubricator {

// The date indexes, in category order.
constexpr int kPeriodIndexes[kPeriodCategories] = {
    storage::kVIncludedIndex, storage::kVChangedIndex, storage::kVAbolishedIndex,
    storage::kVAnoncedIndex, storage::kVLControlIndex};

// Adds to `result` the documents of `index` dated from `from` to `till`
// that are in the run's menuDocs. kStepOk, or kStepFailed (logged).
[[nodiscard]] int documentsInRange(RubricatorRun& run, storage::Index& index, const BaseDate& from,
                                   const BaseDate& till, storage::IdSet& result);

// Fills run.hotPeriods.
void computeHotPeriods(RubricatorRun& run);

// The text that names a period.
std::string periodText(const RubricatorRun& run, const HotPeriod& period);

// Writes document 3 and the period documents. kStepOk, or kStepFailed
// (logged) when one of them cannot be written.
[[nodiscard]] int buildNewDocumentsMenu(RubricatorRun& run);

}  // namespace veltra::rubricator
