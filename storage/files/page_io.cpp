// The page transfer routine and the volume rules.
//
// A transfer never trusts its request blindly: the page number, the volume
// it maps to and the byte offset are range-checked here, so a damaged
// header that slipped past the opener still cannot make a transfer touch
// memory outside its buffers. Offsets are computed in 64 bits.
#include "storage/files/page_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/path.h"
#include "storage/files/compression.h"
#include "support/bytes.h"
#include "support/console/progress_sink.h"

namespace veltra::storage {

using platform::Handle;
using platform::kNoHandle;

int32_t headerVolumeWord(const uint8_t* header) { return les32(header + kHeaderVolumeWord); }

int64_t pagesPerVolume(int32_t word, uint32_t maxVolumeSize, int pageSize) {
  if (isVolumeTable(word) || word < 0 || pageSize <= 0) return 0;
  return word >= 64 ? int64_t(word) : int64_t(maxVolumeSize / uint32_t(pageSize));
}

uint32_t volumeSizeFor(int32_t word, uint32_t maxVolumeSize, int pageSize) {
  if (word < 64 || pageSize <= 0) return maxVolumeSize;
  return uint32_t(std::min<int64_t>(int64_t(word) * pageSize, UINT32_MAX));
}

bool validVolumeTable(const uint8_t* header, int count) {
  if (count < 0 || count > kMaxFittingVolumeEntries) return false;
  for (int k = 0; k < count; ++k) {
    const uint8_t* e = header + kHeaderVolumeTable + k * kVolumeTableEntrySize;
    const int32_t first = les32(e), last = les32(e + 4);
    if (first == -1) continue;
    if (first < 0 || last < first) return false;
    for (int j = 0; j < k; ++j) {
      const uint8_t* o = header + kHeaderVolumeTable + j * kVolumeTableEntrySize;
      const int32_t of = les32(o), ol = les32(o + 4);
      if (of != -1 && first <= ol && of <= last) return false;  // overlapping entries
    }
  }
  return true;
}

std::string volumeName(std::string_view path, int volume) {
  if (path.empty() || volume < 0 || volume > 63) return {};
  std::string name(path);
  if (volume == 0) return name;
  size_t last = name.size() - 1;
  if (volume <= 10) {
    name[last] = char('0' + (volume - 1));
  } else if (volume <= 36) {
    char c = char('A' + (volume - 11));
    // R, T and Y would turn the last volumes of .str, .ndt and .key into the
    // files themselves on a case-blind file system.
    if (c == 'R') c = '[';
    if (c == 'T') c = '_';
    if (c == 'Y') c = ']';
    name[last] = c;
  } else {
    if (last == 0) return {};
    name[last] = 'Z';
    name[last - 1] = volume <= 46 ? char('0' + (volume - 37)) : char('A' + (volume - 47));
  }
  return name;
}

VolumePage mapVolume(const PageIoRequest& r, int32_t page) {
  VolumePage out{0, page};
  const int32_t w = r.header ? headerVolumeWord(r.header) : 0;
  if (isVolumeTable(w)) {
    // Explicit table: walk from the last entry down; each entry that lies
    // wholly below x takes its pages off x.
    int64_t x = page;
    for (int k = w - 1; k >= 0; --k) {
      const uint8_t* e = r.header + kHeaderVolumeTable + k * kVolumeTableEntrySize;
      const int64_t first = les32(e);
      const int64_t last = les32(e + 4);
      if (first == -1) {
        // A volume not used yet: it starts with this page (the writer
        // records that in the header; a reader only maps to it).
        if (r.direction == kPageWrite) putLe32(r.header + kHeaderVolumeTable + k * kVolumeTableEntrySize, uint32_t(x));
        return {k + 1, 0};
      }
      if (first <= x && x <= last) return {k + 1, int32_t(x - first)};
      if (x > last) x -= last - first + 1;
    }
    out.page = int32_t(x);
    return out;
  }
  // Fixed-size volumes of P pages each (the header page counts in volume 0).
  const int64_t perVolume = pagesPerVolume(w, r.maxVolumeSize, r.pageSize);
  if (perVolume <= 0) return {-1, page};
  int64_t t = r.packedTableBytes ? int64_t(r.packedTableBytes / uint32_t(r.pageSize)) + 1 : 0;
  int64_t x = int64_t(page) + t;
  int64_t v = x / perVolume;
  if (v > kMaxVolumes) return {-1, page};
  out.volume = int(v);
  if (v > 0) out.page = int32_t(x - perVolume * v);
  return out;
}

namespace {

bool explicitTable(const PageIoRequest& r) { return r.header && isVolumeTable(headerVolumeWord(r.header)); }

void giveUp(PageIoRequest& r) {
  r.lastError = kFatalMissingVolume;
  if (r.fatal && *r.fatal) (*r.fatal)(kFatalMissingVolume);
}

}  // namespace

bool openVolume(PageIoRequest& r, int volume) {
  if (volume == 0) return r.handles[0] != kNoHandle;
  if (volume < 0 || volume > kMaxVolumes) return false;
  if (r.handles[volume] != kNoHandle) return true;
  std::string name = volumeName(r.path, volume);
  if (name.empty()) return false;
  // Opening a volume never truncates it; a volume read must already exist.
  const int base = r.flags & ~(kPackedOpenFlag | platform::kTruncate | platform::kAppend | platform::kExclusive);
  Handle h = kNoHandle;
  if (r.direction == kPageRead) {
    for (;;) {
      h = platform::openFile(name, (base & ~platform::kCreate) | platform::kBinary, 0664);
      if (h != kNoHandle) break;
      std::string text = "<" + name + ">";
      int answer = r.sink ? r.sink->ask(text.c_str()) : 1;
      if (answer != 0) {
        giveUp(r);
        return false;
      }
      r.positions[volume] = -1;
    }
    if (!r.furtherVolumeOpened) {
      r.furtherVolumeOpened = true;
      if (explicitTable(r) && r.owner) r.owner->switchToVolume(volume);
    }
  } else {
    // A volume is a file of the base: a link in its place is not followed.
    h = platform::openFile(name, base | platform::kNoFollow | platform::kBinary, platform::kBaseFileMode);
    if (h == kNoHandle && errno != ELOOP &&
        (r.flags & ~(platform::kBinary | kPackedOpenFlag)) == platform::kReadWrite)
      h = platform::openFile(name, platform::kReadWrite | platform::kCreate | platform::kNoFollow | platform::kBinary,
                             platform::kBaseFileMode);
    if (h == kNoHandle) return false;
  }
  if (r.handles[volume] != kNoHandle)
    platform::closeFile(h);
  else
    r.handles[volume] = h;
  return true;
}

int transferPage(PageIoRequest& r) {
  r.volume = -1;
  if (r.page <= 0 || r.pageSize <= 0 || r.buffer == nullptr) return -1;
  if (r.packedTableBytes != 0) {
    if (r.direction != kPageRead) return -1;
    return readPackedPage(r, r.page, r.buffer);
  }
  const VolumePage vp = mapVolume(r, r.page);
  if (vp.volume < 0 || vp.page < 0) return -1;
  if (!openVolume(r, vp.volume)) return -1;
  const Handle h = r.handles[vp.volume];
  const int64_t offset = int64_t(vp.page) * r.pageSize;
  r.positions[vp.volume] = int32_t(int64_t(vp.page) + 1);
  r.page = vp.page;
  if (r.direction == kPageRead) {
    int64_t got = platform::readAt(h, r.buffer, size_t(r.pageSize), offset);
    if (got < 1) {
      r.positions[vp.volume] = vp.page;
      return -1;
    }
    // The last page of a file may be cut short; what is missing reads as zero.
    if (got < r.pageSize) std::memset(r.buffer + got, 0, size_t(r.pageSize - got));
  } else {
    if (platform::writeAt(h, r.buffer, size_t(r.pageSize), offset) != r.pageSize) return -1;
  }
  r.volume = vp.volume;
  return vp.volume;
}

namespace {

// The work area of a packed file holds the file bytes packedHeldFrom ..
// packedHeldFrom + packedSlotBytes - 1 (at most two pages). Makes it hold
// from..to - 1 and returns where `from` lies in it, or nullptr on a failed
// or short read. A miss reads the item and the rest of its last physical
// page with one call, so an item read at random costs one read and a run of
// small items read in order reads every byte once.
const uint8_t* holdBytes(PageIoRequest& r, int64_t from, int64_t to) {
  const int64_t ps = r.pageSize;
  const int64_t heldTo = r.packedHeldFrom + r.packedSlotBytes;
  if (r.packedSlotBytes > 0 && from >= r.packedHeldFrom && to <= heldTo) return r.packedWork + (from - r.packedHeldFrom);
  int64_t keep = 0;  // bytes from `from` on that are held already
  if (r.packedSlotBytes > 0 && from >= r.packedHeldFrom && from < heldTo) {
    keep = heldTo - from;
    std::memmove(r.packedWork, r.packedWork + (from - r.packedHeldFrom), size_t(keep));
  }
  const int64_t readTo = ((to - 1) / ps + 1) * ps;  // end of the item's last physical page
  const int64_t want = readTo - from - keep;         // readTo - from <= 2 pages
  const int64_t got = platform::readAt(r.handles[0], r.packedWork + keep, size_t(want), from + keep);
  if (got < 0 || from + keep + got < to) {
    r.packedSlotBytes = 0;
    r.positions[0] = 0;
    return nullptr;
  }
  r.packedHeldFrom = from;
  r.packedSlotBytes = int32_t(keep + got);
  r.positions[0] = int32_t((from + keep + got + ps - 1) / ps);
  return r.packedWork;
}

}  // namespace

int readPackedPage(PageIoRequest& r, int32_t page, uint8_t* buffer) {
  r.volume = -1;
  const int64_t ps = r.pageSize;
  if (page <= 0 || page > r.packedPageCount || ps <= 0 || !r.packedTable || !r.packedWork || !buffer) return -1;
  if (r.handles[0] == kNoHandle) return -1;
  const int64_t start = r.packedTable[page - 1];
  const int64_t end = r.packedTable[page];
  const int64_t length = end - start;
  if (start < ps || length < 1 || length > ps) return -1;
  // The opener made sure that every physical page lies in volume 0.
  if (mapVolume(r, int32_t((end - 1) / ps)).volume != 0) return -1;
  const uint8_t* src = holdBytes(r, start, end);
  if (src == nullptr) return -1;
  if (length == ps) {
    std::memcpy(buffer, src, size_t(ps));
  } else if (inflateZlib(src, size_t(length), buffer, size_t(ps)) != kInflateOk) {
    // A damaged item is a failed read, never a page of whatever bytes.
    return -1;
  }
  r.volume = 0;
  return 0;
}

}  // namespace veltra::storage
