// ClassifierIndex: an index whose entries are the nodes of a tree of named
// branches, addressed by paths of names joined with backslashes (A\B\C).
//
// The tree lives only in the keys: each node key names its level, its
// parent's number and its own name (key_compare.h has the layout and the
// order: level, parent, then the name, case-blind for the classifier kind
// and bytewise for the keyword kind). Node numbers come from the index's
// last node number; each node counts its children and all its descendants.
//
// A path cache remembers the node numbers along the last path resolved, so
// consecutive paths that share their leading names skip those lookups.
// Paths deeper than 10 levels or longer than 511 characters, and paths with
// an empty name, are refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/btree/index.h"

namespace veltra::storage {

constexpr int kMaxPathLevels = 10;
constexpr size_t kMaxPathLength = 511;

class ClassifierIndex : public Index {
 public:
  ClassifierIndex(PagedFile& file, std::string_view name, PageAllocationTable* table, KeyKind kind);

  // Looks up the node (level, parent, name) into `entryOut`: 1 found; with
  // `create` a missing node is inserted with the next node number and 2 is
  // returned; 0 when missing or on a failure.
  int findOrAdd(std::vector<uint8_t>& entryOut, std::string_view name, int level, uint32_t parent,
                bool create);

  // The entry of the node at the end of `path`; empty when a node on the
  // path does not exist.
  std::vector<uint8_t> findNode(std::string_view path);
  // The stream of `slot` of the node at the end of `path`; with `create`
  // missing nodes are created from the top down (*created tells whether
  // any was). None when the slot is out of range or a node is missing.
  std::unique_ptr<SlotStream> openNodeStream(std::string_view path, int slot, bool create,
                                             int* created = nullptr);
  // Removes the node at the end of `path` (not the nodes below it) and
  // lowers its ancestors' counters. 1, or 0 when it is missing.
  int removeNode(std::string_view path);
  // The full path of the node `entry` (a walk of the whole index per
  // ancestor: for occasional use).
  std::string fullPath(const uint8_t* entry);

  // The name order of this kind.
  int compareNames(const uint8_t* a, const uint8_t* b) const;

  // Node key fields of an entry.
  static int nodeLevel(const uint8_t* entry);
  static uint32_t nodeParent(const uint8_t* entry);
  static int32_t nodeNumber(const uint8_t* entry);
  static int32_t nodeDescendants(const uint8_t* entry);
  static int32_t nodeChildren(const uint8_t* entry);
  std::string nodeName(const uint8_t* entry) const;

 private:
  // Resolves the path into `entry` (the last node); 1 found, 0 missing.
  int resolve(std::string_view path, bool create, std::vector<uint8_t>& entry, int* created);
  // Adds `delta` to the counters of the ancestors of a node at `level`.
  void adjustAncestors(const std::vector<std::string_view>& names, int level, int delta);
  bool buildKey(std::vector<uint8_t>& key, std::string_view name, int level, uint32_t parent) const;

  std::string cacheText_;                 // "A\B\" for the last path resolved
  uint32_t cacheNodes_[kMaxPathLevels] = {};
  std::vector<uint32_t> pathNodes_;       // node numbers of the path being resolved
};

// Splits a path at backslashes; empty when it is refused.
std::vector<std::string_view> splitNodePath(std::string_view path);

}  // namespace veltra::storage
