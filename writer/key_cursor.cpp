// The key cursor over an index of a source base.
//
// Frames: frames[0] is the root, frames[depth] the page the cursor is in.
// In a leaf, `position` is the entry the cursor is at. In an upper page it
// is the child the cursor went down into; when the walk comes back up from
// child c, the next key (forward) is entry c and the previous one
// (backward) entry c - 1. A frame whose position has left its page is
// popped. Every page is checked as it is loaded (see the header), so the
// walk never reads outside a page and never goes deeper than the height.
#include <cstring>
#include <new>

#include "support/bytes.h"
#include "writer/index_writer.h"
#include "writer/writer_error.h"

namespace veltra::writer {

using storage::kChildLinkSize;
using storage::kMaxTreeLevels;
using storage::kPageChild0;
using storage::kPageEntries;
using storage::kPageEntryCount;

namespace {

int entryStride(const KeyCursor& c) { return c.index->keySize + kChildLinkSize; }

uint8_t* framePage(const KeyCursor& c, int level) {
  return c.pages.get() + size_t(level) * size_t(pageSize(c.index->base->key));
}

const uint8_t* entryAt(const KeyCursor& c, int level, int i) {
  return framePage(c, level) + kPageEntries + size_t(i) * size_t(entryStride(c));
}

int32_t childAt(const KeyCursor& c, int level, int i) {
  return les32(framePage(c, level) + kPageChild0 + size_t(i) * size_t(entryStride(c)));
}

const uint8_t* fail(KeyCursor& c, Status why) {
  c.status = std::move(why);
  c.depth = -1;
  return nullptr;
}

const uint8_t* fail(KeyCursor& c, int code) { return fail(c, writerError(code, c.index->base->key.path)); }

// Loads page `page` as the page of `level` and checks it. false on a
// failure (the cursor is then failed).
bool load(KeyCursor& c, int level, int32_t page) {
  TargetFile& file = c.index->base->key;
  const int height = c.index->info.height;
  if (level >= height || level >= kMaxTreeLevels) return fail(c, kErrCorrupted), false;
  if (page < 1 || page > pageCount(file)) return fail(c, kErrCorrupted), false;
  if (++c.loads > int64_t(pageCount(file)) + kMaxTreeLevels) return fail(c, kErrCorrupted), false;
  uint8_t* p = framePage(c, level);
  if (Status s = readTargetPage(file, page, p); !s) return fail(c, std::move(s)), false;
  const int ps = pageSize(file);
  const int stride = entryStride(c);
  const int n = les16(p + kPageEntryCount);
  if (n < 0 || kPageEntries + int64_t(n) * stride > ps) return fail(c, kErrCorrupted), false;
  const bool leaf = les32(p + kPageChild0) == 0;
  // A page is a leaf exactly at the lowest level; the children of an upper
  // page are pages of the file.
  if (leaf != (level == height - 1)) return fail(c, kErrCorrupted), false;
  if (!leaf) {
    for (int i = 0; i <= n; ++i) {
      const int32_t child = les32(p + kPageChild0 + size_t(i) * size_t(stride));
      if (child < 1 || child > pageCount(file)) return fail(c, kErrCorrupted), false;
    }
  }
  CursorFrame& f = c.frames[level];
  f.page = page;
  f.count = n;
  f.leaf = leaf;
  f.position = 0;
  return true;
}

const uint8_t* current(const KeyCursor& c) {
  if (c.depth < 0) return nullptr;
  const CursorFrame& f = c.frames[c.depth];
  if (f.position < 0 || f.position >= f.count) return nullptr;
  return entryAt(c, c.depth, f.position);
}

// Moves up from frames whose position has run past their page (forward).
const uint8_t* settleForward(KeyCursor& c) {
  while (c.depth >= 0 && c.frames[c.depth].position >= c.frames[c.depth].count) --c.depth;
  return current(c);
}

// Moves up from frames whose position has run before their page (backward).
const uint8_t* settleBackward(KeyCursor& c) {
  while (c.depth >= 0) {
    CursorFrame& f = c.frames[c.depth];
    if (f.position >= 0) break;
    --c.depth;
    if (c.depth >= 0) --c.frames[c.depth].position;
  }
  return current(c);
}

const uint8_t* descendLeftmost(KeyCursor& c, int level, int32_t page) {
  for (;;) {
    if (!load(c, level, page)) return nullptr;
    c.depth = level;
    if (c.frames[level].leaf) break;
    page = childAt(c, level, 0);
    ++level;
  }
  return settleForward(c);
}

const uint8_t* descendRightmost(KeyCursor& c, int level, int32_t page) {
  for (;;) {
    if (!load(c, level, page)) return nullptr;
    c.depth = level;
    CursorFrame& f = c.frames[level];
    if (f.leaf) {
      f.position = f.count - 1;
      break;
    }
    f.position = f.count;
    page = childAt(c, level, f.count);
    ++level;
  }
  return settleBackward(c);
}

bool hasTree(const KeyCursor& c) { return c.index->info.root > 0 && c.index->info.height >= 1; }

// A walk starts, or goes on in `direction`; turning starts the count of
// loads again.
void startWalk(KeyCursor& c, int direction) {
  if (!c.status.ok()) c.status = Status();
  c.depth = -1;
  c.loads = 0;
  c.direction = direction;
}

void turn(KeyCursor& c, int direction) {
  if (c.direction != direction) c.loads = 0;
  c.direction = direction;
}

}  // namespace

Result<KeyCursor> openCursor(IndexWriter& writer) {
  if (!writer.base || !isOpen(writer.base->key))
    return writerError(kErrRead, writer.base ? std::string_view(writer.base->key.path) : "");
  std::unique_ptr<KeyCursor> c;
  try {
    c = std::make_unique<KeyCursor>();
    c->pages = std::make_unique<uint8_t[]>(size_t(kMaxTreeLevels) * size_t(pageSize(writer.base->key)));
  } catch (const std::bad_alloc&) {
    return writerError(kErrNoMemory);
  }
  c->index = &writer;
  return c;
}

const uint8_t* firstKey(KeyCursor& c) {
  startWalk(c, 1);
  if (!hasTree(c)) return nullptr;
  return descendLeftmost(c, 0, c.index->info.root);
}

const uint8_t* lastKey(KeyCursor& c) {
  startWalk(c, -1);
  if (!hasTree(c)) return nullptr;
  return descendRightmost(c, 0, c.index->info.root);
}

const uint8_t* nextKey(KeyCursor& c) {
  if (c.depth < 0 || c.failed()) return nullptr;
  turn(c, 1);
  CursorFrame& f = c.frames[c.depth];
  ++f.position;
  if (!f.leaf && f.position <= f.count) return descendLeftmost(c, c.depth + 1, childAt(c, c.depth, f.position));
  return settleForward(c);
}

const uint8_t* previousKey(KeyCursor& c) {
  if (c.depth < 0 || c.failed()) return nullptr;
  turn(c, -1);
  CursorFrame& f = c.frames[c.depth];
  if (!f.leaf) return descendRightmost(c, c.depth + 1, childAt(c, c.depth, f.position));
  --f.position;
  return settleBackward(c);
}

const uint8_t* currentKey(const KeyCursor& c) { return c.failed() ? nullptr : current(c); }

int seekKey(KeyCursor& c, const uint8_t* key) {
  startWalk(c, 1);
  if (!hasTree(c)) return 1;
  const IndexWriter& w = *c.index;
  const auto compare = [&w](const void* a, const void* b) {
    return compareKey(w, static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
  };
  int32_t page = w.info.root;
  for (int level = 0;; ++level) {
    if (!load(c, level, page)) return 1;
    c.depth = level;
    CursorFrame& f = c.frames[level];
    const int at = lowerBoundWith(key, framePage(c, level) + kPageEntries, f.count, entryStride(c), compare);
    f.position = at;
    if (at < f.count && compare(key, entryAt(c, level, at)) == 0) return 0;
    if (f.leaf) break;
    page = childAt(c, level, at);
  }
  // The first key above `key` is the entry where the leaf ends, or the
  // entry of the first page above whose child the walk went down.
  return settleForward(c) ? -1 : 1;
}

void closeCursor(std::unique_ptr<KeyCursor>& cursor) { cursor.reset(); }

}  // namespace veltra::writer
