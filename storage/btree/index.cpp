#include "storage/btree/index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/bytes.h"

namespace veltra::storage {

namespace {

// Entry i of a page, and child k (child 0 left of entry 0, child k right of
// entry k - 1), for entries of e bytes.
inline uint8_t* entryAt(uint8_t* page, int i, int e) { return page + kPageEntries + size_t(i) * size_t(e + kChildLinkSize); }
inline const uint8_t* entryAt(const uint8_t* page, int i, int e) {
  return page + kPageEntries + size_t(i) * size_t(e + kChildLinkSize);
}
inline int32_t childAt(const uint8_t* page, int k, int e) {
  return les32(page + kPageChild0 + size_t(k) * size_t(e + kChildLinkSize));
}
inline int countOf(const uint8_t* page) { return les16(page + kPageEntryCount); }
inline void setCount(uint8_t* page, int n) { putLe16(page + kPageEntryCount, uint16_t(n)); }

bool isNodeKind(KeyKind kind) { return kind == KeyKind::kClassifier || kind == KeyKind::kKeyword; }

}  // namespace

Index::Index(PagedFile& file, std::string_view name, PageAllocationTable* table, KeyKind kind)
    : file_(&file), table_(table), name_(name.substr(0, kMaxIndexNameLength)), kind_(kind) {
  // A name may carry a NUL of its own; it ends there as in the header.
  const size_t nul = name_.find('\0');
  if (nul != std::string::npos) name_.resize(nul);
  if (!file.isValid()) {
    attach(file, nullptr);
    return;
  }
  const int length = file.valueLength(name_.c_str());
  if (length < 0) {
    attach(file, nullptr);
    return;
  }
  hadDescriptor_ = true;
  uint8_t bytes[kIndexDescriptorSize] = {};
  (void)file.getValue(name_.c_str(), bytes, kIndexDescriptorSize);
  const IndexDescriptor d = IndexDescriptor::decode(bytes);
  inline_ = d.inlineSize;
  granule_ = d.granule;
  slots_ = d.slots;
  attach(file, &d);
  // A shorter value cannot be a descriptor: its tree is not to be trusted.
  if (length < kIndexDescriptorSize && hasTree()) shapeValid_ = false;
}

Index::~Index() {
  if (file_ != nullptr && file_->isValid()) (void)writeDescriptor();
}

void Index::attach(PagedFile& file, const IndexDescriptor* descriptor) {
  file_ = &file;
  if (descriptor != nullptr) {
    root_ = descriptor->root;
    order_ = descriptor->order;
    entryLength_ = descriptor->entryLength;
    count_ = descriptor->count;
    height_ = descriptor->height;
    lastNode_ = descriptor->lastNode;
  } else {
    root_ = -1;
    order_ = 0;
    entryLength_ = 0;
    count_ = 0;
    height_ = 0;
    lastNode_ = 0;
  }
  checkShape();
  // The work space is sized by the shape; it is made again on first use.
  work_.reset();
  clearCache();
}

IndexDescriptor Index::descriptor() const {
  IndexDescriptor d;
  d.root = root_;
  d.order = int16_t(order_);
  d.entryLength = int16_t(entryLength_);
  d.count = count_;
  d.height = int16_t(height_);
  d.lastNode = lastNode_;
  d.inlineSize = int16_t(inline_);
  d.granule = int16_t(granule_);
  d.slots = int16_t(slots_);
  return d;
}

int Index::pageSize() const { return file_ != nullptr && file_->isValid() ? file_->pageSize() : 0; }

int Index::storedKeyExtra() const { return isNodeKind(kind_) ? kNodeHeaderSize : 0; }

void Index::checkShape() {
  const int ps = pageSize();
  const int64_t slotBytes = int64_t(slots_) * (int64_t(inline_) + kObjectHeaderSize);
  keyLength_ = int(std::max<int64_t>(0, int64_t(entryLength_) - slotBytes));
  shapeValid_ = ps > 0 && entryLength_ >= 1 && order_ >= 1 && slots_ >= 1 && inline_ >= 0 &&
                int64_t(2) * order_ * (entryLength_ + kChildLinkSize) + kPageEntries <= ps &&
                int64_t(entryLength_) - slotBytes >= minKeyLength(kind_) && height_ >= 1 &&
                height_ <= kMaxTreeLevels && (!hasTree() || root_ <= file_->pageCount());
}

bool Index::ensureWork() {
  const int ps = pageSize();
  if (ps <= 0) return false;
  if (work_ && workPageSize_ == ps && workEntryLength_ == entryLength_) return true;
  work_.reset();
  run_.reset();
  carry_.reset();
  cacheKeys_.reset();
  const size_t slot = size_t(entryLength_) + kChildLinkSize;
  work_.reset(new (std::nothrow) uint8_t[size_t(ps) * (kMaxTreeLevels + 1)]);
  // A split holds 2t + 1 entries, a redistribution fewer than 3t + 1.
  run_.reset(new (std::nothrow) uint8_t[2 * size_t(ps) + 2 * slot]);
  carry_.reset(new (std::nothrow) uint8_t[slot]);
  cacheKeys_.reset(new (std::nothrow) uint8_t[size_t(2 * kMaxTreeLevels) * size_t(std::max(keyLength_, 1))]);
  if (!work_ || !run_ || !carry_ || !cacheKeys_) {
    work_.reset();
    return false;
  }
  workPageSize_ = ps;
  workEntryLength_ = entryLength_;
  clearCache();
  return true;
}

int Index::compare(const uint8_t* a, const uint8_t* b) const { return compareKeys(kind_, a, b, keyLength_); }

int Index::readNode(int32_t page, uint8_t* buffer, int level) const {
  if (!shapeValid_ || level < 0 || level >= height_) return kIndexPageFailure;
  if (page < 1 || page > file_->pageCount()) return kIndexPageFailure;
  if (file_->readPage(page, buffer) < 0) return kIndexPageFailure;
  const int n = countOf(buffer);
  if (n < 0 || n > 2 * order_) return kIndexPageFailure;
  // Every child number at once, without a branch per child: a leaf's are
  // all 0; an inner page's all lie in 1..pages, that is child - 1 below
  // pages as unsigned numbers (0 and negative numbers wrap above it).
  const size_t stride = size_t(entryLength_) + kChildLinkSize;
  const uint8_t* link = buffer + kPageChild0;
  const uint8_t* const end = link + size_t(n) * stride;
  bool bad = false;
  if (level == height_ - 1) {
    for (; link <= end; link += stride) bad |= le32(link) != 0;
  } else {
    const uint32_t pages = uint32_t(file_->pageCount());
    for (; link <= end; link += stride) bad |= le32(link) - 1 >= pages;
  }
  return bad ? kIndexPageFailure : 0;
}

int Index::writeNode(int32_t page, const uint8_t* buffer) {
  return file_->writePage(page, buffer) < 0 ? kIndexPageFailure : 0;
}

int Index::lowerBound(const uint8_t* page, int n, const uint8_t* key) const {
  int low = 0;
  int high = n;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (compare(key, entryAt(page, middle, entryLength_)) <= 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

int Index::descend(const uint8_t* key, bool useCache, int* depth) {
  *depth = 0;
  std::fill(std::begin(pathLoaded_), std::end(pathLoaded_), false);
  int level = 0;
  int32_t page = root_;
  if (useCache) {
    // The deepest cached level whose pair of keys strictly encloses the key
    // leads to the page recorded one level below it.
    for (int l = cacheDepth_ - 2; l >= 0; --l) {
      const CacheLevel& c = cache_[l];
      if (c.hasAt && c.hasBefore && compare(key, cacheBefore(l)) > 0 && compare(key, cacheAt(l)) < 0) {
        for (int u = 0; u <= l; ++u) {
          pathPage_[u] = cache_[u].page;
          pathPos_[u] = cache_[u].position;
        }
        level = l + 1;
        page = cache_[l + 1].page;
        break;
      }
    }
  }
  for (;;) {
    uint8_t* buffer = levelPage(level);
    if (readNode(page, buffer, level) != 0) {
      clearCache();
      return kIndexPageFailure;
    }
    const int n = countOf(buffer);
    const int lo = lowerBound(buffer, n, key);
    pathPage_[level] = page;
    pathPos_[level] = lo;
    pathLoaded_[level] = true;
    *depth = level + 1;

    CacheLevel& c = cache_[level];
    c.page = page;
    c.position = lo;
    c.count = n;
    c.hasAt = lo < n;
    c.hasBefore = lo > 0;
    if (c.hasAt) std::memcpy(cacheAt(level), entryAt(buffer, lo, entryLength_), size_t(keyLength_));
    if (c.hasBefore) std::memcpy(cacheBefore(level), entryAt(buffer, lo - 1, entryLength_), size_t(keyLength_));
    cacheDepth_ = level + 1;

    if (lo < n && compare(key, entryAt(buffer, lo, entryLength_)) == 0) return kIndexFound;
    if (level == height_ - 1) return kIndexNotFound;  // readNode checked it is a leaf
    page = childAt(buffer, lo, entryLength_);
    ++level;
  }
}

int Index::loadPathPage(int level) {
  if (pathLoaded_[level]) return 0;
  if (readNode(pathPage_[level], levelPage(level), level) != 0) return kIndexPageFailure;
  if (pathPos_[level] > countOf(levelPage(level))) return kIndexPageFailure;
  pathLoaded_[level] = true;
  return 0;
}

int Index::locate(const uint8_t* key, int* level) {
  *level = -1;
  if (!hasTree()) return kIndexNotFound;
  if (!shapeValid_) return kIndexPageFailure;
  if (!ensureWork()) return kIndexNoMemory;
  int depth = 0;
  const int rc = descend(key, true, &depth);
  if (rc == kIndexFound || rc == kIndexNotFound) *level = depth - 1;
  return rc;
}

int Index::search(const uint8_t* key, std::span<uint8_t> pageBuffer, IndexHit* hit) {
  if (hit != nullptr) *hit = IndexHit{};
  int level = -1;
  const int rc = locate(key, &level);
  if (level < 0) return rc;
  if (hit != nullptr) {
    hit->page = pathPage_[level];
    hit->position = pathPos_[level];
  }
  if (pageBuffer.size() >= size_t(workPageSize_)) {
    std::memcpy(pageBuffer.data(), levelPage(level), size_t(workPageSize_));
  }
  return rc;
}

std::vector<uint8_t> Index::find(const uint8_t* key) {
  int level = -1;
  if (locate(key, &level) != kIndexFound) return {};
  const uint8_t* e = entryAt(levelPage(level), pathPos_[level], entryLength_);
  return std::vector<uint8_t>(e, e + entryLength_);
}

int Index::findEntry(const uint8_t* key, std::span<uint8_t> entry) {
  int level = -1;
  const int rc = locate(key, &level);
  if (rc != kIndexFound) return rc;
  if (entry.size() < size_t(entryLength_)) return kIndexNoMemory;
  std::memcpy(entry.data(), entryAt(levelPage(level), pathPos_[level], entryLength_), size_t(entryLength_));
  return kIndexFound;
}

void Index::zeroTail(uint8_t* page, int n) {
  const size_t used = kPageEntries + size_t(n) * size_t(entryLength_ + kChildLinkSize);
  const size_t ps = size_t(workPageSize_);
  if (used < ps) std::memset(page + used, 0, ps - used);
}

void Index::insertSlot(uint8_t* page, int n, int position, const uint8_t* slot) {
  const size_t s = size_t(entryLength_) + kChildLinkSize;
  uint8_t* at = entryAt(page, position, entryLength_);
  std::memmove(at + s, at, size_t(n - position) * s);
  std::memcpy(at, slot, s);
  setCount(page, n + 1);
}

void Index::removeSlot(uint8_t* page, int n, int position) {
  const size_t s = size_t(entryLength_) + kChildLinkSize;
  uint8_t* at = entryAt(page, position, entryLength_);
  std::memmove(at, at + s, size_t(n - position - 1) * s);
  setCount(page, n - 1);
  zeroTail(page, n - 1);
}

// A full page of 2t entries takes one more at `position`: of the 2t + 1
// entries in order, the first t stay, entry t (the median) goes up in
// carry_ with the new page as its right child, the last t move to the new
// page, whose child 0 is the median's old right child. This is the same as
// taking entry t - 1, the new entry or entry t as the median when the
// position is below, at or above t.
void Index::splitPage(uint8_t* page, int position, uint8_t* right, int32_t rightPage) {
  const int t = order_;
  const int e = entryLength_;
  const size_t s = size_t(e) + kChildLinkSize;
  uint8_t* run = run_.get();
  const uint8_t* first = entryAt(page, 0, e);
  std::memcpy(run, first, size_t(position) * s);
  std::memcpy(run + size_t(position) * s, carry_.get(), s);
  std::memcpy(run + size_t(position + 1) * s, first + size_t(position) * s, size_t(2 * t - position) * s);

  std::memcpy(entryAt(page, 0, e), run, size_t(t) * s);
  setCount(page, t);
  zeroTail(page, t);

  std::memset(right, 0, size_t(workPageSize_));
  setCount(right, t);
  putLe32(right + kPageChild0, uint32_t(les32(run + size_t(t) * s + e)));
  std::memcpy(entryAt(right, 0, e), run + size_t(t + 1) * s, size_t(t) * s);

  std::memcpy(carry_.get(), run + size_t(t) * s, size_t(e));
  putLe32(carry_.get() + e, uint32_t(rightPage));
}

int Index::insert(const uint8_t* entry) {
  if (!hasTree() || !shapeValid_) return kIndexPageFailure;
  if (!ensureWork()) return kIndexNoMemory;
  int depth = 0;
  int rc = descend(entry, true, &depth);
  if (rc == kIndexFound) return kIndexExists;
  if (rc != kIndexNotFound) return rc;
  const int leaf = depth - 1;
  const int full = 2 * order_;

  // A tree at the deepest level the path cache allows must not grow
  // another: refuse before any page changes when every page on the path
  // is full.
  if (height_ >= kMaxTreeLevels) {
    bool allFull = true;
    for (int l = leaf; l >= 0 && allFull; --l) {
      if (loadPathPage(l) != 0) {
        clearCache();
        return kIndexPageFailure;
      }
      allFull = countOf(levelPage(l)) >= full;
    }
    if (allFull) return kIndexPageFailure;
  }

  std::memcpy(carry_.get(), entry, size_t(entryLength_));
  putLe32(carry_.get() + entryLength_, 0);
  bool carrying = true;
  bool split = false;
  for (int l = leaf; l >= 0 && carrying; --l) {
    if (loadPathPage(l) != 0) {
      clearCache();
      return kIndexPageFailure;
    }
    uint8_t* page = levelPage(l);
    const int n = countOf(page);
    const int position = pathPos_[l];
    if (n < full) {
      insertSlot(page, n, position, carry_.get());
      if (writeNode(pathPage_[l], page) != 0) {
        clearCache();
        return kIndexPageFailure;
      }
      carrying = false;
      break;
    }
    const int32_t newPage = file_->allocPage();
    if (newPage < 1) {
      clearCache();
      return kIndexPageFailure;
    }
    split = true;
    splitPage(page, position, siblingPage(), newPage);
    if (writeNode(newPage, siblingPage()) != 0 || writeNode(pathPage_[l], page) != 0) {
      clearCache();
      return kIndexPageFailure;
    }
  }
  if (carrying) {
    // The root split: a new root holds the median alone.
    const int32_t newRoot = file_->allocPage();
    if (newRoot < 1) {
      clearCache();
      return kIndexPageFailure;
    }
    uint8_t* page = siblingPage();
    std::memset(page, 0, size_t(workPageSize_));
    putLe32(page + kPageChild0, uint32_t(root_));
    insertSlot(page, 0, 0, carry_.get());
    if (writeNode(newRoot, page) != 0) {
      clearCache();
      return kIndexPageFailure;
    }
    root_ = newRoot;
    ++height_;
  }
  ++count_;
  modified_ = true;
  if (split) clearCache();
  return kIndexFound;
}

// Left and right siblings with a + b >= 2t entries share them with the
// separator k of the parent: the left page keeps (a + b) / 2, the entry
// after them becomes the separator, the right page takes the rest.
void Index::redistribute(uint8_t* left, uint8_t* right, uint8_t* parent, int k) {
  const int e = entryLength_;
  const size_t s = size_t(e) + kChildLinkSize;
  const int a = countOf(left);
  const int b = countOf(right);
  uint8_t* run = run_.get();
  std::memcpy(run, entryAt(left, 0, e), size_t(a) * s);
  std::memcpy(run + size_t(a) * s, entryAt(parent, k, e), size_t(e));
  putLe32(run + size_t(a) * s + e, uint32_t(les32(right + kPageChild0)));
  std::memcpy(run + size_t(a + 1) * s, entryAt(right, 0, e), size_t(b) * s);

  const int m = (a + b) / 2;
  std::memcpy(entryAt(left, 0, e), run, size_t(m) * s);
  setCount(left, m);
  zeroTail(left, m);

  std::memcpy(entryAt(parent, k, e), run + size_t(m) * s, size_t(e));

  putLe32(right + kPageChild0, uint32_t(les32(run + size_t(m) * s + e)));
  std::memcpy(entryAt(right, 0, e), run + size_t(m + 1) * s, size_t(a + b - m) * s);
  setCount(right, a + b - m);
  zeroTail(right, a + b - m);
}

// Siblings with a + b < 2t entries become one page of a + b + 1 (the
// separator between them), which fits; the separator and its right child
// (the right page) leave the parent.
void Index::merge(uint8_t* left, const uint8_t* right, uint8_t* parent, int k) {
  const int e = entryLength_;
  const size_t s = size_t(e) + kChildLinkSize;
  const int a = countOf(left);
  const int b = countOf(right);
  uint8_t* end = entryAt(left, a, e);
  std::memcpy(end, entryAt(parent, k, e), size_t(e));
  putLe32(end + e, uint32_t(les32(right + kPageChild0)));
  std::memcpy(end + s, entryAt(right, 0, e), size_t(b) * s);
  setCount(left, a + b + 1);
  removeSlot(parent, countOf(parent), k);
}

int Index::erase(const uint8_t* key) {
  if (!hasTree()) return kIndexNotFoundOnErase;
  if (!shapeValid_) return kIndexPageFailure;
  if (!ensureWork()) return kIndexNoMemory;
  clearCache();
  int depth = 0;
  int rc = descend(key, false, &depth);
  clearCache();
  if (rc == kIndexNotFound) return kIndexNotFoundOnErase;
  if (rc != kIndexFound) return rc;

  const int e = entryLength_;
  const int t = order_;
  const int leaf = height_ - 1;
  int level = depth - 1;
  if (level < leaf) {
    // An inner entry is replaced by its predecessor, the last entry of the
    // rightmost leaf of the subtree left of it.
    uint8_t* inner = levelPage(level);
    const int position = pathPos_[level];
    int32_t child = childAt(inner, position, e);
    for (int l = level + 1; l <= leaf; ++l) {
      uint8_t* page = levelPage(l);
      if (readNode(child, page, l) != 0) return kIndexPageFailure;
      pathPage_[l] = child;
      pathLoaded_[l] = true;
      const int n = countOf(page);
      if (l < leaf) {
        pathPos_[l] = n;
        child = childAt(page, n, e);
      } else {
        if (n == 0) return kIndexPageFailure;  // an empty leaf below an entry: damage
        pathPos_[l] = n - 1;
      }
    }
    uint8_t* leafPage = levelPage(leaf);
    std::memcpy(entryAt(inner, position, e), entryAt(leafPage, countOf(leafPage) - 1, e), size_t(e));
    if (writeNode(pathPage_[level], inner) != 0) return kIndexPageFailure;
    level = leaf;
  }
  uint8_t* page = levelPage(level);
  removeSlot(page, countOf(page), pathPos_[level]);
  if (writeNode(pathPage_[level], page) != 0) return kIndexPageFailure;
  --count_;
  modified_ = true;

  // Rebalance upward while a page other than the root holds fewer than t.
  for (int l = leaf; l > 0; --l) {
    uint8_t* current = levelPage(l);
    if (countOf(current) >= t) break;
    uint8_t* parent = levelPage(l - 1);
    const int pn = countOf(parent);
    const int c = pathPos_[l - 1];
    if (c > pn) return kIndexPageFailure;
    if (pn == 0) continue;  // no sibling: the parent is rebalanced next
    const bool rightSibling = c < pn;
    const int k = rightSibling ? c : c - 1;
    const int32_t siblingNo = childAt(parent, rightSibling ? c + 1 : c - 1, e);
    for (int u = 0; u <= l; ++u) {
      if (pathPage_[u] == siblingNo) return kIndexPageFailure;  // a page met twice: damage
    }
    uint8_t* sibling = siblingPage();
    if (readNode(siblingNo, sibling, l) != 0) return kIndexPageFailure;
    uint8_t* left = rightSibling ? current : sibling;
    uint8_t* right = rightSibling ? sibling : current;
    const int32_t leftNo = rightSibling ? pathPage_[l] : siblingNo;
    const int32_t rightNo = rightSibling ? siblingNo : pathPage_[l];
    if (countOf(left) + countOf(right) >= 2 * t) {
      redistribute(left, right, parent, k);
      if (writeNode(leftNo, left) != 0 || writeNode(rightNo, right) != 0 ||
          writeNode(pathPage_[l - 1], parent) != 0) {
        return kIndexPageFailure;
      }
      break;
    }
    merge(left, right, parent, k);
    if (writeNode(leftNo, left) != 0 || writeNode(pathPage_[l - 1], parent) != 0) return kIndexPageFailure;
    (void)file_->freePage(rightNo);  // a page that cannot be freed is only lost
  }

  // An empty root above other levels hands the tree to its only child.
  uint8_t* rootPage = levelPage(0);
  if (countOf(rootPage) == 0 && height_ > 1) {
    const int32_t old = root_;
    root_ = childAt(rootPage, 0, e);
    --height_;
    (void)file_->freePage(old);
  }
  return kIndexFound;
}

int Index::update(const uint8_t* entry) {
  if (!hasTree()) return kIndexPageFailure;
  int level = -1;
  const int rc = locate(entry, &level);
  if (rc == kIndexNotFound) return insert(entry);
  if (rc != kIndexFound) return rc;
  uint8_t* page = levelPage(level);
  std::memcpy(entryAt(page, pathPos_[level], entryLength_), entry, size_t(entryLength_));
  if (writeNode(pathPage_[level], page) != 0) {
    clearCache();
    return kIndexPageFailure;
  }
  modified_ = true;
  return kIndexFound;
}

int Index::setup(int keyLength, int granule, int slots, int inlineSize) {
  int inlineBytes = int(uint16_t(inlineSize));
  if (inlineBytes < 4) inlineBytes = 4;
  if (slots < 1) slots = 1;
  if (granule < 1) granule = 1;
  const int ps = pageSize();
  const int64_t stored = int64_t(keyLength) + storedKeyExtra();
  const int64_t entry = stored + int64_t(slots) * (inlineBytes + kObjectHeaderSize);
  if (ps <= 0 || stored < minKeyLength(kind_) || entry > INT16_MAX || granule > INT16_MAX || slots > INT16_MAX) {
    return kIndexPageFailure;
  }
  const int order = indexOrder(ps, int(entry));
  if (order < 1) return kIndexPageFailure;
  const int32_t page = file_->allocPage();
  if (page < 1) return kIndexPageFailure;
  std::vector<uint8_t> zero(size_t(ps), 0);
  if (file_->writePage(page, zero.data()) < 0) return kIndexPageFailure;
  inline_ = inlineBytes;
  granule_ = granule;
  slots_ = slots;
  IndexDescriptor d;
  d.root = page;
  d.order = int16_t(order);
  d.entryLength = int16_t(entry);
  d.count = 0;
  d.height = 1;
  d.lastNode = 0;
  attach(*file_, &d);
  modified_ = true;
  return 0;
}

void Index::freeSlotStreams(const uint8_t* entry) {
  if (table_ == nullptr) return;
  for (int slot = 0; slot < slots_; ++slot) {
    const int offset = slotOffset(slot);
    if (offset < 0 || inline_ < kHandleSize) continue;
    const uint8_t* d = entry + offset;
    const int32_t length = les32(d + kObjectLength);
    if (length <= inline_) continue;
    const ObjectHandle handle = le32(d + kObjectInline);
    if (handle != 0) (void)table_->freeObject(handle);
  }
}

int Index::remove(const uint8_t* key) {
  if (!hasTree()) return kIndexNotFoundOnErase;
  int level = -1;
  const int rc = locate(key, &level);
  if (rc == kIndexNotFound) return kIndexNotFoundOnErase;
  if (rc != kIndexFound) return rc;
  const uint8_t* e = entryAt(levelPage(level), pathPos_[level], entryLength_);
  const std::vector<uint8_t> entry(e, e + entryLength_);
  const int erased = erase(key);
  if (erased == kIndexFound) freeSlotStreams(entry.data());
  return erased;
}

int Index::rename(const uint8_t* oldKey, const uint8_t* newKey) {
  const std::vector<uint8_t> original = find(oldKey);
  if (original.empty()) return 0;
  if (compare(oldKey, newKey) != 0) {
    // Moving onto a key that another entry holds would lose this entry.
    const int rc = search(newKey, {}, nullptr);
    if (rc != kIndexNotFound) return 0;
  }
  if (erase(oldKey) != kIndexFound) return 0;
  std::vector<uint8_t> renamed = original;
  std::memcpy(renamed.data(), newKey, size_t(keyLength_));
  if (insert(renamed.data()) != kIndexFound) {
    (void)insert(original.data());
    return 0;
  }
  return 1;
}

int Index::writeDescriptor() {
  if (file_ == nullptr || !file_->isValid()) return -1;
  uint8_t bytes[kIndexDescriptorSize];
  descriptor().encode(bytes);
  const int length = file_->valueLength(name_.c_str());
  if (length == kIndexDescriptorSize) {
    uint8_t stored[kIndexDescriptorSize];
    if (file_->getValue(name_.c_str(), stored, kIndexDescriptorSize) == 1 &&
        std::memcmp(stored, bytes, kIndexDescriptorSize) == 0) {
      return 0;
    }
  } else if (length >= 0) {
    // A value of another length is not a descriptor we wrote; replace it
    // only with a tree of our own making.
    if (!modified_) return 0;
    (void)file_->removeValue(name_.c_str());
  } else if (!hasTree() && !modified_) {
    return 0;
  }
  if (file_->setValue(name_.c_str(), bytes, kIndexDescriptorSize) != 1) return -1;
  hadDescriptor_ = true;
  return 0;
}

int Index::storeEntry(std::span<const uint8_t> entry) {
  if (entry.size() < size_t(entryLength_)) return -1;
  return update(entry.data()) == kIndexFound ? 0 : -1;
}

}  // namespace veltra::storage
