// The splitter's entry: splitMain(argc, argv, sink), a command-line style
// entry that the installer calls on its worker thread and that vsplit calls
// from a console.
//
//   vsplit [options] SOURCE DESCRIPTION
//
// The result is 0 on success (also after help and usage texts), 55/555 for
// a whole-set copy, or a negative code (see SplitResult). Only one split may
// run per process at a time: settings, the parsed description and the log
// are process-wide.
#pragma once

#include <cstdio>

namespace veltra::support {
class ProgressSink;
}

namespace veltra::splitter {

enum SplitResult : int {
  kSplitOk = 0,
  kWholeSetOk = 55,
  kWholeSetCopied = 555,
  kNoSetFile = -1,          // set file cannot be opened; nothing to do
  kDuplicateTargets = -2,
  kBadDescription = -3,     // description errors; source base cannot be attached
  kSourceNotReady = -4,
  kCannotCreate = -5,       // missing segments; a target cannot be created
  kRuntimeError = -11,
  kWholeSetNoSource = -55,
  kWholeSetCopyFailed = -65,
  kWholeSetStopped = -75,
  kSplitStopped = -75,      // a stop was requested; no target is finished
};

// `out` and `err` are the standard output and error streams of the entry
// (tests pass their own); null means stdout/stderr.
int splitMain(int argc, char** argv, support::ProgressSink* sink, FILE* out = nullptr,
              FILE* err = nullptr);

}  // namespace veltra::splitter
