// The target object store.
//
// Invariants of the open area (store.open[0..openCount)):
//  - its page numbers are consecutive and ascending, the newest last;
//  - page i's bytes live at store.pages[i * pageSize];
//  - a shared page (records >= 0) has `used` bytes of records, the rest is
//    zeroed when it is written, and its table entry (free bytes) is set
//    then; only the newest slot ever takes records;
//  - a page of a run (records < 0) is complete, tail zeroed, and its chain
//    entry is already set.
// A page run too long for the area, or a table page, taken while pages are
// open sets kStoreRunWhileShared, and the next page the area takes flushes
// it first. Short runs join the area, so the .str file is written in large
// ascending writes; the bytes and page numbers are the same either way.
#include "writer/object_store.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "storage/files/page_allocation_table.h"
#include "storage/files/page_stream.h"
#include "support/bytes.h"
#include "writer/key_layout.h"
#include "writer/writer_error.h"

namespace veltra::writer {

using storage::kChainEntryBit;
using storage::kChainLinkMask;
using storage::kObjectAllocated;
using storage::kObjectInline;
using storage::kObjectLength;
using storage::kHandleSize;
using storage::kRecordHeaderSize;
using storage::kRecordLengthOffset;
using storage::kRecordSlotOffset;

// ---- object buffers ----------------------------------------------------------

void beginObject(TargetBase& base, ObjectBuffer& buffer, int inlineSize, int granularity) {
  buffer.base = &base;
  if (!(buffer.flags & kObjectKeepFirstBlock) && !buffer.blocks.empty()) buffer.blocks.clear();
  if (buffer.blocks.size() > 1) buffer.blocks.resize(1);
  buffer.writeBlock = 0;
  buffer.writeOffset = 0;
  buffer.size = 0;
  buffer.inlineSize = std::max(inlineSize, 0);
  buffer.granularity = std::max(granularity, 1);
  buffer.flags = (buffer.flags | kObjectWriting) & ~kObjectClosed;
  if (!buffer.failure.ok()) buffer.failure = Status();
}

int32_t appendObject(ObjectBuffer& buffer, const void* data, int32_t n) {
  if (!(buffer.flags & kObjectWriting) || n < 0) {
    buffer.failure = writerError(kErrWrite, buffer.base ? std::string_view(buffer.base->str.path) : "");
    return 0;
  }
  if (n > INT32_MAX - buffer.size) {
    buffer.failure = writerError(kErrResize, buffer.base->str.path);
    return 0;
  }
  const auto* src = static_cast<const uint8_t*>(data);
  int32_t left = n;
  try {
    while (left > 0) {
      if (size_t(buffer.writeBlock) == buffer.blocks.size()) {
        if (buffer.blocks.capacity() == buffer.blocks.size()) buffer.blocks.reserve(buffer.blocks.size() + 32);
        buffer.blocks.push_back(std::make_unique<uint8_t[]>(kObjectBlockSize));
      }
      const int32_t room = kObjectBlockSize - buffer.writeOffset;
      const int32_t chunk = std::min(room, left);
      std::memcpy(buffer.blocks[size_t(buffer.writeBlock)].get() + buffer.writeOffset, src, size_t(chunk));
      src += chunk;
      left -= chunk;
      buffer.writeOffset += chunk;
      if (buffer.writeOffset == kObjectBlockSize) {
        ++buffer.writeBlock;
        buffer.writeOffset = 0;
      }
    }
  } catch (const std::bad_alloc&) {
    buffer.size += n - left;
    buffer.failure = writerError(kErrNoMemory);
    return 0;
  }
  buffer.size += n;
  return n;
}

void releaseObject(ObjectBuffer& buffer) {
  buffer.blocks.clear();
  buffer.blocks.shrink_to_fit();
  buffer.writeBlock = 0;
  buffer.writeOffset = 0;
  buffer.size = 0;
  buffer.flags = (buffer.flags & ~kObjectWriting) | kObjectClosed;
}

// ---- storing -----------------------------------------------------------------

namespace {

// Where the bytes of an object come from: one contiguous range, or the
// blocks of an ObjectBuffer. `at(offset)` gives the bytes from offset to
// the end of their block.
struct Source {
  const uint8_t* flat = nullptr;
  const ObjectBuffer* buffer = nullptr;
  int32_t size = 0;

  const uint8_t* at(int64_t offset, int64_t* contiguous) const {
    if (flat) {
      *contiguous = size - offset;
      return flat + offset;
    }
    const int64_t block = offset / kObjectBlockSize;
    const int64_t within = offset - block * kObjectBlockSize;
    *contiguous = std::min<int64_t>(kObjectBlockSize - within, size - offset);
    return buffer->blocks[size_t(block)].get() + within;
  }
  void copy(uint8_t* out, int64_t offset, int64_t n) const {
    if (n <= 0) return;
    if (flat) {
      std::memcpy(out, flat + offset, size_t(n));
      return;
    }
    while (n > 0) {
      int64_t run = 0;
      const uint8_t* p = at(offset, &run);
      run = std::min(run, n);
      std::memcpy(out, p, size_t(run));
      out += run;
      offset += run;
      n -= run;
    }
  }
};

int strPageSize(const TargetBase& base) { return pageSize(base.str); }

bool isWritable(const TargetBase& base) {
  return base.tableOpen && !(base.flags & kBaseReadOnly) && isOpen(base.str);
}

// A page number that a handle can name.
bool handleable(int32_t page) { return page <= storage::kMaxHandlePage; }

// The slot of the newest shared page in the open area, or -1.
int newestShared(const ObjectStore& store) {
  int i = store.openCount - 1;
  while (i >= 0 && store.open[i].records < 0) --i;
  return i;
}

// Writes slots [0, count) of the open area to the file with one call; the
// slots after them move to the front.
Status flushOpenArea(TargetBase& base, int count) {
  ObjectStore& store = base.store;
  store.flags &= ~(kStoreRunWhileShared | kStoreTableGrewWhileShared);
  if (count <= 0) return {};
  const int ps = strPageSize(base);
  for (int i = 0; i < count; ++i) {
    const SharedPageSlot& slot = store.open[i];
    if (slot.records < 0) continue;
    uint8_t* page = store.pages.data() + size_t(i) * size_t(ps);
    std::memset(page + slot.used, 0, size_t(ps - slot.used));
    setTableEntry(base, slot.page, uint32_t(ps - slot.used));
  }
  // The batch is written in the background from this buffer while the area
  // goes on in the oldest of the others, once that one's own write is done.
  Status result = waitTargetWrites(base.str, kWriteBuffers - 2);
  const int left = store.openCount - count;
  if (left > 0)
    std::memcpy(store.spares[0].data(), store.pages.data() + size_t(count) * size_t(ps), size_t(left) * size_t(ps));
  if (result) result = writeTargetPagesBehind(base.str, store.open[0].page, count, store.pages.data());
  if (left > 0) std::memmove(store.open, store.open + count, size_t(left) * sizeof(SharedPageSlot));
  store.pages.swap(store.spares[0]);
  std::rotate(store.spares.begin(), store.spares.begin() + 1, store.spares.end());
  store.openCount = left;
  return result;
}

// Places a record of recordSize bytes holding the source; its handle goes
// to `handle`.
Status appendRecord(TargetBase& base, const Source& src, int32_t recordSize, uint32_t* handle) {
  ObjectStore& store = base.store;
  const int ps = strPageSize(base);
  const int need = recordSize + kRecordHeaderSize;
  int index = newestShared(store);
  bool fresh = index < 0;
  if (!fresh) {
    const SharedPageSlot& last = store.open[index];
    fresh = last.used + need > ps || last.records >= storage::kMaxRecordSlot;
  }
  if (fresh) {
    if (Status s = reserveTableRoom(base); !s) return s;
    if (store.openCount == kOpenPageSlots || (store.flags & kStoreRunWhileShared))
      if (Status s = flushOpenArea(base, store.openCount); !s) return s;
    const int32_t page = allocTargetPage(base.str);
    if (page == 0 || !handleable(page)) return writerError(kErrResize, base.str.path);
    SharedPageSlot& slot = store.open[store.openCount++];
    slot.page = page;
    slot.records = 0;
    slot.used = 0;
    index = store.openCount - 1;
  }
  SharedPageSlot& slot = store.open[index];
  uint8_t* page = store.pages.data() + size_t(index) * size_t(ps);
  uint8_t* rec = page + slot.used;
  const int number = ++slot.records;
  putLe16(rec + kRecordSlotOffset, uint16_t(number));
  putLe16(rec + kRecordLengthOffset, uint16_t(recordSize));
  src.copy(rec + kRecordHeaderSize, 0, src.size);
  if (recordSize > src.size) std::memset(rec + kRecordHeaderSize + src.size, 0, size_t(recordSize - src.size));
  slot.used += need;
  *handle = storage::makeHandle(slot.page, number);
  return {};
}

// Takes object pages [from, from + count) of the source into the open area
// as the file's next pages, when the area can hold them in page order: a
// full area is written first, up to its newest shared page, which stays
// open (with the run pages after it). `taken` false when the run must be
// written directly (nothing was taken).
Status runIntoOpenArea(TargetBase& base, const Source& src, int64_t from, int32_t count, bool* taken) {
  ObjectStore& store = base.store;
  *taken = false;
  if (count > kOpenPageSlots / 2 || (store.flags & kStoreRunWhileShared)) return {};
  const int32_t next = pageCount(base.str) + 1;
  if (store.openCount > 0 && store.open[store.openCount - 1].page != next - 1) return {};
  if (store.openCount + count > kOpenPageSlots) {
    const int keep = newestShared(store);
    const int flushed = keep < 0 ? store.openCount : keep;
    if (store.openCount - flushed + count > kOpenPageSlots) return {};
    *taken = true;
    if (Status s = flushOpenArea(base, flushed); !s) return s;
  }
  *taken = true;
  const int ps = strPageSize(base);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t page = allocTargetPage(base.str);
    if (page != next + i) return writerError(kErrResize, base.str.path);
    SharedPageSlot& slot = store.open[store.openCount];
    uint8_t* bytes = store.pages.data() + size_t(store.openCount) * size_t(ps);
    ++store.openCount;
    slot.page = page;
    slot.records = -1;
    slot.used = ps;
    const int64_t offset = (from + i) * ps;
    const int64_t n = std::min<int64_t>(ps, src.size - offset);
    src.copy(bytes, offset, n);
    if (n < ps) std::memset(bytes + n, 0, size_t(ps - n));
  }
  return {};
}

// Writes object pages [from, from + count) of the source at file pages
// [first, first + count): whole pages straight from the source's blocks,
// the last partial page through the scratch page. A short run is gathered
// in the scratch area whole, so that it takes one write.
Status writeRunPages(TargetBase& base, const Source& src, int64_t from, int32_t first, int32_t count) {
  const int ps = strPageSize(base);
  if (int64_t(count) * ps <= int64_t(base.store.scratch.size())) {
    uint8_t* scratch = base.store.scratch.data();
    const int64_t offset = from * ps;
    const int64_t n = std::min<int64_t>(int64_t(count) * ps, src.size - offset);
    src.copy(scratch, offset, n);
    std::memset(scratch + n, 0, size_t(int64_t(count) * ps - n));
    return writeTargetPages(base.str, first, count, scratch);
  }
  int32_t done = 0;
  while (done < count) {
    const int64_t offset = (from + done) * ps;
    int64_t contiguous = 0;
    const uint8_t* p = src.at(offset, &contiguous);
    int32_t whole = int32_t(std::min<int64_t>(contiguous / ps, count - done));
    if (whole > 0) {
      if (Status s = writeTargetPages(base.str, first + done, whole, p); !s) return s;
      done += whole;
      continue;
    }
    uint8_t* scratch = base.store.scratch.data();
    const int64_t n = std::min<int64_t>(ps, src.size - offset);
    src.copy(scratch, offset, n);
    std::memset(scratch + n, 0, size_t(ps - n));
    if (Status s = writeTargetPage(base.str, first + done, scratch); !s) return s;
    ++done;
  }
  return {};
}

// A run of whole pages; its first page goes to `firstPage`.
Status writePageRun(TargetBase& base, const Source& src, int32_t* firstPage) {
  ObjectStore& store = base.store;
  const int ps = strPageSize(base);
  const int64_t pages = (int64_t(src.size) + ps - 1) / ps;
  *firstPage = 0;
  int32_t previousLast = 0;
  int64_t done = 0;
  while (done < pages) {
    if (Status s = reserveTableRoom(base); !s) return s;
    const int32_t next = pageCount(base.str) + 1;
    const int32_t chunk = int32_t(std::min<int64_t>(pages - done, int64_t(tableCapacity(base)) - next));
    if (!handleable(next)) return writerError(kErrResize, base.str.path);
    bool taken = false;
    if (Status s = runIntoOpenArea(base, src, done, chunk, &taken); !s) return s;
    if (!taken) {
      // Too long for the area: written at once, from the source's blocks.
      if (store.openCount > 0) store.flags |= kStoreRunWhileShared;
      if (Status s = writeRunPages(base, src, done, next, chunk); !s) return s;
      if (pageCount(base.str) != next + chunk - 1) return writerError(kErrWrite, base.str.path);
    }
    if (*firstPage == 0) *firstPage = next;
    if (previousLast != 0) setTableEntry(base, previousLast, uint32_t(next) | kChainEntryBit);
    for (int32_t i = 0; i + 1 < chunk; ++i) setTableEntry(base, next + i, uint32_t(next + i + 1) | kChainEntryBit);
    previousLast = next + chunk - 1;
    setTableEntry(base, previousLast, kChainEntryBit);
    done += chunk;
  }
  return {};
}

Status store(TargetBase& base, const Source& src, int inlineSize, int granularity, uint8_t* descriptor) {
  if (!isWritable(base)) return writerError(kErrWrite, base.str.path);
  const int ps = strPageSize(base);
  const int32_t length = src.size;
  uint8_t* inl = descriptor + kObjectInline;
  putLe32(descriptor + kObjectLength, uint32_t(length));
  if (length <= inlineSize) {
    src.copy(inl, 0, length);
    std::memset(inl + length, 0, size_t(inlineSize - length));
    putLe32(descriptor + kObjectAllocated, uint32_t(inlineSize));
    return {};
  }
  uint32_t handle = 0;
  int32_t allocated = 0;
  if (length < ps - kRecordHeaderSize) {
    allocated = length;
    if (granularity > 1) {
      const int64_t rounded = (int64_t(length) + granularity - 1) / granularity * granularity;
      if (rounded + kRecordHeaderSize <= ps) allocated = int32_t(rounded);
    }
    if (Status s = appendRecord(base, src, allocated, &handle); !s) return s;
  } else {
    int32_t first = 0;
    if (Status s = writePageRun(base, src, &first); !s) return s;
    handle = storage::makeHandle(first, 0);
    allocated = ps;
  }
  putLe32(descriptor + kObjectAllocated, uint32_t(allocated));
  putLe32(inl, handle);
  std::memset(inl + kHandleSize, 0, size_t(std::max(inlineSize - kHandleSize, 0)));
  return {};
}

}  // namespace

Status storeObject(ObjectBuffer& buffer, uint8_t* descriptor) {
  if (!buffer.base || !(buffer.flags & kObjectWriting)) return writerError(kErrWrite);
  // An append that failed leaves the object incomplete: it is not stored.
  if (!buffer.failure.ok()) return buffer.failure;
  Source src;
  src.buffer = &buffer;
  src.size = buffer.size;
  return store(*buffer.base, src, buffer.inlineSize, buffer.granularity, descriptor);
}

Status storeBytes(TargetBase& base, const uint8_t* data, int32_t n, int inlineSize, int granularity,
                  uint8_t* descriptor) {
  if (n < 0 || (n > 0 && data == nullptr)) return writerError(kErrWrite, base.str.path);
  Source src;
  src.flat = data;
  src.size = n;
  return store(base, src, std::max(inlineSize, 0), std::max(granularity, 1), descriptor);
}

Status flushSharedPages(TargetBase& base) { return flushOpenArea(base, base.store.openCount); }

// ---- reading back --------------------------------------------------------------

namespace {

int comparePageSlot(const void* key, const void* item, int) {
  const int32_t a = *static_cast<const int32_t*>(key);
  const int32_t b = static_cast<const CachedPage*>(item)->page;
  return a < b ? -1 : (a > b ? 1 : 0);
}

uint8_t* cacheBuffer(BaseFiles& base, int index) {
  return base.store.cache.buffers.data() + size_t(index) * size_t(pageSize(base.str));
}

// Walks the record list of a shared page: visit(slot, offset, length) for
// each record in order, until a visit returns false or the list ends (a
// slot 0, or no room for another header). false when it stopped at a record
// that does not fit the page.
template <typename Visit>
bool walkRecords(const uint8_t* page, int ps, Visit&& visit) {
  int off = 0;
  while (off + kRecordHeaderSize <= ps) {
    const int slot = les16(page + off + kRecordSlotOffset);
    if (slot == 0) break;
    const int length = les16(page + off + kRecordLengthOffset);
    if (length < 0 || off + kRecordHeaderSize + length > ps) return false;
    if (!visit(slot, off, length)) break;
    off += kRecordHeaderSize + length;
  }
  return true;
}

// Number of records in a shared page, or -1 when its list is damaged.
int countRecords(const uint8_t* page, int ps) {
  int n = 0;
  return walkRecords(page, ps, [&n](int, int, int) { return ++n, true; }) ? n : -1;
}

// Makes sure the cache holds at least `pages` page buffers.
Status growBuffers(BaseFiles& base, int pages) {
  PageReadCache& c = base.store.cache;
  const size_t need = size_t(pages) * size_t(pageSize(base.str));
  if (c.buffers.size() >= need) return {};
  try {
    c.buffers.resize(need);
  } catch (const std::bad_alloc&) {
    return writerError(kErrNoMemory);
  }
  return {};
}

// A shared page of a base being written that is still open in memory.
const uint8_t* openSharedPage(BaseFiles& base, int32_t page) {
  const ObjectStore& s = base.store;
  if (s.openCount == 0 || page < s.open[0].page || page > s.open[s.openCount - 1].page) return nullptr;
  return base.store.pages.data() + size_t(page - s.open[0].page) * size_t(pageSize(base.str));
}

// Reads shared page `page` through the cache into `*out`. The bytes stay
// valid until the next call. For the record cache every call consumes one
// record of the page.
Status sharedPage(BaseFiles& base, int32_t page, const uint8_t** out) {
  if (const uint8_t* p = openSharedPage(base, page)) {
    *out = p;
    return {};
  }
  PageReadCache& c = base.store.cache;
  const int ps = pageSize(base.str);
  if (c.mode == kCacheRecords) {
    const int n = int(c.slots.size());
    int at = lowerBound(&page, c.slots.data(), n, int(sizeof(CachedPage)), comparePageSlot, 0);
    if (at < n && c.slots[size_t(at)].page == page) {
      CachedPage& hit = c.slots[size_t(at)];
      const uint8_t* data = cacheBuffer(base, hit.buffer);
      if (--hit.remaining <= 0) {
        // Every record of the page has been read: let the page go. The
        // bytes stay valid until the buffer is used again.
        c.freeBuffers.push_back(hit.buffer);
        c.slots.erase(c.slots.begin() + at);
      }
      *out = data;
      return {};
    }
    int buffer = -1;
    if (!c.freeBuffers.empty()) {
      buffer = c.freeBuffers.back();
      c.freeBuffers.pop_back();
    } else if (int(c.slots.size()) < c.slotCount) {
      buffer = int(c.slots.size());
      if (Status s = growBuffers(base, buffer + 1); !s) return s;
    } else {
      // Full: reuse the page with the fewest records still to be read.
      auto victim = std::min_element(c.slots.begin(), c.slots.end(),
                                     [](const CachedPage& a, const CachedPage& b) { return a.remaining < b.remaining; });
      buffer = victim->buffer;
      c.slots.erase(victim);
    }
    uint8_t* data = cacheBuffer(base, buffer);
    if (Status s = readTargetPage(base.str, page, data); !s) {
      c.freeBuffers.push_back(buffer);
      return s;
    }
    const int records = countRecords(data, ps);
    if (records < 0) {
      c.freeBuffers.push_back(buffer);
      return writerError(kErrCorrupted, base.str.path);
    }
    if (records > 1) {
      at = lowerBound(&page, c.slots.data(), int(c.slots.size()), int(sizeof(CachedPage)), comparePageSlot, 0);
      c.slots.insert(c.slots.begin() + at, CachedPage{page, records - 1, buffer});
    } else {
      c.freeBuffers.push_back(buffer);
    }
    *out = data;
    return {};
  }
  // One page and read-ahead: windows of consecutive pages.
  if (c.windows.empty()) c.windows.resize(1);
  size_t victim = 0;
  for (size_t w = 0; w < c.windows.size(); ++w) {
    PageReadCache::Window& win = c.windows[w];
    if (win.held > 0 && page >= win.first && page - win.first < win.held) {
      win.used = ++c.clock;
      *out = cacheBuffer(base, int(w) * c.slotCount + (page - win.first));
      return {};
    }
    if (win.used < c.windows[victim].used) victim = w;
  }
  int32_t count = 1;
  if (c.mode == kCacheReadAhead) {
    const int32_t last = pageCount(base.str);
    const ObjectStore& s = base.store;
    while (count < c.slotCount && page + count <= last) {
      const int32_t next = page + count;
      if (s.openCount > 0 && next >= s.open[0].page) break;  // not on disk yet
      if (next >= tableCapacity(base) || (tableEntry(base, next) & kChainEntryBit)) break;
      ++count;
    }
  }
  PageReadCache::Window& win = c.windows[victim];
  win.held = 0;
  const int at = int(victim) * c.slotCount;
  if (Status s = growBuffers(base, at + count); !s) return s;
  uint8_t* data = cacheBuffer(base, at);
  if (Status s = readTargetPages(base.str, page, count, data); !s) return s;
  win.first = page;
  win.held = count;
  win.used = ++c.clock;
  *out = data;
  return {};
}

// Pages of the .str file, those still in the open area from memory.
Status readStrPages(BaseFiles& base, int32_t first, int32_t count, uint8_t* out) {
  const ObjectStore& s = base.store;
  const int ps = pageSize(base.str);
  while (count > 0) {
    const int32_t areaFirst = s.openCount > 0 ? s.open[0].page : INT32_MAX;
    const int32_t areaEnd = s.openCount > 0 ? areaFirst + s.openCount : INT32_MAX;
    if (first >= areaFirst && first < areaEnd) {
      const int32_t n = std::min(count, areaEnd - first);
      std::memcpy(out, s.pages.data() + size_t(first - areaFirst) * size_t(ps), size_t(n) * size_t(ps));
      first += n, count -= n, out += size_t(n) * size_t(ps);
      continue;
    }
    const int32_t n = first < areaFirst ? std::min(count, areaFirst - first) : count;
    if (Status s = readTargetPages(base.str, first, n, out); !s) return s;
    first += n, count -= n, out += size_t(n) * size_t(ps);
  }
  return {};
}

Status corrupt(const BaseFiles& base) { return writerError(kErrCorrupted, base.str.path); }

// The record index of shared page `page` (its bytes `data`), made now when
// none of the last few pages is that page.
const RecordIndex& recordIndexOf(ObjectStore& store, int32_t page, const uint8_t* data, int ps) {
  for (const RecordIndex& x : store.recordIndexes)
    if (x.page == page) return x;
  RecordIndex& x = store.recordIndexes[size_t(store.nextRecordIndex)];
  store.nextRecordIndex = (store.nextRecordIndex + 1) % kRecordIndexes;
  x.page = 0;
  x.bySlot.clear();
  // Records behind a damaged one are never found, as by a walk.
  (void)walkRecords(data, ps, [&x](int slot, int off, int) { return x.bySlot.emplace_back(slot, off), true; });
  // By slot; of records with the same slot the first in the list wins, as
  // a walk of the list finds it.
  std::stable_sort(x.bySlot.begin(), x.bySlot.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  x.bySlot.erase(std::unique(x.bySlot.begin(), x.bySlot.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 x.bySlot.end());
  x.page = page;
  return x;
}

Status readObject(BaseFiles& base, const uint8_t* descriptor, int inlineSize, std::vector<uint8_t>& out) {
  if (!base.tableOpen || !isOpen(base.str) || descriptor == nullptr) return writerError(kErrRead, base.str.path);
  const int32_t length = les32(descriptor + kObjectLength);
  if (length < 0) return corrupt(base);
  const uint8_t* inl = descriptor + kObjectInline;
  try {
    if (length <= inlineSize) {
      out.assign(inl, inl + length);
      return {};
    }
    const int ps = pageSize(base.str);
    const uint32_t handle = le32(inl);
    const int32_t page = storage::handlePage(handle);
    const int slot = storage::handleSlot(handle);
    if (page < 1 || page > pageCount(base.str) || page >= tableCapacity(base))
      return writerError(kErrLocatePage, page, base.str.path);
    const uint32_t entry = tableEntry(base, page);
    if (slot != 0) {
      if ((entry & kChainEntryBit) || length >= ps) return corrupt(base);
      const uint8_t* data = nullptr;
      if (Status s = sharedPage(base, page, &data); !s) return s;
      if (!isWritten(base.str) && base.store.openCount == 0) {
        // A base only read: its pages never change, and the index of a
        // page's records serves every record of it.
        const RecordIndex& x = recordIndexOf(base.store, page, data, ps);
        const auto at = std::lower_bound(x.bySlot.begin(), x.bySlot.end(), slot,
                                         [](const auto& e, int wanted) { return e.first < wanted; });
        if (at == x.bySlot.end() || at->first != slot) return corrupt(base);
        const int off = at->second;
        if (length > les16(data + off + kRecordLengthOffset)) return corrupt(base);
        const uint8_t* bytes = data + off + kRecordHeaderSize;
        out.assign(bytes, bytes + length);
        return {};
      }
      int found = -1;
      (void)walkRecords(data, ps, [&](int s, int off, int recordLength) {
        if (s != slot) return true;
        if (length <= recordLength) found = off;
        return false;
      });
      if (found < 0) return corrupt(base);
      const uint8_t* bytes = data + found + kRecordHeaderSize;
      out.assign(bytes, bytes + length);
      return {};
    }
    // A chain: follow the table, reading each run of consecutive pages at
    // once. The chain must hold the whole length.
    const int64_t pages = (int64_t(length) + ps - 1) / ps;
    if (pages > pageCount(base.str)) return corrupt(base);
    out.resize(size_t(pages) * size_t(ps));
    int32_t p = page;
    int64_t done = 0;
    while (done < pages) {
      int32_t runFirst = p;
      int32_t run = 0;
      for (;;) {
        const uint32_t e = tableEntry(base, p);
        if (p < 1 || p > pageCount(base.str) || !(e & kChainEntryBit)) return corrupt(base);
        ++run;
        const int32_t next = int32_t(e & kChainLinkMask);
        p = next;
        if (done + run == pages) break;
        if (next == 0) return corrupt(base);
        if (next != runFirst + run) break;
      }
      if (Status s = readStrPages(base, runFirst, run, out.data() + size_t(done) * size_t(ps)); !s) return s;
      done += run;
    }
    out.resize(size_t(length));
    return {};
  } catch (const std::bad_alloc&) {
    out.clear();
    return writerError(kErrNoMemory);
  }
}

}  // namespace

Status readObjectBack(BaseFiles& base, const uint8_t* descriptor, int inlineSize, std::vector<uint8_t>& out) {
  out.clear();
  Status s = readObject(base, descriptor, inlineSize, out);
  if (!s) out.clear();
  return s;
}

// ---- the page-read cache ---------------------------------------------------------

Status initReadCache(BaseFiles& base, int cacheFlags) {
  PageReadCache& c = base.store.cache;
  c = PageReadCache{};
  const int step = (cacheFlags & kCacheStepMask) >> kCacheStepShift;
  if (cacheFlags & kCacheRecords) {
    c.mode = kCacheRecords;
    // At least 256 pages, more in steps of 256 until they cover the file at
    // one page in 2^(b + 2); buffers are taken as pages come in, and the
    // cache never holds more than 16384 pages (64 MB of 4 KB pages).
    const int64_t pages = isOpen(base.str) ? pageCount(base.str) : 0;
    int64_t slots = 256;
    while (slots * (int64_t(1) << (step + 2)) <= pages && slots < 16384) slots += 256;
    c.slotCount = int(slots);
  } else if (cacheFlags & kCacheReadAhead) {
    c.mode = kCacheReadAhead;
    c.slotCount = std::max(64 - 16 * step, 1);
  } else {
    c.mode = 0;
    c.slotCount = 1;
  }
  c.windows.resize(c.mode == kCacheReadAhead ? kReadAheadWindows : 1);
  if (!isOpen(base.str)) return {};
  return growBuffers(base, c.mode == kCacheRecords ? 1 : c.slotCount * int(c.windows.size()));
}

void releaseReadCache(BaseFiles& base) { base.store.cache = PageReadCache{}; }

}  // namespace veltra::writer
