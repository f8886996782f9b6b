// Target base files: the lean sequential layer with which the splitter
// writes a target base, and with which it reads its source base.
//
// A TargetFile is one paged file. Written files allocate pages strictly in
// ascending order from a counter (never from a free list); pages are never
// reused or freed, so a target's pages lie in the order they were produced,
// and a run of pages goes to disk with one system call. The header page,
// its named values, the volume rules, runs of pages and the page transfer
// belong to the general paged file (storage/files), whose operations this
// layer calls: a written file is a PagedFile without a cache, a file being
// read is any open PagedFile (owned here, or borrowed from an open
// Database). This layer adds the page counter, background runs and the
// writer's numbered errors.
//
// BaseFiles are the three files of one base (created with the page sizes of
// paged_file_format.h) and, for the .str file, its page allocation table and
// object store. A base being written (a TargetBase) builds the table in
// memory and writes it out page by page when it closes ("FatSize",
// "Optimized" and, once settled, "Ready" go into the headers then); a base
// opened for reading (the splitter's source) loads it. The table's own pages are taken from the same counter: a
// table page is taken whenever the next page would lie past the table's
// capacity (FatSize * 1024 entries), so table pages sit at the boundaries.
//
// Failures come back as a Status holding the writer's numbered error and
// its text (writer_error.h); nothing throws and nothing is kept aside.
// Everything read from a source file is checked before use. The layer is
// procedural: plain records and free functions; one record is used by one
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/files/paged_file.h"
#include "support/status.h"
#include "writer/write_behind.h"

namespace veltra::writer {

using support::Result;
using support::Status;

// Named header values the writer settles.
constexpr const char kReadyValueName[] = "Ready";
constexpr int kReadyValueLength = 4;
constexpr const char kOptimizedValueName[] = "Optimized";
constexpr int kOptimizedValueLength = 2;

// TargetFile flags.
enum TargetFileFlags : int {
  kFileHeaderChanged = 0x1,  // written by this layer: the header goes to disk at close
  kFilePacked = 0x2000,      // a packed file (read only)
};

struct TargetFile {
  storage::PagedFile* file = nullptr;       // the open file; nullptr when closed
  std::unique_ptr<storage::PagedFile> owned;  // a file this layer created or opened
  int shift = 0;   // pageSize = 1 << shift
  int flags = 0;
  std::string path;
  int64_t unsentBytes = 0;  // written since the last start of writeback
  // The thread that writes its runs in the background (its base's; a file
  // written on its own makes one with its first such run). Declared before
  // the queue, so that the queue, which waits for its writes, goes first.
  std::shared_ptr<WriteThread> thread;
  std::unique_ptr<WriteQueue> behind;  // runs being written in the background
};

// Runs written to a file are handed to the system's writeback every so many
// bytes, so that a large target reaches the disk while it is being built
// rather than all at the end, and the memory it dirties stays bounded.
constexpr int64_t kWritebackBytes = int64_t(8) << 20;

// ---- object store state (object_store.h operates on it) -----------------

// The open area: shared pages being filled and the short page runs taken
// between them, consecutive pages written together (1 MB of .str pages).
constexpr int kOpenPageSlots = 256;
constexpr int kRunScratchPages = 16;

struct SharedPageSlot {
  int32_t page = 0;   // page number in the .str file
  int records = 0;    // records placed (the next slot number is records + 1); -1: a page of a run
  int used = 0;       // bytes used from the start of the page
};

// Object store flags.
enum StoreFlags : int {
  kStoreRunWhileShared = 0x10,    // a page run or table page came between open shared pages
  kStoreTableGrewWhileShared = 0x20,
};

// Page-read cache modes, chosen by openTable's cacheFlags.
enum CacheFlags : int {
  kCacheRecords = 0x4000,    // records: pages kept until all their records were read
  kCacheReadAhead = 0x8000,  // read-ahead of the shared pages that follow a missed page
  kCacheStepShift = 16,      // bits 16..19: the size step b
  kCacheStepMask = 0xF0000,
};

struct CachedPage {
  int32_t page = 0;
  int remaining = 0;  // record cache: records of the page not read yet
  int buffer = 0;     // index of its page buffer
};

struct PageReadCache {
  int mode = 0;                    // 0 one page, kCacheRecords or kCacheReadAhead
  int slotCount = 1;               // pages the cache may hold
  std::vector<uint8_t> buffers;    // page buffers, allocated as they are needed
  // Record cache: the pages held, sorted by page number.
  std::vector<CachedPage> slots;
  std::vector<int> freeBuffers;
  // One page and read-ahead: windows of consecutive pages first..first+held-1,
  // window w in the buffers from page w * slotCount on. A miss replaces the
  // window used longest ago: reads that alternate between a few places of
  // the file (an index's keys and the objects they point to) keep each its
  // own window instead of reading one again and again.
  struct Window {
    int32_t first = 0;
    int32_t held = 0;
    uint64_t used = 0;
  };
  std::vector<Window> windows;
  uint64_t clock = 0;
};

// Read-ahead windows of the page-read cache.
constexpr int kReadAheadWindows = 16;

// Where the records of a shared page of a base read (never written) lie:
// (slot, offset) by slot, the first record of a slot in the page's list
// only, as far as the list is sound. The last few pages looked up keep
// theirs, so the records of a page are found without walking its list for
// each of them.
struct RecordIndex {
  int32_t page = 0;  // 0: none
  std::vector<std::pair<int32_t, int32_t>> bySlot;
};
constexpr int kRecordIndexes = 4;

struct ObjectStore {
  SharedPageSlot open[kOpenPageSlots];
  int openCount = 0;
  int flags = 0;
  std::vector<uint8_t> pages;  // kOpenPageSlots pages; slot i at i * pageSize
  // The area's other buffers, written in the background after flushes,
  // oldest first.
  std::array<std::vector<uint8_t>, kWriteBuffers - 1> spares;
  PageReadCache cache;
  std::array<RecordIndex, kRecordIndexes> recordIndexes;
  int nextRecordIndex = 0;
  std::vector<uint8_t> scratch;  // kRunScratchPages pages: short page runs are gathered here
};

// ---- the base --------------------------------------------------------------

enum BaseFilesFlags : int {
  kBaseReadOnly = 0x1,       // opened for reading (openTable)
  kBaseReadySet = 0x8000,    // "Ready" is to be written at close
  kBaseOptimized = 0x10000,  // the "Optimized" value
};

struct BaseFiles {
  // Declared before the files, so that it is destroyed after them: a file
  // waits for its background writes, which may still read the store's
  // buffers, when it is destroyed.
  ObjectStore store;
  TargetFile key;
  TargetFile ndt;
  TargetFile str;
  // The .str allocation table: FatSize pages of i32 entries, little-endian.
  std::vector<uint8_t> table;
  int fatSize = 0;
  std::vector<int32_t> tablePages;  // the table's own pages, page 1 first
  int32_t lastTablePage = 0;
  int32_t previousTablePage = 0;
  int flags = 0;
  uint32_t ready = 0;
  bool tableOpen = false;  // created or loaded
  // The thread behind the writes of the base's files and index builds.
  std::shared_ptr<WriteThread> writes;
};

// A base being written.
using TargetBase = BaseFiles;

// ---- files ---------------------------------------------------------------

// Creates the file empty with one header page on disk. Error 1026 (1043
// when it cannot be extended to one page).
Status createTargetFile(std::string_view path, TargetFile& file, int pageSize);
// Opens an existing paged file for reading. Error 1024 (cannot be opened)
// or 1025 (not a valid paged file).
Status openTargetFile(std::string_view path, TargetFile& file);
// Lays the record over a file that is already open elsewhere (borrowed: the
// owner keeps it open for as long as the record is used).
Status attachTargetFile(TargetFile& file, storage::PagedFile& open);
// Stores the page count and writes the header of a written file, then
// releases the file (a borrowed one is only let go). Error 1042.
Status closeTargetFile(TargetFile& file);

inline bool isOpen(const TargetFile& file) { return file.file != nullptr; }
// Whether this layer writes the file (created or opened for writing here).
bool isWritten(const TargetFile& file);
inline int pageSize(const TargetFile& file) { return 1 << file.shift; }
// The file handle of volume 0 (-1 when closed).
int targetHandle(const TargetFile& file);

// The next page number (post-increment); 0 when the file is not being
// written or no page number is left.
[[nodiscard]] int32_t allocTargetPage(TargetFile& file);
int32_t pageCount(const TargetFile& file);

// One page. Error 1040 (no such page), 1041 or 1042.
Status readTargetPage(TargetFile& file, int32_t page, void* buffer);
Status writeTargetPage(TargetFile& file, int32_t page, const void* buffer);
// count (>= 1) pages from `first`. A run that lies inside one volume is
// written with one call (the system call is what costs, not the volume
// mapping; runs across volumes go page by page); the page count grows to
// cover what was written.
Status readTargetPages(TargetFile& file, int32_t first, int32_t count, void* buffer);
// The paged file's read-window: `count` pages from `first` and, with the
// same read, up to `most` - count pages behind them (see
// PagedFile::readWindow); *pagesRead gets the number read. `buffer` holds
// max(count, most) pages. Errors as readTargetPages.
Status readTargetWindow(TargetFile& file, int32_t first, int32_t count, int32_t most, void* buffer,
                        int32_t* pagesRead);
Status writeTargetPages(TargetFile& file, int32_t first, int32_t count, const void* buffer);
// The same, written in the background (write_behind.h) when the run lies
// inside one volume: `buffer` must stay as it is until waitTargetWrites.
// Reading a page of the file, and closing it, wait first. A run across
// volumes is written at once, after the writes still queued: so the writes
// pending at any time are the latest ones handed over, and a caller that
// turns k buffers and waits for at most k - 2 pending writes before each
// hand-over never fills a buffer whose bytes are still on their way.
Status writeTargetPagesBehind(TargetFile& file, int32_t first, int32_t count, const void* buffer);
// Waits for the file's background writes, until at most `pending` are
// left. Error 1042 when one of them failed (then every later wait, and the
// close, fail too).
Status waitTargetWrites(TargetFile& file, int pending = 0);

// Named header values. get: 1 found (min(len, stored) bytes copied) or 0;
// set: error 1042 when the header has no room (or the file is read only).
[[nodiscard]] int getTargetValue(const TargetFile& file, const char* name, void* dst, int len);
Status setTargetValue(TargetFile& file, const char* name, const void* src, int len);

// Volumes of a written file, set through the paged file (error 1042 when
// the file is not written or the paged file refuses the values).
// Fixed-size volumes of `pages` pages each (the volume word, at least 64):
// later pages go to volume files created as they are needed.
Status setTargetVolumeSize(TargetFile& file, uint32_t pages);
// Explicit volume table of 1..18 entries (see storage::validVolumeTable).
Status setTargetVolumeTable(TargetFile& file, std::span<const storage::VolumeEntry> entries);
// Changes entry `index` of an explicit volume table already set.
Status setTargetVolumeEntry(TargetFile& file, int index, storage::VolumeEntry entry);
// Entry `index` of the file's explicit volume table ({-1, -1} without one).
storage::VolumeEntry targetVolumeEntry(const TargetFile& file, int index);
// Raises the page count of a written file to `last` when it is below: the
// pages up to `last` count as taken (written or not), so that the pages
// taken after them lie behind them. Error 1043 when the count cannot grow.
Status reserveTargetPages(TargetFile& file, int32_t last);

// ---- bases ---------------------------------------------------------------

// Creates <basePath>.ndt, .key and .str (in that order) and sets up the .str
// allocation table (page 1). On a failure the files already made are closed.
// The base's background writes go to `writes` (one thread may serve all the
// targets of a split); without one the base makes its own.
Status createTargetBase(std::string_view basePath, TargetBase& base,
                        std::shared_ptr<WriteThread> writes = nullptr);
// Opens the three files of an existing base for reading (owned), then
// openTable(base, cacheFlags).
Status openBaseForReading(std::string_view basePath, BaseFiles& base, int cacheFlags);
// Lays the record over the three open files of a base (borrowed), then
// openTable(base, cacheFlags).
Status attachBaseForReading(BaseFiles& base, storage::PagedFile& key, storage::PagedFile& str,
                            storage::PagedFile& ndt, int cacheFlags);
// For reading an existing .str through this layer: loads "FatSize" and the
// table pages (checked), chooses the page-read cache by cacheFlags, then
// reads "Ready" (4 bytes) from the .key file. A failure closes all three
// files (error 1025 for a damaged table, 1028 without "Ready").
Status openTable(BaseFiles& base, int cacheFlags);
// Lets go of a base opened for reading (its own files are closed, borrowed
// ones only released).
void closeBaseForReading(BaseFiles& base);

// Remembers the 4-byte "Ready" value for writing at close (ignored for a
// base opened for reading).
void setReady(TargetBase& base, uint32_t value);
// The "Optimized" value written at close (0 or 1).
void setOptimized(TargetBase& base, bool optimized);

// Settles a written base without closing it: flushes the open shared
// pages, ends the table's chain, writes the table pages, stores "FatSize",
// "Optimized" and (with keepReady, when setReady gave one) "Ready", and
// writes the three headers. The files stay open, so that the base object
// can take them over (Database::attach with targetRequest of each file);
// closeTargetBase afterwards only lets go of what is left.
Status settleTargetBase(TargetBase& base, bool keepReady);
// The transfer request of a written file (for Database::attach), or none.
storage::PageIoRequest* targetRequest(TargetFile& file);

// A written base: flushes the open shared pages, ends the table's chain,
// writes the table pages, stores "FatSize" and "Optimized" in the .str
// header and closes it; with keepReady, stores "Ready" in the .key header
// when setReady gave one (without keepReady a base never gets "Ready", so a
// failed split cannot look finished); closes .key and .ndt. A base opened
// for reading just closes its files. The last failure, if any (every file
// is closed all the same).
Status closeTargetBase(TargetBase& base, bool keepReady);

// ---- the .str allocation table (used by the object store) -----------------

int32_t tableCapacity(const BaseFiles& base);
uint32_t tableEntry(const BaseFiles& base, int32_t page);
void setTableEntry(BaseFiles& base, int32_t page, uint32_t value);
// Makes sure the next page of the .str file lies inside the table, taking a
// table page first when it would not.
Status reserveTableRoom(BaseFiles& base);

}  // namespace veltra::writer
