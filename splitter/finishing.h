// Finishing a target once every index is split: the split stamp "HSTS"
// and "Ready" go into its .key header, the target is closed, and a line
// marked "*" gets its service documents built by the rubricator on the
// target opened as a base (then "Ready" operation 3), and with "?" its .str
// and .key files packed. A demo target loses volume 1 of its .ndt, which
// holds no text the demo keeps. The log gets the "Make base" line with the
// sizes of the target's files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "splitter/set_description.h"
#include "splitter/source_checks.h"
#include "writer/target_base.h"

namespace veltra::support {
class ProgressSink;
}
namespace veltra::storage {
class Database;
}

namespace veltra::splitter {

constexpr int kStampLength = 8;
constexpr const char kStampValueName[] = "HSTS";
constexpr int kMenuReadyOperation = 3;

// The split stamp: year (16-bit), day, month, hour, minute, second, 0.
void makeStamp(uint8_t stamp[kStampLength]);

// The service-document builder run on a finished target. The default is
// the rubricator; tests may put their own in place (nullptr restores it).
using MenuBuilder = int (*)(storage::Database& base, support::ProgressSink* sink, FILE* logStream);
void setMenuBuilder(MenuBuilder builder);
MenuBuilder menuBuilder();

enum FinishResult : int {
  kFinishOk = 0,
  kFinishFailed = -1,  // the target could not be closed, opened again, given its menu or packed
};

// Finishes one target (its files are closed on return whatever happens).
// `logStream` is the log opened for appending. kFinishOk, or kFinishFailed
// after the reason was written to the log; the other targets are finished
// all the same.
[[nodiscard]] int finishTarget(writer::TargetBase& target, const SplitSet& set, DocList& list,
                               support::ProgressSink* sink, const std::string& name, uint32_t sourceReady,
                               const uint8_t stamp[kStampLength], FILE* logStream);

// The "*" steps on a settled target whose files the writer still holds.
[[nodiscard]] int addMenu(writer::TargetBase& target, support::ProgressSink* sink, const std::string& name,
                          FILE* logStream, bool pack);

// Packs one paged file in place, unless it is split over volumes (a packed
// file is a single file). Writes "\nPack %s... " and "Ok" or "Error !!!".
// kFinishOk (also for a file left unpacked for its volumes) or
// kFinishFailed.
[[nodiscard]] int packFile(const std::string& path, support::ProgressSink* sink, FILE* logStream);

}  // namespace veltra::splitter
