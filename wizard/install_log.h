// The installation log "..\veltra.log", beside the journal: what each run
// of the installer did and, when it failed, why, with the file concerned
// and the system's own word. It keeps the last kKeptRuns runs: a run
// begins with a line that starts with kRunMarker, and opening the log for
// a new run drops the oldest runs first. The split writes its own log into
// the same file, after the run's first line; the installer adds the
// outcome at the end.
#pragma once

#include <string>

namespace veltra::wizard {

constexpr char kLogName[] = "veltra.log";
constexpr char kRunMarker[] = "==== ";
constexpr int kKeptRuns = 5;

// Starts the log of a run: the older runs beyond the last kKeptRuns - 1
// are dropped (the file is replaced atomically) and the run's first line,
// `title` with the local time, is added. false when the log cannot be
// written (the run goes on without it).
bool beginRunLog(const std::string& path, const std::string& title);

// Adds `text` (one or more lines) to the end of the log.
bool addToRunLog(const std::string& path, const std::string& text);

}  // namespace veltra::wizard
