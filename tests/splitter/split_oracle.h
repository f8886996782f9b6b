// The correctness oracle of a split: what a target must hold, computed from
// the source with the general engine alone (Database, Index, IndexCursor,
// PageStream, PagedFile), and compared with what the target holds, read the
// same way. Nothing of the splitter's own code is used here.
//
// A target holds exactly the content documents (100000 and up) that share
// a segment with its line (every document for a demo line); their
// attributes unchanged; their texts byte for byte, found through the
// target's own runs and volumes; every flat index key with its list
// filtered to the target, empty keys absent; the tree indexes with exactly
// the nodes that keep a document, counters counting kept nodes, and the
// paths of "Adopted" and "Class" kept only when the node they name shares a
// document with the referring node; the objects of "Blob" by the rules of
// the line, external bytes in the target's own .blb; "Here" and "Base"
// rewritten for the target.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "storage/base/database.h"
#include "storage/btree/index_cursor.h"
#include "storage/files/page_stream.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"

namespace veltra::test {

using Bytes = std::vector<uint8_t>;

struct OracleEntry {
  Bytes key;                 // the key part
  std::vector<Bytes> slots;  // each slot's data (external objects: their bytes)
  std::vector<Bytes> raw;    // each slot's data as stored (an external reference: its 8 bytes)
};

// Every entry of an index, in its order.
inline std::vector<OracleEntry> readEntries(storage::Database& db, const char* name) {
  std::vector<OracleEntry> out;
  storage::Index* index = db.index(name);
  if (!index || !index->hasTree()) return out;
  storage::IndexCursor cursor(*index);
  int rc = cursor.seek(nullptr);
  EXPECT_GE(rc, -1) << name;
  const bool blob = std::string(name) == "Blob";
  for (const uint8_t* e = cursor.entry(); e; e = (cursor.next() == 0 ? cursor.entry() : nullptr)) {
    OracleEntry o;
    o.key.assign(e, e + index->keyLength());
    for (int s = 0; s < index->slots(); ++s) {
      const int off = index->slotOffset(s);
      for (int pass = 0; pass < 2; ++pass) {
        Bytes d(e + off, e + off + 8 + index->inlineSize());
        const bool external = pass == 0 && blob && s == 0 && les32(d.data()) == storage::kExternalReferenceSize;
        storage::PageStream ps(*db.table(), d, index->inlineSize(), index->granule(), external);
        Bytes data;
        if (ps.isOpen()) {
          // An external read may run on to the end of its last page: only
          // the object's own length counts.
          const size_t length = size_t(std::max(ps.length(), 0));
          Bytes buf(length + (external ? 8192 : 0));
          const int32_t got = ps.read(buf.data(), int32_t(buf.size()));
          buf.resize(std::min(size_t(std::max(got, 0)), length));
          EXPECT_EQ(buf.size(), length) << name << ": a slot reads short";
          data = std::move(buf);
        } else {
          ADD_FAILURE() << name << ": a slot cannot be opened";
        }
        (pass == 0 ? o.slots : o.raw).push_back(std::move(data));
      }
    }
    out.push_back(std::move(o));
  }
  EXPECT_TRUE(cursor.atEnd()) << name;
  return out;
}

struct TargetSpec {
  std::string path;                 // without extension
  std::vector<uint16_t> segments;   // the line's segments, ascending (demo: ignored)
  bool demo = false;
  std::vector<int32_t> demoDocs;    // ascending
  bool cdPlus = false;
  std::vector<uint32_t> objects;    // ascending
};

inline bool shares(const std::vector<uint16_t>& a, const Bytes& segs) {
  for (size_t i = 0; i + 1 < segs.size(); i += 2)
    if (std::binary_search(a.begin(), a.end(), le16(segs.data() + i))) return true;
  return false;
}

// The value sizes of the document lists of the indexes.
inline int listEntrySize(const std::string& name) {
  static const std::set<std::string> pairs = {"Correspondent", "Type", "KeyWord", "DocKind", "Class"};
  return pairs.count(name) ? 8 : 4;
}

inline Bytes filterList(const Bytes& list, int size, const std::set<int32_t>& docs) {
  Bytes out;
  for (size_t i = 0; i + size_t(size) <= list.size(); i += size_t(size))
    if (docs.count(les32(list.data() + i))) out.insert(out.end(), list.begin() + std::ptrdiff_t(i), list.begin() + std::ptrdiff_t(i + size_t(size)));
  return out;
}

inline std::string describe(const Bytes& key) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < std::min<size_t>(key.size(), 24); ++i) std::snprintf(b, sizeof b, "%02x", key[i]), s += b;
  return s;
}

// Compares two entry lists exactly; at most a few differences reported.
inline void expectSameEntries(const std::string& what, const std::vector<OracleEntry>& want,
                              const std::vector<OracleEntry>& got, bool compareSlots = true) {
  EXPECT_EQ(want.size(), got.size()) << what << ": number of keys";
  int reported = 0;
  for (size_t i = 0; i < std::min(want.size(), got.size()) && reported < 3; ++i) {
    if (want[i].key != got[i].key) {
      ADD_FAILURE() << what << ": key " << i << " is " << describe(got[i].key) << ", want " << describe(want[i].key);
      ++reported;
      continue;
    }
    if (compareSlots && want[i].slots != got[i].slots) {
      ADD_FAILURE() << what << ": data of key " << describe(want[i].key);
      ++reported;
    }
  }
}

inline Bytes readRunsText(storage::PagedFile& ndt, const Bytes& runs, bool* ok) {
  Bytes text;
  Bytes page(size_t(ndt.pageSize()));
  for (size_t i = 0; i + 6 <= runs.size(); i += 6) {
    const int32_t first = les32(runs.data() + i);
    const int n = les16(runs.data() + i + 4);
    for (int p = 0; p < n; ++p) {
      if (ndt.readPage(first + p, page.data()) < 0) *ok = false;
      text.insert(text.end(), page.begin(), page.end());
    }
  }
  return text;
}

struct TreeNode {
  size_t entry;
  int level;
  uint32_t parent;
  uint32_t id;
  std::string name;
};

inline std::vector<TreeNode> treeNodes(const std::vector<OracleEntry>& entries) {
  std::vector<TreeNode> nodes;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Bytes& k = entries[i].key;
    TreeNode n{i, int8_t(k[0]), le32(k.data() + 1), le32(k.data() + 5), {}};
    for (size_t j = 17; j < k.size() && k[j]; ++j) n.name.push_back(char(k[j]));
    nodes.push_back(n);
  }
  return nodes;
}

// Path of every node (names joined by backslashes), by entry.
inline std::vector<std::string> treePaths(const std::vector<TreeNode>& nodes) {
  std::map<std::pair<int, uint32_t>, size_t> byLevelId;
  for (size_t i = 0; i < nodes.size(); ++i) byLevelId[{nodes[i].level, nodes[i].id}] = i;
  std::vector<std::string> paths(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {  // keys come level by level
    if (nodes[i].level == 0) {
      paths[i] = nodes[i].name;
    } else {
      auto it = byLevelId.find({nodes[i].level - 1, nodes[i].parent});
      paths[i] = it == byLevelId.end() ? std::string() : paths[it->second] + "\\" + nodes[i].name;
    }
  }
  return paths;
}

class Oracle {
 public:
  Oracle(storage::Database& source, storage::Database& target, const TargetSpec& spec)
      : src_(source), dst_(target), spec_(spec) {}

  void checkAll() {
    collectDocuments();
    checkAttrs();
    for (const char* name : {"Date", "Number", "Status", "RCode", "Correspondent", "RDate", "Context",
                             "NameContext", "VAnonced", "VIncluded", "VChanged", "VAbolished", "VLControl",
                             "Segment", "SortDate", "SkippedDocs", "SkippedRevs", "Category"})
      checkFlat(name);
    checkLeading("Respondent");
    checkLeading("SubName");
    for (const char* name : {"Territory", "PublishedIn", "Type", "KeyWord", "DocKind"}) checkTree(name, nullptr);
    checkTree("Adopted", "Territory");
    checkTree("Class", "DocKind");
    checkBlobs();
    checkAux();
  }

  // For a target whose service documents were built: the content
  // documents, their attributes and texts only.
  void checkContent() {
    collectDocuments();
    checkAttrs(true);
  }

  const std::set<int32_t>& documents() const { return docs_; }

 private:
  void collectDocuments() {
    for (const OracleEntry& e : srcEntries("Attrs")) {
      const int32_t doc = les32(e.key.data());
      if (les16(e.key.data() + 4) != 15 || doc < 100000) continue;
      if (spec_.demo || shares(spec_.segments, e.slots[0])) docs_.insert(doc);
    }
  }

  const std::vector<OracleEntry>& srcEntries(const std::string& name) {
    auto& v = srcCache_[name];
    if (!v.loaded) v.entries = readEntries(src_, name.c_str()), v.loaded = true;
    return v.entries;
  }

  void checkAttrs(bool contentOnly = false) {
    std::vector<OracleEntry> want;
    std::vector<std::pair<Bytes, Bytes>> runs;  // source runs, target key order
    for (const OracleEntry& e : srcEntries("Attrs")) {
      const int32_t doc = les32(e.key.data());
      if (doc < 100000 || !docs_.count(doc)) continue;
      want.push_back(e);
    }
    std::vector<OracleEntry> got = readEntries(dst_, "Attrs");
    if (contentOnly)
      got.erase(std::remove_if(got.begin(), got.end(), [](const OracleEntry& e) { return les32(e.key.data()) < 100000; }),
                got.end());
    ASSERT_EQ(want.size(), got.size()) << "Attrs: number of keys";
    std::vector<std::pair<int32_t, int32_t>> used;  // target page runs, to find overlaps
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(want[i].key, got[i].key) << "Attrs key " << i;
      if (les16(want[i].key.data() + 4) != 13) {
        EXPECT_EQ(want[i].slots[0], got[i].slots[0]) << "Attrs data of " << describe(want[i].key);
        continue;
      }
      const int32_t doc = les32(want[i].key.data());
      if (spec_.demo && !std::binary_search(spec_.demoDocs.begin(), spec_.demoDocs.end(), doc)) continue;
      bool ok = true;
      const Bytes a = readRunsText(*src_.textFile(), want[i].slots[0], &ok);
      const Bytes b = readRunsText(*dst_.textFile(), got[i].slots[0], &ok);
      EXPECT_TRUE(ok) << "text pages of " << doc << " cannot be read";
      EXPECT_TRUE(a == b) << "text of " << doc << " differs (" << a.size() << " / " << b.size() << " bytes)";
      for (size_t r = 0; r + 6 <= got[i].slots[0].size(); r += 6)
        used.emplace_back(les32(got[i].slots[0].data() + r), les16(got[i].slots[0].data() + r + 4));
    }
    std::sort(used.begin(), used.end());
    for (size_t i = 1; i < used.size(); ++i)
      EXPECT_LE(used[i - 1].first + used[i - 1].second, used[i].first) << "two texts share a page";
  }

  void checkFlat(const std::string& name) {
    const int size = listEntrySize(name);
    std::vector<OracleEntry> want;
    for (const OracleEntry& e : srcEntries(name)) {
      OracleEntry f;
      f.key = e.key;
      f.slots.push_back(filterList(e.slots[0], size, docs_));
      if (!f.slots[0].empty()) want.push_back(std::move(f));
    }
    expectSameEntries(name, want, readEntries(dst_, name.c_str()));
  }

  void checkLeading(const std::string& name) {
    std::vector<OracleEntry> want;
    for (const OracleEntry& e : srcEntries(name))
      if (docs_.count(les32(e.key.data()))) want.push_back(e);
    expectSameEntries(name, want, readEntries(dst_, name.c_str()));
  }

  // The documents each node keeps in the target.
  std::vector<Bytes> keptLists(const std::string& name) {
    std::vector<Bytes> kept;
    for (const OracleEntry& e : srcEntries(name)) kept.push_back(filterList(e.slots[0], listEntrySize(name), docs_));
    return kept;
  }

  void checkTree(const std::string& name, const char* referenced) {
    const std::vector<OracleEntry>& src = srcEntries(name);
    const std::vector<TreeNode> nodes = treeNodes(src);
    const std::vector<Bytes> kept = keptLists(name);
    // Counters: a kept node adds itself and its kept nodes below to its
    // parent, deepest level first.
    std::vector<int32_t> below(src.size(), 0), children(src.size(), 0);
    std::map<std::pair<int, uint32_t>, size_t> byLevelId;
    for (size_t i = 0; i < nodes.size(); ++i) byLevelId[{nodes[i].level, nodes[i].id}] = i;
    std::vector<size_t> order(nodes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return nodes[a].level > nodes[b].level; });
    for (size_t i : order) {
      if (kept[i].empty()) continue;
      auto p = byLevelId.find({nodes[i].level - 1, nodes[i].parent});
      if (nodes[i].level == 0 || p == byLevelId.end()) continue;
      below[p->second] += below[i] + 1;
      children[p->second] += 1;
    }
    // Referenced paths and what their nodes keep.
    std::map<std::string, Bytes> refKept;
    if (referenced) {
      const std::vector<TreeNode> rn = treeNodes(srcEntries(referenced));
      const std::vector<std::string> rp = treePaths(rn);
      const std::vector<Bytes> rk = keptLists(referenced);
      for (size_t i = 0; i < rn.size(); ++i)
        if (!rp[i].empty()) refKept[rp[i]] = rk[i];
    }
    std::vector<OracleEntry> want;
    const int size = listEntrySize(name);
    for (size_t i = 0; i < src.size(); ++i) {
      if (kept[i].empty()) continue;
      OracleEntry o = src[i];
      putLe32(o.key.data() + 9, uint32_t(below[i]));
      putLe32(o.key.data() + 13, uint32_t(children[i]));
      o.slots[0] = kept[i];
      if (referenced && o.slots.size() > 1) {
        Bytes paths;
        const Bytes& s1 = src[i].slots[1];
        for (size_t at = 0; at < s1.size();) {
          size_t end = at;
          while (end < s1.size() && s1[end]) ++end;
          const std::string p(s1.begin() + std::ptrdiff_t(at), s1.begin() + std::ptrdiff_t(end));
          auto it = refKept.find(p);
          if (!p.empty() && it != refKept.end() && !it->second.empty()) {
            std::set<int32_t> mine;
            for (size_t j = 0; j + size_t(size) <= kept[i].size(); j += size_t(size)) mine.insert(les32(kept[i].data() + j));
            bool common = false;
            for (size_t j = 0; j + 4 <= it->second.size() && !common; j += size_t(listEntrySize(referenced)))
              common = mine.count(les32(it->second.data() + j)) > 0;
            if (common) paths.insert(paths.end(), p.begin(), p.end()), paths.push_back(0);
          }
          at = end + 1;
        }
        o.slots[1] = paths;
      }
      want.push_back(std::move(o));
    }
    expectSameEntries(name, want, readEntries(dst_, name.c_str()));
  }

  static uint32_t objectType(const Bytes& b) {
    static const char* kinds[] = {"PIC", "RTF", "URL", "MSG", "XLS", "MP3"};
    if (b.size() < 12 || b[8] != 0) return 0;
    for (uint32_t i = 0; i < 6; ++i)
      if (std::memcmp(b.data() + 9, kinds[i], 3) == 0) return 678 + i;
    return 0;
  }

  void checkBlobs() {
    std::vector<OracleEntry> want;
    for (const OracleEntry& e : srcEntries("Blob")) {
      const uint32_t doc = le32(e.key.data());
      const bool seg = spec_.demo ? true : shares(spec_.segments, e.slots[1]);
      bool take;
      const auto in = [&](uint32_t x) { return std::binary_search(spec_.objects.begin(), spec_.objects.end(), x); };
      if (spec_.demo) {
        take = in(doc) || shares(here_(), e.slots[1]);
      } else if (spec_.cdPlus && !spec_.objects.empty()) {
        take = seg && (spec_.objects.front() <= 683 ? in(objectType(e.slots[0])) : in(doc));
      } else {
        take = seg;
      }
      if (take) want.push_back(e);
    }
    std::vector<OracleEntry> got = readEntries(dst_, "Blob");
    expectSameEntries("Blob", want, got);
    // External objects lie one after another in 2048-byte blocks.
    int64_t at = 0;
    for (const OracleEntry& e : got) {
      if (e.raw[0].size() != 8) continue;
      EXPECT_EQ(les32(e.raw[0].data()), at) << "external object offset";
      at += (int64_t(les32(e.raw[0].data() + 4)) + 2047) / 2048 * 2048;
    }
    const std::string blb = spec_.path + ".blb";
    if (at > 0)
      EXPECT_EQ(std::filesystem::file_size(blb), uintmax_t(at));
    else
      EXPECT_FALSE(std::filesystem::exists(blb));
  }

  std::vector<uint16_t> here_() {
    std::vector<uint16_t> h;
    for (const OracleEntry& e : srcEntries("Aux"))
      if (std::strcmp(reinterpret_cast<const char*>(e.key.data()), "Here") == 0)
        for (size_t i = 0; i + 1 < e.slots[0].size(); i += 2) h.push_back(le16(e.slots[0].data() + i));
    std::sort(h.begin(), h.end());
    return h;
  }

  void checkAux() {
    std::vector<OracleEntry> want;
    for (const OracleEntry& e : srcEntries("Aux")) {
      OracleEntry o = e;
      const std::string name(reinterpret_cast<const char*>(e.key.data()), strnlen(reinterpret_cast<const char*>(e.key.data()), e.key.size()));
      if (name == "Here") {
        o.slots[0].clear();
        // A target names only the blocks it has: the line's segments the
        // source holds, each once.
        std::vector<uint16_t> segs;
        if (spec_.demo) {
          segs = hereAsStored();
        } else {
          const std::vector<uint16_t> held = here_();
          for (uint16_t s : spec_.segments)
            if (std::binary_search(held.begin(), held.end(), s) && std::find(segs.begin(), segs.end(), s) == segs.end())
              segs.push_back(s);
        }
        for (uint16_t s : segs) o.slots[0].push_back(uint8_t(s)), o.slots[0].push_back(uint8_t(s >> 8));
      } else if (name == "Base") {
        Bytes& b = o.slots[0];
        constexpr size_t kRecord = storage::base_record::kSize;
        if (b.size() >= kRecord && le16(b.data()) == 0) b.erase(b.begin(), b.begin() + kRecord);
        for (size_t r = 0; r + kRecord <= b.size(); r += kRecord)
          for (int off : storage::base_record::kTopicFields)
            if (!docs_.count(les32(b.data() + r + off))) putLe32(b.data() + r + off, 0);
      }
      want.push_back(std::move(o));
    }
    expectSameEntries("Aux", want, readEntries(dst_, "Aux"));
  }

  std::vector<uint16_t> hereAsStored() {
    std::vector<uint16_t> h;
    for (const OracleEntry& e : srcEntries("Aux"))
      if (std::strcmp(reinterpret_cast<const char*>(e.key.data()), "Here") == 0)
        for (size_t i = 0; i + 1 < e.slots[0].size(); i += 2) h.push_back(le16(e.slots[0].data() + i));
    return h;
  }

  struct Cached {
    bool loaded = false;
    std::vector<OracleEntry> entries;
  };

  storage::Database& src_;
  storage::Database& dst_;
  TargetSpec spec_;
  std::set<int32_t> docs_;
  std::map<std::string, Cached> srcCache_;
};

}  // namespace veltra::test
