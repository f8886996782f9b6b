// Finishing a target once every index is split: the split stamp "HSTS"
// goes into its .key header, the target is closed, and a line marked "*"
// gets its service documents built by the run's finish step on the target
// opened as a base, and with "?" its .str and .key files packed. A demo
// target loses volume 1 of its .ndt, which holds no text the demo keeps.
// "Ready" comes last: it is written only when every step of the line has
// succeeded, so a target damaged by a failed step (a full disk while its
// menu is built or its files are packed) never passes for a finished base.
// Its value is the source's state with the split's bits (and, for "*",
// "Ready" operation 3: main menu built). The log gets the "Make base" line
// with the sizes of the target's files, and names the file and the
// system's error of every write that failed.
#pragma once

#include <cstdint>
#include <string>

#include "writer/target_base.h"

namespace veltra::support {
class ProgressSink;
}
namespace veltra::storage {
class Database;
}

namespace veltra::splitter {

struct SplitRun;
class SplitLog;

constexpr int kStampLength = 8;
constexpr const char kStampValueName[] = "HSTS";
constexpr int kMenuReadyOperation = 3;

// The split stamp: year (16-bit), day, month, hour, minute, second, 0.
void makeStamp(uint8_t stamp[kStampLength]);

enum FinishResult : int {
  kFinishOk = 0,
  kFinishFailed = -1,  // the target could not be closed, opened again, given its menu or packed
};

// Finishes target `index` of the run (its files are closed on return
// whatever happens), with the log opened for appending. kFinishOk, or
// kFinishFailed after the reason was written to the log; the other targets
// are finished all the same. The target's result gets the sizes of its
// files.
[[nodiscard]] int finishTarget(SplitRun& run, size_t index, writer::TargetBase& target, uint32_t sourceReady,
                               const uint8_t stamp[kStampLength]);

// The "*" steps on a settled target whose files the writer still holds
// (the run has a finish step: the entry refuses a "*" line without one).
// kFinishOk when the step, the writing of the base and the packing all
// succeeded.
[[nodiscard]] int addMenu(SplitRun& run, size_t index, writer::TargetBase& target, bool pack);

// Syncs every file of the base at `stem` (its volumes and external objects
// too) and its folder to the disk, before its "Ready" is written. false,
// after logging the file and the system's error, when one cannot be.
[[nodiscard]] bool syncBaseFiles(const std::string& stem, SplitLog& log);

// Writes "Ready" = `value` into the .key header of a finished target
// (packed or not: the header page is never packed). false, after logging
// the file and the system's error, when it cannot be written.
[[nodiscard]] bool grantReady(const std::string& keyPath, uint32_t value, SplitLog& log);

// Takes "Ready" out of the .key header of a finished target (a split that
// was stopped leaves no target ready). false when the file cannot be
// opened or written.
[[nodiscard]] bool withdrawReady(const std::string& keyPath);

// Packs one paged file, unless it is split over volumes (a packed file is a
// single file). The packed form is built beside the file and renamed over
// it, so a failure (or a crash) leaves the file whole and unpacked. Writes
// "\nPack %s... " and "Ok", or "Error !!!" and a line naming the file and
// the system's error. kFinishOk (also for a file left unpacked for its
// volumes) or kFinishFailed.
[[nodiscard]] int packFile(const std::string& path, support::ProgressSink* sink, SplitLog& log);

}  // namespace veltra::splitter
