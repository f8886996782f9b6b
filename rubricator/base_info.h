// The base information record (BaseInfoRecord, storage/base/aux_records.h)
// and the service topics merged from the segment records of a base.
//
// "Aux" keeps one record per segment in the stream "Base", in ascending
// segment order, after the header record (segment 0) that describes the
// whole base when it is present; "Here" lists the segments present; "Comp"
// holds 256-byte combination records that title a base of several
// segments. A run names the base from them at its start, merges each kind
// of per-segment topic (tax calendar, business reference, user
// information) into one topic document, and stores its header record last.
#pragma once

#include <cstdint>

#include "rubricator/rubricator_run.h"

namespace veltra::rubricator {

// Fills the titles, the weight and the stored-titles flag of the header
// record. kStepFailed (logged) when "Base" or "Here" is missing or cannot be
// read; kStepAbort (logged) when a segment of "Here" has no record.
[[nodiscard]] int readBaseIdentity(RubricatorRun& run);

// Writes the three merged topics and "Spla". kStepOk or kStepFailed.
[[nodiscard]] int mergeServiceTopics(RubricatorRun& run);

// Rewrites "Base" with the header record first. kStepOk or kStepFailed.
[[nodiscard]] int storeHeaderRecord(RubricatorRun& run);

}  // namespace veltra::rubricator
