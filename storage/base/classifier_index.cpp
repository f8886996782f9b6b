/*
 * Finds, creates and removes the nodes of a tree stored flat in an index, where a node is looked
 * up by its level, its parent's number and its name. resolve() takes a backslash path one level at
 * a time, feeding each node's number into the next lookup, and findNode(), openNodeStream() and
 * removeNode() start with it. It leaves the numbers in pathNodes_, which adjustAncestors() needs
 * to correct the counts of the nodes above. A cache of the last path spares lookups of shared
 * leading levels.
 */
#include "storage/base/classifier_index.h"

#include <algorithm>
#include <cstring>

#include "storage/btree/index_cursor.h"
#include "support/bytes.h"

namespace veltra::storage {

std::vector<std::string_view> splitNodePath(std::string_view path) {
  if (path.size() > kMaxPathLength) return {};
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  std::vector<std::string_view> names;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('\\', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view name = path.substr(pos, next - pos);
    if (name.empty() || names.size() == kMaxPathLevels) return {};
    names.push_back(name);
    pos = next + 1;
  }
  return names;
}

ClassifierIndex::ClassifierIndex(PagedFile& file, std::string_view name, PageAllocationTable* table,
                                 KeyKind kind)
    : Index(file, name, table, kind) {}

int ClassifierIndex::nodeLevel(const uint8_t* entry) { return int8_t(entry[kNodeLevel]); }
uint32_t ClassifierIndex::nodeParent(const uint8_t* entry) { return le32(entry + kNodeParent); }
int32_t ClassifierIndex::nodeNumber(const uint8_t* entry) { return les32(entry + kNodeNumber); }
int32_t ClassifierIndex::nodeDescendants(const uint8_t* entry) { return les32(entry + kNodeDescendants); }
int32_t ClassifierIndex::nodeChildren(const uint8_t* entry) { return les32(entry + kNodeChildren); }

std::string ClassifierIndex::nodeName(const uint8_t* entry) const {
  int room = keyLength() - kNodeName;
  if (room <= 0) return {};
  const char* p = reinterpret_cast<const char*>(entry + kNodeName);
  // Bounded by the field, so a name without a NUL does not run on past the key.
  return std::string(p, strnlen(p, size_t(room)));
}

int ClassifierIndex::compareNames(const uint8_t* a, const uint8_t* b) const {
  int limit = keyLength() - kNodeName;
  return kind() == KeyKind::kKeyword ? compareText(a, b, limit) : compareTextFolded(a, b, limit);
}

bool ClassifierIndex::buildKey(std::vector<uint8_t>& key, std::string_view name, int level,
                               uint32_t parent) const {
  int room = keyLength() - kNodeName - 1;  // the name and its NUL
  if (room <= 0 || name.empty() || name.size() > size_t(room) || level < 0 || level > 127) return false;
  // Zeroed at the size of a whole entry, not just the key, so findOrAdd() can insert it with its
  // counts at zero.
  key.assign(size_t(entryLength()), 0);
  key[kNodeLevel] = uint8_t(level);
  putLe32(&key[kNodeParent], parent);
  std::memcpy(&key[kNodeName], name.data(), name.size());
  return true;
}

// Returns 0 for not found or failed, 1 for an existing node and 2 for a new one.
int ClassifierIndex::findOrAdd(std::vector<uint8_t>& entryOut, std::string_view name, int level,
                               uint32_t parent, bool create) {
  std::vector<uint8_t> key;
  if (!hasTree() || !buildKey(key, name, level, parent)) return 0;
  std::vector<uint8_t> found = find(key.data());
  if (!found.empty()) {
    entryOut = std::move(found);
    return 1;
  }
  if (!create) return 0;
  int32_t number = lastNode() + 1;
  putLe32(&key[kNodeNumber], uint32_t(number));
  if (insert(key.data()) != kIndexFound) return 0;
  // Advanced after the insert has succeeded, so a failed one uses up no number.
  setLastNode(number);
  entryOut = std::move(key);
  return 2;
}

void ClassifierIndex::adjustAncestors(const std::vector<std::string_view>& names, int level, int delta) {
  std::vector<uint8_t> entry;
  for (int j = level - 1; j >= 0; --j) {
    uint32_t parent = j == 0 ? 0 : pathNodes_[size_t(j - 1)];
    if (findOrAdd(entry, names[size_t(j)], j, parent, false) != 1) return;
    putLe32(&entry[kNodeDescendants], uint32_t(nodeDescendants(entry.data()) + delta));
    // Adding a\b\c comes here with level 2: b gains a child and a descendant, a just a descendant.
    if (j == level - 1) putLe32(&entry[kNodeChildren], uint32_t(nodeChildren(entry.data()) + delta));
    if (update(entry.data()) != 0) return;
  }
}

int ClassifierIndex::resolve(std::string_view path, bool create, std::vector<uint8_t>& entry,
                             int* created) {
  if (created) *created = 0;
  std::vector<std::string_view> names = splitNodePath(path);
  if (names.empty()) return 0;
  pathNodes_.assign(names.size(), 0);
  std::string prefix;
  for (size_t k = 0; k < names.size(); ++k) {
    prefix.append(names[k]);
    prefix.push_back('\\');
    uint32_t parent = k == 0 ? 0 : pathNodes_[k - 1];
    bool last = k + 1 == names.size();
    if (!last && cacheText_.size() >= prefix.size() && cacheText_.compare(0, prefix.size(), prefix) == 0) {
      pathNodes_[k] = cacheNodes_[k];
      continue;
    }
    int r = findOrAdd(entry, names[k], int(k), parent, create);
    if (r == 0) return 0;
    pathNodes_[k] = uint32_t(nodeNumber(entry.data()));
    cacheNodes_[k] = pathNodes_[k];
    cacheText_ = prefix;
    if (r == 2) {
      if (created) *created = 1;
      adjustAncestors(names, int(k), +1);
    }
  }
  return 1;
}

std::vector<uint8_t> ClassifierIndex::findNode(std::string_view path) {
  std::vector<uint8_t> entry;
  if (resolve(path, false, entry, nullptr) != 1) return {};
  return entry;
}

std::unique_ptr<SlotStream> ClassifierIndex::openNodeStream(std::string_view path, int slot, bool create,
                                                            int* created) {
  if (created) *created = 0;
  // Tested before resolve(), so a bad slot number creates no nodes.
  if (slot < 0 || slot >= slots()) return nullptr;
  std::vector<uint8_t> entry;
  if (resolve(path, create, entry, created) != 1) return nullptr;
  return openSlotStream(entry.data(), slot, false);
}

int ClassifierIndex::removeNode(std::string_view path) {
  std::vector<uint8_t> entry;
  if (resolve(path, false, entry, nullptr) != 1) return 0;
  std::vector<std::string_view> names = splitNodePath(path);
  // Reads the parent numbers that resolve() has just left in pathNodes_.
  adjustAncestors(names, int(names.size()) - 1, -1);
  cacheText_.clear();  // the node may be on the cached path
  return remove(entry.data()) == 0 ? 1 : 0;
}

std::string ClassifierIndex::fullPath(const uint8_t* entry) {
  std::string path = nodeName(entry);
  int level = nodeLevel(entry);
  uint32_t parent = nodeParent(entry);
  // Each step climbs one level, so a sound tree ends within its levels.
  for (int guard = 0; level > 0 && guard < kMaxPathLevels; ++guard) {
    // The parent is known by number alone, which find() cannot search for, so each step scans from
    // the start: a node at level 2 can take two full scans. If a parent is not found, the path
    // returned begins below it.
    IndexCursor cursor(*this);
    const uint8_t* found = nullptr;
    for (int r = cursor.seek(nullptr); r != kIndexPageFailure && !cursor.atEnd(); r = cursor.next()) {
      const uint8_t* e = cursor.entry();
      if (uint32_t(nodeNumber(e)) == parent && nodeLevel(e) == level - 1) {
        found = e;
        break;
      }
    }
    if (!found) break;
    path = nodeName(found) + "\\" + path;
    level = nodeLevel(found);
    parent = nodeParent(found);
  }
  return path;
}

}  // namespace veltra::storage
