// The tree passes.
//
// Per target, while the keys are visited backwards:
//  - kept: one record per node the target keeps, in the order visited
//    (backward key index, kept nodes below, kept children, the new
//    descriptors of slots 0 and 1);
//  - lower and upper level tables of (node id, kept nodes below, kept
//    children), sorted by node id, descending (the keys of one level come
//    backwards by parent id, so a new parent usually goes at the end). The
//    lower table describes the level just processed, the upper one collects
//    the parents of the current level; at each change of level the upper
//    becomes the lower.
// Every field of a key is read inside the key: the name up to its NUL or
// the end of the key part, slot data through the checked slot reader.
#include "splitter/classifier_passes.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "splitter/index_split.h"
#include "support/bytes.h"
#include "writer/writer_error.h"

namespace veltra::splitter {

// ---- the path table ------------------------------------------------------------

void PathTable::reset(std::string_view index, int targets) {
  index_.assign(index);
  targets_ = targets;
  entries_.clear();
  paths_.clear();
  pool_.assign(size_t(std::max(targets, 0)), {});
  spans_.clear();
  byPath_.clear();
  if (targets == 0) {
    entries_.shrink_to_fit();
    paths_.shrink_to_fit();
    spans_.shrink_to_fit();
    byPath_.shrink_to_fit();
  }
}

bool PathTable::add(uint32_t node, std::string_view path, bool hasPath) {
  try {
    Entry e;
    e.node = node;
    e.pathOffset = uint32_t(paths_.size());
    e.pathLength = uint32_t(path.size());
    e.hasPath = hasPath;
    paths_.append(path);
    entries_.push_back(e);
    spans_.resize(spans_.size() + size_t(targets_), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::string_view PathTable::path(size_t entry) const {
  const Entry& e = entries_[entry];
  return std::string_view(paths_).substr(e.pathOffset, e.pathLength);
}

bool PathTable::keep(size_t entry, int target, const DocId* docs, size_t n) {
  if (entry >= entries_.size() || target < 0 || target >= targets_) return false;
  std::vector<DocId>& pool = pool_[size_t(target)];
  try {
    const uint64_t offset = pool.size();
    pool.insert(pool.end(), docs, docs + n);
    spans_[entry * size_t(targets_) + size_t(target)] = (offset << 32) | uint64_t(uint32_t(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

const DocId* PathTable::kept(size_t entry, int target, size_t* n) const {
  *n = 0;
  if (entry >= entries_.size() || target < 0 || target >= targets_) return nullptr;
  const uint64_t span = spans_[entry * size_t(targets_) + size_t(target)];
  *n = size_t(uint32_t(span));
  return pool_[size_t(target)].data() + (span >> 32);
}

void PathTable::sortByPath() {
  byPath_.clear();
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].hasPath) byPath_.push_back(uint32_t(i));
  std::sort(byPath_.begin(), byPath_.end(), [this](uint32_t a, uint32_t b) { return path(a) < path(b); });
}

int64_t PathTable::find(std::string_view p) const {
  const auto it = std::lower_bound(byPath_.begin(), byPath_.end(), p,
                                   [this](uint32_t e, std::string_view key) { return path(e) < key; });
  if (it == byPath_.end() || path(*it) != p) return -1;
  return int64_t(*it);
}

// ---- the common frame ------------------------------------------------------------

namespace {

constexpr int kLevelOffset = 0;
constexpr int kParentOffset = 1;
constexpr int kNodeOffset = 5;
constexpr int kBelowOffset = 9;
constexpr int kChildrenOffset = 13;
constexpr int kNameOffset = 17;
constexpr int kMaxDescriptor = 16;  // 8 + the largest inline size of a tree index

enum class TreePass { kHierarchy, kClassifier, kReferences };

struct KeptRecord {
  int64_t back = 0;  // the key's index counted from the last key
  int32_t below = 0;
  int32_t children = 0;
  uint8_t slot0[kMaxDescriptor] = {};
  uint8_t slot1[kMaxDescriptor] = {};
};

struct LevelEntry {
  uint32_t node;
  int32_t below;
  int32_t children;
};

struct TargetState {
  std::vector<KeptRecord> kept;
  std::vector<LevelEntry> lower, upper;  // descending by node id
};

// Position of `node` in a descending table, or where it would go.
size_t levelPosition(const std::vector<LevelEntry>& t, uint32_t node) {
  return size_t(std::lower_bound(t.begin(), t.end(), node,
                                 [](const LevelEntry& e, uint32_t n) { return e.node > n; }) -
                t.begin());
}

std::string_view nodeName(const writer::IndexWriter& index, const uint8_t* key) {
  const auto* p = reinterpret_cast<const char*>(key) + kNameOffset;
  const size_t room = index.keyLength > kNameOffset ? size_t(index.keyLength - kNameOffset) : 0;
  size_t n = 0;
  while (n < room && p[n] != 0) ++n;
  return std::string_view(p, n);
}

// Whether two ascending id lists share an id (the kept entries of a node,
// entrySize bytes each beginning with the id, and a list of ids).
bool shareDocument(const uint8_t* entries, size_t e, int entrySize, const DocId* ids, size_t n) {
  size_t j = 0;
  for (size_t i = 0; i < e && j < n; ++i) {
    const uint32_t d = le32(entries + i * size_t(entrySize));
    const DocId* at = std::lower_bound(ids + j, ids + n, d, [](DocId a, uint32_t b) { return uint32_t(a) < b; });
    j = size_t(at - ids);
    if (j < n && uint32_t(ids[j]) == d) return true;
  }
  return false;
}

// Builds the path table of a classifier index in one forward walk: the
// path of a node is its parent's path (the parent is found by id among the
// nodes of the level above), a backslash and its name; a root's path is
// its name.
support::Status buildPathTable(writer::IndexWriter& src, PathTable& table, int targets) {
  table.reset(src.name, targets);
  auto cursor = writer::openCursor(src);
  if (!cursor) return cursor.status();
  struct Known {
    uint32_t node;
    uint32_t entry;
  };
  std::vector<Known> above, current;  // the level above (sorted by id), the level being read
  int level = 0;
  bool first = true;
  std::string path;
  for (const uint8_t* k = writer::firstKey(*cursor); k; k = writer::nextKey(*cursor)) {
    const int keyLevel = int8_t(k[kLevelOffset]);
    if (first || keyLevel != level) {
      const auto byNode = [](const Known& a, const Known& b) { return a.node < b.node; };
      std::sort(current.begin(), current.end(), byNode);
      if (!first && keyLevel == level + 1)
        above.swap(current);
      else
        above.clear();
      current.clear();
      level = keyLevel;
      first = false;
    }
    const uint32_t node = le32(k + kNodeOffset);
    const std::string_view name = nodeName(src, k);
    bool hasPath = true;
    path.clear();
    if (level == 0) {
      path.append(name);
    } else {
      const uint32_t parent = le32(k + kParentOffset);
      const auto at = std::lower_bound(above.begin(), above.end(), parent,
                                       [](const Known& a, uint32_t n) { return a.node < n; });
      if (at != above.end() && at->node == parent && table.path(at->entry).size() + 1 + name.size() < (1u << 20)) {
        path.append(table.path(at->entry));
        path.push_back('\\');
        path.append(name);
      } else {
        hasPath = false;
      }
    }
    const uint32_t entry = uint32_t(table.size());
    if (!table.add(node, path, hasPath)) return writer::writerError(writer::kErrNoMemory);
    if (hasPath) current.push_back({node, entry});
  }
  return cursor->status;
}

int treePass(PassArgs& a, TreePass kind) {
  writer::IndexWriter& src = *a.source;
  a.log().printf("Processing index: \"%s\"...\t", src.name.c_str());
  const int targets = int(a.targets.size());
  const int entrySize = valueEntrySize(src);
  const bool twoSlots = src.slots >= 2;
  if (8 + src.inlineSize > kMaxDescriptor) return failPass(a, writer::writerError(writer::kErrCorrupted, src.base->key.path));

  PathTable& paths = a.aux->paths;
  if (kind == TreePass::kClassifier)
    if (support::Status s = buildPathTable(src, paths, targets); !s) return failPass(a, s);
  // The pass with references reads the table of its own classifier.
  const char* feeding = src.name == "Adopted" ? "Territory" : "DocKind";
  const bool havePaths = kind == TreePass::kReferences && paths.index() == feeding;

  auto cursor = writer::openCursor(src);
  if (!cursor) return failPass(a, cursor.status());
  std::vector<TargetState> state(static_cast<size_t>(targets));
  std::vector<uint8_t> slot0, slot1, kept, rebuilt;
  std::vector<DocId> keptIds;
  KeyProgress progress(a.progress(), src.info.count, src.layout->weight);

  int64_t back = 0;
  int level = 0;
  bool first = true;
  for (const uint8_t* k = writer::lastKey(*cursor); k; k = writer::previousKey(*cursor), ++back) {
    const int keyLevel = int8_t(k[kLevelOffset]);
    if (first || keyLevel != level) {
      for (TargetState& s : state) {
        s.lower.swap(s.upper);
        s.upper.clear();
      }
      level = keyLevel;
      first = false;
    }
    if (!progress.count()) return kPassStopped;
    if (les32(writer::keySlot(src, k, 0)) == 0) continue;  // an empty node
    if (support::Status s = writer::readSlot(src, k, 0, slot0); !s) return failPass(a, s);
    const bool needSlot1 = twoSlots && kind != TreePass::kHierarchy;
    if (needSlot1)
      if (support::Status s = writer::readSlot(src, k, 1, slot1); !s) return failPass(a, s);
    const int32_t e = int32_t(slot0.size() / size_t(entrySize));
    const uint32_t node = le32(k + kNodeOffset);
    const uint32_t parent = le32(k + kParentOffset);

    for (int t = 0; t < targets; ++t) {
      const DocList& list = a.docs(size_t(t));
      if (filterDocListInto(kept, slot0.data(), e, entrySize, list) == 0) continue;
      writer::IndexWriter& dst = *a.targets[size_t(t)];
      TargetState& s = state[size_t(t)];
      KeptRecord r;
      r.back = back;
      if (support::Status s =
              writer::storeBytes(*dst.base, kept.data(), int32_t(kept.size()), dst.inlineSize, dst.granule, r.slot0);
          !s)
        return failPass(a, s);
      const size_t keptCount = kept.size() / size_t(entrySize);

      if (kind == TreePass::kClassifier) {
        if (needSlot1)
          if (support::Status s = writer::storeBytes(*dst.base, slot1.data(), int32_t(slot1.size()), dst.inlineSize,
                                                     dst.granule, r.slot1);
              !s)
            return failPass(a, s);
        keptIds.clear();
        for (size_t i = 0; i < keptCount; ++i) keptIds.push_back(les32(kept.data() + i * size_t(entrySize)));
        const int64_t entry = int64_t(paths.size()) - 1 - back;
        if (entry >= 0 && !paths.keep(size_t(entry), t, keptIds.data(), keptIds.size()))
          return failPass(a, writer::writerError(writer::kErrNoMemory));
      } else if (kind == TreePass::kReferences && needSlot1) {
        // Keep the paths of nodes that share a document with this node in
        // this target.
        rebuilt.clear();
        size_t at = 0;
        while (at < slot1.size()) {
          size_t end = at;
          while (end < slot1.size() && slot1[end] != 0) ++end;
          const std::string_view p(reinterpret_cast<const char*>(slot1.data()) + at, end - at);
          const int64_t ref = havePaths && !p.empty() ? paths.find(p) : -1;
          if (ref >= 0) {
            size_t n = 0;
            const DocId* ids = paths.kept(size_t(ref), t, &n);
            if (n > 0 && shareDocument(kept.data(), keptCount, entrySize, ids, n)) {
              rebuilt.insert(rebuilt.end(), p.begin(), p.end());
              rebuilt.push_back(0);
            }
          }
          at = end + 1;
        }
        if (support::Status s = writer::storeBytes(*dst.base, rebuilt.data(), int32_t(rebuilt.size()),
                                                   dst.inlineSize, dst.granule, r.slot1);
            !s)
          return failPass(a, s);
      }

      // The node's own counters come from its children, counted at the
      // level below; its parent gains it and everything below it.
      const size_t own = levelPosition(s.lower, node);
      if (own < s.lower.size() && s.lower[own].node == node) {
        r.below = s.lower[own].below;
        r.children = s.lower[own].children;
      }
      const size_t up = levelPosition(s.upper, parent);
      if (up < s.upper.size() && s.upper[up].node == parent) {
        s.upper[up].children += 1;
        s.upper[up].below += r.below + 1;
      } else {
        s.upper.insert(s.upper.begin() + std::ptrdiff_t(up), LevelEntry{parent, r.below + 1, 1});
      }
      s.kept.push_back(r);
    }
  }
  if (cursor->failed()) return failPass(a, cursor->status);
  const int64_t total = back;

  // Write-out: one forward walk; each target's records in ascending key
  // order, the smallest next ordinal among the targets first.
  for (TargetState& s : state) std::reverse(s.kept.begin(), s.kept.end());
  std::vector<size_t> next(size_t(targets), 0);
  std::vector<uint8_t> key(size_t(src.keySize));
  int64_t ordinal = 0;
  const uint8_t* k = writer::firstKey(*cursor);
  for (;;) {
    int64_t want = -1;
    for (int t = 0; t < targets; ++t) {
      const TargetState& s = state[size_t(t)];
      if (next[size_t(t)] < s.kept.size()) {
        const int64_t o = total - 1 - s.kept[next[size_t(t)]].back;
        if (want < 0 || o < want) want = o;
      }
    }
    if (want < 0) break;
    while (k && ordinal < want) {
      k = writer::nextKey(*cursor);
      ++ordinal;
    }
    if (!k) {
      // The forward walk met fewer keys than the backward one.
      if (cursor->failed()) return failPass(a, cursor->status);
      return failPass(a, writer::writerError(writer::kErrCorrupted, src.base->key.path));
    }
    for (int t = 0; t < targets; ++t) {
      TargetState& s = state[size_t(t)];
      size_t& i = next[size_t(t)];
      if (i >= s.kept.size() || total - 1 - s.kept[i].back != want) continue;
      const KeptRecord& r = s.kept[i++];
      writer::IndexWriter& dst = *a.targets[size_t(t)];
      std::memcpy(key.data(), k, key.size());
      std::memcpy(writer::keySlot(dst, key.data(), 0), r.slot0, size_t(8 + dst.inlineSize));
      if (twoSlots && kind != TreePass::kHierarchy)
        std::memcpy(writer::keySlot(dst, key.data(), 1), r.slot1, size_t(8 + dst.inlineSize));
      putLe32(key.data() + kBelowOffset, uint32_t(r.below));
      putLe32(key.data() + kChildrenOffset, uint32_t(r.children));
      if (support::Status s = writer::addKey(dst, key.data()); !s) return failPass(a, s);
    }
  }

  if (kind == TreePass::kClassifier) paths.sortByPath();
  if (kind == TreePass::kReferences) paths.clear();
  a.log().printf("Done.\n");
  a.progress().refresh();
  return kPassOk;
}

}  // namespace

int splitHierarchy(PassArgs& a) { return treePass(a, TreePass::kHierarchy); }
int splitClassifier(PassArgs& a) { return treePass(a, TreePass::kClassifier); }
int splitClassifierRefs(PassArgs& a) { return treePass(a, TreePass::kReferences); }

}  // namespace veltra::splitter
