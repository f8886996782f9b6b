/*
 * Builds trees in memory from flat classifier indexes and reshapes them by filtering, merging,
 * inserting paths and collapsing chains. ClassifierForest owns the nodes and keys, while trees
 * link them by plain pointers, so a node cut from a tree stays valid as long as the forest does.
 * Several nodes may share one key, and copied nodes may share children, so a change made through
 * one tree can show in another. buildTree() also records the entries by number, and fullPath()
 * needs that table to find the ancestors of a key.
 */
#include "rubricator/classifier_tree.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "storage/btree/index_cursor.h"
#include "storage/btree/key_compare.h"
#include "support/bytes.h"

namespace veltra::rubricator {
namespace {

using storage::ClassifierIndex;
using storage::kNodeChildren;
using storage::kNodeDescendants;
using storage::kNodeLevel;
using storage::kNodeName;
using storage::kNodeNumber;
using storage::kNodeParent;

// Bytes of the name field in an entry of `index` (name and NUL).
size_t nameRoom(const NodeKey& key) {
  // The length is capped at the bytes the entry really has, so reading the name cannot run past
  // its end. A key without an index uses the entry size alone.
  size_t keyLength = key.index ? size_t(key.index->keyLength()) : key.entry.size();
  keyLength = std::min(keyLength, key.entry.size());
  return keyLength > size_t(kNodeName) ? keyLength - kNodeName : 0;
}

std::string nameOf(const NodeKey& key) {
  const size_t room = nameRoom(key);
  if (room == 0) return {};
  const char* p = reinterpret_cast<const char*>(key.entry.data() + kNodeName);
  // A name that fills the field has no NUL, and strnlen then stops at the end of the field.
  return std::string(p, strnlen(p, room));
}

// The level byte is signed: 0xFF, used for the made-up root, reads as -1.
int levelOf(const NodeKey& key) { return int(int8_t(key.entry[kNodeLevel])); }

// Compares bytes after folding them as code page 866. When one name is the start of the other, the
// shorter one sorts first.
int compareFolded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = storage::foldCp866(uint8_t(a[i])), y = storage::foldCp866(uint8_t(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Sorts by the name in the key, even where a display name is shown instead. Nodes with equal names
// keep their order.
void sortByKeyName(std::vector<ClassifierNode*>& children) {
  std::stable_sort(children.begin(), children.end(), [](const ClassifierNode* a, const ClassifierNode* b) {
    return compareFolded(a->keyName(), b->keyName()) < 0;
  });
}

// A null path means that no paths are wanted. A path over the limit cuts off the node with
// everything below it, and so does a visitor that returns false for the children; siblings are
// still visited.
void visit(ClassifierNode* node, const TreeVisitor& visitor, const std::string* path, size_t limit) {
  if (path && path->size() > limit) return;
  if (!visitor(*node, path)) return;
  for (size_t i = 0; i < node->children.size(); ++i) {
    ClassifierNode* child = node->children[i];
    if (!path) {
      visit(child, visitor, nullptr, limit);
      continue;
    }
    // Directly under the made-up root there is no leading backslash: "TAX" comes first, then
    // "TAX\VAT" below it.
    std::string childPath = path->empty() && node->level() < 0 ? child->keyName() : *path + "\\" + child->keyName();
    visit(child, visitor, &childPath, limit);
  }
}

// Matches names[i] against this node and the later names against its descendants. When one of
// several children with equal names leads nowhere, the search goes on to the next.
ClassifierNode* findIn(ClassifierNode* node, const std::vector<std::string_view>& names, size_t i) {
  if (!sameNameFolded(node->shownName(), names[i])) return nullptr;
  if (i + 1 == names.size()) return node;
  for (ClassifierNode* child : node->children)
    if (ClassifierNode* found = findIn(child, names, i + 1)) return found;
  return nullptr;
}

void collapse(ClassifierNode* node, bool isRoot, const storage::Index* classes) {
  // Children first, so a chain folds from the bottom up. In A > B > C, all of the class index, B
  // takes the key of C, then A takes that key from B, leaving one node shown as "A" with the key
  // of C.
  for (ClassifierNode* child : node->children) collapse(child, false, classes);
  if (isRoot || node->index() != classes || node->children.size() != 1) return;
  ClassifierNode* child = node->children[0];
  // The name must be saved before the key is replaced, because keyName() reads it from the key.
  node->displayName = node->keyName();
  node->key = child->key;
  node->inserted = child->inserted;
  std::vector<ClassifierNode*> grandchildren = child->children;
  node->children = std::move(grandchildren);
}

}  // namespace

int ClassifierNode::level() const { return levelOf(*key); }
int32_t ClassifierNode::number() const { return les32(key->entry.data() + kNodeNumber); }
uint32_t ClassifierNode::parentNumber() const { return le32(key->entry.data() + kNodeParent); }
std::string ClassifierNode::keyName() const { return nameOf(*key); }
std::string ClassifierNode::shownName() const { return displayName ? *displayName : keyName(); }

bool sameNameFolded(std::string_view a, std::string_view b) { return compareFolded(a, b) == 0; }

// Empty names are kept: "A\" gives "A" and "", and an empty path gives one empty name. The views
// point into path.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

ClassifierNode* ClassifierForest::newNode() {
  // Each node is allocated separately, so its address stays the same when the vector grows.
  nodes_.push_back(std::make_unique<ClassifierNode>());
  return nodes_.back().get();
}

NodeKey* ClassifierForest::newKey() {
  keys_.push_back(std::make_unique<NodeKey>());
  return keys_.back().get();
}

ClassifierNode* ClassifierForest::buildTree(ClassifierIndex& index) {
  const size_t entryLength = size_t(index.entryLength());
  // An entry must have room for at least one byte of name.
  if (entryLength < size_t(kNodeName) + 1) return nullptr;

  // Every entry in key order.
  std::vector<NodeKey*> entries;
  // Holds every entry read, including those that find no place in the tree below, so fullPath()
  // can still pass through them.
  std::multimap<int32_t, const NodeKey*>& byNumber = numbers_[&index];
  byNumber.clear();
  storage::IndexCursor cursor(index);
  int r = cursor.seek(nullptr);
  // A page failure ends the loop, and the tree is built from the entries read before it.
  for (; r != storage::kIndexPageFailure && !cursor.atEnd(); r = cursor.next()) {
    NodeKey* key = newKey();
    key->entry.assign(cursor.entry(), cursor.entry() + entryLength);
    key->index = &index;
    key->fromIndex = true;
    entries.push_back(key);
    byNumber.emplace(les32(key->entry.data() + kNodeNumber), key);
  }

  // The made-up root.
  NodeKey* rootKey = newKey();
  rootKey->entry.assign(entryLength, 0);
  rootKey->index = &index;
  // Level -1 lies below level 0, which lets the top entries pass the level test as children of the
  // root.
  rootKey->entry[kNodeLevel] = 0xFF;
  int32_t topLevel = 0;
  for (const NodeKey* k : entries)
    if (levelOf(*k) == 0) ++topLevel;
  // The root gets real counts because the placing loop applies the same limits to it as to other
  // nodes.
  putLe32(rootKey->entry.data() + kNodeDescendants, uint32_t(entries.size()));
  putLe32(rootKey->entry.data() + kNodeChildren, uint32_t(topLevel));
  ClassifierNode* root = newNode();
  root->key = rootKey;

  // Placing: the node numbered as the entry's parent takes it when it has
  // room for another child and neither it nor an ancestor holds all the
  // descendants its key declares. Numbers are unique in a sound index; of
  // repeated numbers the node placed first is tried first.
  std::unordered_map<int32_t, std::vector<ClassifierNode*>> placed;
  std::unordered_map<const ClassifierNode*, ClassifierNode*> parentOf;
  // The root stands under number 0, so it is the candidate for entries whose parent number is 0.
  placed[0].push_back(root);
  auto full = [](const ClassifierNode* n) {
    return n->inserted >= les32(n->key->entry.data() + kNodeDescendants);
  };
  for (NodeKey* key : entries) {
    const int level = levelOf(*key);
    auto it = placed.find(int32_t(le32(key->entry.data() + kNodeParent)));
    // Parents have to come before their children in key order. An entry whose parent has not been
    // placed yet is left out.
    if (it == placed.end()) continue;
    for (ClassifierNode* candidate : it->second) {
      if (candidate->level() >= level) continue;
      if (int64_t(candidate->children.size()) >= les32(candidate->key->entry.data() + kNodeChildren)) continue;
      bool room = true;
      // The walk ends at the root, which has no entry in parentOf. A node that declares 3
      // descendants and has 3 closes its whole branch, even where a node further down has room.
      for (const ClassifierNode* a = candidate; a && room; a = parentOf.count(a) ? parentOf[a] : nullptr)
        room = !full(a);
      if (!room) continue;
      ClassifierNode* node = newNode();
      node->key = key;
      candidate->children.push_back(node);
      parentOf[node] = candidate;
      // The new node counts as a descendant of each ancestor, which is what full() compares.
      for (ClassifierNode* a = candidate; a; a = parentOf.count(a) ? parentOf[a] : nullptr) ++a->inserted;
      placed[les32(key->entry.data() + kNodeNumber)].push_back(node);
      break;
    }
  }
  return root;
}

const std::vector<std::string>& ClassifierForest::slotTexts(NodeKey& key) {
  if (key.textsRead) return key.texts;
  // Set before reading, so a failed read leaves an empty list and is not tried again.
  key.textsRead = true;
  // Made-up keys have no stored entry behind them, hence no slot to open.
  if (!key.fromIndex || !key.index || key.index->slots() < 2) return key.texts;
  std::unique_ptr<storage::SlotStream> s = key.index->openSlotStream(key.entry.data(), 1, false);
  if (!s) return key.texts;
  std::vector<char> bytes(size_t(std::max(s->length(), 0)));
  const int32_t got = bytes.empty() ? 0 : s->read(bytes.data(), int32_t(bytes.size()));
  (void)key.index->closeStream(std::move(s));
  bytes.resize(size_t(std::max(got, 0)));
  size_t start = 0;
  while (start < bytes.size()) {
    // The texts are separated by NULs. Empty ones are skipped, and a last one without a NUL is
    // still taken.
    size_t end = start;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    if (end > start) key.texts.emplace_back(bytes.data() + start, end - start);
    start = end + 1;
  }
  return key.texts;
}

// The source node is copied without a test, but a child must pass or its whole branch is dropped.
// Keys are shared with the source, so texts read once serve both trees.
ClassifierNode* ClassifierForest::filteredCopy(const ClassifierNode* source, const std::vector<std::string>& tags) {
  ClassifierNode* copy = newNode();
  copy->key = source->key;
  copy->inserted = source->inserted;
  copy->synthetic = source->synthetic;
  for (ClassifierNode* child : source->children) {
    bool passes = false;
    for (const std::string& text : slotTexts(*child->key)) {
      for (const std::string& tag : tags) {
        // The tag must match whole path components: "LAW" accepts "LAW" and "LAW\TAX" but not
        // "LAWS".
        if (text == tag || (text.size() > tag.size() && text.compare(0, tag.size(), tag) == 0 && text[tag.size()] == '\\')) {
          passes = true;
          break;
        }
      }
      if (passes) break;
    }
    if (passes) copy->children.push_back(filteredCopy(child, tags));
  }
  return copy;
}

// Walks down from node, reusing a child whose key name matches without regard to case and creating
// the ones that are missing. Empty names are skipped, so doubled or trailing backslashes add
// nothing.
void ClassifierForest::insertPath(ClassifierNode* node, std::string_view path) {
  ClassifierNode* current = node;
  for (std::string_view name : splitPath(path)) {
    if (name.empty()) continue;
    ClassifierNode* found = nullptr;
    for (ClassifierNode* child : current->children) {
      if (sameNameFolded(child->keyName(), name)) {
        found = child;
        break;
      }
    }
    if (!found) {
      NodeKey* key = newKey();
      key->index = current->key->index;
      const size_t entryLength = current->key->entry.size();
      key->entry.assign(entryLength, 0);
      // One level below its parent; under the root, -1 gives 0.
      key->entry[kNodeLevel] = uint8_t(current->level() + 1);
      const size_t room = nameRoom(*key);
      // The entry is already zeroed, so copying at most room - 1 bytes leaves a NUL after the
      // name.
      if (room > 0) std::memcpy(key->entry.data() + kNodeName, name.data(), std::min(name.size(), room - 1));
      found = newNode();
      found->key = key;
      found->synthetic = true;
      found->pathText = current->pathText;
      auto at = std::find_if(current->children.begin(), current->children.end(), [&](const ClassifierNode* c) {
        return compareFolded(c->keyName(), found->keyName()) > 0;
      });
      current->children.insert(at, found);
      sortByKeyName(current->children);
    }
    current = found;
  }
}

// Merges by shown name, which must match exactly here, case included. A match keeps its own key
// and only takes in the children of the source.
void ClassifierForest::mergeChildren(ClassifierNode* node, std::vector<ClassifierNode*> sources) {
  // Added after the loop, so sources are not matched with each other: a node with A and B given B,
  // C and C merges the children of B and gains two C nodes.
  std::vector<ClassifierNode*> unmatched;
  for (ClassifierNode* source : sources) {
    const std::string name = source->shownName();
    ClassifierNode* match = nullptr;
    for (ClassifierNode* child : node->children) {
      if (child->shownName() == name) {
        match = child;
        break;
      }
    }
    if (match) {
      if (match != source) mergeChildren(match, source->children);
    } else {
      unmatched.push_back(source);
    }
  }
  for (ClassifierNode* source : unmatched) {
    // The copy has its own list of children, but the children in it are the same nodes as those of
    // the source.
    ClassifierNode* copy = newNode();
    *copy = *source;
    node->children.push_back(copy);
  }
  sortByKeyName(node->children);
}

// Gives the node the level, numbers and name of branch while it goes on showing its earlier name.
// A new key is made because other nodes may share the old one. The descendant and child counts in
// it stay zero.
void ClassifierForest::rekey(ClassifierNode* node, const ClassifierNode* branch) {
  // Must come before the key changes, or the shown name would change with it.
  if (!node->displayName) node->displayName = node->keyName();
  NodeKey* key = newKey();
  key->index = branch->key->index;
  const std::vector<uint8_t>& from = branch->key->entry;
  key->entry.assign(from.size(), 0);
  key->entry[kNodeLevel] = from[kNodeLevel];
  std::memcpy(key->entry.data() + kNodeParent, from.data() + kNodeParent, 4);
  std::memcpy(key->entry.data() + kNodeNumber, from.data() + kNodeNumber, 4);
  const std::string name = nameOf(*branch->key);
  const size_t room = nameRoom(*key);
  if (room > 0) std::memcpy(key->entry.data() + kNodeName, name.data(), std::min(name.size(), room - 1));
  node->key = key;
}

// Climbs by parent numbers in the table of the index, not by tree links. A key "VAT" at level 1
// with parent number 7 finds "TAX" under 7 at level 0 and gives "TAX\VAT". When the index has no
// table or an ancestor is not found, the part built so far is returned.
std::string ClassifierForest::fullPath(const NodeKey& key) const {
  std::string path = nameOf(key);
  auto table = numbers_.find(key.index);
  if (table == numbers_.end()) return path;
  int level = levelOf(key);
  uint32_t parent = le32(key.entry.data() + kNodeParent);
  for (int guard = 0; level > 0 && guard < storage::kMaxPathLevels; ++guard) {
    const NodeKey* found = nullptr;
    auto [first, last] = table->second.equal_range(int32_t(parent));
    for (auto it = first; it != last; ++it) {
      // Numbers may repeat, so the parent must also be exactly one level up.
      if (levelOf(*it->second) == level - 1) {
        found = it->second;
        break;
      }
    }
    if (!found) break;
    path = nameOf(*found) + "\\" + path;
    level = levelOf(*found);
    parent = le32(found->entry.data() + kNodeParent);
  }
  return path;
}

void visitPreorder(ClassifierNode* node, const TreeVisitor& visitor, bool withPaths) {
  // The longest path visited follows from the entry size: 100 bytes allow 999 characters.
  const size_t limit = 10 * node->key->entry.size() - 1;
  if (!withPaths) {
    visit(node, visitor, nullptr, limit);
    return;
  }
  std::string path = node->level() < 0 ? std::string() : node->keyName();
  visit(node, visitor, &path, limit);
}

ClassifierNode* findPath(ClassifierNode* root, std::string_view path) {
  if (path.empty()) return nullptr;
  const std::vector<std::string_view> names = splitPath(path);
  // The search starts at the children, so the name of the root is not part of the path.
  for (ClassifierNode* child : root->children)
    if (ClassifierNode* found = findIn(child, names, 0)) return found;
  return nullptr;
}

void collapseChains(ClassifierNode* root, const storage::Index* classes) { collapse(root, true, classes); }

// Returns whether the caller should drop this node: a leaf when it belongs to docKinds, a branch
// when nothing is left under it. A branch with two such leaves goes, while one that also has a
// leaf of another index stays with that leaf. The starting node is emptied but not removed; its
// caller decides from the result.
bool pruneDocKinds(ClassifierNode* node, const storage::Index* docKinds) {
  if (node->children.empty()) return node->index() == docKinds;
  std::vector<ClassifierNode*> kept;
  for (ClassifierNode* child : node->children)
    if (!pruneDocKinds(child, docKinds)) kept.push_back(child);
  node->children = std::move(kept);
  return node->children.empty();
}

}  // namespace veltra::rubricator
