// OrderedMap<K, V>: an ordered map over a top-down splay tree.
//
// Keys are unique under a three-way comparison (the comparison object is kept
// by the map and may carry state, e.g. point at a virtual comparator). `at`
// and `seek` splay: the node they reach becomes the root; `contains` and
// `remove` search without splaying. A missing key met by `at` is inserted
// with the map's default value. `check()` verifies the tree and reports a
// broken one through support::fatalHandler with the tag "Map".
#pragma once

#include <cstdint>
#include <utility>

#include "storage/collections/ordered_set.h"
#include "storage/collections/splay_tree.h"

namespace veltra::storage {

template <typename K, typename V>
struct MapEntry {
  MapEntry(const K& k, const V& v) : key(k), value(v) {}
  K key;
  V value;
};

template <typename K, typename V>
struct KeyOfEntry {
  const K& operator()(const MapEntry<K, V>& e) const { return e.key; }
};

template <typename K, typename V, typename Compare = ThreeWay<K>>
class OrderedMap {
  using Tree = detail::SplayTree<MapEntry<K, V>, KeyOfEntry<K, V>, Compare>;

 public:
  using Node = typename Tree::Node;

  explicit OrderedMap(V defaultValue = V(), Compare compare = Compare())
      : tree_(std::move(compare)), default_(std::move(defaultValue)) {}
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  // The value of `k`, inserted first with the default value when missing;
  // the node becomes the root. Should no memory be left for the new node,
  // the fatal handler is called with the tag "Map" and (if it returns) a
  // scratch value that belongs to no key is handed out.
  V& at(const K& k) {
    Node* n = atNode(k);
    if (n != nullptr) return n->element.value;
    reportContainerFault("Map", "out of memory");
    scratch_ = default_;
    return scratch_;
  }

  // As `at`, but none instead of the fatal handler when memory runs out.
  Node* atNode(const K& k) {
    return tree_.insert(k, [&] { return new Node(k, default_); }).first;
  }

  bool remove(const K& k) {
    Node* n = tree_.find(k);
    if (n == nullptr) return false;
    tree_.erase(n);
    return true;
  }

  bool contains(const K& k) const { return tree_.find(k) != nullptr; }
  Node* seek(const K& k) { return tree_.splay(k) == 0 ? tree_.root() : nullptr; }

  Node* first() const { return tree_.first(); }
  Node* next(const Node* node) const { return Tree::next(node); }
  static const K& key(const Node* node) { return node->element.key; }
  static V& value(Node* node) { return node->element.value; }
  static const V& value(const Node* node) { return node->element.value; }

  void clear() { tree_.clear(); }
  std::size_t length() const { return tree_.length(); }
  bool empty() const { return tree_.length() == 0; }
  const V& defaultValue() const { return default_; }

  bool check() const {
    if (tree_.holds()) return true;
    reportContainerFault("Map", "invariant failure");
    return false;
  }

  void corruptLengthForTest(std::size_t length) { tree_.setLengthUnchecked(length); }

 private:
  Tree tree_;
  V default_;
  V scratch_{};
};

// ---- Instances -------------------------------------------------------------

// DocId to a 32-bit value (the rubricator keeps signed 16-bit weights in it).
using IdMap = OrderedMap<int32_t, int32_t>;

// Three numbers; the order is the instance's own. CompareTriples is the plain
// one: first, second, third (signed). An instance with another order passes
// its comparison object (which may forward to a virtual function).
struct Triple {
  int32_t v[3] = {0, 0, 0};
};
struct CompareTriples {
  int operator()(const Triple& a, const Triple& b) const {
    for (int i = 0; i < 3; ++i) {
      if (a.v[i] != b.v[i]) return a.v[i] < b.v[i] ? -1 : 1;
    }
    return 0;
  }
};
using TripleMap = OrderedMap<Triple, int32_t, CompareTriples>;

}  // namespace veltra::storage
