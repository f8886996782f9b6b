// The bulk index builder.
//
// finishIndex reads the spill file once, from its start, in the order the
// keys were added, and hands each key to the page it belongs to in an
// in-order walk of the precomputed shape: a deepest page takes its keys one
// after another, an upper page one key between each two children. One page
// buffer per level is enough because a page is complete (and written) before
// its parent takes its next key. Pages are numbered depth-first before
// their children, so a subtree's pages are consecutive: pages just above
// the deepest level and their children, one such subtree after another, go
// to disk together, up to 1 MB a write.
#include "writer/index_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "platform/path.h"
#include "support/bytes.h"
#include "writer/object_store.h"
#include "writer/writer_error.h"

namespace veltra::writer {

using storage::IndexDescriptor;
using storage::kChildLinkSize;
using storage::kIndexDescriptorSize;
using storage::kMaxTreeLevels;
using storage::kPageChild0;
using storage::kPageEntries;
using storage::kPageEntryCount;

namespace {

constexpr int kSpillBufferBytes = 262144;
// Consecutive pages of the deepest two levels gathered for one write.
constexpr int kRunBytes = 1 << 20;

int maxPerPage(int pageSize, int keySize) { return (pageSize - kPageEntries) / (keySize + kChildLinkSize); }

// The spill file: a scratch file of its own beside the .key file, named
// "<key file name>.spill-" and a random part, never a file or link found
// there. A named one rather than one without a name: the split measured a
// third more CPU time with files without a name, for nothing the writer
// needs (its own removal covers every path but a crash).
platform::TemporaryFile createSpill(const TargetFile& key) {
  std::string_view name = platform::baseName(key.path);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  std::string prefix(name);
  prefix += ".spill-";
  return platform::createTemporaryFile(platform::dirName(key.path), prefix, false);
}

void closeSpill(SpillFile& spill) {
  (void)spill.writes.wait();
  if (spill.handle != platform::kNoHandle) {
    platform::closeFile(spill.handle);
    spill.handle = platform::kNoHandle;
    if (!spill.path.empty()) platform::removeFile(spill.path);
  }
  spill.buffer.reset();
  for (auto& spare : spill.spares) spare.reset();
}

// Hands the buffer to the background writer and goes on in the oldest of
// the others (once that one's own write is done).
Status flushSpill(SpillFile& spill) {
  if (spill.inBuffer == 0) return {};
  if (!spill.writes.waitAtMost(kWriteBuffers - 2)) return writerError(kErrWrite, spill.label);
  const int64_t bytes = int64_t(spill.inBuffer) * spill.recordSize;
  spill.writes.submit(*spill.thread, spill.handle, spill.buffer.get(), size_t(bytes), spill.total * spill.recordSize,
                      0);
  spill.buffer.swap(spill.spares[0]);
  std::rotate(spill.spares.begin(), spill.spares.begin() + 1, spill.spares.end());
  spill.total += spill.inBuffer;
  spill.inBuffer = 0;
  return {};
}

// Waits for the spill file's writes. Error 1042.
Status settleSpill(SpillFile& spill) {
  if (spill.writes.wait()) return {};
  return writerError(kErrWrite, spill.label);
}

void fillFromLayout(IndexWriter& w, std::string_view name) {
  w.name.assign(name);
  w.layout = &keyLayout(name);
  w.order = w.layout->order;
  w.valueCompare = comparatorOf(w.layout->valueType);
  w.keySize = w.layout->keySize;
  w.inlineSize = w.layout->inlineSize;
  w.granule = w.layout->granule;
  w.slots = w.layout->slots;
  w.keyLength = w.layout->keyLength();
  w.tableFlags = w.layout->flags;
}

Status storeInfo(IndexWriter& w) {
  uint8_t record[kIndexDescriptorSize];
  w.info.encode(record);
  return setTargetValue(w.base->key, w.name.c_str(), record, kIndexDescriptorSize);
}

}  // namespace

SpillFile::~SpillFile() { closeSpill(*this); }

// ---- creating and opening --------------------------------------------------------

Result<IndexWriter> createIndex(TargetBase& base, std::string_view name) {
  if (name.empty() || name.size() > size_t(storage::kMaxIndexNameLength) || !isOpen(base.key) ||
      (base.flags & kBaseReadOnly))
    return writerError(kErrWrite, base.key.path);
  const std::string key(name);
  // A name the header already holds is refused.
  if (base.key.file->valueLength(key.c_str()) >= 0) return writerError(kErrWrite, base.key.path);
  std::unique_ptr<IndexWriter> w;
  try {
    w = std::make_unique<IndexWriter>();
    fillFromLayout(*w, name);
    w->base = &base;
    w->flags = kIndexNew;
    const int m = maxPerPage(pageSize(base.key), w->keySize);
    w->info.root = 0;
    w->info.order = int16_t(m / 2);
    w->info.entryLength = int16_t(w->keySize);
    w->info.count = 0;
    w->info.height = 1;
    w->info.lastNode = 0;
    w->info.inlineSize = int16_t(w->inlineSize);
    w->info.granule = int16_t(w->granule);
    w->info.slots = int16_t(w->slots);
    SpillFile& s = w->spill;
    s.recordSize = w->keySize;
    s.capacity = kSpillBufferBytes / w->keySize / 256 * 256;
    if (s.capacity == 0) s.capacity = std::max(kSpillBufferBytes / w->keySize, 1);
    // Not cleared: only the keys put in a buffer are ever written from it
    // (and a buffer's pages the index never fills are never touched).
    s.buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(s.capacity) * size_t(s.recordSize));
    for (auto& spare : s.spares)
      spare = std::make_unique_for_overwrite<uint8_t[]>(size_t(s.capacity) * size_t(s.recordSize));
    s.thread = base.writes ? base.writes : std::make_shared<WriteThread>();
  } catch (const std::bad_alloc&) {
    return writerError(kErrNoMemory);
  }
  SpillFile& s = w->spill;
  platform::TemporaryFile spill = createSpill(base.key);
  if (spill.handle == platform::kNoHandle) return writerError(kErrCreate, base.key.path + " (spill)");
  s.handle = spill.handle;
  s.path = std::move(spill.path);
  s.label = s.path.empty() ? base.key.path + " (spill)" : s.path;
  if (Status st = storeInfo(*w); !st) return st;
  return w;
}

Result<IndexWriter> openIndex(BaseFiles& base, std::string_view name) {
  if (name.empty() || name.size() > size_t(storage::kMaxIndexNameLength) || !isOpen(base.key)) return {};
  const std::string key(name);
  uint8_t record[kIndexDescriptorSize] = {};
  if (base.key.file->valueLength(key.c_str()) != kIndexDescriptorSize ||
      !getTargetValue(base.key, key.c_str(), record, kIndexDescriptorSize))
    return {};
  std::unique_ptr<IndexWriter> w;
  try {
    w = std::make_unique<IndexWriter>();
  } catch (const std::bad_alloc&) {
    return writerError(kErrNoMemory);
  }
  fillFromLayout(*w, name);
  w->base = &base;
  w->flags = kIndexOpened;
  w->info = IndexDescriptor::decode(record);
  // The record must describe entries of this index's layout in pages of
  // this file; the keys are handed to the splitter at their layout's size.
  const IndexDescriptor& d = w->info;
  const int m = maxPerPage(pageSize(base.key), w->keySize);
  const bool fits = d.entryLength == w->keySize && d.inlineSize == w->inlineSize && d.slots == w->slots &&
                    d.granule >= 1 && d.count >= 0 && m >= 2 &&
                    (d.root <= 0 ? d.count == 0 : (d.height >= 1 && d.height <= kMaxTreeLevels)) &&
                    d.root <= pageCount(base.key);
  if (!fits) return writerError(kErrCorrupted, base.key.path);
  w->granule = d.granule;
  return w;
}

// ---- adding keys -----------------------------------------------------------------

Status addKey(IndexWriter& w, const uint8_t* key) {
  SpillFile& s = w.spill;
  if (!(w.flags & kIndexNew) || (w.flags & kIndexFinished) || s.handle == platform::kNoHandle || key == nullptr)
    return writerError(kErrWrite, w.base->key.path);
  if (w.flags & kIndexRefused) return indexError(kErrKeyOrder, w.name, 0, w.base->key.path);
  if (w.info.count == INT32_MAX) return writerError(kErrResize, w.base->key.path);
  // Strictly above the key before: the tree is built from the keys as they
  // come. The key before is still in a buffer (the current one, or the one
  // just handed to the background writer, which no key reuses before the
  // other spares).
  if (s.last && compareKey(w, key, s.last) <= 0) {
    w.flags |= kIndexRefused;
    return indexError(kErrKeyOrder, w.name, 0, w.base->key.path);
  }
  ++w.info.count;
  if (w.tableFlags & kLayoutTrackNode) {
    const int32_t node = les32(key + kNodeNumberOffset);
    if (node > w.info.lastNode) w.info.lastNode = node;
  }
  uint8_t* at = s.buffer.get() + size_t(s.inBuffer) * size_t(s.recordSize);
  std::memcpy(at, key, size_t(s.recordSize));
  s.last = at;
  if (++s.inBuffer == s.capacity) return flushSpill(s);
  return {};
}

// ---- the shape ---------------------------------------------------------------------

namespace {

// Keys a shape holds (saturating well above any count of keys).
int64_t capacityOf(const int* k, int levels) {
  int64_t total = 0;
  int64_t pages = 1;
  for (int i = 0; i < levels; ++i) {
    total += pages * k[i];
    pages *= k[i] + 1;
    if (total > (int64_t(1) << 40) || pages > (int64_t(1) << 40)) return int64_t(1) << 40;
  }
  return total;
}

int64_t deepestPagesOf(const int* k, int levels) {
  int64_t pages = 1;
  for (int i = 0; i + 1 < levels; ++i) pages *= k[i] + 1;
  return pages;
}

// A shape the tree can be built from: every page holds a key, the keys left
// over fit one to each deepest page, and no page overflows.
bool sound(const int* k, int levels, int64_t n, int maxPerPage) {
  const int64_t c = capacityOf(k, levels);
  if (c > n) return false;
  const int64_t d = deepestPagesOf(k, levels);
  const int64_t r = n - c;
  if (r > d) return false;
  for (int i = 0; i < levels; ++i)
    if (k[i] < 1 || k[i] > maxPerPage) return false;
  return !(r > 0 && k[levels - 1] + 1 > maxPerPage);
}

}  // namespace

bool computeShape(int64_t n, int m, TreeShape& shape) {
  shape = TreeShape{};
  if (n <= 0) return true;
  if (m < 3) return false;
  const int f = (m - 1) & ~1;
  int k[kMaxTreeLevels];
  int levels = 1;
  k[0] = f;
  while (capacityOf(k, levels) < n) {
    if (levels == kMaxTreeLevels) return false;
    k[levels++] = f;
  }
  if (levels == 1) {
    shape.levels = 1;
    shape.counts[0] = int(n);
    shape.deepestPages = 1;
    return true;
  }
  // The B-tree takes at most 2t = 2 * (M / 2) entries a page.
  const int maxEntries = 2 * (m / 2);
  // The root: the fewest keys that still hold n.
  while (capacityOf(k, levels) > n && k[0] > 0) --k[0];
  ++k[0];
  int best[kMaxTreeLevels];
  bool haveBest = false;
  if (capacityOf(k, levels) > n) {
    // Search counts level by level, from h = M / 2 down, until the deepest
    // pages hold at least 1.5 h keys.
    bool found = false;
    for (int h = m / 2; h >= 1 && !found; --h) {
      for (int i = 0; i < levels; ++i) k[i] = 2 * h;
      for (int i = 0; i < levels; ++i) {
        do {
          --k[i];
        } while (capacityOf(k, levels) > n && k[i] > h);
        if (capacityOf(k, levels) < n && i != levels - 1) ++k[i];
      }
      if (capacityOf(k, levels) > n) continue;
      if (!sound(k, levels, n, maxEntries)) continue;
      if (!haveBest) {
        std::copy(k, k + levels, best);
        haveBest = true;
      }
      if (k[levels - 1] >= h + h / 2) found = true;
    }
    // Should no count reach 1.5 h, the first sound shape met is taken.
    if (!found) {
      if (!haveBest) return false;
      std::copy(best, best + levels, k);
    }
  }
  if (!sound(k, levels, n, maxEntries)) return false;
  shape.levels = levels;
  std::copy(k, k + levels, shape.counts);
  shape.deepestPages = deepestPagesOf(k, levels);
  shape.extra = n - capacityOf(k, levels);
  return true;
}

bool takesExtraKey(const TreeShape& shape, int64_t j) {
  const int64_t d = shape.deepestPages;
  const int64_t r = shape.extra;
  if (r <= 0 || j < 0 || j >= d) return false;
  if (r == d) return true;
  const int64_t l = r % d;
  // The first deepest page, then every (D - 1) / l-th page after it.
  const int64_t step = (d - 1) / l;
  return j % step == 0 && j / step < l;
}

// ---- building --------------------------------------------------------------------

namespace {

// The pages of a tree of that shape: each page of a level has count + 1
// children on the level below.
int64_t treePages(const TreeShape& shape) {
  int64_t total = 0, level = 1;
  for (int l = 0; l < shape.levels; ++l) {
    total += level;
    level *= int64_t(shape.counts[l]) + 1;
  }
  return total;
}

struct Builder {
  IndexWriter& w;
  TargetFile& file;
  TreeShape shape;
  int ps = 0;
  int entry = 0;   // keySize + 4
  std::unique_ptr<uint8_t[]> levelPages;   // one page per level
  std::unique_ptr<uint8_t[]> run;          // pages gathered for one write
  // The other run buffers, written in the background, oldest first.
  std::array<std::unique_ptr<uint8_t[]>, kWriteBuffers - 1> spareRuns;
  int runPages = 0;                        // its size: a page and all its children
  int32_t runFirst = 0;
  int runCount = 0;
  int64_t deepestIndex = 0;
  // Spill reading.
  const uint8_t* next = nullptr;
  int leftInBuffer = 0;
  int64_t leftInFile = 0;
  int64_t read = 0;
  Status failure;  // why the build stopped

  explicit Builder(IndexWriter& writer) : w(writer), file(writer.base->key) {}

  uint8_t* levelPage(int level) { return levelPages.get() + size_t(level) * size_t(ps); }

  const uint8_t* nextSpillKey() {
    SpillFile& s = w.spill;
    if (leftInBuffer == 0) {
      if (leftInFile == 0) {
        failure = writerError(kErrRead, s.label);
        return nullptr;
      }
      const int keys = int(std::min<int64_t>(leftInFile, s.capacity));
      const int64_t bytes = int64_t(keys) * s.recordSize;
      if (platform::readFile(s.handle, s.buffer.get(), size_t(bytes)) != bytes) {
        // A short spill file would silently drop keys: the build fails.
        failure = writerError(kErrRead, s.label);
        return nullptr;
      }
      leftInFile -= keys;
      leftInBuffer = keys;
      next = s.buffer.get();
    }
    const uint8_t* key = next;
    next += s.recordSize;
    --leftInBuffer;
    ++read;
    return key;
  }

  // The run is written in the background; the next one is gathered in the
  // oldest other buffer once that buffer's write is done.
  bool flushRun() {
    if (runCount == 0) return true;
    Status s = waitTargetWrites(file, kWriteBuffers - 2);
    if (s) s = writeTargetPagesBehind(file, runFirst, runCount, run.get());
    run.swap(spareRuns[0]);
    std::rotate(spareRuns.begin(), spareRuns.begin() + 1, spareRuns.end());
    runCount = 0;
    if (!s) failure = std::move(s);
    return failure.ok();
  }

  // Builds the page of `level` and everything below it; its page number,
  // or 0 on a failure.
  //
  // A page whose children are the deepest pages is numbered just before
  // them, so it and its children are consecutive, and so is the next such
  // page with its children: they are built in place in the run buffer (the
  // page, then its children) and go to disk when the buffer is full or the
  // next page does not follow. A one-level tree is its root alone. Pages
  // above are built in their level's buffer and written singly (one in
  // some fifty).
  int32_t build(int level) {
    const int32_t page = allocTargetPage(file);
    if (page == 0) {
      failure = writerError(kErrResize, file.path);
      return 0;
    }
    const bool deepest = level == shape.levels - 1;
    const bool parentOfDeepest = level == shape.levels - 2;
    int count = shape.counts[level];
    if (deepest && takesExtraKey(shape, deepestIndex)) ++count;
    if (deepest) ++deepestIndex;
    uint8_t* p;
    if (deepest || parentOfDeepest) {
      // A page above the deepest level needs room for itself and all its
      // children; the run goes on as long as the pages are consecutive.
      const int room = parentOfDeepest ? shape.counts[level] + 2 : 1;
      if (runCount > 0 && (page != runFirst + runCount || runCount + room > runPages))
        if (!flushRun()) return 0;
      if (runCount == 0) runFirst = page;
      p = run.get() + size_t(runCount) * size_t(ps);
      ++runCount;
    } else {
      p = levelPage(level);
    }
    for (int i = 0; i <= count; ++i) {
      if (!deepest) {
        const int32_t child = build(level + 1);
        if (child == 0) return 0;
        // Child i: child 0 before the entries, child i > 0 after entry i - 1.
        putLe32(p + kPageChild0 + size_t(i) * size_t(entry), uint32_t(child));
      }
      if (i == count) break;
      const uint8_t* key = nextSpillKey();
      if (!key) return 0;
      std::memcpy(p + kPageEntries + size_t(i) * size_t(entry), key, size_t(w.keySize));
      if (deepest) putLe32(p + kPageEntries + size_t(i) * size_t(entry) + size_t(w.keySize), 0);
    }
    if (deepest) putLe32(p + kPageChild0, 0);
    putLe16(p + kPageEntryCount, uint16_t(count));
    const size_t used = size_t(kPageEntries) + size_t(count) * size_t(entry);
    std::memset(p + used, 0, size_t(ps) - used);
    if (deepest || parentOfDeepest) return page;
    if (Status s = writeTargetPage(file, page, p); !s) {
      failure = std::move(s);
      return 0;
    }
    return page;
  }
};

}  // namespace

Status finishIndex(IndexWriter& w) {
  if (!(w.flags & kIndexNew) || (w.flags & kIndexFinished)) return {};
  w.flags |= kIndexFinished;
  SpillFile& s = w.spill;
  TargetFile& file = w.base->key;
  // A writer that refused a key out of order is not built: its record
  // stays without a tree.
  if (w.flags & kIndexRefused) {
    closeSpill(s);
    return indexError(kErrKeyOrder, w.name, 0, file.path);
  }
  Builder b(w);
  b.ps = pageSize(file);
  b.entry = w.keySize + kChildLinkSize;
  const int m = maxPerPage(b.ps, w.keySize);
  const int64_t n = w.info.count;
  // The latest failure is the one reported.
  Status failure;
  if (n > 0 && !computeShape(n, m, b.shape)) failure = writerError(kErrResize, file.path);
  try {
    // Every byte of a page is set as it is built, so the buffers are not
    // cleared; a run buffer holds at most the whole tree (most indexes of a
    // target are a few pages).
    b.levelPages = std::make_unique_for_overwrite<uint8_t[]>(size_t(kMaxTreeLevels) * size_t(b.ps));
    b.runPages = std::max(m + 2, kRunBytes / b.ps);
    if (failure.ok() && n > 0) b.runPages = int(std::min<int64_t>(b.runPages, treePages(b.shape)));
    b.run = std::make_unique_for_overwrite<uint8_t[]>(size_t(b.runPages) * size_t(b.ps));
    for (auto& spare : b.spareRuns)
      spare = std::make_unique_for_overwrite<uint8_t[]>(size_t(b.runPages) * size_t(b.ps));
  } catch (const std::bad_alloc&) {
    failure = writerError(kErrNoMemory);
  }
  int32_t root = 0;
  if (failure.ok() && n == 0) {
    root = allocTargetPage(file);
    std::memset(b.levelPage(0), 0, size_t(b.ps));
    if (root == 0) {
      failure = writerError(kErrResize, file.path);
    } else if (Status st = writeTargetPage(file, root, b.levelPage(0)); !st) {
      failure = std::move(st);
      root = 0;
    }
    w.info.height = 1;
  } else if (failure.ok()) {
    // Keys still in the buffer are read from it when nothing was spilled.
    if (s.total == 0) {
      b.next = s.buffer.get();
      b.leftInBuffer = s.inBuffer;
      b.leftInFile = 0;
    } else {
      Status st = flushSpill(s);
      if (st) st = settleSpill(s);
      if (st && platform::seekFile(s.handle, 0) != 0) st = writerError(kErrRead, s.label);
      if (st) {
        b.leftInFile = s.total;
      } else {
        failure = std::move(st);
        b.shape.levels = 0;
      }
    }
    s.mode = kSpillReading;
    if (b.shape.levels > 0) {
      root = b.build(0);
      if (root != 0 && !b.flushRun()) root = 0;
      if (root == 0) failure = std::move(b.failure);
      if (Status st = waitTargetWrites(file); !st) {
        failure = std::move(st);
        root = 0;
      }
      if (root != 0 && b.read != n) {
        failure = writerError(kErrRead, s.label);
        root = 0;
      }
    }
    w.info.height = int16_t(b.shape.levels);
  }
  if (root != 0) {
    w.info.root = root;
    w.info.order = int16_t(m / 2);
    if (Status st = storeInfo(w); !st) failure = std::move(st);
  }
  closeSpill(s);
  return failure;
}

// ---- slots and comparisons ---------------------------------------------------------

Status readSlot(IndexWriter& w, const uint8_t* key, int slot, std::vector<uint8_t>& out) {
  if (slot < 0 || slot >= w.slots) {
    out.clear();
    return writerError(kErrCorrupted, w.base->str.path);
  }
  return readObjectBack(*w.base, keySlot(w, key, slot), w.inlineSize, out);
}

int compareKey(const IndexWriter& w, const uint8_t* a, const uint8_t* b) {
  const int c = storage::compareKeys(w.order, a, b, w.keyLength);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace veltra::writer
