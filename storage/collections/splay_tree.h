// The self-adjusting search tree under OrderedSet and OrderedMap.
//
// A top-down splay tree with parent links. Every node holds one element; the
// tree is ordered by a three-way comparison of the elements' keys (KeyOf
// picks the key out of an element; Compare returns <0, 0 or >0). Invariants:
// an in-order walk meets every node once, each key strictly greater than the
// one before, and the number of nodes met equals length(). Lookups that
// splay (splay, insert) leave the node they reach at the root; the plain
// lookup (find) changes nothing.
//
// All walks are iterative: a splay tree may degenerate into a path as long as
// the tree itself (for instance after inserting in order), so nothing here
// recurses on its depth.
//
// Not thread-safe: one thread at a time per tree (the scratch header of a
// splay lives on the stack, so distinct trees may be used on distinct threads).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace veltra::storage::detail {

struct SplayLinks {
  SplayLinks* left = nullptr;
  SplayLinks* right = nullptr;
  SplayLinks* parent = nullptr;
};

template <typename Element>
struct SplayNode : SplayLinks {
  template <typename... Args>
  explicit SplayNode(Args&&... args) : element(std::forward<Args>(args)...) {}
  Element element;
};

template <typename Element, typename KeyOf, typename Compare>
class SplayTree {
 public:
  using Node = SplayNode<Element>;

  explicit SplayTree(Compare compare) : compare_(std::move(compare)) {}
  ~SplayTree() { clear(); }

  SplayTree(const SplayTree&) = delete;
  SplayTree& operator=(const SplayTree&) = delete;
  SplayTree(SplayTree&& other) noexcept
      : root_(std::exchange(other.root_, nullptr)),
        length_(std::exchange(other.length_, 0)),
        compare_(other.compare_) {}
  SplayTree& operator=(SplayTree&& other) noexcept {
    if (this != &other) {
      clear();
      root_ = std::exchange(other.root_, nullptr);
      length_ = std::exchange(other.length_, 0);
      compare_ = other.compare_;
    }
    return *this;
  }

  Node* root() const { return root_; }
  std::size_t length() const { return length_; }
  const Compare& comparison() const { return compare_; }

  template <typename Key>
  int compareKeys(const Key& a, const Key& b) const {
    return compare_(a, b);
  }

  // Top-down splay towards `key`: the node reached (the equal one, or the
  // last one met on the search path) becomes the root. Returns the comparison
  // of `key` with the new root: 0 when an equal key is present. An empty tree
  // gives 1.
  template <typename Key>
  int splay(const Key& key) {
    if (root_ == nullptr) return 1;
    SplayLinks header;
    SplayLinks* l = &header;  // largest node of the left tree so far
    SplayLinks* r = &header;  // smallest node of the right tree so far
    Node* t = root_;
    int c;
    for (;;) {
      c = compare_(key, KeyOf()(t->element));
      if (c < 0) {
        Node* y = node(t->left);
        if (y == nullptr) break;
        if (compare_(key, KeyOf()(y->element)) < 0) {  // zig-zig: rotate right
          t->left = y->right;
          if (t->left != nullptr) t->left->parent = t;
          y->right = t;
          t->parent = y;
          t = y;
          if (t->left == nullptr) break;
        }
        r->left = t;  // link right
        t->parent = r;
        r = t;
        t = node(t->left);
      } else if (c > 0) {
        Node* y = node(t->right);
        if (y == nullptr) break;
        if (compare_(key, KeyOf()(y->element)) > 0) {  // zig-zig: rotate left
          t->right = y->left;
          if (t->right != nullptr) t->right->parent = t;
          y->left = t;
          t->parent = y;
          t = y;
          if (t->right == nullptr) break;
        }
        l->right = t;  // link left
        t->parent = l;
        l = t;
        t = node(t->right);
      } else {
        break;
      }
    }
    // Reassemble: t's subtrees go to the inner ends of the side trees, and
    // the side trees become t's subtrees.
    l->right = t->left;
    if (l->right != nullptr) l->right->parent = l;
    r->left = t->right;
    if (r->left != nullptr) r->left->parent = r;
    t->left = header.right;
    if (t->left != nullptr) t->left->parent = t;
    t->right = header.left;
    if (t->right != nullptr) t->right->parent = t;
    t->parent = nullptr;
    root_ = t;
    return c;
  }

  // Splays towards the key of the element that `make` would build; when no
  // equal key exists, a new node built by `make(node storage)` is linked in
  // as the root. Returns the node (either way the root) and whether it is
  // new; {nullptr, false} when the node cannot be built (no memory).
  template <typename Key, typename Make>
  std::pair<Node*, bool> insert(const Key& key, Make&& make) {
    int c = splay(key);
    if (root_ != nullptr && c == 0) return {root_, false};
    Node* n = nullptr;
    try {
      n = make();
    } catch (...) {  // an element that cannot be copied or allocated
      n = nullptr;
    }
    if (n == nullptr) return {nullptr, false};
    if (root_ != nullptr) {
      if (c < 0) {
        n->left = root_->left;
        n->right = root_;
        root_->left = nullptr;
      } else {
        n->right = root_->right;
        n->left = root_;
        root_->right = nullptr;
      }
      if (n->left != nullptr) n->left->parent = n;
      if (n->right != nullptr) n->right->parent = n;
    }
    root_ = n;
    ++length_;
    return {n, true};
  }

  // Plain search; the tree is not changed.
  template <typename Key>
  Node* find(const Key& key) const {
    Node* t = root_;
    while (t != nullptr) {
      int c = compare_(key, KeyOf()(t->element));
      if (c == 0) return t;
      t = node(c < 0 ? t->left : t->right);
    }
    return nullptr;
  }

  // Unlinks and frees `victim`, a node of this tree. When it has a right
  // subtree, that subtree's smallest node is rotated up along the left spine
  // to the subtree's top, takes the victim's place and receives its left
  // subtree; otherwise the left subtree takes the victim's place.
  void erase(Node* victim) {
    SplayLinks* replacement = victim->left;
    if (victim->right != nullptr) {
      SplayLinks* top = victim->right;
      SplayLinks* m = top;
      while (m->left != nullptr) m = m->left;
      while (m != top) {  // rotate right at m's parent
        SplayLinks* p = m->parent;
        SplayLinks* g = p->parent;  // inside the subtree or the victim
        p->left = m->right;
        if (p->left != nullptr) p->left->parent = p;
        m->right = p;
        p->parent = m;
        m->parent = g;
        if (g == victim) {
          top = m;
        } else {
          g->left = m;
        }
      }
      m->left = victim->left;
      if (m->left != nullptr) m->left->parent = m;
      replacement = m;
    }
    SplayLinks* parent = victim->parent;
    if (replacement != nullptr) replacement->parent = parent;
    if (parent == nullptr) {
      root_ = node(replacement);
    } else if (parent->left == victim) {
      parent->left = replacement;
    } else {
      parent->right = replacement;
    }
    delete victim;
    --length_;
  }

  Node* first() const {
    SplayLinks* t = root_;
    if (t == nullptr) return nullptr;
    while (t->left != nullptr) t = t->left;
    return node(t);
  }

  static Node* next(const Node* n) {
    if (n == nullptr) return nullptr;
    const SplayLinks* t = n;
    if (t->right != nullptr) {
      t = t->right;
      while (t->left != nullptr) t = t->left;
      return node(const_cast<SplayLinks*>(t));
    }
    const SplayLinks* p = t->parent;
    while (p != nullptr && p->right == t) {
      t = p;
      p = p->parent;
    }
    return node(const_cast<SplayLinks*>(p));
  }

  bool owns(const Node* n) const {
    if (n == nullptr) return false;
    for (const Node* t = first(); t != nullptr; t = next(t)) {
      if (t == n) return true;
    }
    return false;
  }

  void clear() {
    SplayLinks* n = root_;
    while (n != nullptr) {  // post-order without a stack
      if (n->left != nullptr) {
        n = n->left;
      } else if (n->right != nullptr) {
        n = n->right;
      } else {
        SplayLinks* p = n->parent;
        if (p != nullptr) (p->left == n ? p->left : p->right) = nullptr;
        delete node(n);
        n = p;
      }
    }
    root_ = nullptr;
    length_ = 0;
  }

  // Makes this (empty) tree a copy of `source` with the same shape. On
  // failure (no memory) the tree is left empty and false returned.
  [[nodiscard]] bool copyFrom(const SplayTree& source) {
    clear();
    compare_ = source.compare_;
    if (source.root_ == nullptr) return true;
    root_ = make(source.root_);
    if (root_ == nullptr) return false;
    const SplayLinks* s = source.root_;
    SplayLinks* d = root_;
    while (s != nullptr) {
      if (s->left != nullptr && d->left == nullptr) {
        if (!linkCopy(d, &SplayLinks::left, s->left)) return failCopy();
        s = s->left;
        d = d->left;
      } else if (s->right != nullptr && d->right == nullptr) {
        if (!linkCopy(d, &SplayLinks::right, s->right)) return failCopy();
        s = s->right;
        d = d->right;
      } else {
        s = s->parent;
        d = d->parent;
      }
    }
    length_ = source.length_;
    return true;
  }

  // The invariant: strictly ascending in-order walk whose length equals the
  // stored number. The walk stops as soon as it has seen more nodes than
  // stored, so a broken tree cannot keep it going.
  bool holds() const {
    std::size_t count = 0;
    const Node* prev = nullptr;
    for (const Node* t = first(); t != nullptr; t = next(t)) {
      if (++count > length_) return false;
      if (prev != nullptr && compare_(KeyOf()(prev->element), KeyOf()(t->element)) >= 0) return false;
      prev = t;
    }
    return count == length_;
  }

  // For tests of the consistency check only.
  void setLengthUnchecked(std::size_t length) { length_ = length; }

 private:
  static Node* node(SplayLinks* l) { return static_cast<Node*>(l); }

  static Node* make(const SplayLinks* from) {
    try {
      return new (std::nothrow) Node(static_cast<const Node*>(from)->element);
    } catch (...) {
      return nullptr;
    }
  }

  bool linkCopy(SplayLinks* d, SplayLinks* SplayLinks::*side, const SplayLinks* s) {
    Node* n = make(s);
    if (n == nullptr) return false;
    n->parent = d;
    d->*side = n;
    return true;
  }

  bool failCopy() {
    clear();
    return false;
  }

  Node* root_ = nullptr;
  std::size_t length_ = 0;
  Compare compare_;
};

}  // namespace veltra::storage::detail
