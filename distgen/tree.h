// A classifier tree as the plan builds it, and the references its nodes
// hold. Nodes are made when a document is filed under them, parents before
// children; finish() turns the own lists into subtree lists and drops the
// nodes that hold nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace veltra::distgen {

using DocId = int32_t;

// A reference to a document or to a sub-name (article) of it.
struct Ref {
  DocId doc = 0;
  int32_t sub = 0;
  bool operator<(const Ref& o) const { return doc != o.doc ? doc < o.doc : sub < o.sub; }
  bool operator==(const Ref& o) const { return doc == o.doc && sub == o.sub; }
};

// One of the seven classifier trees of a plan.
struct Tree {
  struct Node {
    std::string name;  // cp866, with its ordering prefix where the tree uses one
    int parent = -1;
    int level = 0;
    std::vector<int> children;
    std::vector<Ref> refs;     // own documents; after finish() those of the subtree
    std::string slot1;         // the second slot's bytes (NUL-terminated texts)
    int descendants = 0;
  };
  std::vector<Node> nodes;

  // The child of `parent` (-1 for a root) named `name`, made when missing.
  int child(int parent, const std::string& name);
  // The node at the end of a backslash path, made when missing.
  int path(const std::string& path);
  std::string pathOf(int node) const;
  // (parent, name) -> node, for child().
  std::map<std::pair<int, std::string>, int> lookup;

  // Subtree lists (sorted, unique) and descendant counts; nodes whose
  // subtree holds no document are dropped. Returns the new number of each
  // old node (-1 for a dropped one).
  std::vector<int> finish();
};

}  // namespace veltra::distgen
