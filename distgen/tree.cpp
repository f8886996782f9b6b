/*
 * Keeps a tree of named nodes in one vector, linked by index. child() and path() find or add
 * nodes; once refs are filled in, finish() passes them up to the ancestors, drops nodes without
 * any and renumbers the rest, so indexes held by callers must go through the map it returns.
 */
#include "distgen/tree.h"

#include <algorithm>

namespace veltra::distgen {

int Tree::child(int parent, const std::string& name) {
  // The new node's index is reserved before the node is pushed; nothing may be added in between.
  auto [it, added] = lookup.try_emplace({parent, name}, int(nodes.size()));
  if (!added) return it->second;
  Node n;
  n.name = name;
  n.parent = parent;
  n.level = parent >= 0 ? nodes[size_t(parent)].level + 1 : 0;
  nodes.push_back(std::move(n));
  if (parent >= 0) nodes[size_t(parent)].children.push_back(it->second);
  return it->second;
}

int Tree::path(const std::string& p) {
  int node = -1;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('\\', start);
    if (end == std::string::npos) end = p.size();
    node = child(node, p.substr(start, end - start));
    start = end + 1;
  }
  return node;
}

std::string Tree::pathOf(int node) const {
  std::string out = nodes[size_t(node)].name;
  for (int p = nodes[size_t(node)].parent; p >= 0; p = nodes[size_t(p)].parent)
    out = nodes[size_t(p)].name + "\\" + out;
  return out;
}

std::vector<int> Tree::finish() {
  // Children are made after their parents: a backward walk sees every node
  // after all nodes below it.
  for (size_t i = nodes.size(); i-- > 0;) {
    Node& n = nodes[i];
    std::sort(n.refs.begin(), n.refs.end());
    n.refs.erase(std::unique(n.refs.begin(), n.refs.end()), n.refs.end());
    if (n.parent >= 0 && !n.refs.empty()) {
      Node& p = nodes[size_t(n.parent)];
      p.refs.insert(p.refs.end(), n.refs.begin(), n.refs.end());
    }
  }
  std::vector<int> remap(nodes.size(), -1);
  std::vector<Node> kept;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].refs.empty()) continue;
    remap[i] = int(kept.size());
    kept.push_back(std::move(nodes[i]));
  }
  for (Node& n : kept) {
    // A kept node's parent received its refs and was kept too, so this is a valid index.
    n.parent = n.parent >= 0 ? remap[size_t(n.parent)] : -1;
    std::vector<int> children;
    for (int c : n.children)
      if (remap[size_t(c)] >= 0) children.push_back(remap[size_t(c)]);
    n.children = std::move(children);
    n.descendants = 0;
  }
  // Children still follow their parents, so a chain of three nodes counts 2, 1, 0.
  for (size_t i = kept.size(); i-- > 0;)
    if (kept[i].parent >= 0) kept[size_t(kept[i].parent)].descendants += kept[i].descendants + 1;
  nodes = std::move(kept);
  lookup.clear();
  // The old keys held parent numbers from before the renumbering.
  for (size_t i = 0; i < nodes.size(); ++i) lookup[{nodes[i].parent, nodes[i].name}] = int(i);
  return remap;
}

}  // namespace veltra::distgen
