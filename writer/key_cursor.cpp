// The key cursor over an index of a source base: the one place where the
// split reads source indexes, so every rule of a sound tree is checked here.
//
// Frames: frames[0] is the root, frames[depth] the page the cursor is in.
// In a leaf, `position` is the entry the cursor is at. In an upper page it
// is the child the cursor went down into; when the walk comes back up from
// child c, the next key (forward) is entry c and the previous one
// (backward) entry c - 1. A frame whose position has left its page is
// popped.
//
// What a walk checks, and why it is enough:
//  - every page as it is loaded: a page number of the file, an entry count
//    that fits the page's 2t entries and is not 0 (but for the root of an
//    empty index), a leaf exactly at the lowest level of the recorded
//    height with no child link, child numbers inside the file, its keys ascending and strictly
//    between the keys of the pages above that enclose it (n + 1
//    comparisons for n keys); and no more loads in one walk than the file
//    has pages. A page that does not belong where it was reached (a page of
//    another index, or of another place in this one) shows here, even to a
//    seek that reads none of the keys around it;
//  - so every key a move gives is strictly beyond the key before it in the
//    walk's direction, by the index's own comparison: each page ascends,
//    and each subtree lies strictly between the keys that enclose it, so a
//    key out of order, a page hung into the tree where it does not belong
//    or a page reached twice (its keys cannot lie in two places) is met as
//    its page is loaded, and blamed on that page;
//  - a seek: the key it rests on is not below the key it looked for. A
//    seek that lands where the walk already is, or further on in its
//    leaf, is answered by the walk; only a seek elsewhere starts from the
//    root, and the pages it jumps over are not read;
//  - a walk from one end to the other: as many keys as the index's record
//    says (a page lost, or one hung in twice).
// A breach fails the cursor with error 1029 naming the index and the page.
// The bounds of a page, and the previous key a seek may start from, stay
// where they were found: a move only loads pages below the level of the
// key it starts from, so those page buffers are intact. A walk costs about
// one comparison per key (when its page is loaded) and a few branches;
// nothing is allocated.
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

// The index breaks the rules of its tree at `page`.
const uint8_t* damaged(KeyCursor& c, int32_t page) {
  return fail(c, indexError(kErrIndexDamaged, c.index->name, page, c.index->base->key.path));
}

// Loads page `page` as the page of `level` and checks it. false on a
// failure (the cursor is then failed). The child numbers of a page are
// checked when it is loaded, so a bad number is blamed on the page that
// holds it; only the root's number comes from elsewhere (the record).
bool load(KeyCursor& c, int level, int32_t page) {
  TargetFile& file = c.index->base->key;
  const int height = c.index->info.height;
  const int32_t from = level > 0 ? c.frames[level - 1].page : page;
  if (level >= height || level >= kMaxTreeLevels) return damaged(c, from), false;
  if (page < 1 || page > pageCount(file)) return damaged(c, from), false;
  if (++c.loads > int64_t(pageCount(file)) + kMaxTreeLevels) return damaged(c, page), false;
  uint8_t* p = framePage(c, level);
  if (Status s = readTargetPage(file, page, p); !s) return fail(c, std::move(s)), false;
  const int ps = pageSize(file);
  const int stride = entryStride(c);
  const int n = les16(p + kPageEntryCount);
  // At most 2t entries; none only in the root of an empty index.
  const int most = (ps - kPageEntries) / stride / 2 * 2;
  if (n < 0 || n > most || (n == 0 && (level > 0 || c.index->info.count != 0))) return damaged(c, page), false;
  const bool leaf = les32(p + kPageChild0) == 0;
  // A page is a leaf exactly at the lowest level, and every child link of
  // a leaf is 0 (as the engine's own reader demands); the children of an
  // upper page are pages of the file.
  if (leaf != (level == height - 1)) return damaged(c, page), false;
  const int32_t last = pageCount(file);
  for (int i = 0; i <= n; ++i) {
    const int32_t child = les32(p + kPageChild0 + size_t(i) * size_t(stride));
    if (leaf ? child != 0 : child < 1 || child > last) return damaged(c, page), false;
  }
  // The page's keys ascend, and lie where its parent's keys put it: above
  // the key before the child link that led here and below the key after
  // it. So a page that does not belong here (of another index, or of
  // another place in this one) is caught when it is loaded, even by a seek
  // that reads none of the keys around it; and a walk over pages that pass
  // gives every key in order.
  CursorFrame& f = c.frames[level];
  f.lower = f.upper = nullptr;
  if (level > 0) {
    const CursorFrame& up = c.frames[level - 1];
    f.lower = up.position > 0 ? entryAt(c, level - 1, up.position - 1) : up.lower;
    f.upper = up.position < up.count ? entryAt(c, level - 1, up.position) : up.upper;
  }
  if (n > 0) {
    const IndexWriter& w = *c.index;
    const uint8_t* e = p + kPageEntries;
    if (f.lower && compareKey(w, e, f.lower) <= 0) return damaged(c, page), false;
    for (int i = 1; i < n; ++i, e += stride)
      if (compareKey(w, e, e + stride) >= 0) return damaged(c, page), false;
    if (f.upper && compareKey(w, e, f.upper) >= 0) return damaged(c, page), false;
  }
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

// A walk starts from an end of the index (counted) or from a seek (not
// counted), in `direction`.
void startWalk(KeyCursor& c, int direction, bool counted) {
  if (!c.status.ok()) c.status = Status();
  c.depth = -1;
  c.loads = 0;
  c.direction = direction;
  c.previous = nullptr;
  c.before = nullptr;
  c.walked = counted ? 0 : -1;
}

// A seek the walk can answer without leaving where it is (no descent from
// the root, and the walk stays one walk): the cursor rests on K after
// a forward move from B. The first key not below `key` is K itself when
// B < key <= K, or a later key of K's leaf when K < key <= the leaf's last
// key (the walk steps there). 1 with the result in `r`, 0 when a descent
// from the root is needed.
int seekFromHere(KeyCursor& c, const uint8_t* key, int& r) {
  if (c.failed() || c.depth < 0 || c.direction != 1 || !c.previous) return 0;
  const uint8_t* here = current(c);
  if (here != c.previous) return 0;
  const IndexWriter& w = *c.index;
  const int atHere = compareKey(w, key, here);
  if (atHere <= 0) {
    if (!c.before || compareKey(w, key, c.before) <= 0) return 0;
    r = atHere == 0 ? 0 : -1;
    return 1;
  }
  const CursorFrame& f = c.frames[c.depth];
  if (!f.leaf || compareKey(w, key, entryAt(c, c.depth, f.count - 1)) > 0) return 0;
  for (const uint8_t* k = nextKey(c); k; k = nextKey(c)) {
    const int cmp = compareKey(w, key, k);
    if (cmp <= 0) {
      r = cmp == 0 ? 0 : -1;
      return 1;
    }
  }
  r = 1;  // a breach (the leaf's last key is not below `key`)
  return 1;
}

// A walk that turns loads its pages anew, and its keys no longer add up to
// the index.
void turn(KeyCursor& c, int direction) {
  if (c.direction != direction) {
    c.loads = 0;
    c.walked = -1;
  }
  c.direction = direction;
}

// What a move found, counted for the walk: the key, or nullptr at the end
// of the walk or on a breach.
const uint8_t* accept(KeyCursor& c, const uint8_t* k) {
  if (!k) {
    // The end: a walk from one end to the other has met every key.
    if (!c.failed() && c.walked >= 0 && c.walked != int64_t(c.index->info.count)) return damaged(c, c.index->info.root);
    return nullptr;
  }
  c.before = c.previous;
  c.previous = k;
  if (c.walked >= 0) ++c.walked;
  return k;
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
  startWalk(c, 1, true);
  if (!hasTree(c)) return accept(c, nullptr);
  return accept(c, descendLeftmost(c, 0, c.index->info.root));
}

const uint8_t* lastKey(KeyCursor& c) {
  startWalk(c, -1, true);
  if (!hasTree(c)) return accept(c, nullptr);
  return accept(c, descendRightmost(c, 0, c.index->info.root));
}

const uint8_t* nextKey(KeyCursor& c) {
  if (c.depth < 0 || c.failed()) return nullptr;
  turn(c, 1);
  CursorFrame& f = c.frames[c.depth];
  ++f.position;
  if (!f.leaf && f.position <= f.count) return accept(c, descendLeftmost(c, c.depth + 1, childAt(c, c.depth, f.position)));
  return accept(c, settleForward(c));
}

const uint8_t* previousKey(KeyCursor& c) {
  if (c.depth < 0 || c.failed()) return nullptr;
  turn(c, -1);
  CursorFrame& f = c.frames[c.depth];
  if (!f.leaf) return accept(c, descendRightmost(c, c.depth + 1, childAt(c, c.depth, f.position)));
  --f.position;
  return accept(c, settleBackward(c));
}

const uint8_t* currentKey(const KeyCursor& c) { return c.failed() ? nullptr : current(c); }

int seekKey(KeyCursor& c, const uint8_t* key) {
  if (int r; seekFromHere(c, key, r)) return r;
  startWalk(c, 1, false);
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
    if (at < f.count && compare(key, entryAt(c, level, at)) == 0) {
      c.previous = entryAt(c, level, at);
      return 0;
    }
    if (f.leaf) break;
    page = childAt(c, level, at);
  }
  // The first key above `key` is the entry where the leaf ends, or the
  // entry of the first page above whose child the walk went down; in a
  // sound tree never a key below the one looked for.
  const uint8_t* k = settleForward(c);
  if (!k) return 1;
  if (compare(key, k) >= 0) {
    (void)damaged(c, c.frames[c.depth].page);
    return 1;
  }
  c.previous = k;
  return -1;
}

void closeCursor(std::unique_ptr<KeyCursor>& cursor) { cursor.reset(); }

}  // namespace veltra::writer
