// Document 14, "Published by": a menu of the sources in which documents
// were published, built from the classifier index "PublishedIn". Each node
// with children is a menu document listing its children; each leaf is a
// list of the documents published there (the DocIds of its slot 0).
#pragma once

#include "rubricator/rubricator_run.h"

namespace veltra::rubricator {

// kStepOk when document 14 was written; kStepFailed when there is nothing
// to write or a document could not be created; kStepAbort (logged) when an
// entry names a parent that no earlier entry is.
[[nodiscard]] int buildPublishedBy(RubricatorRun& run);

}  // namespace veltra::rubricator
