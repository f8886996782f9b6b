// OrderedSet<T>: an ordered set over a top-down splay tree.
//
// Elements are unique under a three-way comparison (Compare returns <0, 0 or
// >0; the comparison object is kept by the set and may carry state). `add`,
// `seek` splay: the node they reach becomes the root; `contains` and
// `remove` search without splaying. Node pointers handed out stay valid
// until their element is removed or the set is cleared or destroyed; `next`
// of a node is its in-order successor whatever splays happened in between.
//
// The set owns its nodes and their elements (copies of what was added).
// `check()` verifies the tree and, when it is broken, reports through the
// replaceable support::fatalHandler with the tag "Set" (the default handler
// ends the process with status 1).
//
// The instances the rubricator uses are at the end: sets of ids, of id pairs,
// of names (owned or borrowed strings) and of (text, x, y) records.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "storage/collections/splay_tree.h"

namespace veltra::storage {

// The default three-way comparison through operator<.
template <typename T>
struct ThreeWay {
  int operator()(const T& a, const T& b) const { return (b < a) - (a < b); }
};

// Reports a broken container ("invariant failure") or a lost allocation
// through support::fatalHandler with the container's tag.
void reportContainerFault(const char* tag, const char* message);

template <typename T>
struct Identity {
  const T& operator()(const T& x) const { return x; }
};

template <typename T, typename Compare = ThreeWay<T>>
class OrderedSet {
  using Tree = detail::SplayTree<T, Identity<T>, Compare>;

 public:
  using Node = typename Tree::Node;

  explicit OrderedSet(Compare compare = Compare()) : tree_(std::move(compare)) {}
  OrderedSet(OrderedSet&&) noexcept = default;
  OrderedSet& operator=(OrderedSet&&) noexcept = default;

  // The node of the element equal to `x`: the existing one (nothing changes)
  // or a new one holding a copy of `x`. Either way it becomes the root.
  // None only when no memory is left for the new node.
  Node* add(const T& x) {
    return tree_.insert(x, [&] { return new Node(x); }).first;
  }
  Node* add(T&& x) {
    return tree_.insert(x, [&] { return new Node(std::move(x)); }).first;
  }

  // Removes the element equal to `x`; false when there is none.
  bool remove(const T& x) {
    Node* n = tree_.find(x);
    if (n == nullptr) return false;
    tree_.erase(n);
    return true;
  }

  bool contains(const T& x) const { return tree_.find(x) != nullptr; }

  // The node of the element equal to `x` (it becomes the root), or none.
  Node* seek(const T& x) { return tree_.splay(x) == 0 ? tree_.root() : nullptr; }

  Node* first() const { return tree_.first(); }
  Node* next(const Node* node) const { return Tree::next(node); }
  static const T& value(const Node* node) { return node->element; }
  bool owns(const Node* node) const { return tree_.owns(node); }

  void clear() { tree_.clear(); }
  std::size_t length() const { return tree_.length(); }
  bool empty() const { return tree_.length() == 0; }

  // Adds every element of `other`; false when one could not be added (no
  // memory), the elements added before it staying.
  [[nodiscard]] bool join(const OrderedSet& other) {
    if (&other == this) return true;
    for (const Node* n = other.first(); n != nullptr; n = other.next(n)) {
      if (add(n->element) == nullptr) return false;
    }
    return true;
  }

  // Keeps the elements that `other` contains; an empty `other` clears.
  void intersect(const OrderedSet& other) {
    if (&other == this) return;
    if (other.empty()) {
      clear();
      return;
    }
    Node* n = first();
    while (n != nullptr) {
      Node* following = next(n);
      if (!other.contains(n->element)) tree_.erase(n);
      n = following;
    }
  }

  // A new set of the same shape holding copies of the elements; none when
  // memory runs out.
  std::unique_ptr<OrderedSet> copy() const {
    std::unique_ptr<OrderedSet> out(new (std::nothrow) OrderedSet(tree_.comparison()));
    if (out == nullptr || !out->tree_.copyFrom(tree_)) return nullptr;
    return out;
  }

  // True when the tree is consistent; otherwise the fatal handler is called
  // with the tag "Set" (and, should a replaced handler return, false).
  bool check() const {
    if (tree_.holds()) return true;
    reportContainerFault("Set", "invariant failure");
    return false;
  }

  // For tests of check(): overwrites the stored number of elements.
  void corruptLengthForTest(std::size_t length) { tree_.setLengthUnchecked(length); }

 private:
  Tree tree_;
};

// ---- Instances -------------------------------------------------------------

// A set of DocIds, signed order.
using IdSet = OrderedSet<int32_t>;

// Two numbers ordered by b (as unsigned), then by a (signed).
struct IdPair {
  int32_t a = 0;
  int32_t b = 0;
};
struct ComparePairs {
  int operator()(const IdPair& x, const IdPair& y) const {
    uint32_t xb = uint32_t(x.b), yb = uint32_t(y.b);
    if (xb != yb) return xb < yb ? -1 : 1;
    return (y.a < x.a) - (x.a < y.a);
  }
};
using PairSet = OrderedSet<IdPair, ComparePairs>;

// A NUL-terminated name, either borrowed (the caller keeps the text alive as
// long as the set holds it) or owned (a copy that goes with the node).
// Copying an owned name copies the text; a null text reads as "".
class SetName {
 public:
  SetName() = default;
  static SetName borrow(const char* text);
  static SetName copyOf(const char* text);

  SetName(const SetName& other);
  SetName& operator=(const SetName& other);
  SetName(SetName&& other) noexcept = default;
  SetName& operator=(SetName&& other) noexcept = default;

  const char* text() const { return text_ != nullptr ? text_ : ""; }
  bool owned() const { return owned_ != nullptr; }

 private:
  const char* text_ = nullptr;
  std::unique_ptr<char[]> owned_;
};

// Bytewise, as unsigned values.
struct CompareNames {
  int operator()(const SetName& a, const SetName& b) const;
};
using NameSet = OrderedSet<SetName, CompareNames>;

// A borrowed text with two numbers: by text bytewise (unsigned), then x,
// then y (signed). A null text reads as "".
struct TextRecord {
  const char* text = nullptr;
  int32_t x = 0;
  int32_t y = 0;
};
struct CompareTextRecords {
  int operator()(const TextRecord& a, const TextRecord& b) const;
};
using TextRecordSet = OrderedSet<TextRecord, CompareTextRecords>;

}  // namespace veltra::storage
