// The page cache of CachedPagedFile.
//
// Invariants:
//  - Every entry on the LRU list (except the sentinel) is in exactly one
//    used hash slot, and the other way round; inUse_ counts the listed
//    entries plus the sentinel and never exceeds capacity_.
//  - A dirty entry holds the newest contents of its page; the disk copy is
//    older until the entry is written back (always before the entry is
//    reused for another page).
//  - Hash probing follows one rule everywhere: first slot h mod T, then one
//    step of s = (h / T) mod T (at least 1), then steps of 1, at most T + 1
//    slots. Deleted slots keep probe chains intact; when they pile up the
//    table is rebuilt so that lookups of missing pages stay short.
#include "storage/files/cached_paged_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/file.h"
#include "support/bytes.h"

namespace veltra::storage {

namespace {
constexpr uint32_t kSentinelPage = 0xFFFFFFFFu;
constexpr uint32_t kHashMultiplier = 0x9E3779B7u;

// The probe sequence of a page in a table of t slots: the first slot, then
// one step of `step`, then steps of 1, all modulo t. Both the slot and the
// step are below t, so one subtraction wraps a step around.
struct Probe {
  uint32_t slot;
  uint32_t step;
  Probe(uint32_t page, uint32_t t) {
    const uint32_t h = page * kHashMultiplier;
    slot = h % t;
    step = (h / t) % t;
    if (step <= 1) step = 1;
  }
  void advance(uint32_t t) {
    slot += step;
    if (slot >= t) slot -= t;
    step = 1;
  }
};
}  // namespace

CachedPagedFile::CachedPagedFile(std::string_view path, int flags, int capacity, int flushDivisor,
                                 uint32_t maxVolumeSize)
    : PagedFile(path, flags, maxVolumeSize) {
  init(capacity, flushDivisor);
}

CachedPagedFile::CachedPagedFile(PageIoRequest& request) : PagedFile(request) { init(100, 4); }

CachedPagedFile::~CachedPagedFile() { (void)close(false); }

void CachedPagedFile::init(int capacity, int flushDivisor) {
  capacity_ = std::max(capacity, 10);
  flushDivisor_ = std::max(flushDivisor, 1);
  // Four slots a page: at 8/7 of the capacity a full cache with a few
  // deleted slots left no empty slot, and every miss probed the whole table.
  slots_.assign(size_t(capacity_) * 4, Slot{});
  pool_ = std::make_unique<Entry[]>(size_t(capacity_));
  poolUsed_ = 0;
  sentinel_.page = kSentinelPage;
  sentinel_.next = sentinel_.prev = &sentinel_;
  inUse_ = 1;
}

void CachedPagedFile::clearCache() {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  deletedSlots_ = 0;
  for (int i = 0; i < poolUsed_; ++i) pool_[size_t(i)] = Entry{};
  poolUsed_ = 0;
  freeEntries_.clear();
  sentinel_.next = sentinel_.prev = &sentinel_;
  inUse_ = 1;
  bulkActive_ = false;
  bulkPending_ = 0;
  bulkCursor_ = nullptr;
}

int CachedPagedFile::findSlot(uint32_t page) const {
  const uint32_t t = uint32_t(slots_.size());
  Probe p(page, t);
  for (uint32_t probe = 0; probe <= t; ++probe, p.advance(t)) {
    const Slot& s = slots_[p.slot];
    if (s.state == kEmpty) return -1;
    if (s.state == kUsed && s.page == page) return int(p.slot);
  }
  return -1;
}

void CachedPagedFile::insertSlot(Entry* entry) {
  const uint32_t t = uint32_t(slots_.size());
  Probe p(entry->page, t);
  int target = -1;
  for (uint32_t probe = 0; probe <= t; ++probe, p.advance(t)) {
    const Slot& s = slots_[p.slot];
    if (s.state == kDeleted && target < 0) target = int(p.slot);
    if (s.state == kEmpty) {
      if (target < 0) target = int(p.slot);
      break;
    }
  }
  // The table has more slots than the cache has entries, so a slot is
  // always found.
  if (slots_[size_t(target)].state == kDeleted) --deletedSlots_;
  slots_[size_t(target)] = Slot{entry, entry->page, kUsed};
}

void CachedPagedFile::eraseSlot(uint32_t page) {
  const int i = findSlot(page);
  if (i < 0) return;
  slots_[size_t(i)] = Slot{nullptr, 0, kDeleted};
  if (++deletedSlots_ > int(slots_.size()) / 4) rebuildSlots();
}

void CachedPagedFile::rebuildSlots() {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  deletedSlots_ = 0;
  for (Entry* e = sentinel_.next; e != &sentinel_; e = e->next) insertSlot(e);
}

void CachedPagedFile::unlink(Entry* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->next = e->prev = nullptr;
}

void CachedPagedFile::appendTail(Entry* e) {
  e->prev = sentinel_.prev;
  e->next = &sentinel_;
  sentinel_.prev->next = e;
  sentinel_.prev = e;
}

CachedPagedFile::Entry* CachedPagedFile::obtainEntry(uint32_t page, int* error) {
  Entry* e = nullptr;
  if (inUse_ < capacity_) {
    if (!freeEntries_.empty()) {
      e = freeEntries_.back();
      freeEntries_.pop_back();
    } else {
      // Fewer entries than the capacity are made, so the pool has room.
      if (poolUsed_ >= capacity_) {
        *error = -5;
        return nullptr;
      }
      Entry& made = pool_[size_t(poolUsed_)];
      made.buffer.reset(new (std::nothrow) uint8_t[size_t(pageSize())]());
      if (!made.buffer) {
        *error = -5;
        return nullptr;
      }
      ++poolUsed_;
      e = &made;
    }
    ++inUse_;
  } else {
    e = sentinel_.next;
    if (e == &sentinel_) {
      *error = -1;
      return nullptr;
    }
    if (e->dirty && (writeBackBatch(std::max(1, capacity_ / flushDivisor_)) != 0 || e->dirty)) {
      *error = -1;
      return nullptr;
    }
    unlink(e);
    eraseSlot(e->page);
  }
  e->page = page;
  e->dirty = 0;
  insertSlot(e);
  return e;
}

void CachedPagedFile::dropEntry(Entry* e) {
  unlink(e);
  eraseSlot(e->page);
  e->dirty = 0;
  freeEntries_.push_back(e);
  --inUse_;
}

int CachedPagedFile::writeBackBatch(int count) {
  batch_.clear();
  for (Entry* e = sentinel_.next; e != &sentinel_ && int(batch_.size()) < count; e = e->next)
    if (e->dirty) batch_.push_back(e);
  std::sort(batch_.begin(), batch_.end(), [](const Entry* a, const Entry* b) { return a->page < b->page; });
  int result = 0;
  for (Entry* e : batch_) {
    if (plainWrite(int32_t(e->page), e->buffer.get()) < 0)
      result = -1;
    else
      e->dirty = 0;
  }
  return result;
}

int CachedPagedFile::writeBackAll() { return writeBackBatch(capacity_); }

int CachedPagedFile::flush() { return PagedFile::flush(); }

int CachedPagedFile::create(int pageSize) {
  clearCache();
  return PagedFile::create(pageSize);
}

bool CachedPagedFile::isCached(int32_t page) const { return page > 0 && findSlot(uint32_t(page)) >= 0; }

int CachedPagedFile::bulkHit(const void* page, void* callerBuffer) {
  // The run goes on through a page the cache already holds: what is pending
  // before it is read first, then the page takes its place in the run.
  if (performBulk() != 0) return -1;
  if (bulkCursor_ != callerBuffer) std::memcpy(bulkCursor_, page, size_t(pageSize()));
  bulkCursor_ += pageSize();
  ++bulkNext_;
  return 0;
}

int CachedPagedFile::readPage(int32_t page, void* buffer) {
  if (!isOpen() || page <= 0 || buffer == nullptr) return -1;
  const size_t ps = size_t(pageSize());
  Entry* e = sentinel_.prev;
  if (e == &sentinel_ || e->page != uint32_t(page)) {
    const int slot = findSlot(uint32_t(page));
    e = slot >= 0 ? slots_[size_t(slot)].entry : nullptr;
    if (e) {
      unlink(e);
      appendTail(e);
    }
  }
  if (e) {
    std::memcpy(buffer, e->buffer.get(), ps);
    if (bulkActive_ && page == bulkNext_) return bulkHit(buffer, buffer);
    return 0;
  }
  if (bulkActive_) {
    if (page == bulkNext_) {
      ++bulkPending_;
      ++bulkNext_;
      return 0;
    }
    if (performBulk() != 0) return -1;
  }
  int error = 0;
  e = obtainEntry(uint32_t(page), &error);
  if (!e) return -1;
  appendTail(e);
  const int volume = plainRead(page, e->buffer.get());
  if (volume < 0) {
    dropEntry(e);
    return -1;
  }
  std::memcpy(buffer, e->buffer.get(), ps);
  return volume;
}

int CachedPagedFile::writePage(int32_t page, const void* buffer) {
  if (!isOpen() || page <= 0 || buffer == nullptr || isPacked() || packingUnderway()) return -1;
  const int slot = findSlot(uint32_t(page));
  Entry* e = slot >= 0 ? slots_[size_t(slot)].entry : nullptr;
  if (e) {
    unlink(e);
  } else {
    int error = 0;
    e = obtainEntry(uint32_t(page), &error);
    if (!e) return -1;
  }
  appendTail(e);
  std::memcpy(e->buffer.get(), buffer, size_t(pageSize()));
  e->dirty = 1;
  return 0;
}

int CachedPagedFile::beginBulkRead(int32_t firstPage, void* buffer) {
  if (bulkActive_ || !isOpen() || firstPage <= 0 || buffer == nullptr) return -1;
  bulkActive_ = true;
  bulkNext_ = firstPage;
  bulkPending_ = 0;
  bulkCursor_ = static_cast<uint8_t*>(buffer);
  return 0;
}

int CachedPagedFile::endBulkRead() {
  if (!bulkActive_) return -1;
  const int result = performBulk();
  bulkActive_ = false;
  bulkPending_ = 0;
  bulkCursor_ = nullptr;
  return result;
}

int CachedPagedFile::performBulk() {
  const int ps = pageSize();
  const int32_t w = volumeWord();
  const bool explicitTable = w >= 1 && w <= kMaxExplicitVolumes;
  // A group never needs more entries than the cache holds besides the
  // sentinel, so making its entries never evicts one of its own.
  const int maxGroup = capacity_ - 1;
  while (bulkPending_ > 0) {
    const int32_t first = bulkNext_ - bulkPending_;
    const int count = std::min(bulkPending_, maxGroup);
    group_.clear();
    int error = 0;
    for (int i = 0; i < count; ++i) {
      const uint32_t page = uint32_t(first + i);
      Entry* e = nullptr;
      if (findSlot(page) < 0) {
        e = obtainEntry(page, &error);
        if (!e) break;
        appendTail(e);
      }
      group_.push_back(e);
    }
    bool ok = error == 0;
    if (ok) {
      const VolumePage a = mapVolume(io_, first);
      const VolumePage b = mapVolume(io_, first + count - 1);
      if (!isPacked() && a.volume >= 0 && a.volume == b.volume && int64_t(b.page) - a.page == count - 1) {
        // One volume, consecutive pages: one read straight into the caller's buffer.
        io_.direction = kPageRead;
        ok = openVolume(io_, a.volume);
        if (ok) {
          const int64_t want = int64_t(count) * ps;
          const int64_t got =
              platform::readAt(io_.handles[size_t(a.volume)], bulkCursor_, size_t(want), int64_t(a.page) * ps);
          ok = got > want - ps;
          if (ok && got < want) std::memset(bulkCursor_ + got, 0, size_t(want - got));
          io_.positions[size_t(a.volume)] = a.page + count;
          if (ok && explicitTable && io_.owner) io_.owner->setCurrentVolume(a.volume);
        }
      } else {
        for (int i = 0; ok && i < count; ++i) ok = plainRead(first + i, bulkCursor_ + size_t(i) * ps) >= 0;
      }
    }
    if (!ok) {
      for (Entry* e : group_)
        if (e) dropEntry(e);
      bulkPending_ = 0;
      return error != 0 ? error : -1;
    }
    for (int i = 0; i < count; ++i) {
      uint8_t* dst = bulkCursor_ + size_t(i) * ps;
      if (Entry* e = group_[size_t(i)]) {
        std::memcpy(e->buffer.get(), dst, size_t(ps));
      } else {
        // Held already (perhaps written since): the cache has the newest copy.
        const int slot = findSlot(uint32_t(first + i));
        if (slot >= 0) std::memcpy(dst, slots_[size_t(slot)].entry->buffer.get(), size_t(ps));
      }
    }
    bulkCursor_ += size_t(count) * ps;
    bulkPending_ -= count;
  }
  return 0;
}

}  // namespace veltra::storage
