// The main menu: document 1 "Documents" and the sections 4, 5 and 9 to 13,
// each a tree of menu documents whose leaves list references to content
// documents.
//
// A section's tree comes from the document-kind classifier ("DocKind"),
// into whose nodes branches of the thematic classifier ("Class") are
// grafted: a "DocKind" node's slot 1 holds prefix instructions
// "N:relative-path:class-path" (N 0 grafts the branch, or every top branch
// for an empty class path; 1 grafts the branch's children, or turns a node
// into a childless branch; 2 replaces the node's children by the branch),
// and a "Class" node's slot 1 holds the "DocKind" paths under which its
// branch may appear. The "Aux" stream of a section's key lists "DocKind"
// paths: one path names the section's node; several build the section from
// the thematic classifier filtered by them.
#pragma once

#include "rubricator/rubricator_run.h"

namespace veltra::rubricator {

// Writes the main menu documents. kStepOk, or kStepFailed when no
// "DocKind" node is left to show (nothing is written then).
[[nodiscard]] int buildMainMenu(RubricatorRun& run);

}  // namespace veltra::rubricator
