// The base information record (BaseInfoRecord, 512 bytes) and the service
// topics merged from the segment records of a base.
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

// BaseInfoRecord fields.
constexpr int kRecordSegment = 0;       // u16
constexpr int kRecordTitle = 2;         // 75 bytes
constexpr int kRecordSecondTitle = 77;  // 75 bytes
constexpr int kRecordTitleSize = 75;
constexpr int kRecordBanner = 152;      // 75 bytes
constexpr int kRecordDocuments = 227;   // u32, and the sums after it
constexpr int kRecordTextBytes = 231;
constexpr int kRecordCountedDocs = 235;
constexpr int kRecordCountedBytes = 239;
constexpr int kRecordWeightSum = 299;
constexpr int kRecordSummed = 311;
constexpr int kRecordDate = 315;
constexpr int kRecordTime = 319;
constexpr int kRecordCalendar = 323;    // u32 DocId
constexpr int kRecordUser = 327;        // u32 DocId
constexpr int kRecordBusiness = 335;    // u32 DocId
constexpr int kRecordWeight = 339;      // u16
constexpr int kRecordStoredTitles = 341;  // u16 flag
constexpr int kRecordMenuDocs = 343;
constexpr int kRecordMenuBytes = 347;
constexpr int kRecordSpla = 351;        // u32

// Combination record of "Comp", 256 bytes.
constexpr int kCombinationSize = 256;
constexpr int kCombinationUpper = 4;          // u32
constexpr int kCombinationTitle = 8;          // 75 bytes
constexpr int kCombinationSecondTitle = 83;   // 75 bytes

// Fills the titles, the weight and the stored-titles flag of the header
// record. kStepFailed (logged) when "Base" or "Here" is missing or cannot be
// read; kStepAbort (logged) when a segment of "Here" has no record.
[[nodiscard]] int readBaseIdentity(RubricatorRun& run);

// Writes the three merged topics and "Spla". kStepOk or kStepFailed.
[[nodiscard]] int mergeServiceTopics(RubricatorRun& run);

// Rewrites "Base" with the header record first. kStepOk or kStepFailed.
[[nodiscard]] int storeHeaderRecord(RubricatorRun& run);

}  // namespace veltra::rubricator
