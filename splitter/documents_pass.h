// The documents and texts pass over "Attrs": every attribute of a content
// document (100000 and up) goes to each target that holds the document, and
// its text pages to the target's .ndt file.
//
// Texts are laid out per target. A plain or size-limited target gets each
// text at its next free pages, in DocId order. A target with a class table
// (CD lines with "S"/"T" segments, demo lines) plans its layout in a first,
// counting run over the texts and writes in the second:
//   main file:  the primary texts from page 1, in DocId order;
//   volume 1:   the "S" texts (demo: every text outside the demo list);
//   volume 2:   the "T" texts (only when there are "S" texts; otherwise the
//               "T" texts are the secondary texts of volume 1).
// The volumes are an explicit volume table in the .ndt header, written at
// the first secondary text. Each text is one contiguous run of pages and
// its IDD_RUNS attribute one run record (more only for a text longer than a
// record's 16-bit page count holds). A demo target keeps no text outside
// its demo list: those runs point into volume 1, which the split deletes.
#pragma once

namespace veltra::splitter {

struct PassArgs;

constexpr int kTextBufferStart = 262144;
constexpr int kAttrsWeight = 42;

// 0, or kPassFailed when a text cannot be read, written or buffered (the
// writer's error is reported to the log).
[[nodiscard]] int copyDocuments(PassArgs& args);

}  // namespace veltra::splitter
