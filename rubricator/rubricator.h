// The rubricator: builds, inside one finished base, the service documents
// the reference system shows first (main menu and its sections, "Published
// by", the menu of new documents by period, the merged service topics, the
// dictionary index) and the header record that describes the whole base.
//
// A run first deletes every document below 100,000 (the service documents
// of an earlier run), so a base can be rubricated again. It works only
// through the base object, its indexes and named streams, the document
// reader and its own document writer.
//
// The base, the sink and the log stream are borrowed; the rubricator never
// closes them. The Logger writes to `logStream` during the run and lets go
// of it before buildRubricator returns, so the caller may close it then.
// One run at a time.
#pragma once

#include <cstdint>
#include <cstdio>

namespace veltra::storage {
class Database;
}
namespace veltra::support {
class ProgressSink;
}

namespace veltra::rubricator {

enum RubricatorResult : int {
  kRubricatorDone = 0,     // every step ran
  kRubricatorStopped = 1,  // the run stopped early; the log says why
  // Every step ran, but a step that does not stop the run failed or a
  // service document could not be finished; the log names each.
  kRubricatorDoneWithFailures = 2,
};

// Builds the service documents of `base`. `sink` (may be none) shows the
// steps and their percentage; `english` chooses the language of all texts;
// `withBaseInfo` stores the header record into "Base"; `reserved` is not
// used; `withWebMarks` applies the web list (document 100,104) to the web
// marks of the documents it names. Errors are written through the Logger
// to `logStream`. kRubricatorDone, kRubricatorDoneWithFailures or
// kRubricatorStopped; documents written before an early stop stay in the
// base.
int buildRubricator(storage::Database& base, support::ProgressSink* sink, bool english, bool withBaseInfo,
                    int32_t reserved, bool withWebMarks, FILE* logStream);

}  // namespace veltra::rubricator
