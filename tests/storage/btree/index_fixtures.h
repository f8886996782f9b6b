// Helpers for the index tests: a `.key` file in a temporary folder, key
// makers per key kind, a hand builder of trees, and a checker that walks a
// tree and verifies every invariant the index promises.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/btree/index.h"
#include "storage/btree/index_format.h"
#include "storage/files/cached_paged_file.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace veltra::test {

using Bytes = std::vector<uint8_t>;

// A paged file that can be closed and opened again, plain or cached.
class KeyFile {
 public:
  explicit KeyFile(int pageSize = 512, bool cached = false, const std::string& name = "base.key")
      : path_(dir_.file(name)), cached_(cached) {
    file_ = std::make_unique<storage::PagedFile>(path_, platform::kReadWrite);
    EXPECT_EQ(file_->create(pageSize), 0);
    if (cached_) reopen();
  }
  storage::PagedFile& operator*() { return *file_; }
  storage::PagedFile* operator->() { return file_.get(); }
  storage::PagedFile& get() { return *file_; }
  const std::string& path() const { return path_; }
  const TempDir& dir() const { return dir_; }

  void close() {
    if (file_) { EXPECT_EQ(file_->close(), 0); }
    file_.reset();
  }
  void reopen() {
    close();
    if (cached_) {
      file_ = std::make_unique<storage::CachedPagedFile>(path_, platform::kReadWrite, 10, 4);
    } else {
      file_ = std::make_unique<storage::PagedFile>(path_, platform::kReadWrite);
    }
    ASSERT_TRUE(file_->isValid());
  }

 private:
  TempDir dir_;
  std::string path_;
  bool cached_;
  std::unique_ptr<storage::PagedFile> file_;
};

// Keys of each kind from a random source; texts come from a small alphabet
// (upper and lower case, cp866 letters included) so that equal keys occur.
inline Bytes randomKey(storage::KeyKind kind, int keyLength, std::mt19937& rng) {
  using storage::KeyKind;
  Bytes k(size_t(keyLength), 0);
  auto pick = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
  static const uint8_t kAlphabet[] = {'a', 'B', 'c', 'D', 'z', '_', '0', 0x80, 0xA0, 0x9F, 0xEF, 0xF0, 0xF1};
  auto text = [&](uint8_t* p, int room) {
    const int len = pick(0, room);
    for (int i = 0; i < len; ++i) p[i] = kAlphabet[rng() % sizeof kAlphabet];
    // Bytes after the NUL are not part of the key's order: fill them with
    // noise to prove it.
    for (int i = len + 1; i < room; ++i) p[i] = uint8_t(rng());
  };
  switch (kind) {
    case KeyKind::kAttribute:
      putLe32(k.data(), uint32_t(pick(-20, 600)));
      putLe16(k.data() + 4, uint16_t(pick(-3, 12)));
      break;
    case KeyKind::kInt32: putLe32(k.data(), uint32_t(pick(-2000, 2000) * 100003)); break;
    case KeyKind::kInt16: putLe16(k.data(), uint16_t(pick(-1500, 1500))); break;
    case KeyKind::kDate:
      putLe16(k.data(), uint16_t(pick(1998, 2003)));
      k[2] = uint8_t(pick(1, 31));
      k[3] = uint8_t(pick(1, 12));
      break;
    case KeyKind::kPair:
      putLe32(k.data(), uint32_t(pick(-10, 60)));
      putLe32(k.data() + 4, uint32_t(pick(-10, 40)));
      break;
    case KeyKind::kShortName:
    case KeyKind::kString:
    case KeyKind::kBytes: text(k.data(), keyLength > 4 ? 4 : keyLength); break;
    case KeyKind::kClassifier:
    case KeyKind::kKeyword:
      k[0] = uint8_t(pick(-1, 2));
      putLe32(k.data() + 1, uint32_t(pick(0, 3)) * 0x40000001u);
      putLe32(k.data() + 5, rng());  // node number: not part of the order
      text(k.data() + storage::kNodeName, 3);
      break;
  }
  return k;
}

// A whole entry for a key: the key part, then slot bytes that tell entries
// apart (the tests check they survive every move between pages).
inline Bytes makeEntry(const storage::Index& index, const Bytes& key, uint32_t stamp) {
  Bytes e(size_t(index.entryLength()), 0);
  std::memcpy(e.data(), key.data(), size_t(index.keyLength()));
  for (int i = index.keyLength(); i < index.entryLength(); ++i) e[size_t(i)] = uint8_t(stamp >> ((i % 4) * 8));
  return e;
}

struct TreeShape {
  int height = 0;
  int32_t entries = 0;
  int minNonRoot = 1 << 30;  // the fewest entries of a page below the root
  std::set<int32_t> pages;   // every page of the tree
};

// Walks the whole tree from the root and checks: every page reads back
// sound, entries strictly ascend across the whole in-order walk, every leaf
// lies at the descriptor's height, every page is met once, and the entry
// count agrees with the descriptor. Fills `shape` and the in-order entries.
inline ::testing::AssertionResult checkTree(storage::Index& index, TreeShape* shape = nullptr,
                                            std::vector<Bytes>* entries = nullptr) {
  using namespace storage;
  TreeShape local;
  TreeShape& s = shape ? *shape : local;
  s = TreeShape{};
  std::vector<Bytes> localEntries;
  std::vector<Bytes>& out = entries ? *entries : localEntries;
  out.clear();
  if (!index.hasTree()) return ::testing::AssertionSuccess();
  const int e = index.entryLength();
  std::string error;
  std::function<void(int32_t, int)> walk = [&](int32_t page, int level) {
    if (!error.empty()) return;
    if (!s.pages.insert(page).second) {
      error = "page met twice: " + std::to_string(page);
      return;
    }
    Bytes buf(size_t(index.pageSize()));
    if (index.readNode(page, buf.data(), level) != 0) {
      error = "bad page " + std::to_string(page) + " at level " + std::to_string(level);
      return;
    }
    const int n = les16(buf.data());
    if (level > 0) s.minNonRoot = std::min(s.minNonRoot, n);
    const bool leaf = level == index.height() - 1;
    for (int i = 0; i <= n; ++i) {
      if (!leaf) walk(les32(buf.data() + kPageChild0 + size_t(i) * size_t(e + 4)), level + 1);
      if (i < n) {
        const uint8_t* p = buf.data() + kPageEntries + size_t(i) * size_t(e + 4);
        if (!out.empty() && index.compare(out.back().data(), p) >= 0) error = "order broken at page " + std::to_string(page);
        out.emplace_back(p, p + e);
      }
    }
    // The unused rest of a page stays zero.
    const size_t used = kPageEntries + size_t(n) * size_t(e + 4);
    for (size_t i = used; i < buf.size(); ++i) {
      if (buf[i] != 0) {
        error = "tail not zero at page " + std::to_string(page);
        break;
      }
    }
  };
  walk(index.root(), 0);
  if (!error.empty()) return ::testing::AssertionFailure() << error;
  s.height = index.height();
  s.entries = int32_t(out.size());
  if (s.entries != index.count()) {
    return ::testing::AssertionFailure() << "count " << index.count() << " but " << s.entries << " entries";
  }
  return ::testing::AssertionSuccess();
}

// The pages of the file's free list (following the first i32 of each).
inline std::set<int32_t> freePages(storage::PagedFile& file) {
  std::set<int32_t> pages;
  Bytes buf(size_t(file.pageSize()));
  int32_t p = file.freeListHead();
  while (p > 0 && pages.size() <= size_t(file.pageCount())) {
    if (!pages.insert(p).second) break;
    if (file.readPage(p, buf.data()) < 0) break;
    p = les32(buf.data());
  }
  return pages;
}

// Builds a tree by hand, bottom-up in key order, with the entry counts a
// callback chooses per page: thin trees like the ones the target writer
// makes, or any other shape. Keys come from keyOf(0), keyOf(1), ... in
// ascending order. Writes the pages and returns the descriptor.
struct HandTree {
  storage::IndexDescriptor descriptor;
  std::vector<Bytes> entries;  // in order
};

inline HandTree buildTree(storage::PagedFile& file, int entryLength, int keyLength, int height,
                          const std::function<int(int level)>& countOf,
                          const std::function<Bytes(int32_t)>& keyOf) {
  using namespace storage;
  HandTree tree;
  const int ps = file.pageSize();
  const int order = indexOrder(ps, entryLength);
  int32_t next = 0;
  std::function<int32_t(int)> build = [&](int level) -> int32_t {
    const int32_t page = file.allocPage();
    Bytes buf(size_t(ps), 0);
    const int n = countOf(level);
    putLe16(buf.data(), uint16_t(n));
    for (int i = 0; i <= n; ++i) {
      if (level < height - 1) putLe32(buf.data() + kPageChild0 + size_t(i) * size_t(entryLength + 4), uint32_t(build(level + 1)));
      if (i < n) {
        Bytes entry(size_t(entryLength), 0);
        const Bytes key = keyOf(next);
        std::memcpy(entry.data(), key.data(), size_t(keyLength));
        putLe32(entry.data() + keyLength, uint32_t(next) * 7u + 1u);
        ++next;
        std::memcpy(buf.data() + kPageEntries + size_t(i) * size_t(entryLength + 4), entry.data(), entry.size());
        tree.entries.push_back(entry);
      }
    }
    EXPECT_GE(file.writePage(page, buf.data()), 0);
    return page;
  };
  tree.descriptor.root = build(0);
  tree.descriptor.order = int16_t(order);
  tree.descriptor.entryLength = int16_t(entryLength);
  tree.descriptor.count = next;
  tree.descriptor.height = int16_t(height);
  tree.descriptor.inlineSize = int16_t(entryLength - keyLength - 8);
  tree.descriptor.granule = 1;
  tree.descriptor.slots = 1;
  return tree;
}

inline void storeDescriptor(storage::PagedFile& file, const std::string& name, const storage::IndexDescriptor& d) {
  uint8_t bytes[storage::kIndexDescriptorSize];
  d.encode(bytes);
  (void)file.removeValue(name.c_str());
  ASSERT_EQ(file.setValue(name.c_str(), bytes, storage::kIndexDescriptorSize), 1);
}

// Attribute keys (DocId, tag) with the DocId from a number.
inline Bytes attrKey(int32_t doc, int16_t tag = 9) {
  Bytes k(6, 0);
  putLe32(k.data(), uint32_t(doc));
  putLe16(k.data() + 4, uint16_t(tag));
  return k;
}

}  // namespace veltra::test
