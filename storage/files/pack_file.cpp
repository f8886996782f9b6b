// Crash-safe packing of a paged file: pack beside it, sync, rename over.
//
// Order of events and what a kill at each point leaves:
//   1. the temporary is created exclusively and filled (PagedFile::packTo
//      reads the original, which is opened read-only and never written);
//      a kill leaves the original and a partial temporary;
//   2. the temporary is synced and closed; a kill leaves the same;
//   3. the temporary is renamed over the original (one step of the file
//      system): before it the original, after it the packed file, complete
//      on disk since step 2;
//   4. the folder is synced, so that the rename itself is on disk.
// A failure in steps 1 to 3 removes the temporary.
#include "storage/files/pack_file.h"

#include <cerrno>
#include <string>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/system.h"
#include "storage/files/paged_file.h"

namespace veltra::storage {
namespace {

using platform::Handle;
using platform::kNoHandle;

// Tries this many temporary names before giving up (each taken one belongs
// to someone else, or to a pack that was killed).
constexpr int kTemporaryNames = 100;

support::Status failure(int code, const std::string& what, int systemError) {
  std::string text = what;
  if (systemError != 0) text += ": " + platform::errorText(systemError);
  return support::Status(code, text);
}

// A new file beside `path`, made exclusively; kNoHandle when none can be.
Handle createTemporary(const std::string& path, std::string& temporary, int& systemError) {
  const std::string stem = path + ".~" + std::to_string(platform::processId()) + ".";
  for (int n = 0; n < kTemporaryNames; ++n) {
    temporary = stem + std::to_string(n);
    const Handle h = platform::openFile(
        temporary, platform::kReadWrite | platform::kCreate | platform::kExclusive | platform::kBinary,
        platform::kBaseFileMode);
    if (h != kNoHandle) return h;
    systemError = platform::lastError();
    if (!platform::fileExists(temporary)) break;  // not a name taken: the folder refuses
  }
  return kNoHandle;
}

// Makes a rename in the folder of `path` durable. Nothing depends on it
// succeeding: the file is whole under either name.
void syncFolder(const std::string& path) {
  std::string folder(platform::dirName(path));
  if (folder.empty()) folder = ".";
  const Handle dir = platform::openFile(folder, platform::kReadOnly);
  if (dir == kNoHandle) return;
  (void)platform::syncFile(dir);
  (void)platform::closeFile(dir);
}

}  // namespace

support::Status packFile(std::string_view pathView, support::ProgressSink* sink) {
  const std::string path(pathView);
  errno = 0;
  PagedFile file(path, platform::kReadOnly);
  if (!file.isOpen()) return failure(kPackFileFailed, "Cannot open " + path + " as a paged file", errno);
  if (!file.isValid()) return failure(kPackFileFailed, path + " is not a valid paged file", 0);
  if (file.isPacked()) return {};
  if (!file.isSingleFile()) return failure(kPackFileSplit, path + " is split over volumes and stays unpacked", 0);

  std::string temporary;
  int error = 0;
  const Handle out = createTemporary(path, temporary, error);
  if (out == kNoHandle) return failure(kPackFileFailed, "Cannot create a file beside " + path, error);
  const auto abandon = [&](int code, const std::string& what, int systemError) {
    (void)platform::closeFile(out);
    (void)platform::removeFile(temporary);
    return failure(code, what, systemError);
  };

  file.setSink(sink);
  const int packed = file.packTo(out, &error);
  if (packed == -5) return abandon(kPackFileNoMemory, "Out of memory packing " + path, 0);
  if (packed == -6) return abandon(kPackFileStopped, "Packing " + path + " stopped on request", 0);
  if (packed != 0) {
    if (error == 0) return abandon(kPackFileFailed, "Cannot pack " + path + " (damaged, or no room in its header for the packed mark)", 0);
    return abandon(kPackFileFailed, "Error packing " + path + " into " + temporary, error);
  }
  file.discard();  // read only: nothing to write back
  if (platform::syncFile(out) != 0)
    return abandon(kPackFileFailed, "Error writing " + temporary + " (the packed copy of " + path + ")",
                   platform::lastError());
  if (platform::closeFile(out) != 0) {
    error = platform::lastError();
    (void)platform::removeFile(temporary);
    return failure(kPackFileFailed, "Error writing " + temporary + " (the packed copy of " + path + ")", error);
  }
  if (!platform::renameFile(temporary, path)) {
    error = platform::lastError();
    (void)platform::removeFile(temporary);
    return failure(kPackFileFailed, "Cannot rename " + temporary + " to " + path, error);
  }
  syncFolder(path);
  return {};
}

}  // namespace veltra::storage
