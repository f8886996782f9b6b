// The splitter's entry: split(request, sink) runs one split; the installer
// calls it on its worker thread, one split after another, and vsplit calls
// it from a console through splitMain, the command-line form.
//
//   vsplit [options] SOURCE DESCRIPTION
//
// The result is 0 on success (also after help and usage texts), 55 for a
// whole-set copy, 555 for either when the request's replaced base was kept
// under backup names (base_backup.h) for the caller to delete, or a
// negative code (see SplitResult). A split keeps all it needs in objects of
// its own call (split_run.h), so splits may follow each other in one
// process; a split locks each base it writes while it runs
// (target_lock.h), so a second split into the same base fails at once.
#pragma once

#include "splitter/split_request.h"

namespace veltra::support {
class ProgressSink;
}

namespace veltra::splitter {

enum SplitResult : int {
  kSplitOk = 0,
  kWholeSetOk = 55,
  kSplitOkWithBackups = 555,  // success (split or copy); the replaced base's files
                              // are kept as NAME!ndt, NAME!key ... for the caller
  kNoSetFile = -1,          // set file cannot be opened; nothing to do
  kDuplicateTargets = -2,
  kBadDescription = -3,     // description errors; source base cannot be attached
  kNoFinishStep = -3,       // a "*" line, and the request has no finish step
  kSourceNotReady = -4,
  kCannotCreate = -5,       // missing segments; a target cannot be created; the
                            // replaced base cannot be kept as backups
  kTargetIsSource = -6,     // a target, or the replaced base, is the source base's files
  kTargetsOverlap = -7,     // two target lines lead to the same files
  kTargetBusy = -8,         // another split is writing a target (or the replaced base)
  kRuntimeError = -11,      // a pass or a target's finishing failed; the result file cannot be written
  kWholeSetNoSource = -55,
  kWholeSetCopyFailed = -65,
  kWholeSetStopped = -75,
  kSplitStopped = -75,      // a stop was requested; no target is left "Ready"
};

// Runs one split. `sink` shows the progress and asks the questions; without
// one the split makes a console sink of its own (once the command line has
// been accepted) and shows its title.
[[nodiscard]] SplitResult split(const SplitRequest& request, support::ProgressSink* sink);

// The command-line form: argv[0] is the program's name and the rest are
// the request's arguments; the source base is opened by its name. `finish`
// is the step for "*" lines (vsplit hands in the rubricator).
[[nodiscard]] int splitMain(int argc, char** argv, support::ProgressSink* sink, FinishStep finish = {});

}  // namespace veltra::splitter
