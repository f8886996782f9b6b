// One page transfer between memory and a paged file, and the volume rules
// it applies. Every page read or write of a paged file runs through
// transferPage() with a PageIoRequest: the general PagedFile keeps one
// request for its life, the target writer fills its own.
//
// The request borrows everything it points to (header page, buffers,
// callbacks, sink, owner); it owns nothing. The handle and position tables
// are the file's own, held by value inside the request so that the file and
// the transfer routine share them.
//
// Volumes. Volume 0 is the file at `path`; volume v (1..63) is a file whose
// name differs in its last one or two characters (volumeName). How a page
// maps to a volume depends on the header's volume word W and the maximum
// volume size M (mapVolume).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "storage/files/paged_file_format.h"

namespace veltra::support {
class ProgressSink;
}

namespace veltra::storage {

// Called when a transfer cannot go on at all (a missing volume the user gave
// up on); receives the status (-5). The files layer never ends the process
// itself: after the callback returns the transfer just fails.
using FatalErrorCallback = std::function<void(int status)>;

// Asked when a file a stream needs cannot be opened; true = try again,
// false = give up. No callback means give up.
using RetryCallback = std::function<bool(const char* path)>;

// The base object a file belongs to, told about volume changes of files
// with an explicit volume table (so that it can switch its companion files).
class VolumeOwner {
 public:
  virtual ~VolumeOwner() = default;
  // A further volume was opened for the first time; switch to `volume`.
  virtual void switchToVolume(int volume) = 0;
  // A bulk read took its pages from `volume`.
  virtual void setCurrentVolume(int volume) = 0;
};

enum PageIoDirection : int { kPageRead = 0, kPageWrite = 1 };

struct PageIoRequest {
  std::array<platform::Handle, kVolumeSlots> handles;  // 0 main file, 1..64 volumes; kNoHandle = not open
  int flags = 0;                          // the runtime's open flags the file was opened with
  int direction = kPageRead;
  int32_t page = 0;                       // in: logical page; out: page within its volume
  uint8_t* buffer = nullptr;              // one page
  std::string path;
  uint32_t maxVolumeSize = kDefaultMaxVolumeSize;
  std::array<int32_t, kVolumeSlots> positions;  // page after the last one transferred, 0/-1 unknown
  uint8_t* header = nullptr;              // the header page (volume word and table)
  const RetryCallback* retry = nullptr;
  const FatalErrorCallback* fatal = nullptr;
  uint8_t* packedWork = nullptr;          // packed files: 2 pages, the last physical pages read
  const int32_t* packedTable = nullptr;   // packed files: T[0..n]
  uint32_t packedTableBytes = 0;          // 4 * (n + 1) for a packed file, else 0
  int volume = -1;                        // out: the volume transferred
  VolumeOwner* owner = nullptr;
  bool furtherVolumeOpened = false;
  support::ProgressSink* sink = nullptr;
  // Kept by the file so the transfer need not decode the header each time.
  int pageSize = 0;
  int32_t packedPageCount = 0;            // n of a packed file
  int64_t packedHeldFrom = 0;             // file offset of packedWork[0]
  int32_t packedSlotBytes = 0;            // valid bytes in packedWork
  int lastError = 0;                      // -5 after a fatal failure

  PageIoRequest() {
    handles.fill(platform::kNoHandle);
    positions.fill(0);
  }
};

// Runs one transfer as the request describes it. Returns the volume number
// (>= 0) or -1. Page 0 is refused; so are writes to a packed file and pages
// beyond a packed file's page count.
[[nodiscard]] int transferPage(PageIoRequest& request);

// Reads logical page `page` of a packed file into `buffer` (one page).
// The volume number, or -1. A packed file is always a single volume (its
// opener refuses anything else), so the work area keeps the bytes last read
// (up to two pages), which serves runs of small items without rereading.
[[nodiscard]] int readPackedPage(PageIoRequest& request, int32_t page, uint8_t* buffer);

struct VolumePage {
  int volume = 0;
  int32_t page = 0;  // page within the volume
};

// One entry of an explicit volume table: the logical pages volume k + 1
// holds. first == -1 marks a volume not used yet.
struct VolumeEntry {
  int32_t first = -1;
  int32_t last = -1;
};

// The header's volume word W: 1..63 is an explicit table of W entries;
// 0 and 64 or more mean volumes of a fixed size.
inline bool isVolumeTable(int32_t word) { return word >= 1 && word <= kMaxExplicitVolumes; }

// Pages per fixed-size volume: W for W >= 64, else the opener's maximum
// volume size M over the page size (the header page counts in volume 0).
// 0 for an explicit table (or no page size).
int64_t pagesPerVolume(int32_t word, uint32_t maxVolumeSize, int pageSize);

// The maximum volume size a header with volume word W gives: W pages for
// W >= 64 (at most 4 GB - 1), else the opener's M.
uint32_t volumeSizeFor(int32_t word, uint32_t maxVolumeSize, int pageSize);

// Whether `count` entries of an explicit table at the header's offset
// kHeaderVolumeTable are well formed: each is unused (first -1) or a range
// first..last of pages >= 0, and no two used ranges overlap. The opener
// refuses a header without this, and a file only ever stores such a table.
bool validVolumeTable(const uint8_t* header, int count);

// Maps a logical page (a physical page for packed files) to its volume.
// The volume may be beyond 63 for fixed-size volumes; the caller refuses it.
VolumePage mapVolume(const PageIoRequest& request, int32_t page);

// The name of volume `volume` of the file at `path`: empty for volume 0
// beyond 63, or an empty path. Volume 0 is the path itself.
std::string volumeName(std::string_view path, int volume);

// Makes sure volume `volume` is open (for reading it asks through the sink
// while it is missing; for writing it creates it). false on failure.
[[nodiscard]] bool openVolume(PageIoRequest& request, int volume);

// The volume word of a header page.
int32_t headerVolumeWord(const uint8_t* header);

}  // namespace veltra::storage
