// The index splitting driver: splitIndex copies one index of the source into
// every target, keeping only what concerns each target's documents, through
// the pass that suits the index (the table in index_split.cpp). Each source
// index is read once, in key order, for all targets together; every target
// index receives its keys already sorted and is built in bulk.
//
// This file also holds what all passes share: the progress counter, the
// texts shown through the sink, the document-list filter, and a cursor that
// finds ascending document ids in a DocList without a search per id.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "splitter/classifier_passes.h"
#include "splitter/source_checks.h"
#include "support/status.h"
#include "writer/index_writer.h"
#include "writer/object_store.h"

namespace veltra::support {
class ProgressSink;
}

namespace veltra::splitter {

// ---- progress and screen -------------------------------------------------

// Adds one to the process-wide counter (1..95, then 1 again) and shows it.
void progressTick(support::ProgressSink* sink);
void resetProgress();
int progressValue();

// Shows message(first), followed by message(second) when second >= 0,
// through the sink (the messages are KOI8-R; the sink gets its own code
// page).
void showMessage(support::ProgressSink* sink, int first, int second = -1);
// Shows a KOI8-R text on the sink's message line.
void showText(support::ProgressSink* sink, const char* koi8Text);
// Brings a console screen up to date.
void refreshConsole(support::ProgressSink* sink);

// Writes the text of a failure to the split log (nothing for ok).
void reportFailure(const support::Status& status);

// Counts the keys of a pass over an index of `keys` keys with progress
// weight `weight`: a tick after every keys / weight counted keys (every key
// when there are fewer keys than the weight, none when the weight is 0).
// At most `weight` ticks are given; finish() gives the ones still missing.
class KeyProgress {
 public:
  KeyProgress(support::ProgressSink* sink, int64_t keys, int weight);
  void count() {
    if (step_ > 0 && ++counted_ == step_) tick();
  }
  void finish();
  int ticks() const { return ticks_; }

 private:
  void tick();
  support::ProgressSink* sink_;
  int64_t step_ = 0;
  int64_t counted_ = 0;
  int weight_ = 0;
  int ticks_ = 0;
};

// ---- document lists ------------------------------------------------------------

// Appends to `object`, in order, every entry (entrySize bytes, beginning
// with a DocId) of the e entries whose DocId is in `list`; the bytes kept.
// Entries and list ascend (unsigned). When the list is not much longer than
// the entries the two are merged; otherwise each entry is searched in the
// rest of the list.
int32_t filterDocList(writer::ObjectBuffer& object, const uint8_t* entries, int32_t e, int entrySize,
                      const DocList& list);
// The same into a byte vector (cleared first; its capacity is kept).
int32_t filterDocListInto(std::vector<uint8_t>& out, const uint8_t* entries, int32_t e, int entrySize,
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
  int32_t seek(DocId doc);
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

// The arguments of every pass: the writers of the targets' index (one per
// target, in target order), the source index and the document lists.
struct PassArgs {
  support::ProgressSink* sink = nullptr;
  std::span<writer::IndexWriter* const> targets;
  writer::IndexWriter* source = nullptr;
  std::vector<DocList>* docLists = nullptr;
  AuxRecord* aux = nullptr;
};

enum SplitIndexResult : int {
  kPassOk = 0,
  kPassFailed = -1,       // a read or write failed, or memory ran out (its text is in the log)
  kNoSourceIndex = -2,
};

// Reports a pass's failure to the log and gives kPassFailed.
int failPass(const support::Status& status);

// Splits index `name`. `indexNumber` (0-based, in the table's order) picks
// the step text. 0, kNoSourceIndex, or the pass's failure. Every target
// index of that name is finished even when the pass fails.
[[nodiscard]] int splitIndex(support::ProgressSink* sink, std::string_view name, int indexNumber,
                             std::span<writer::TargetBase* const> targets, writer::TargetBase& source,
                             std::vector<DocList>& docLists, AuxRecord& aux);

// The 30 index names in their processing order.
constexpr int kSplitIndexCount = 30;
const char* splitIndexName(int number);

// The passes of this file (the others are in their own files).
[[nodiscard]] int splitGeneric(PassArgs& args);
[[nodiscard]] int splitCorrespondent(PassArgs& args);
[[nodiscard]] int copyByLeadingDocId(PassArgs& args);
[[nodiscard]] int splitNamedStreams(PassArgs& args);

}  // namespace veltra::splitter
