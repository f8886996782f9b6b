// Packing a paged file by its path so that no moment of it can leave the
// file half packed.
//
// The packed form is built in a new file beside the original (a temporary
// name in the same folder, "<file>.~<pid>.<n>", created exclusively, so it
// never takes over an existing file), synced, and renamed over the original
// once it is complete; the folder is synced after. A failure removes the
// temporary and leaves the original as it was; a crash or a kill leaves the
// original either as it was or packed whole, and at worst a temporary that
// no base file is named like.
//
// The packed bytes are exactly those PagedFile::pack leaves in place (see
// packing.cpp). A file that is packed already is left alone; a file split
// over volumes is never packed (a packed file is a single file).
#pragma once

#include <string_view>

#include "support/status.h"

namespace veltra::support {
class ProgressSink;
}

namespace veltra::storage {

enum PackFileCode : int {
  kPackFileFailed = -1,        // not a valid paged file, or a read, write, sync or rename failed
  kPackFileSplit = -2,         // split over volumes: left unpacked
  kPackFileNoMemory = -5,
  kPackFileStopped = -6,        // the sink asked for a stop: the file is as it was
};

// Packs the paged file at `path`, showing "Packing <path>" and the progress
// through `sink` (may be null). Ok when the file is packed (or was
// already); otherwise the file is as it was and the status's text names
// the file and, where the system failed, the system's error.
support::Status packFile(std::string_view path, support::ProgressSink* sink);

}  // namespace veltra::storage
