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
using storage::kNdtFilePageSize;
using storage::kKeyFilePageSize;
using storage::kStrFilePageSize;
using storage::kTableEntrySize;

bool isWritten(const TargetFile& file) { return file.owned && (file.flags & kFileHeaderChanged); }

namespace {

int log2Of(int pageSize) {
  int s = 0;
  while ((1 << s) < pageSize) ++s;
  return s;
}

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
void drainWrites(BaseFiles& base) {
  for (TargetFile* f : {&base.ndt, &base.key, &base.str})
    if (f->behind) (void)f->behind->wait();
}

void closeAll(BaseFiles& base) {
  for (TargetFile* f : {&base.ndt, &base.key, &base.str}) {
    if (f->behind) (void)f->behind->wait();
    if (f->owned) f->owned->discard();
    resetFile(*f);
  }
}

}  // namespace

// ---- files ---------------------------------------------------------------

Status createTargetFile(std::string_view path, TargetFile& file, int pageSize) {
  resetFile(file);
  file.path.assign(path);
  auto owned = std::make_unique<storage::PagedFile>(path, platform::kReadWrite);
  if (owned->create(pageSize) != 0) {
    Status failure = writerError(kErrCreate, path);
    owned->discard();
    return failure;
  }
  // The new file is exactly its header page long from the start.
  if (platform::resizeFile(owned->volumeHandle(0), pageSize) != 0) {
    Status failure = writerError(kErrResize, path);
    (void)owned->close(true);
    return failure;
  }
  file.shift = log2Of(pageSize);
  file.flags = kFileHeaderChanged;
  file.owned = std::move(owned);
  file.file = file.owned.get();
  return {};
}

Status openTargetFile(std::string_view path, TargetFile& file) {
  resetFile(file);
  file.path.assign(path);
  auto owned = std::make_unique<storage::PagedFile>(path, platform::kReadOnly);
  if (!owned->isOpen()) return writerError(kErrOpenForReading, path);
  if (!owned->isValid()) {
    owned->discard();
    return writerError(kErrCorrupted, path);
  }
  file.shift = log2Of(owned->pageSize());
  file.flags = owned->isPacked() ? kFilePacked : 0;
  file.owned = std::move(owned);
  file.file = file.owned.get();
  return {};
}

Status attachTargetFile(TargetFile& file, storage::PagedFile& open) {
  resetFile(file);
  file.path = open.path();
  if (!open.isValid()) return writerError(open.isOpen() ? kErrCorrupted : kErrOpenForReading, file.path);
  file.file = &open;
  file.shift = log2Of(open.pageSize());
  file.flags = open.isPacked() ? kFilePacked : 0;
  return {};
}

Status closeTargetFile(TargetFile& file) {
  Status result;
  if (file.behind) result = waitTargetWrites(file);
  if (isWritten(file)) {
    storage::PagedFile& f = *file.owned;
    if (f.isPacked()) (void)f.removeValue(storage::kPackedValueName);
    if (f.close(false) != 0) result = writerError(kErrWrite, file.path);
  } else if (file.owned) {
    file.owned->discard();
  }
  resetFile(file);
  return result;
}

int targetHandle(const TargetFile& file) { return file.file ? file.file->volumeHandle(0) : platform::kNoHandle; }

int32_t allocTargetPage(TargetFile& file) {
  if (!isWritten(file)) return 0;
  const int32_t page = file.owned->allocPages(1);
  return page > 0 ? page : 0;
}

int32_t pageCount(const TargetFile& file) { return file.file ? file.file->pageCount() : 0; }

namespace {

// Raises the page count of a written file to cover `last`; false when the
// count cannot grow (the pages would be lost at the close).
[[nodiscard]] bool coverPage(TargetFile& file, int32_t last) {
  const int32_t count = file.owned->pageCount();
  return last <= count || file.owned->allocPages(last - count) > 0;
}

bool pageInFile(const TargetFile& file, int32_t page) { return page >= 1 && page <= file.file->pageCount(); }

}  // namespace

Status readTargetPage(TargetFile& file, int32_t page, void* buffer) {
  if (!file.file) return writerError(kErrRead, file.path);
  if (file.behind)
    if (Status s = waitTargetWrites(file); !s) return s;
  if (!pageInFile(file, page)) return writerError(kErrLocatePage, page, file.path);
  if (file.file->readPage(page, buffer) < 0) return writerError(kErrRead, file.path);
  return {};
}

Status writeTargetPage(TargetFile& file, int32_t page, const void* buffer) {
  if (!isWritten(file) || page < 1) return writerError(kErrWrite, file.path);
  if (file.owned->writePage(page, buffer) < 0) return writerError(kErrWrite, file.path);
  if (!coverPage(file, page)) return writerError(kErrResize, file.path);
  return {};
}

Status readTargetPages(TargetFile& file, int32_t first, int32_t count, void* buffer) {
  if (!file.file || count <= 0) return writerError(kErrRead, file.path);
  if (file.behind)
    if (Status s = waitTargetWrites(file); !s) return s;
  // The first page that is not in the file, as a page-by-page read meets it.
  if (!pageInFile(file, first)) return writerError(kErrLocatePage, first, file.path);
  if (first > INT32_MAX - (count - 1) || !pageInFile(file, first + (count - 1)))
    return writerError(kErrLocatePage, file.file->pageCount() + 1, file.path);
  if (file.file->readPages(first, count, buffer) != count) return writerError(kErrRead, file.path);
  return {};
}

Status readTargetWindow(TargetFile& file, int32_t first, int32_t count, int32_t most, void* buffer,
                        int32_t* pagesRead) {
  *pagesRead = 0;
  if (!file.file || count <= 0) return writerError(kErrRead, file.path);
  if (file.behind)
    if (Status s = waitTargetWrites(file); !s) return s;
  if (!pageInFile(file, first)) return writerError(kErrLocatePage, first, file.path);
  if (first > INT32_MAX - (count - 1) || !pageInFile(file, first + (count - 1)))
    return writerError(kErrLocatePage, file.file->pageCount() + 1, file.path);
  const int got = file.file->readWindow(first, count, most, buffer);
  if (got < count) return writerError(kErrRead, file.path);
  *pagesRead = got;
  return {};
}

namespace {

bool validRun(TargetFile& file, int32_t first, int32_t count) {
  return count > 0 && isWritten(file) && first >= 1 && first <= INT32_MAX - (count - 1);
}

// Hands the run's bytes to the system's writeback every kWritebackBytes.
void noteWritten(TargetFile& file, platform::Handle handle, int64_t bytes) {
  file.unsentBytes += bytes;
  if (file.unsentBytes >= kWritebackBytes) {
    file.unsentBytes = 0;
    (void)platform::startWriteback(handle, 0, 0);
  }
}

}  // namespace

Status writeTargetPages(TargetFile& file, int32_t first, int32_t count, const void* buffer) {
  if (!validRun(file, first, count)) return writerError(kErrWrite, file.path);
  storage::PagedFile& f = *file.owned;
  storage::PagedFile::RunPlace place;
  const int located = f.locateRun(first, count, true, place);
  if (located < 0 || f.writePages(first, count, buffer) != count) return writerError(kErrWrite, file.path);
  if (!coverPage(file, first + (count - 1))) return writerError(kErrResize, file.path);
  if (located > 0 && count >= 2) noteWritten(file, place.handle, int64_t(count) * pageSize(file));
  return {};
}

Status writeTargetPagesBehind(TargetFile& file, int32_t first, int32_t count, const void* buffer) {
  if (!validRun(file, first, count)) return writerError(kErrWrite, file.path);
  storage::PagedFile::RunPlace place;
  const int located = file.owned->locateRun(first, count, true, place);
  if (located < 0) return writerError(kErrWrite, file.path);
  if (located == 0) {
    // Written now, the run would not count as pending, and a writer turning
    // its buffers would take one back while its bytes are still queued.
    if (Status s = waitTargetWrites(file); !s) return s;
    return writeTargetPages(file, first, count, buffer);
  }
  if (!file.behind) {
    try {
      if (!file.thread) file.thread = std::make_shared<WriteThread>();
      file.behind = std::make_unique<WriteQueue>();
    } catch (const std::bad_alloc&) {
      return writeTargetPages(file, first, count, buffer);
    }
  } else if (file.behind->failed()) {
    return waitTargetWrites(file);
  }
  const int64_t bytes = int64_t(count) * pageSize(file);
  file.behind->submit(*file.thread, place.handle, static_cast<const uint8_t*>(buffer), size_t(bytes), place.offset,
                      kWritebackBytes);
  if (!coverPage(file, first + (count - 1))) return writerError(kErrResize, file.path);
  return {};
}

Status waitTargetWrites(TargetFile& file, int pending) {
  if (!file.behind || file.behind->waitAtMost(pending)) return {};
  return writerError(kErrWrite, file.path);
}

int getTargetValue(const TargetFile& file, const char* name, void* dst, int len) {
  return file.file ? file.file->getValue(name, dst, len) : 0;
}

Status setTargetValue(TargetFile& file, const char* name, const void* src, int len) {
  if (!isWritten(file) || !file.owned->setValue(name, src, len)) return writerError(kErrWrite, file.path);
  return {};
}

Status setTargetVolumeSize(TargetFile& file, uint32_t pages) {
  if (!isWritten(file) || file.owned->setVolumeSize(pages) != 1) return writerError(kErrWrite, file.path);
  return {};
}

Status setTargetVolumeTable(TargetFile& file, std::span<const storage::VolumeEntry> entries) {
  if (!isWritten(file) || file.owned->setVolumeTable(entries) != 1) return writerError(kErrWrite, file.path);
  return {};
}

Status setTargetVolumeEntry(TargetFile& file, int index, storage::VolumeEntry entry) {
  if (!isWritten(file) || file.owned->setVolumeEntry(index, entry) != 1) return writerError(kErrWrite, file.path);
  return {};
}

storage::VolumeEntry targetVolumeEntry(const TargetFile& file, int index) {
  return file.file ? file.file->volumeEntry(index) : storage::VolumeEntry{};
}

Status reserveTargetPages(TargetFile& file, int32_t last) {
  if (!isWritten(file) || last < 0 || !coverPage(file, last)) return writerError(kErrResize, file.path);
  return {};
}

// ---- the .str allocation table -----------------------------------------------

int32_t tableCapacity(const BaseFiles& base) {
  return base.str.file ? int32_t(base.table.size() / kTableEntrySize) : 0;
}

uint32_t tableEntry(const BaseFiles& base, int32_t page) {
  if (page < 0 || page >= tableCapacity(base)) return 0;
  return le32(base.table.data() + size_t(page) * kTableEntrySize);
}

void setTableEntry(BaseFiles& base, int32_t page, uint32_t value) {
  if (page < 0 || page >= tableCapacity(base)) return;
  putLe32(base.table.data() + size_t(page) * kTableEntrySize, value);
}

Status reserveTableRoom(BaseFiles& base) {
  const int32_t next = pageCount(base.str) + 1;
  if (next < tableCapacity(base)) return {};
  if (base.fatSize >= storage::kMaxFatSize) return writerError(kErrResize, base.str.path);
  // The page at the boundary becomes the table's next page.
  const int32_t page = allocTargetPage(base.str);
  if (page == 0) return writerError(kErrResize, base.str.path);
  try {
    base.table.resize(base.table.size() + size_t(pageSize(base.str)), 0);
    base.tablePages.push_back(page);
  } catch (const std::bad_alloc&) {
    return writerError(kErrNoMemory);
  }
  ++base.fatSize;
  setTableEntry(base, base.lastTablePage, uint32_t(page) | kChainEntryBit);
  setTableEntry(base, page, kChainEntryBit);
  base.previousTablePage = base.lastTablePage;
  base.lastTablePage = page;
  if (base.store.openCount > 0) base.store.flags |= kStoreRunWhileShared | kStoreTableGrewWhileShared;
  return {};
}

// ---- bases ---------------------------------------------------------------

Status createTargetBase(std::string_view basePath, TargetBase& base, std::shared_ptr<WriteThread> writes) {
  drainWrites(base);
  base = TargetBase{};
  try {
    base.writes = writes ? std::move(writes) : std::make_shared<WriteThread>();
  } catch (const std::bad_alloc&) {
    return writerError(kErrNoMemory);
  }
  const std::string stem(basePath);
  if (Status s = createTargetFile(stem + ".ndt", base.ndt, kNdtFilePageSize); !s) return s;
  if (Status s = createTargetFile(stem + ".key", base.key, kKeyFilePageSize); !s) {
    (void)closeTargetFile(base.ndt);
    return s;
  }
  if (Status s = createTargetFile(stem + ".str", base.str, kStrFilePageSize); !s) {
    (void)closeTargetFile(base.key);
    (void)closeTargetFile(base.ndt);
    return s;
  }
  try {
    base.table.reserve(size_t(80) * kStrFilePageSize);
    base.table.assign(size_t(kStrFilePageSize), 0);
    base.tablePages.assign(1, 1);
    base.store.pages.assign(size_t(kOpenPageSlots) * kStrFilePageSize, 0);
    for (auto& spare : base.store.spares) spare.assign(size_t(kOpenPageSlots) * kStrFilePageSize, 0);
    base.store.scratch.assign(size_t(kRunScratchPages) * kStrFilePageSize, 0);
  } catch (const std::bad_alloc&) {
    (void)closeTargetFile(base.str);
    (void)closeTargetFile(base.key);
    (void)closeTargetFile(base.ndt);
    return writerError(kErrNoMemory);
  }
  base.fatSize = 1;
  base.lastTablePage = allocTargetPage(base.str);  // page 1
  base.previousTablePage = 0;
  setTableEntry(base, base.lastTablePage, kChainEntryBit);
  base.flags = 0;
  base.tableOpen = true;
  for (TargetFile* f : {&base.ndt, &base.key, &base.str}) f->thread = base.writes;
  // A base being written reads back through one page.
  if (Status s = initReadCache(base, 0); !s) {
    (void)closeTargetFile(base.str);
    (void)closeTargetFile(base.key);
    (void)closeTargetFile(base.ndt);
    return s;
  }
  return {};
}

Status openTable(BaseFiles& base, int cacheFlags) {
  const auto fail = [&base](Status failure) {
    closeAll(base);
    base.tableOpen = false;
    return failure;
  };
  if (!base.str.file || !base.key.file) return fail(writerError(kErrOpenForReading, base.str.file ? base.key.path : base.str.path));
  const int ps = pageSize(base.str);
  const int per = ps / kTableEntrySize;
  const int32_t pages = pageCount(base.str);
  uint8_t fat[2] = {1, 0};
  const int fatSize = getTargetValue(base.str, storage::kFatSizeValueName, fat, 2) ? les16(fat) : 1;
  // The table's pages are pages of the file.
  if (fatSize < 1 || fatSize > pages) return fail(writerError(kErrCorrupted, base.str.path));
  base.table.clear();
  base.tablePages.clear();
  base.fatSize = fatSize;
  int32_t page = 1;
  // The table grows one page per page read: a large FatSize in a short
  // file costs nothing before the chain fails.
  for (int i = 0; i < fatSize; ++i) {
    if (i > 0) {
      // The link to the next table page lies in the part already read.
      if (page >= int32_t(i) * per) return fail(writerError(kErrCorrupted, base.str.path));
      const uint32_t e = tableEntry(base, page);
      const int32_t next = int32_t(e & kChainLinkMask);
      if (!(e & kChainEntryBit) || next < 2 || next > pages ||
          std::find(base.tablePages.begin(), base.tablePages.end(), next) != base.tablePages.end())
        return fail(writerError(kErrCorrupted, base.str.path));
      page = next;
    }
    try {
      base.table.resize(size_t(i + 1) * size_t(ps));
    } catch (const std::bad_alloc&) {
      return fail(writerError(kErrNoMemory, base.str.path));
    }
    if (Status s = readTargetPage(base.str, page, base.table.data() + size_t(i) * size_t(ps)); !s)
      return fail(std::move(s));
    base.tablePages.push_back(page);
  }
  base.lastTablePage = base.tablePages.back();
  base.previousTablePage = fatSize > 1 ? base.tablePages[size_t(fatSize) - 2] : 0;
  if (Status s = initReadCache(base, cacheFlags); !s) return fail(std::move(s));
  uint8_t ready[kReadyValueLength] = {};
  if (!getTargetValue(base.key, kReadyValueName, ready, kReadyValueLength)) {
    std::string stem = base.key.path;
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && stem.find_first_of("/\\", dot) == std::string::npos) stem.resize(dot);
    return fail(writerError(kErrBaseState, stem));
  }
  base.ready = le32(ready);
  base.flags = kBaseReadOnly;
  base.tableOpen = true;
  return {};
}

Status openBaseForReading(std::string_view basePath, BaseFiles& base, int cacheFlags) {
  drainWrites(base);
  base = BaseFiles{};
  const std::string stem(basePath);
  Status s = openTargetFile(stem + ".ndt", base.ndt);
  if (s) s = openTargetFile(stem + ".key", base.key);
  if (s) s = openTargetFile(stem + ".str", base.str);
  if (!s) {
    closeAll(base);
    return s;
  }
  return openTable(base, cacheFlags);
}

Status attachBaseForReading(BaseFiles& base, storage::PagedFile& key, storage::PagedFile& str,
                            storage::PagedFile& ndt, int cacheFlags) {
  drainWrites(base);
  base = BaseFiles{};
  Status s = attachTargetFile(base.ndt, ndt);
  if (s) s = attachTargetFile(base.key, key);
  if (s) s = attachTargetFile(base.str, str);
  if (!s) {
    closeAll(base);
    return s;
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
// Keeps the latest failure: the one the caller reports.
void note(Status& result, Status s) {
  if (!s) result = std::move(s);
}

// Everything a written base owes its files before they are closed or
// handed over; the files stay open.
Status settle(TargetBase& base, bool keepReady) {
  Status result;
  if (isOpen(base.str) && base.tableOpen) {
    note(result, flushSharedPages(base));
    setTableEntry(base, base.lastTablePage, kChainEntryBit);
    const int ps = pageSize(base.str);
    for (size_t i = 0; i < base.tablePages.size(); ++i)
      note(result, writeTargetPage(base.str, base.tablePages[i], base.table.data() + i * size_t(ps)));
    uint8_t v[2];
    putLe16(v, uint16_t(base.fatSize));
    note(result, setTargetValue(base.str, storage::kFatSizeValueName, v, 2));
    putLe16(v, (base.flags & kBaseOptimized) ? 1 : 0);
    note(result, setTargetValue(base.str, kOptimizedValueName, v, kOptimizedValueLength));
  }
  // Every background write must be on its way to the disk whole before the
  // base may say it is ready.
  bool written = true;
  for (TargetFile* f : {&base.str, &base.key, &base.ndt}) {
    Status s = waitTargetWrites(*f);
    if (!s) written = false, result = std::move(s);
  }
  if (written && isOpen(base.key) && keepReady && (base.flags & kBaseReadySet)) {
    uint8_t v[kReadyValueLength];
    putLe32(v, base.ready);
    note(result, setTargetValue(base.key, kReadyValueName, v, kReadyValueLength));
  }
  return result;
}

}  // namespace

Status settleTargetBase(TargetBase& base, bool keepReady) {
  if (base.flags & kBaseReadOnly) return {};
  Status result = settle(base, keepReady);
  for (TargetFile* f : {&base.str, &base.key, &base.ndt}) {
    if (!isWritten(*f)) continue;
    if (f->owned->flush() != 0) result = writerError(kErrWrite, f->path);
  }
  // Settled once: closing later must not write the table again.
  base.tableOpen = false;
  return result;
}

storage::PageIoRequest* targetRequest(TargetFile& file) {
  return isWritten(file) ? file.owned->requestForAdoption() : nullptr;
}

Status closeTargetBase(TargetBase& base, bool keepReady) {
  if (base.flags & kBaseReadOnly) {
    closeBaseForReading(base);
    return {};
  }
  Status result;
  if (base.tableOpen) result = settle(base, keepReady);
  // A file the base object took over has no handle left; closing it here
  // writes nothing.
  for (TargetFile* f : {&base.str, &base.key, &base.ndt})
    if (isOpen(*f)) note(result, closeTargetFile(*f));
  releaseReadCache(base);
  base.tableOpen = false;
  return result;
}

void closeBaseForReading(BaseFiles& base) {
  releaseReadCache(base);
  closeAll(base);
  base.tableOpen = false;
}

}  // namespace veltra::writer
