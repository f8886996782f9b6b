// In-memory trees of the classifier indexes "Class" (themes) and "DocKind"
// (document kinds), and the tree operations the main menu is built with.
//
// A tree is read from all entries of its index in key order: each entry is
// placed under the node whose number is the entry's parent number, within
// the counts the keys declare (a node takes at most its key's number of
// children and holds at most its key's number of descendants); an entry no
// node takes is left out. Children stand in key order, which is name order.
// The root has a made-up key of level -1.
//
// Nodes work on copies of whole index entries (NodeKey: the node key, then
// the data slots), so a node's slots can be read again from its copy; a
// copy is shared by every tree copy of its node. Trees share nodes after
// merging (a merged branch keeps the children of its source), so every node
// and key belongs to the ClassifierForest that made it and lives as long as
// the forest: the whole main menu step.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/base/classifier_index.h"
#include "storage/base/database.h"

namespace veltra::rubricator {

struct NodeKey {
  std::vector<uint8_t> entry;  // node key, then the slots
  storage::ClassifierIndex* index = nullptr;
  bool fromIndex = false;      // a copy of a stored entry (its slots can be read)
  bool textsRead = false;
  std::vector<std::string> texts;  // the NUL-terminated texts of slot 1
};

struct ClassifierNode {
  NodeKey* key = nullptr;
  std::optional<std::string> displayName;
  std::vector<ClassifierNode*> children;
  int32_t inserted = 0;
  bool synthetic = false;
  storage::DocId docId = 0;
  std::optional<std::string> pathText;

  storage::ClassifierIndex* index() const { return key->index; }
  int level() const;
  int32_t number() const;
  uint32_t parentNumber() const;
  std::string keyName() const;
  // The display name when there is one, else the key name.
  std::string shownName() const;
};

// Called with a node and its full path (none when the walk is without
// paths); true to go on into the node's children.
using TreeVisitor = std::function<bool(ClassifierNode& node, const std::string* path)>;

class ClassifierForest {
 public:
  ClassifierForest() = default;
  ClassifierForest(const ClassifierForest&) = delete;
  ClassifierForest& operator=(const ClassifierForest&) = delete;

  // Reads every entry of `index` and returns the root of its tree (none
  // only when the index cannot be walked).
  ClassifierNode* buildTree(storage::ClassifierIndex& index);

  // A copy of `source` holding copies of those children that pass the
  // filter, recursively: a node passes when one of its slot-1 texts equals a
  // tag or begins with a tag followed by "\".
  ClassifierNode* filteredCopy(const ClassifierNode* source, const std::vector<std::string>& tags);

  // Creates the missing nodes of the relative path below `node`; new nodes
  // are synthetic and take the index and path text of their parent.
  void insertPath(ClassifierNode* node, std::string_view path);

  // Merges `sources` into the children of `node`: a source named like a
  // child (display or key name, byte for byte) merges its children into
  // that child; the others are appended (sharing their children); the
  // children are then sorted by key name without regard to case.
  void mergeChildren(ClassifierNode* node, std::vector<ClassifierNode*> sources);

  // Gives `node` a new key copied from `branch` (name, level, parent and
  // number), keeping what the node showed as its display name.
  void rekey(ClassifierNode* node, const ClassifierNode* branch);

  // The texts of slot 1 of a node's key, read once.
  const std::vector<std::string>& slotTexts(NodeKey& key);

  // The full path of a key in its index: its name after those of its
  // ancestors, each found by number and level among the entries read.
  std::string fullPath(const NodeKey& key) const;

  ClassifierNode* newNode();

 private:
  NodeKey* newKey();

  std::vector<std::unique_ptr<ClassifierNode>> nodes_;
  std::vector<std::unique_ptr<NodeKey>> keys_;
  // Per index, the keys read from it by node number, in key order.
  std::map<const storage::Index*, std::multimap<int32_t, const NodeKey*>> numbers_;
};

// Pre-order walk. With paths, each node gets its full path of key names
// (a root contributes nothing); a path longer than ten entries' length is
// refused: that node and its subtree are skipped.
void visitPreorder(ClassifierNode* node, const TreeVisitor& visitor, bool withPaths);

// The node at `path` below the root `root`, names compared without regard to
// case (display name before key name); none when there is none.
ClassifierNode* findPath(ClassifierNode* root, std::string_view path);

// Bottom-up: a node of `classes` that is not `root` and has exactly one
// child takes that child's place, showing its own key name.
void collapseChains(ClassifierNode* root, const storage::Index* classes);

// Bottom-up: removes leaves of `docKinds` and nodes all of whose children
// were removed. True when `node` itself is to be removed.
bool pruneDocKinds(ClassifierNode* node, const storage::Index* docKinds);

// Names compared without regard to case, as the classifier indexes do.
bool sameNameFolded(std::string_view a, std::string_view b);

// Splits a path at backslashes.
std::vector<std::string_view> splitPath(std::string_view path);

}  // namespace veltra::rubricator
