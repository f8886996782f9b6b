// PagedFile: opening, creating and closing paged files, the free list, the
// named values of the header page and the region locks.
//
// Invariants while a file is open:
//  - header_ holds exactly one page; pageSize_ is a power of two in
//    512..32768 and io_.pageSize equals it; io_.header points into header_.
//  - The named-value list starts at valueOffset_ (inside the page, behind
//    the volume table) and every record in it has a length of at least 2,
//    holds its NUL-terminated name and ends inside the page. The opener
//    refuses a header that breaks this, and setValue/removeValue keep it.
//  - pageCount_, freeHead_, freeTail_ and valueOffset_ are the live values;
//    the header page gets them in storeLiveFields() before it is written,
//    which happens at close or flush when headerDirty_ is set.
//  - The free-list ends are -1 or pages 1..pageCount_, both -1 or neither.
//  - A packed file (packed_) is a single volume and carries its validated
//    offset table; see packing.cpp.
//
// A page count beyond the end of the file is not refused when opening an
// unpacked file: pages may be allocated before they are first written, and
// a file split into volumes keeps its pages elsewhere. Reading such a page
// fails at transfer time. Whatever is sized from the page count (the packed
// offset table, packing) is checked against the file's length first.
#include "storage/files/paged_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/file.h"
#include "support/bytes.h"
#include "support/console/progress_sink.h"
#include "support/log/code_page.h"

namespace veltra::storage {

using platform::Handle;
using platform::kNoHandle;

namespace {

bool validPageSize(int ps) { return ps >= kMinPageSize && ps <= kMaxPageSize && (ps & (ps - 1)) == 0; }

// The region every lock covers: the first 512 bytes of each file. The lock
// used to follow the handle's file position, which no caller controls; a
// fixed region makes lock and unlock always cover the same bytes.
constexpr int64_t kLockOffset = 0;
constexpr int64_t kLockLength = 512;

// Walks the named-value list from `offset`; the offset of its end (the
// terminating zero byte or the end of the page), or -1 when a record is
// malformed: negative or too short a length, a name without its NUL, or a
// record that runs past the end of the page.
int walkValueList(const uint8_t* header, int pageSize, int offset) {
  int pos = offset;
  while (pos < pageSize) {
    const int length = int8_t(header[pos]);
    if (length == 0) break;
    if (length < 2 || pos + length > pageSize) return -1;
    if (std::memchr(header + pos + 1, 0, size_t(length - 1)) == nullptr) return -1;
    pos += length;
  }
  return pos;
}

}  // namespace

PagedFile::PagedFile(std::string_view path, int flags, uint32_t maxVolumeSize) {
  io_.path = std::string(path);
  io_.flags = flags & ~kPackedOpenFlag;
  io_.maxVolumeSize = maxVolumeSize;
  io_.retry = &retry_;
  io_.fatal = &fatal_;
  openExisting();
}

PagedFile::PagedFile(PageIoRequest& adopted) {
  io_.path = adopted.path;
  io_.flags = adopted.flags & ~kPackedOpenFlag;
  io_.maxVolumeSize = adopted.maxVolumeSize;
  io_.positions = adopted.positions;
  io_.sink = adopted.sink;
  io_.owner = adopted.owner;
  io_.furtherVolumeOpened = adopted.furtherVolumeOpened;
  if (adopted.fatal && *adopted.fatal) fatal_ = *adopted.fatal;
  if (adopted.retry && *adopted.retry) retry_ = *adopted.retry;
  io_.retry = &retry_;
  io_.fatal = &fatal_;
  io_.handles = adopted.handles;
  adopted.handles.fill(kNoHandle);
  if (io_.handles[0] == kNoHandle || adopted.header == nullptr) {
    releaseAll();
    return;
  }
  const int ps = le16(adopted.header + kHeaderPageSize);
  if (!validPageSize(ps)) {
    releaseAll();
    return;
  }
  std::vector<uint8_t> header(adopted.header, adopted.header + ps);
  if (!loadHeader(std::move(header), platform::fileLength(io_.handles[0]), true)) {
    releaseAll();
    return;
  }
  headerDirty_ = true;
}

PagedFile::~PagedFile() { (void)close(false); }

bool PagedFile::openExisting() {
  Handle h = platform::openFile(io_.path, io_.flags | platform::kBinary, 0664);
  if (h == kNoHandle) return false;
  const int64_t length = platform::fileLength(h);
  uint8_t probe[kHeaderPageSize + 2];
  if (length < int64_t(sizeof probe) || platform::readAt(h, probe, sizeof probe, 0) != int64_t(sizeof probe)) {
    platform::closeFile(h);
    return false;
  }
  const int ps = le16(probe + kHeaderPageSize);
  std::vector<uint8_t> header;
  if (validPageSize(ps)) {
    header.resize(size_t(ps));
    if (platform::readAt(h, header.data(), size_t(ps), 0) != ps) header.clear();
  }
  if (header.empty()) {
    platform::closeFile(h);
    return false;
  }
  io_.handles[0] = h;
  if (!loadHeader(std::move(header), length, false)) {
    releaseAll();
    return false;
  }
  return true;
}

bool PagedFile::loadHeader(std::vector<uint8_t> header, int64_t fileLength, bool adopting) {
  const uint8_t* h = header.data();
  const int ps = le16(h + kHeaderPageSize);
  if (!validPageSize(ps) || header.size() != size_t(ps)) return false;
  const int valueOffset = le16(h + kHeaderValueOffset);
  const int32_t pageCount = les32(h + kHeaderPageCount);
  const int32_t head = les32(h + kHeaderFreeHead);
  const int32_t tail = les32(h + kHeaderFreeTail);
  const int32_t w = les32(h + kHeaderVolumeWord);
  if (pageCount < 0) return false;
  auto validEnd = [&](int32_t p) { return p == -1 || (p >= 1 && p <= pageCount); };
  if (!validEnd(head) || !validEnd(tail) || ((head == -1) != (tail == -1))) return false;

  // Volume word: 0 or >= 64 fixed-size volumes; 1..18 an explicit table.
  // A table of 19..63 entries would run into the named values at 256.
  int tableEntries = 0;
  if (w < 0) return false;
  if (isVolumeTable(w)) {
    if (!validVolumeTable(h, w)) return false;
    tableEntries = w;
  }
  const uint32_t maxVolumeSize = volumeSizeFor(w, io_.maxVolumeSize, ps);
  if (valueOffset < kHeaderVolumeTable + tableEntries * kVolumeTableEntrySize || valueOffset >= ps) return false;
  if (walkValueList(h, ps, valueOffset) < 0) return false;

  header_ = std::move(header);
  io_.header = header_.data();
  io_.pageSize = ps;
  io_.maxVolumeSize = maxVolumeSize;
  pageSize_ = ps;
  valueOffset_ = valueOffset;
  pageCount_ = pageCount;
  freeHead_ = head;
  freeTail_ = tail;
  headerDirty_ = false;
  packed_ = false;
  closed_ = false;
  try {
    scratch_.assign(size_t(ps), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }

  if (!adopting && valueLength(kPackedValueName) >= 0) {
    if (!loadPackedTable(fileLength)) return false;
  } else {
    io_.positions[0] = 1;
  }
  return true;
}

bool PagedFile::fitsOneVolume(int64_t physicalPages, int64_t tableBytes) const {
  // Packed files are never split into volumes: the place of the offset
  // table and the page mapping of a split packed file are not settled, so
  // such a file is refused rather than guessed at. With fixed-size volumes
  // the whole file (its table pages counted, as the mapping counts them)
  // must lie in volume 0.
  const int64_t perVolume = pagesPerVolume();
  const int64_t t = tableBytes / pageSize_ + 1;
  return perVolume > 0 && physicalPages + t < perVolume;
}

bool PagedFile::loadPackedTable(int64_t fileLength) {
  // Layout: header page, items back to back from pageSize, then T[0..n].
  // T[0] = pageSize, every item 1..pageSize bytes, T[n] = start of the
  // table, nothing behind it. Checked entry by entry while reading, so a
  // damaged file is refused before much is allocated.
  const int64_t n = pageCount_;
  const int64_t tableBytes = 4 * (n + 1);
  if (tableBytes > int64_t(UINT32_MAX) || fileLength < pageSize_ + tableBytes) return false;
  const int64_t tableOffset = fileLength - tableBytes;
  if (tableOffset > INT32_MAX || n > tableOffset - pageSize_) return false;
  if (!fitsOneVolume((tableOffset + tableBytes - 1) / pageSize_, tableBytes)) return false;
  try {
    std::vector<int32_t> table;
    table.reserve(size_t(std::min<int64_t>(n + 1, 1 << 20)));
    uint8_t chunk[16384];
    int64_t done = 0;
    int64_t previous = 0;
    while (done < tableBytes) {
      const int64_t want = std::min<int64_t>(int64_t(sizeof chunk), tableBytes - done);
      if (platform::readAt(io_.handles[0], chunk, size_t(want), tableOffset + done) != want) return false;
      for (int64_t i = 0; i < want; i += 4) {
        const int64_t t = les32(chunk + i);
        if (table.empty()) {
          if (t != pageSize_) return false;
        } else if (t - previous < 1 || t - previous > pageSize_) {
          return false;
        }
        previous = t;
        table.push_back(int32_t(t));
      }
      done += want;
    }
    if (previous != tableOffset) return false;
    packedWork_.assign(size_t(2 * pageSize_), 0);
    packedTable_ = std::move(table);
  } catch (const std::bad_alloc&) {
    return false;
  }
  packed_ = true;
  io_.flags |= kPackedOpenFlag;
  io_.packedTable = packedTable_.data();
  io_.packedTableBytes = uint32_t(tableBytes);
  io_.packedPageCount = pageCount_;
  io_.packedWork = packedWork_.data();
  io_.packedSlotBytes = 0;
  io_.positions[0] = 0;
  return true;
}

bool PagedFile::isValid() const { return isOpen() && magic() == kMagicValid; }
bool PagedFile::isPacked() const { return packed_; }
bool PagedFile::isOpen() const { return io_.handles[0] != kNoHandle && !header_.empty(); }

int32_t PagedFile::magic() const { return header_.empty() ? 0 : les32(header_.data() + kHeaderMagic); }

void PagedFile::setMagic(int32_t magic) {
  if (header_.empty()) return;
  putLe32(header_.data() + kHeaderMagic, uint32_t(magic));
  headerDirty_ = true;
}

int32_t PagedFile::volumeWord() const { return header_.empty() ? 0 : headerVolumeWord(header_.data()); }

int64_t PagedFile::pagesPerVolume() const {
  return isOpen() ? storage::pagesPerVolume(volumeWord(), io_.maxVolumeSize, pageSize_) : 0;
}

int PagedFile::lastVolume() const {
  const int32_t w = volumeWord();
  if (isVolumeTable(w)) return w;
  const int64_t perVolume = storage::pagesPerVolume(w, io_.maxVolumeSize, pageSize_);
  return perVolume > 0 ? int(std::min<int64_t>(pageCount_ / perVolume, kMaxExplicitVolumes)) : 0;
}

bool PagedFile::isSingleFile() const {
  if (packed_) return true;  // the opener refuses a packed file split over volumes
  const int64_t perVolume = pagesPerVolume();
  return perVolume > 0 && int64_t(pageCount_) < perVolume;
}

VolumeEntry PagedFile::volumeEntry(int index) const {
  if (header_.empty() || index < 0 || index >= volumeWord() || !isVolumeTable(volumeWord())) return {};
  const uint8_t* e = header_.data() + kHeaderVolumeTable + index * kVolumeTableEntrySize;
  return {les32(e), les32(e + 4)};
}

int PagedFile::setVolumeSize(uint32_t pages) {
  if (!isOpen() || packed_ || packingUnderway() || pages < 64 || pages > uint32_t(INT32_MAX)) return 0;
  if (uint64_t(pages) * uint64_t(pageSize_) > UINT32_MAX) return 0;
  putLe32(header_.data() + kHeaderVolumeWord, pages);
  io_.maxVolumeSize = volumeSizeFor(int32_t(pages), io_.maxVolumeSize, pageSize_);
  headerDirty_ = true;
  return 1;
}

int PagedFile::setVolumeTable(std::span<const VolumeEntry> entries) {
  if (!isOpen() || packed_ || packingUnderway() || entries.empty() || entries.size() > size_t(kMaxFittingVolumeEntries))
    return 0;
  const int count = int(entries.size());
  // The named values begin behind the table.
  if (valueOffset_ < kHeaderVolumeTable + count * kVolumeTableEntrySize) return 0;
  uint8_t table[kMaxFittingVolumeEntries * kVolumeTableEntrySize + kHeaderVolumeTable];
  for (int k = 0; k < count; ++k) {
    uint8_t* e = table + kHeaderVolumeTable + k * kVolumeTableEntrySize;
    putLe32(e, uint32_t(entries[size_t(k)].first));
    putLe32(e + 4, uint32_t(entries[size_t(k)].last));
  }
  if (!validVolumeTable(table, count)) return 0;
  putLe32(header_.data() + kHeaderVolumeWord, uint32_t(count));
  std::memcpy(header_.data() + kHeaderVolumeTable, table + kHeaderVolumeTable, size_t(count) * kVolumeTableEntrySize);
  headerDirty_ = true;
  return 1;
}

int PagedFile::setVolumeEntry(int index, VolumeEntry entry) {
  const int32_t w = volumeWord();
  if (!isOpen() || packed_ || packingUnderway() || !isVolumeTable(w) || w > kMaxFittingVolumeEntries || index < 0 ||
      index >= w)
    return 0;
  VolumeEntry entries[kMaxFittingVolumeEntries];
  for (int k = 0; k < w; ++k) entries[k] = volumeEntry(k);
  entries[index] = entry;
  return setVolumeTable(std::span<const VolumeEntry>(entries, size_t(w)));
}

int PagedFile::create(int pageSize) {
  if (!validPageSize(pageSize)) return -1;
  releaseAll();
  const std::string& path = io_.path;
  // A link in the file's place is never written through, nor replaced:
  // it may lead anywhere, also to a file that does not exist yet.
  if (platform::isSymbolicLink(path)) {
    std::fprintf(stderr, "Cannot create file %s: it is a symbolic link.\n", path.c_str());
    errno = ELOOP;
    return -1;
  }
  if (platform::fileExists(path)) {
    Handle probe = platform::openFile(path, platform::kReadWrite | platform::kBinary, 0664);
    if (probe == kNoHandle) {
      std::fprintf(stderr, "Cannot open file %s for writing.\n", path.c_str());
      return -1;
    }
    platform::closeFile(probe);
    if (!platform::removeFile(path)) {
      std::fprintf(stderr, "Cannot erase file %s.\n", path.c_str());
      return -1;
    }
  }
  // The name is free now: it is made new, so that nothing planted under it
  // meanwhile is opened.
  Handle h = platform::openFile(
      path, platform::kReadWrite | platform::kCreate | platform::kExclusive | platform::kNoFollow | platform::kBinary,
      platform::kBaseFileMode);
  if (h == kNoHandle) {
    std::fprintf(stderr, "Cannot create file %s.\n", path.c_str());
    return -1;
  }
  header_.assign(size_t(pageSize), 0);
  scratch_.assign(size_t(pageSize), 0);
  uint8_t* hd = header_.data();
  putLe32(hd + kHeaderMagic, uint32_t(kMagicValid));
  std::memcpy(hd + kHeaderIdent, kIdentText, sizeof kIdentText);
  putLe16(hd + kHeaderPageSize, uint16_t(pageSize));
  putLe16(hd + kHeaderValueOffset, kNamedValuesStart);
  putLe32(hd + kHeaderPageCount, 0);
  putLe32(hd + kHeaderFreeHead, uint32_t(-1));
  putLe32(hd + kHeaderFreeTail, uint32_t(-1));
  putLe32(hd + kHeaderVolumeWord, 0);
  io_.header = hd;
  io_.pageSize = pageSize;
  io_.handles[0] = h;
  io_.positions.fill(0);
  io_.flags &= ~kPackedOpenFlag;
  pageSize_ = pageSize;
  valueOffset_ = kNamedValuesStart;
  pageCount_ = 0;
  freeHead_ = freeTail_ = -1;
  headerDirty_ = true;
  packed_ = false;
  closed_ = false;
  return 0;
}

int PagedFile::plainRead(int32_t page, void* buffer) {
  io_.direction = kPageRead;
  io_.page = page;
  io_.buffer = static_cast<uint8_t*>(buffer);
  return transferPage(io_);
}

int PagedFile::plainWrite(int32_t page, const void* buffer) {
  if (packingUnderway()) return -1;
  io_.direction = kPageWrite;
  io_.page = page;
  // The transfer only reads from the buffer when writing.
  io_.buffer = static_cast<uint8_t*>(const_cast<void*>(buffer));
  return transferPage(io_);
}

int PagedFile::locateRun(int32_t first, int32_t count, bool forWriting, RunPlace& place) {
  if (!isOpen() || count < 1 || first < 1 || first > INT32_MAX - (count - 1)) return -1;
  if (packed_) return 0;
  io_.direction = forWriting ? kPageWrite : kPageRead;
  const VolumePage a = mapVolume(io_, first);
  const VolumePage b = mapVolume(io_, first + (count - 1));
  if (a.volume < 0 || a.volume != b.volume || int64_t(b.page) - a.page != count - 1) return 0;
  if (!openVolume(io_, a.volume)) return -1;
  place.volume = a.volume;
  place.handle = io_.handles[a.volume];
  place.offset = int64_t(a.page) * pageSize_;
  return 1;
}

int PagedFile::readPages(int32_t first, int32_t count, void* buffer) {
  if (buffer == nullptr) return -1;
  // Pages a cache holds changed must be on disk before the disk is read.
  if ((io_.flags & platform::kAccessMask) != platform::kReadOnly && writeBackAll() != 0) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  RunPlace place;
  const int located = locateRun(first, count, false, place);
  if (located < 0) return -1;
  if (located > 0) {
    const int64_t want = int64_t(count) * pageSize_;
    const int64_t got = platform::readAt(place.handle, out, size_t(want), place.offset);
    // Every page needs at least its first byte, as a single page read does.
    if (got <= want - pageSize_) {
      io_.positions[size_t(place.volume)] = 0;
      return -1;
    }
    if (got < want) std::memset(out + got, 0, size_t(want - got));
    io_.positions[size_t(place.volume)] = int32_t(place.offset / pageSize_) + count;
    if (io_.owner && isVolumeTable(volumeWord())) io_.owner->setCurrentVolume(place.volume);
    return count;
  }
  for (int32_t i = 0; i < count; ++i)
    if (plainRead(first + i, out + int64_t(i) * pageSize_) < 0) return -1;
  return count;
}

int PagedFile::readWindow(int32_t first, int32_t count, int32_t most, void* buffer) {
  if (buffer == nullptr || count < 1 || first < 1 || first > INT32_MAX - (count - 1)) return -1;
  RunPlace place;
  if (packed_ || locateRun(first, count, false, place) != 1) return readPages(first, count, buffer);
  if ((io_.flags & platform::kAccessMask) != platform::kReadOnly && writeBackAll() != 0) return -1;
  // The pages behind the run that the same read can take: in the file and
  // in the same volume, consecutively.
  int32_t n = count;
  if (most > count && first <= pageCount_ - (count - 1)) {
    // A page behind the run follows it in the same volume exactly when it
    // maps there at the same distance (the pages between cannot lie
    // elsewhere then); that holds for every page up to some last one, which
    // a binary search finds (at once when the whole window qualifies).
    const auto follows = [&](int32_t extra) {
      const VolumePage b = mapVolume(io_, first + count - 1 + extra);
      return b.volume == place.volume &&
             int64_t(b.page) * pageSize_ - place.offset == int64_t(count - 1 + extra) * pageSize_;
    };
    int32_t low = 0, high = std::min<int32_t>(most - count, pageCount_ - (first + count - 1));
    if (high > 0 && follows(high)) low = high;
    while (low < high) {
      const int32_t mid = low + (high - low + 1) / 2;
      if (follows(mid))
        low = mid;
      else
        high = mid - 1;
    }
    n = count + low;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t want = int64_t(n) * pageSize_;
  const int64_t got = platform::readAt(place.handle, out, size_t(want), place.offset);
  // A page counts as read when at least its first byte was, as in readPage.
  const int64_t pages = got > 0 ? (got + pageSize_ - 1) / pageSize_ : 0;
  if (pages < count) {
    io_.positions[size_t(place.volume)] = 0;
    return -1;
  }
  if (got < pages * pageSize_) std::memset(out + got, 0, size_t(pages * pageSize_ - got));
  io_.positions[size_t(place.volume)] = int32_t(place.offset / pageSize_ + pages);
  if (io_.owner && isVolumeTable(volumeWord())) io_.owner->setCurrentVolume(place.volume);
  return int(pages);
}

int PagedFile::writePages(int32_t first, int32_t count, const void* buffer) {
  if (buffer == nullptr || packingUnderway()) return -1;
  const auto* data = static_cast<const uint8_t*>(buffer);
  RunPlace place;
  const int located = locateRun(first, count, true, place);
  if (located < 0) return -1;
  if (located > 0) {
    const int64_t bytes = int64_t(count) * pageSize_;
    if (platform::writeAt(place.handle, data, size_t(bytes), place.offset) != bytes) {
      io_.positions[size_t(place.volume)] = 0;
      return -1;
    }
    io_.positions[size_t(place.volume)] = int32_t(place.offset / pageSize_) + count;
    return count;
  }
  for (int32_t i = 0; i < count; ++i)
    if (plainWrite(first + i, data + int64_t(i) * pageSize_) < 0) return -1;
  return count;
}

int PagedFile::readPage(int32_t page, void* buffer) { return plainRead(page, buffer); }
int PagedFile::writePage(int32_t page, const void* buffer) { return plainWrite(page, buffer); }

int32_t PagedFile::allocPage() {
  if (!isOpen() || packed_ || packingUnderway()) return -1;
  headerDirty_ = true;
  if (freeHead_ == -1) {
    if (pageCount_ == INT32_MAX) return -1;
    return ++pageCount_;
  }
  const int32_t page = freeHead_;
  if (readPage(page, scratch_.data()) < 0) return -1;
  const int32_t next = les32(scratch_.data());
  // A link out of range means a damaged list: hand out nothing.
  if (next != -1 && (next < 1 || next > pageCount_)) return -1;
  freeHead_ = next;
  if (page == freeTail_ || next == -1) {
    freeHead_ = -1;
    freeTail_ = -1;
  }
  return page;
}

int32_t PagedFile::allocPages(int32_t n) {
  if (!isOpen() || packed_ || packingUnderway() || n <= 0 || pageCount_ > INT32_MAX - n) return -1;
  const int32_t first = pageCount_ + 1;
  pageCount_ += n;
  headerDirty_ = true;
  return first;
}

int PagedFile::freePage(int32_t page) {
  if (!isOpen() || packed_ || packingUnderway() || page < 1 || page > pageCount_) return 0;
  // The freed page ends the list: its link becomes -1. What else it holds
  // does not matter, so a page never written before is freed all the same.
  if (readPage(page, scratch_.data()) < 0) std::fill(scratch_.begin(), scratch_.end(), uint8_t(0));
  putLe32(scratch_.data(), uint32_t(-1));
  if (writePage(page, scratch_.data()) < 0) return 0;
  if (freeHead_ == -1) {
    freeHead_ = page;
  } else if (freeTail_ != -1) {
    if (readPage(freeTail_, scratch_.data()) < 0) return 0;
    putLe32(scratch_.data(), uint32_t(page));
    if (writePage(freeTail_, scratch_.data()) < 0) return 0;
  }
  freeTail_ = page;
  headerDirty_ = true;
  return 1;
}

int PagedFile::lock() {
  if (!isOpen()) return 1;
  (void)platform::lockRegion(io_.handles[0], kLockOffset, kLockLength);
  for (int v = 1; v <= kMaxVolumes && io_.handles[v] != kNoHandle; ++v)
    (void)platform::lockRegion(io_.handles[v], kLockOffset, kLockLength);
  return 0;
}

int PagedFile::unlock() {
  if (!isOpen()) return 1;
  (void)platform::unlockRegion(io_.handles[0], kLockOffset, kLockLength);
  for (int v = 1; v <= kMaxVolumes && io_.handles[v] != kNoHandle; ++v)
    (void)platform::unlockRegion(io_.handles[v], kLockOffset, kLockLength);
  return 0;
}

void PagedFile::storeLiveFields() {
  uint8_t* h = header_.data();
  putLe16(h + kHeaderValueOffset, uint16_t(valueOffset_));
  putLe32(h + kHeaderPageCount, uint32_t(pageCount_));
  putLe32(h + kHeaderFreeHead, uint32_t(freeHead_));
  putLe32(h + kHeaderFreeTail, uint32_t(freeTail_));
}

int PagedFile::writeHeader() {
  if (!isOpen()) return -1;
  storeLiveFields();
  if (platform::writeAt(io_.handles[0], header_.data(), header_.size(), 0) != int64_t(header_.size())) return -1;
  headerDirty_ = false;
  return 0;
}

int PagedFile::flush() {
  if (!isOpen()) return -1;
  int result = writeBackAll() == 0 ? 0 : -1;
  if (headerDirty_ && writeHeader() != 0) result = -1;
  return result;
}

void PagedFile::releaseAll() {
  for (Handle& h : io_.handles) {
    if (h != kNoHandle) platform::closeFile(h);
    h = kNoHandle;
  }
  header_.clear();
  header_.shrink_to_fit();
  packedTable_.clear();
  packedWork_.clear();
  packState_.reset();
  io_.header = nullptr;
  io_.pageSize = 0;
  io_.packedTable = nullptr;
  io_.packedTableBytes = 0;
  io_.packedPageCount = 0;
  io_.packedWork = nullptr;
  io_.packedSlotBytes = 0;
  io_.positions.fill(0);
  packed_ = false;
}

int PagedFile::close(bool deleteFiles) {
  if (closed_ || !isOpen()) return 0;
  if (deleteFiles && (io_.flags & platform::kAccessMask) == platform::kWriteOnly) return -33;
  int result = 0;
  if (!deleteFiles) {
    if (writeBackAll() != 0) result = -1;
    if (headerDirty_ && writeHeader() != 0) result = -1;
  }
  const int last = lastVolume();
  releaseAll();
  headerDirty_ = false;
  closed_ = true;
  if (!deleteFiles) return result;

  if (!platform::removeFile(io_.path)) result = -1;
  // Further volumes: every one the pages can reach (a volume never written
  // does not exist, which is fine).
  for (int v = 1; v <= last; ++v) {
    std::string name = volumeName(io_.path, v);
    if (!name.empty() && platform::fileExists(name) && !platform::removeFile(name)) result = -1;
  }
  return result;
}

void PagedFile::discard() {
  releaseAll();
  headerDirty_ = false;
  closed_ = true;
}

int PagedFile::findValue(const char* name, int* valueLength) const {
  if (header_.empty() || name == nullptr) return -1;
  const uint8_t* h = header_.data();
  const size_t nameLength = std::strlen(name);
  int pos = valueOffset_;
  while (pos >= 0 && pos < pageSize_) {
    const int length = int8_t(h[pos]);
    if (length < 2 || pos + length > pageSize_) return -1;
    const uint8_t* recordName = h + pos + 1;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(recordName, 0, size_t(length - 1)));
    if (nul == nullptr) return -1;
    if (size_t(nul - recordName) == nameLength && std::memcmp(recordName, name, nameLength) == 0) {
      if (valueLength) *valueLength = length - int(nameLength) - 2;
      return pos;
    }
    pos += length;
  }
  return -1;
}

int PagedFile::valueListEnd() const {
  const int end = walkValueList(header_.data(), pageSize_, valueOffset_);
  return end < 0 ? pageSize_ : end;
}

int PagedFile::valueLength(const char* name) const {
  int length = 0;
  return findValue(name, &length) >= 0 ? length : -1;
}

std::vector<PagedFile::NamedValue> PagedFile::namedValues() const {
  std::vector<NamedValue> out;
  if (header_.empty()) return out;
  const uint8_t* h = header_.data();
  const int end = walkValueList(h, pageSize_, valueOffset_);
  for (int pos = valueOffset_; end >= 0 && pos < end;) {
    const int length = int8_t(h[pos]);
    const char* name = reinterpret_cast<const char*>(h + pos + 1);
    const size_t nameLength = std::strlen(name);  // the NUL lies inside the record (checked by the walk)
    const uint8_t* value = h + pos + 2 + nameLength;
    out.push_back({std::string(name, nameLength), std::vector<uint8_t>(value, h + pos + length)});
    pos += length;
  }
  return out;
}

int PagedFile::getValue(const char* name, void* dst, int dstLen) const {
  int length = 0;
  const int pos = findValue(name, &length);
  if (pos < 0) return 0;
  const int n = std::min(std::max(dstLen, 0), length);
  if (n > 0 && dst != nullptr) std::memcpy(dst, header_.data() + pos + 1 + std::strlen(name) + 1, size_t(n));
  return 1;
}

int PagedFile::setValue(const char* name, const void* src, int len) {
  if (header_.empty() || name == nullptr || len < 0 || (len > 0 && src == nullptr)) return 0;
  const auto* bytes = static_cast<const uint8_t*>(src);
  const int nameLength = int(std::strlen(name));
  int stored = 0;
  const int pos = findValue(name, &stored);
  if (pos >= 0) {
    // An existing value keeps its stored length. A shorter source is
    // padded with zeros rather than read beyond its end.
    uint8_t* value = header_.data() + pos + 1 + nameLength + 1;
    const int n = std::min(len, stored);
    bool same = (n == 0 || std::memcmp(value, bytes, size_t(n)) == 0);
    for (int i = n; same && i < stored; ++i) same = value[i] == 0;
    if (same) return 1;
    if (n > 0) std::memcpy(value, bytes, size_t(n));
    if (stored > n) std::memset(value + n, 0, size_t(stored - n));
    headerDirty_ = true;
    return 1;
  }
  if (appendValue(header_.data(), name, bytes, len) != 1) return 0;
  headerDirty_ = true;
  return 1;
}

int PagedFile::appendValue(uint8_t* header, const char* name, const void* src, int len) const {
  const int nameLength = int(std::strlen(name));
  // The length byte is signed: a record is at most 127 bytes.
  const int length = 2 + nameLength + len;
  if (length > 127) return 0;
  const int end = valueListEnd();
  if (end + length >= pageSize_) return 0;
  uint8_t* rec = header + end;
  rec[0] = uint8_t(length);
  std::memcpy(rec + 1, name, size_t(nameLength) + 1);
  if (len > 0) std::memcpy(rec + 2 + nameLength, src, size_t(len));
  return 1;
}

int PagedFile::removeValue(const char* name) {
  const int pos = findValue(name, nullptr);
  if (pos < 0) return 0;
  uint8_t* h = header_.data();
  const int length = int8_t(h[pos]);
  const int end = valueListEnd();
  std::memmove(h + pos, h + pos + length, size_t(end - pos - length));
  std::memset(h + end - length, 0, size_t(length));
  headerDirty_ = true;
  return 1;
}

int32_t PagedFile::sizeInKb(bool ignorePacking) const {
  if (packed_ && !ignorePacking && !packedTable_.empty()) return packedTable_.back() / 1024;
  return int32_t(std::min<int64_t>(int64_t(pageCount_) * pageSize_ / 1024, INT32_MAX));
}

void PagedFile::setFatalErrorCallback(FatalErrorCallback callback) { fatal_ = std::move(callback); }
void PagedFile::setRetryCallback(RetryCallback callback) { retry_ = std::move(callback); }

void PagedFile::fatalError(int status) {
  io_.lastError = status;
  if (fatal_) fatal_(status);
}

bool PagedFile::askRetry(const char* path) const { return retry_ ? retry_(path) : false; }

bool PagedFile::setVolumeHandle(int volume, Handle h) {
  if (volume < 1 || volume > kMaxVolumes || h == kNoHandle || io_.handles[volume] != kNoHandle) return false;
  io_.handles[volume] = h;
  return true;
}

Handle PagedFile::volumeHandle(int volume) const {
  return volume < 0 || volume > kMaxVolumes ? kNoHandle : io_.handles[volume];
}

void PagedFile::showLine(const char* text, int charset) {
  if (!io_.sink) return;
  std::string line = support::recode(charset, io_.sink->displayCharset(), text);
  io_.sink->showLine(line.c_str(), 0);
}

}  // namespace veltra::storage
