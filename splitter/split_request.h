// What a caller hands the splitter for one split: the command line, the
// bases it opened, the whole-set flag, the finishing step for "*" lines, a
// stop request and the streams for the entry's own texts. The progress sink
// goes beside it (split_main.h): it shows progress and asks questions, and
// carries nothing else.
//
// Everything in a request is borrowed: the caller keeps it alive, unchanged,
// until the split returns (the stop flag alone may change meanwhile, from
// any thread).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace veltra::storage {
class Database;
}
namespace veltra::support {
class ProgressSink;
class StopFlag;
}  // namespace veltra::support

namespace veltra::splitter {

// The step run on each finished target whose line is marked "*": builds its
// service documents in the base opened over the target's files. `log` is
// the split log's stream, for the step's own lines (it may be null). 0 on
// success; anything else fails the target. The command-line tool and the
// installer hand in the rubricator.
using FinishStep = std::function<int(storage::Database& base, support::ProgressSink* sink, FILE* log)>;

struct SplitRequest {
  // The command line as vsplit takes it, without the program's name:
  // options, the source base name, the set description. The installer
  // passes exactly two: the source base path without its extension and the
  // description line.
  std::vector<std::string> arguments;

  // The opened source base. When absent the split opens it by the source
  // base name (read-only) and closes it again.
  storage::Database* source = nullptr;
  // An opened base that the first target replaces, or none. Its files are
  // closed and deleted by the split (with its external objects); the object
  // itself stays the caller's.
  storage::Database* replaced = nullptr;
  // Every block of the set is chosen: the source base is copied whole to
  // the first target's path instead of being split (results 55 and 555).
  bool wholeSet = false;

  // Run on each finished "*" target. Without one, a description that has a
  // "*" line is refused before anything is touched: the log and the output
  // say why and the result is kNoFinishStep.
  FinishStep finish;

  // Polled at every progress step of the passes and between the targets
  // when they are finished. Once raised, the split ends with kSplitStopped
  // (-75): every target is left without "Ready" (a target finished before
  // the stop loses its "Ready" again) and the log says the split stopped.
  const support::StopFlag* stop = nullptr;

  // The log ("-l") is added to instead of replaced (the installer keeps the
  // log of its last runs in one file).
  bool appendLog = false;

  // The entry's standard output and error (usage texts, description
  // errors, the runtime error lines). Null: stdout and stderr.
  FILE* out = nullptr;
  FILE* err = nullptr;
};

}  // namespace veltra::splitter
