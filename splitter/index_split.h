// The index splitting driver: splitIndex copies one index of the source into
// every target, keeping only what concerns each target's documents, through
// the pass that suits the index (the table in index_split.cpp). Each source
// index is read once, in key order, for all targets together; every target
// index receives its keys already sorted and is built in bulk.
//
// This file also holds what all passes share: their arguments, the
// document-list filter, and a cursor that finds ascending document ids in a
// DocList without a search per id.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "splitter/classifier_passes.h"
#include "splitter/source_checks.h"
#include "splitter/split_run.h"
#include "support/status.h"
#include "writer/index_writer.h"
#include "writer/object_store.h"

namespace veltra::splitter {

// ---- document lists ------------------------------------------------------------

// Appends to `object`, in order, every entry (entrySize bytes, beginning
// with a DocId) of the e entries whose DocId is in `list`; the bytes kept.
// Entries and list ascend (unsigned). When the list is not much longer than
// the entries the two are merged; otherwise each entry is searched in the
// rest of the list.
[[nodiscard]] int32_t filterDocList(writer::ObjectBuffer& object, const uint8_t* entries, int32_t e, int entrySize,
                      const DocList& list);
// The same into a byte vector (cleared first; its capacity is kept).
[[nodiscard]] int32_t filterDocListInto(std::vector<uint8_t>& out, const uint8_t* entries, int32_t e, int entrySize,
                          const DocList& list);
// Whether the merge branch is taken for e entries and a list of c ids.
bool filterMerges(int32_t e, int32_t c);

// Finds ascending ids in a DocList: each call continues from the last
// position, galloping forward, so a pass over ascending ids costs the log
// of each gap. reset() starts again from the front.
class DocCursor {
 public:
  explicit DocCursor(const DocList& list) : list_(&list) {}
  // The position of `doc` in the list, or -1; ids below the previous one
  // asked for restart the search from the front.
  [[nodiscard]] int32_t seek(DocId doc);
  void reset() { at_ = 0; }

 private:
  const DocList* list_;
  size_t at_ = 0;
};

// The size of the entries of an index's document lists: 8 for the indexes
// whose lists hold (DocId, number) pairs, else 4.
int valueEntrySize(const writer::IndexWriter& index);

// ---- the driver ----------------------------------------------------------------

// What is carried from one pass to a later one (the path table of a
// classifier index to the pass with references).
struct AuxRecord {
  PathTable paths;
};

// The arguments of every pass: the split (its plans with their document
// lists, its log and progress), the writers of the targets' index (one per
// target, in target order) and the source index.
struct PassArgs {
  SplitRun* run = nullptr;
  std::span<writer::IndexWriter* const> targets;
  writer::IndexWriter* source = nullptr;
  AuxRecord* aux = nullptr;

  DocList& docs(size_t target) const { return run->plans[target].docs; }
  SplitLog& log() const { return run->log; }
  SplitProgress& progress() const { return run->progress; }
};

enum SplitIndexResult : int {
  kPassOk = 0,
  kPassFailed = -1,       // a read or write failed, or memory ran out (its text is in the log)
  kNoSourceIndex = -2,
  kPassStopped = -3,      // a stop was requested
};

// Writes a pass's failure to the log and gives kPassFailed.
[[nodiscard]] int failPass(PassArgs& args, const support::Status& status);

// Splits index `name`. `indexNumber` (0-based, in the table's order) picks
// the step text. 0, kNoSourceIndex, or the pass's failure. Every target
// index of that name is finished even when the pass fails.
[[nodiscard]] int splitIndex(SplitRun& run, std::string_view name, int indexNumber,
                             std::span<writer::TargetBase* const> targets, writer::BaseFiles& source,
                             AuxRecord& aux);

// The 30 index names in their processing order.
constexpr int kSplitIndexCount = 30;
const char* splitIndexName(int number);

// The passes of this file (the others are in their own files).
[[nodiscard]] int splitGeneric(PassArgs& args);
[[nodiscard]] int splitCorrespondent(PassArgs& args);
[[nodiscard]] int copyByLeadingDocId(PassArgs& args);
[[nodiscard]] int splitNamedStreams(PassArgs& args);

}  // namespace veltra::splitter
