// Target base files.
//
// Invariants of a base being written:
//  - Every page of a written file below its page count has been handed out
//    by allocTargetPage (or covered by writeTargetPages); the page count is
//    the counter, stored into the header at close.
//  - table holds fatSize pages of entries; tablePages[i] is the page that
//    holds entries i * entriesPerPage ... and they form the table's own
//    chain, page 1 first. Entries of pages not yet written are 0.
//  - The next page of the .str file always lies inside the table once
//    reserveTableRoom() has run, so a page's entry can be set as soon as
//    the page is taken.
#include "writer/target_base.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/file.h"
#include "storage/files/page_allocation_table.h"
#include "support/bytes.h"
#include "writer/object_store.h"
#include "writer/writer_error.h"

namespace veltra::writer {

using storage::kChainEntryBit;
using storage::kChainLinkMask;
using storage::kTableEntrySize;

namespace {

int log2Of(int pageSize) {
  int s = 0;
  while ((1 << s) < pageSize) ++s;
  return s;
}

bool isWritten(const TargetFile& file) { return file.owned && (file.flags & kFileHeaderChanged); }

void resetFile(TargetFile& file) {
  // Background writes end before the handles they write through close.
  file.behind.reset();
  file.file = nullptr;
  file.owned.reset();
  file.shift = 0;
  file.flags = 0;
  file.path.clear();
  file.unsentBytes = 0;
}

// Waits for whatever a base's files still write in the background (its
// buffers are about to be let go).
void drainWrites(TargetBase& base) {
  for (TargetFile* f : {&base.ndt, &base.key, &base.str})
    if (f->behind) (void)f->behind->wait();
}

void closeAll(TargetBase& base) {
  for (TargetFile* f : {&base.ndt, &base.key, &base.str}) {
    if (f->behind) (void)f->behind->wait();
    if (f->owned) f->owned->discard();
    resetFile(*f);
  }
}

}  // namespace

// ---- files ---------------------------------------------------------------

int createTargetFile(std::string_view path, TargetFile& file, int pageSize) {
  resetFile(file);
  file.path.assign(path);
  auto owned = std::make_unique<TargetPagedFile>(path, platform::kReadWrite);
  if (owned->create(pageSize) != 0) {
    owned->discard();
    setError(kErrCreate, path);
    return 0;
  }
  // The new file is exactly its header page long from the start.
  if (platform::resizeFile(owned->request().handles[0], pageSize) != 0) {
    setError(kErrResize, path);
    owned->close(true);
    return 0;
  }
  file.shift = log2Of(pageSize);
  file.flags = kFileHeaderChanged;
  file.owned = std::move(owned);
  file.file = file.owned.get();
  return 1;
}

int openTargetFile(std::string_view path, TargetFile& file) {
  resetFile(file);
  file.path.assign(path);
  auto owned = std::make_unique<TargetPagedFile>(path, platform::kReadOnly);
  if (!owned->isOpen()) {
    setError(kErrOpenForReading, path);
    return 0;
  }
  if (!owned->isValid()) {
    owned->discard();
    setError(kErrCorrupted, path);
    return 0;
  }
  file.shift = log2Of(owned->pageSize());
  file.flags = owned->isPacked() ? kFilePacked : 0;
  file.owned = std::move(owned);
  file.file = file.owned.get();
  return 1;
}

int attachTargetFile(TargetFile& file, storage::PagedFile& open) {
  resetFile(file);
  file.path = open.path();
  if (!open.isValid()) {
    setError(open.isOpen() ? kErrCorrupted : kErrOpenForReading, file.path);
    return 0;
  }
  file.file = &open;
  file.shift = log2Of(open.pageSize());
  file.flags = open.isPacked() ? kFilePacked : 0;
  return 1;
}

int closeTargetFile(TargetFile& file) {
  int result = 1;
  if (file.behind && !waitTargetWrites(file)) result = 0;
  if (isWritten(file)) {
    TargetPagedFile& f = *file.owned;
    if (f.isPacked()) (void)f.removeValue(storage::kPackedValueName);
    if (f.close(false) != 0) {
      setError(kErrWrite, file.path);
      result = 0;
    }
  } else if (file.owned) {
    file.owned->discard();
  }
  resetFile(file);
  return result;
}

int targetHandle(const TargetFile& file) {
  if (file.owned) return file.owned->request().handles[0];
  return file.file ? file.file->volumeHandle(0) : platform::kNoHandle;
}

int32_t allocTargetPage(TargetFile& file) {
  if (!isWritten(file)) return 0;
  const int32_t page = file.owned->allocPages(1);
  return page > 0 ? page : 0;
}

int32_t pageCount(const TargetFile& file) { return file.file ? file.file->pageCount() : 0; }

namespace {

// Raises the page count of a written file to cover `last`.
void coverPage(TargetFile& file, int32_t last) {
  const int32_t count = file.owned->pageCount();
  if (last > count) (void)file.owned->allocPages(last - count);
}

bool pageInFile(const TargetFile& file, int32_t page) { return page >= 1 && page <= file.file->pageCount(); }

}  // namespace

int readTargetPage(TargetFile& file, int32_t page, void* buffer) {
  if (!file.file) {
    setError(kErrRead, file.path);
    return 0;
  }
  if (file.behind && !waitTargetWrites(file)) return 0;
  if (!pageInFile(file, page)) {
    setError(kErrLocatePage, page, file.path);
    return 0;
  }
  if (file.file->readPage(page, buffer) < 0) {
    setError(kErrRead, file.path);
    return 0;
  }
  return pageSize(file);
}

int writeTargetPage(TargetFile& file, int32_t page, const void* buffer) {
  if (!isWritten(file) || page < 1) {
    setError(kErrWrite, file.path);
    return 0;
  }
  if (file.owned->writePage(page, buffer) < 0) {
    setError(kErrWrite, file.path);
    return 0;
  }
  coverPage(file, page);
  return pageSize(file);
}

int64_t readTargetPages(TargetFile& file, int32_t first, int32_t count, void* buffer) {
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const int ps = pageSize(file);
  for (int32_t i = 0; i < count; ++i) {
    if (first > INT32_MAX - i) {
      setError(kErrLocatePage, first, file.path);
      return 0;
    }
    if (readTargetPage(file, first + i, out + int64_t(i) * ps) == 0) return 0;
  }
  return int64_t(count) * ps;
}

namespace {

// Where a run of a written file lies when it is inside one volume: the
// volume's handle (opened) and the byte offset of the run in it. 1; 0 when
// the run crosses volumes; -1 when the volume cannot be opened (error set).
int locateRun(TargetFile& file, int32_t first, int32_t count, int* volume, int64_t* offset) {
  storage::PageIoRequest& io = file.owned->request();
  io.direction = storage::kPageWrite;
  const storage::VolumePage a = storage::mapVolume(io, first);
  const storage::VolumePage b = storage::mapVolume(io, first + (count - 1));
  if (a.volume < 0 || a.volume != b.volume || int64_t(b.page) - a.page != count - 1) return 0;
  if (!storage::openVolume(io, a.volume)) {
    setError(kErrWrite, file.path);
    return -1;
  }
  *volume = a.volume;
  *offset = int64_t(a.page) * pageSize(file);
  return 1;
}

bool validRun(TargetFile& file, int32_t first, int32_t count) {
  if (isWritten(file) && first >= 1 && first <= INT32_MAX - (count - 1)) return true;
  setError(kErrWrite, file.path);
  return false;
}

}  // namespace

int64_t writeTargetPages(TargetFile& file, int32_t first, int32_t count, const void* buffer) {
  if (count <= 0) return 0;
  if (!validRun(file, first, count)) return 0;
  const auto* data = static_cast<const uint8_t*>(buffer);
  const int ps = pageSize(file);
  if (count >= 2) {
    int volume = 0;
    int64_t offset = 0;
    const int located = locateRun(file, first, count, &volume, &offset);
    if (located < 0) return 0;
    if (located > 0) {
      storage::PageIoRequest& io = file.owned->request();
      const int64_t bytes = int64_t(count) * ps;
      if (platform::writeAt(io.handles[volume], data, size_t(bytes), offset) != bytes) {
        io.positions[volume] = 0;
        setError(kErrWrite, file.path);
        return 0;
      }
      io.positions[volume] = int32_t(offset / ps) + count;
      coverPage(file, first + (count - 1));
      file.unsentBytes += bytes;
      if (file.unsentBytes >= kWritebackBytes) {
        file.unsentBytes = 0;
        (void)platform::startWriteback(io.handles[volume], 0, 0);
      }
      return bytes;
    }
  }
  for (int32_t i = 0; i < count; ++i)
    if (writeTargetPage(file, first + i, data + int64_t(i) * ps) == 0) return 0;
  return int64_t(count) * ps;
}

int64_t writeTargetPagesBehind(TargetFile& file, int32_t first, int32_t count, const void* buffer) {
  if (count <= 0) return 0;
  if (!validRun(file, first, count)) return 0;
  int volume = 0;
  int64_t offset = 0;
  const int located = locateRun(file, first, count, &volume, &offset);
  if (located < 0) return 0;
  if (located == 0) return writeTargetPages(file, first, count, buffer);
  if (!file.behind) {
    try {
      file.behind = std::make_unique<WriteQueue>();
    } catch (const std::bad_alloc&) {
      return writeTargetPages(file, first, count, buffer);
    }
  } else if (file.behind->failed()) {
    return waitTargetWrites(file);
  }
  storage::PageIoRequest& io = file.owned->request();
  const int64_t bytes = int64_t(count) * pageSize(file);
  file.behind->submit(io.handles[volume], static_cast<const uint8_t*>(buffer), size_t(bytes), offset,
                      kWritebackBytes);
  io.positions[volume] = 0;
  coverPage(file, first + (count - 1));
  return bytes;
}

int waitTargetWrites(TargetFile& file, int pending) {
  if (!file.behind || file.behind->waitAtMost(pending)) return 1;
  setError(kErrWrite, file.path);
  return 0;
}

int getTargetValue(const TargetFile& file, const char* name, void* dst, int len) {
  return file.file ? file.file->getValue(name, dst, len) : 0;
}

int setTargetValue(TargetFile& file, const char* name, const void* src, int len) {
  if (!isWritten(file)) return 0;
  return file.owned->setValue(name, src, len);
}

int setTargetVolumeSize(TargetFile& file, uint32_t pages) {
  if (!isWritten(file) || pages < 64 || pages > uint32_t(INT32_MAX)) return 0;
  const uint64_t bytes = uint64_t(pages) * uint64_t(pageSize(file));
  if (bytes > UINT32_MAX) return 0;
  storage::PageIoRequest& io = file.owned->request();
  putLe32(io.header + storage::kHeaderVolumeWord, pages);
  io.maxVolumeSize = uint32_t(bytes);
  file.owned->touchHeader();
  return 1;
}

int setTargetVolumeTable(TargetFile& file, int count, const int32_t* firstLast) {
  if (!isWritten(file) || count < 1 || count > storage::kMaxFittingVolumeEntries) return 0;
  storage::PageIoRequest& io = file.owned->request();
  putLe32(io.header + storage::kHeaderVolumeWord, uint32_t(count));
  for (int k = 0; k < count; ++k) {
    uint8_t* e = io.header + storage::kHeaderVolumeTable + k * storage::kVolumeTableEntrySize;
    putLe32(e, uint32_t(firstLast[2 * k]));
    putLe32(e + 4, uint32_t(firstLast[2 * k + 1]));
  }
  file.owned->touchHeader();
  return 1;
}

int setTargetVolumeEntry(TargetFile& file, int index, int32_t first, int32_t last) {
  if (!isWritten(file)) return 0;
  storage::PageIoRequest& io = file.owned->request();
  const int32_t word = storage::headerVolumeWord(io.header);
  if (word < 1 || word > storage::kMaxFittingVolumeEntries || index < 0 || index >= word) return 0;
  uint8_t* e = io.header + storage::kHeaderVolumeTable + index * storage::kVolumeTableEntrySize;
  putLe32(e, uint32_t(first));
  putLe32(e + 4, uint32_t(last));
  file.owned->touchHeader();
  return 1;
}

// ---- the .str allocation table -----------------------------------------------

int32_t tableCapacity(const TargetBase& base) {
  return base.str.file ? int32_t(base.table.size() / kTableEntrySize) : 0;
}

uint32_t tableEntry(const TargetBase& base, int32_t page) {
  if (page < 0 || page >= tableCapacity(base)) return 0;
  return le32(base.table.data() + size_t(page) * kTableEntrySize);
}

void setTableEntry(TargetBase& base, int32_t page, uint32_t value) {
  if (page < 0 || page >= tableCapacity(base)) return;
  putLe32(base.table.data() + size_t(page) * kTableEntrySize, value);
}

int reserveTableRoom(TargetBase& base) {
  const int32_t next = pageCount(base.str) + 1;
  if (next < tableCapacity(base)) return 1;
  if (base.fatSize >= storage::kMaxFatSize) {
    setError(kErrResize, base.str.path);
    return 0;
  }
  // The page at the boundary becomes the table's next page.
  const int32_t page = allocTargetPage(base.str);
  if (page == 0) {
    setError(kErrResize, base.str.path);
    return 0;
  }
  try {
    base.table.resize(base.table.size() + size_t(pageSize(base.str)), 0);
    base.tablePages.push_back(page);
  } catch (const std::bad_alloc&) {
    setError(kErrNoMemory);
    return 0;
  }
  ++base.fatSize;
  setTableEntry(base, base.lastTablePage, uint32_t(page) | kChainEntryBit);
  setTableEntry(base, page, kChainEntryBit);
  base.previousTablePage = base.lastTablePage;
  base.lastTablePage = page;
  if (base.store.openCount > 0) base.store.flags |= kStoreRunWhileShared | kStoreTableGrewWhileShared;
  return 1;
}

// ---- bases ---------------------------------------------------------------

int createTargetBase(std::string_view basePath, TargetBase& base) {
  drainWrites(base);
  base = TargetBase{};
  const std::string stem(basePath);
  if (!createTargetFile(stem + ".ndt", base.ndt, kNdtPageSize)) return 0;
  if (!createTargetFile(stem + ".key", base.key, kKeyPageSize)) {
    (void)closeTargetFile(base.ndt);
    return 0;
  }
  if (!createTargetFile(stem + ".str", base.str, kStrPageSize)) {
    (void)closeTargetFile(base.key);
    (void)closeTargetFile(base.ndt);
    return 0;
  }
  try {
    base.table.reserve(size_t(80) * kStrPageSize);
    base.table.assign(size_t(kStrPageSize), 0);
    base.tablePages.assign(1, 1);
    base.store.pages.assign(size_t(kOpenPageSlots) * kStrPageSize, 0);
    for (auto& spare : base.store.spares) spare.assign(size_t(kOpenPageSlots) * kStrPageSize, 0);
    base.store.scratch.assign(size_t(kRunScratchPages) * kStrPageSize, 0);
  } catch (const std::bad_alloc&) {
    setError(kErrNoMemory);
    (void)closeTargetFile(base.str);
    (void)closeTargetFile(base.key);
    (void)closeTargetFile(base.ndt);
    return 0;
  }
  base.fatSize = 1;
  base.lastTablePage = allocTargetPage(base.str);  // page 1
  base.previousTablePage = 0;
  setTableEntry(base, base.lastTablePage, kChainEntryBit);
  base.flags = 0;
  base.tableOpen = true;
  initReadCache(base, 0);
  return 1;
}

int openTable(TargetBase& base, int cacheFlags) {
  const auto fail = [&base](int code, const std::string& path) {
    setError(code, path);
    closeAll(base);
    base.tableOpen = false;
    return 0;
  };
  if (!base.str.file || !base.key.file) return fail(kErrOpenForReading, base.str.file ? base.key.path : base.str.path);
  const int ps = pageSize(base.str);
  const int per = ps / kTableEntrySize;
  const int32_t pages = pageCount(base.str);
  uint8_t fat[2] = {1, 0};
  const int fatSize = getTargetValue(base.str, storage::kFatSizeValueName, fat, 2) ? les16(fat) : 1;
  // The table's pages are pages of the file.
  if (fatSize < 1 || fatSize > pages) return fail(kErrCorrupted, base.str.path);
  base.table.clear();
  base.tablePages.clear();
  base.fatSize = fatSize;
  int32_t page = 1;
  // The table grows one page per page read: a large FatSize in a short
  // file costs nothing before the chain fails.
  for (int i = 0; i < fatSize; ++i) {
    if (i > 0) {
      // The link to the next table page lies in the part already read.
      if (page >= int32_t(i) * per) return fail(kErrCorrupted, base.str.path);
      const uint32_t e = tableEntry(base, page);
      const int32_t next = int32_t(e & kChainLinkMask);
      if (!(e & kChainEntryBit) || next < 2 || next > pages ||
          std::find(base.tablePages.begin(), base.tablePages.end(), next) != base.tablePages.end())
        return fail(kErrCorrupted, base.str.path);
      page = next;
    }
    try {
      base.table.resize(size_t(i + 1) * size_t(ps));
    } catch (const std::bad_alloc&) {
      return fail(kErrNoMemory, base.str.path);
    }
    if (!readTargetPage(base.str, page, base.table.data() + size_t(i) * size_t(ps))) {
      closeAll(base);
      base.tableOpen = false;
      return 0;
    }
    base.tablePages.push_back(page);
  }
  base.lastTablePage = base.tablePages.back();
  base.previousTablePage = fatSize > 1 ? base.tablePages[size_t(fatSize) - 2] : 0;
  if (!initReadCache(base, cacheFlags)) return fail(kErrNoMemory, base.str.path);
  uint8_t ready[kReadyValueLength] = {};
  if (!getTargetValue(base.key, kReadyValueName, ready, kReadyValueLength)) {
    std::string stem = base.key.path;
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && stem.find_first_of("/\\", dot) == std::string::npos) stem.resize(dot);
    return fail(kErrBaseState, stem);
  }
  base.ready = le32(ready);
  base.flags = kBaseReadOnly;
  base.tableOpen = true;
  return 1;
}

int openSourceBase(std::string_view basePath, TargetBase& base, int cacheFlags) {
  drainWrites(base);
  base = TargetBase{};
  const std::string stem(basePath);
  if (!openTargetFile(stem + ".ndt", base.ndt) || !openTargetFile(stem + ".key", base.key) ||
      !openTargetFile(stem + ".str", base.str)) {
    closeAll(base);
    return 0;
  }
  return openTable(base, cacheFlags);
}

int attachSourceBase(TargetBase& base, storage::PagedFile& key, storage::PagedFile& str, storage::PagedFile& ndt,
                     int cacheFlags) {
  drainWrites(base);
  base = TargetBase{};
  if (!attachTargetFile(base.ndt, ndt) || !attachTargetFile(base.key, key) || !attachTargetFile(base.str, str)) {
    closeAll(base);
    return 0;
  }
  return openTable(base, cacheFlags);
}

void setReady(TargetBase& base, uint32_t value) {
  if (base.flags & kBaseReadOnly) return;
  base.ready = value;
  base.flags |= kBaseReadySet;
}

void setOptimized(TargetBase& base, bool optimized) {
  if (optimized)
    base.flags |= kBaseOptimized;
  else
    base.flags &= ~kBaseOptimized;
}

namespace {

// Everything a written base owes its files before they are closed or
// handed over; the files stay open.
int settle(TargetBase& base, bool keepReady) {
  int result = 1;
  if (isOpen(base.str) && base.tableOpen) {
    const std::string& strPath = base.str.path;
    if (!flushSharedPages(base)) result = 0;
    setTableEntry(base, base.lastTablePage, kChainEntryBit);
    const int ps = pageSize(base.str);
    for (size_t i = 0; i < base.tablePages.size(); ++i)
      if (!writeTargetPage(base.str, base.tablePages[i], base.table.data() + i * size_t(ps))) result = 0;
    uint8_t v[2];
    putLe16(v, uint16_t(base.fatSize));
    if (!setTargetValue(base.str, storage::kFatSizeValueName, v, 2)) result = 0, setError(kErrWrite, strPath);
    putLe16(v, (base.flags & kBaseOptimized) ? 1 : 0);
    if (!setTargetValue(base.str, kOptimizedValueName, v, kOptimizedValueLength))
      result = 0, setError(kErrWrite, strPath);
  }
  // Every background write must be on its way to the disk whole before the
  // base may say it is ready.
  bool written = true;
  for (TargetFile* f : {&base.str, &base.key, &base.ndt})
    if (!waitTargetWrites(*f)) written = false, result = 0;
  if (written && isOpen(base.key) && keepReady && (base.flags & kBaseReadySet)) {
    uint8_t v[kReadyValueLength];
    putLe32(v, base.ready);
    if (!setTargetValue(base.key, kReadyValueName, v, kReadyValueLength)) result = 0, setError(kErrWrite, base.key.path);
  }
  return result;
}

}  // namespace

int settleTargetBase(TargetBase& base, bool keepReady) {
  if (base.flags & kBaseReadOnly) return 1;
  int result = settle(base, keepReady);
  for (TargetFile* f : {&base.str, &base.key, &base.ndt}) {
    if (!isWritten(*f)) continue;
    if (f->owned->flush() != 0) {
      setError(kErrWrite, f->path);
      result = 0;
    }
  }
  // Settled once: closing later must not write the table again.
  base.tableOpen = false;
  return result;
}

storage::PageIoRequest* targetRequest(TargetFile& file) {
  return isWritten(file) ? &file.owned->request() : nullptr;
}

int closeTargetBase(TargetBase& base, bool keepReady) {
  if (base.flags & kBaseReadOnly) {
    releaseReadCache(base);
    closeAll(base);
    base.tableOpen = false;
    return 1;
  }
  int result = base.tableOpen ? settle(base, keepReady) : 1;
  // A file the base object took over has no handle left; closing it here
  // writes nothing.
  for (TargetFile* f : {&base.str, &base.key, &base.ndt})
    if (isOpen(*f) && !closeTargetFile(*f)) result = 0;
  releaseReadCache(base);
  base.tableOpen = false;
  return result;
}

}  // namespace veltra::writer
