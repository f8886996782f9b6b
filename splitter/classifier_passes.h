// The passes over the seven tree indexes: hierarchy ("PublishedIn",
// "Type", "KeyWord"), classifier ("Territory", "DocKind") and classifier
// with references ("Adopted", "Class").
//
// Each key is a node (level, parent id, node id, nodes below, children,
// name) whose slot 0 lists the documents of its whole subtree. A target
// keeps exactly the nodes whose slot 0 keeps a document of the target, and
// the counters of every kept node count the kept nodes only. The keys are
// visited from the last to the first, so the deepest level comes first and
// a node is always visited after every node below it: its counters are
// known when it is visited. The kept keys are then written in one forward
// walk, in key order.
//
// A classifier pass also builds the path table of its index (node id, the
// path of names joined by backslashes, and per target the documents the
// node keeps); the next pass with references ("Territory" feeds "Adopted",
// "DocKind" feeds "Class") keeps in slot 1 only the paths of nodes that
// share a document with the referring node in the same target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::splitter {

struct PassArgs;
using DocId = int32_t;

// The path table of one classifier index. Built by the classifier pass,
// read and released by the pass with references.
class PathTable {
 public:
  struct Entry {
    uint32_t node = 0;
    uint32_t pathOffset = 0;
    uint32_t pathLength = 0;
    bool hasPath = false;  // false for a node whose parent was not found
  };

  void reset(std::string_view index, int targets);
  void clear() { reset({}, 0); }
  const std::string& index() const { return index_; }
  size_t size() const { return entries_.size(); }

  // Adds the next key's node (forward order); false when memory ran out.
  [[nodiscard]] bool add(uint32_t node, std::string_view path, bool hasPath);
  std::string_view path(size_t entry) const;
  // Records the documents a target keeps of entry's node.
  [[nodiscard]] bool keep(size_t entry, int target, const DocId* docs, size_t n);
  // The documents a target keeps of an entry's node (ascending).
  const DocId* kept(size_t entry, int target, size_t* n) const;
  // Sorts the paths for find() (byte order).
  void sortByPath();
  // The entry with this path, or -1 (after sortByPath).
  int64_t find(std::string_view path) const;

 private:
  std::string index_;
  int targets_ = 0;
  std::vector<Entry> entries_;
  std::string paths_;                   // every path, back to back
  std::vector<std::vector<DocId>> pool_;  // per target, the kept documents back to back
  std::vector<uint64_t> spans_;         // entry * targets + target: offset << 32 | count
  std::vector<uint32_t> byPath_;        // entries with a path, sorted by it
};

[[nodiscard]] int splitHierarchy(PassArgs& args);
[[nodiscard]] int splitClassifier(PassArgs& args);
[[nodiscard]] int splitClassifierRefs(PassArgs& args);

}  // namespace veltra::splitter
