// One split, from the entry's start to its end: everything its phases
// share, made for each call of the entry and passed down to them. Nothing of
// it outlives the call, and nothing of a split is kept anywhere else, so a
// long-lived process (the installer) can run one split after another.
//
//   settings     what the options said (paths in host form)
//   description  the target lines as they asked (not changed after parsing)
//   paths        per line, its target's path in host form (no extension)
//   plans        per line, what the split derives for its target: the
//                segments it takes, a demo line's documents, its DocList
//   results      per line, what its split gave (the "Make base" figures)
//   log          the split log
//   progress     the counter, the step texts and the stop request
//   finish       the step run on each finished "*" target
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "splitter/options.h"
#include "splitter/set_description.h"
#include "splitter/source_checks.h"
#include "splitter/split_log.h"
#include "splitter/split_progress.h"
#include "splitter/split_request.h"

namespace veltra::splitter {

struct TargetResult {
  int64_t blobBytes = 0;  // the target's .blb, from the blob pass
  // The sizes in KB of its files as the split left them (next page times
  // the page size).
  int keyKb = 0;
  int strKb = 0;
  int ndtKb = 0;
};

struct SplitRun {
  SplitSettings settings;
  SetDescription description;
  std::vector<std::string> paths;
  std::vector<TargetPlan> plans;
  std::vector<TargetResult> results;
  SplitLog log;
  SplitProgress progress;
  FinishStep finish;

  // What the log calls target `index`: the name of its line, which is its
  // path (in host form) unless an output folder was given.
  const std::string& shownName(size_t index) const {
    return settings.outputDir.empty() ? paths[index] : description.names[index];
  }
};

}  // namespace veltra::splitter
