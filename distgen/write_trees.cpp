// The classifier trees: one entry per node, in key order, with the node's
// documents and its second slot.
#include "distgen/base_writer_impl.h"

#include <algorithm>
#include <cstring>

#include "distgen/cp866.h"
#include "storage/base/classifier_index.h"
#include "storage/btree/key_compare.h"
#include "support/bytes.h"

namespace veltra::distgen {

// Each tree node becomes a fixed-length key and one or two values, and the entries are sorted by
// the index's own key comparison before being stored. Links between nodes are numbers taken from
// their positions in tree.nodes, so sorting does not disturb them. The first value holds the
// node's references or just its document ids, depending on valueSize.
bool Writer::writeTree(const char* name, const Tree& tree, int valueSize) {
  report(name, ++indexesDone_, st::kIndexCount);
  st::Index* ix = db_.index(name);
  if (!ix) return fail(std::string("no index ") + name);
  const int length = ix->keyLength();
  // The spare byte stays zero, so even a name cut to fit ends in a zero.
  const int nameRoom = length - st::kNodeHeaderSize - 1;
  std::vector<Posting> postings;
  std::vector<std::vector<uint8_t>> second;
  postings.reserve(tree.nodes.size());
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const Tree::Node& n = tree.nodes[i];
    Posting p;
    p.key.assign(size_t(length), 0);
    p.key[st::kNodeLevel] = uint8_t(int8_t(n.level));
    // Numbers start at 1: a parent at position 0 is stored as 1, and 0 means no parent.
    putLe32(p.key.data() + st::kNodeParent, n.parent >= 0 ? uint32_t(n.parent + 1) : 0u);
    putLe32(p.key.data() + st::kNodeNumber, uint32_t(i + 1));
    putLe32(p.key.data() + st::kNodeDescendants, uint32_t(n.descendants));
    putLe32(p.key.data() + st::kNodeChildren, uint32_t(n.children.size()));
    std::memcpy(p.key.data() + st::kNodeName, n.name.data(), std::min<size_t>(n.name.size(), size_t(nameRoom)));
    if (valueSize == 8) {
      p.data = refBytes(n.refs);
    } else {
      std::vector<DocId> ids;
      for (const Ref& r : n.refs) ids.push_back(r.doc);
      // Only neighbours are merged: 5, 5, 7 becomes 5, 7, but 5, 7, 5 would stay as it is.
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      p.data = docIdBytes(ids);
    }
    // The second slot rides in the tail of the key buffer until written.
    second.push_back(std::vector<uint8_t>(n.slot1.begin(), n.slot1.end()));
    // Sorting moves the postings but not `second`, so the node's position travels behind the key,
    // low byte first. The comparison is given only `length`, which leaves these four bytes out of
    // the key.
    p.key.insert(p.key.end(), {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i >> 24)});
    postings.push_back(std::move(p));
  }
  const st::KeyKind kind = ix->kind();
  std::sort(postings.begin(), postings.end(), [&](const Posting& a, const Posting& b) {
    return st::compareKeys(kind, a.key.data(), b.key.data(), length) < 0;
  });
  for (const Posting& p : postings) {
    size_t i = le32(p.key.data() + length);
    std::span<const uint8_t> slots[2] = {std::span<const uint8_t>(p.data), std::span<const uint8_t>(second[i])};
    int count = ix->slots() >= 2 ? 2 : 1;
    int rc = putEntry(*ix, p.key.data(), std::span<const std::span<const uint8_t>>(slots, size_t(count)));
    if (rc != 0) return fail(fmt("a node of \"%s\" cannot be stored (code %d)", name, rc));
  }
  ix->setLastNode(int32_t(tree.nodes.size()));
  return true;
}

}  // namespace veltra::distgen
