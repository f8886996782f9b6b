// Document 15, "FASTDICIDX": the entries of the base's dictionaries
// (documents of segment 33 or 34) with the names of their first six
// sub-positions, so that the reference system can search them fast.
//
//   attribute 15   u16 the dictionary segment
//   attribute 11   (1, 1), then (2, p): p is the number of the first count
//                  paragraph
//   paragraph 0    "EMPTY"
//   per entry      ":<DocId>", then "<i>:<name>" for each sub-position i
//                  of 1..6 that has a name
//   6 paragraphs   "<count>": how many entries have a name for 1, 2, ... 6
//
// Every paragraph is a plain text of type 10 with its NUL.
#pragma once

#include <cstdint>
#include <vector>

#include "rubricator/rubricator_run.h"

namespace veltra::rubricator {

// kStepOk when the document was written or is not needed (segment 0);
// kStepFailed (logged) when it could not be created.
[[nodiscard]] int buildDictionaryIndex(RubricatorRun& run, std::vector<DocId> entries, uint16_t segment);

}  // namespace veltra::rubricator
