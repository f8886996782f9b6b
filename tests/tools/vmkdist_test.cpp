// Generated distributions: what the wizard, the splitter and the
// rubricator read must be there and agree with itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "distgen/generator.h"
#include "platform/file.h"
#include "storage/base/base_check.h"
#include "storage/base/classifier_index.h"
#include "storage/base/database.h"
#include "storage/base/ready_state.h"
#include "storage/btree/index_cursor.h"
#include "storage/documents/crc16.h"
#include "storage/streams/slot_stream.h"
#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace veltra::distgen {
namespace {

using storage::Database;
using storage::Index;
using storage::IndexCursor;
using test::readFile;

// One small distribution for the whole suite.
class GeneratedBase : public ::testing::Test {
 protected:
  // A failed ASSERT here only leaves this function, so the result is kept in rc_ and SetUp looks
  // at it again before each test touches the summary.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    DistributionOptions o;
    o.outDir = dir_->file("dist");
    o.seed = 7;
    o.docs = 300;
    std::string error;
    summary_ = new DistributionSummary();
    rc_ = generateDistribution(o, nullptr, summary_, &error);
    ASSERT_EQ(rc_, kMkOk) << error;
  }
  // db_ belongs to the single fixture object and is already destroyed when this runs, so no base
  // is open while its folder goes away.
  static void TearDownTestSuite() {
    delete summary_;
    delete dir_;
  }
  // The files are shared by the suite, but each test opens them anew and read-only, so no test
  // depends on what another has read.
  void SetUp() override {
    ASSERT_EQ(rc_, kMkOk);
    ASSERT_EQ(summary_->sets.size(), 1u);
    db_ = Database::open(summary_->sets[0].path, platform::kReadOnly);
    ASSERT_TRUE(db_->check());
  }

  // Every entry of an index, in key order.
  std::vector<std::vector<uint8_t>> entries(const char* name) {
    // Each entry is copied whole, key and slot fields together, so it stays usable after the
    // cursor moves on and can be handed back to slot() or to openSlotStream.
    std::vector<std::vector<uint8_t>> out;
    Index* ix = db_->index(name);
    IndexCursor c(*ix);
    for (c.seek(nullptr); !c.atEnd(); c.next()) out.emplace_back(c.entry(), c.entry() + ix->entryLength());
    return out;
  }
  // Reads one slot through a 4 MiB buffer and cuts the result to the length returned. A negative
  // result becomes an empty vector, so callers see a failed read as no data.
  std::vector<uint8_t> slot(const char* name, const std::vector<uint8_t>& entry, int slot) {
    Index* ix = db_->index(name);
    std::vector<uint8_t> data(1 << 22);
    int32_t n = ix->read(entry.data(), data.data(), int32_t(data.size()), slot);
    data.resize(size_t(std::max(n, 0)));
    return data;
  }
  // Takes the first int32 of every stride bytes. With stride 8, 16 bytes of (document, sub-name)
  // pairs give the two documents at offsets 0 and 8; an incomplete element at the end is dropped.
  static std::vector<int32_t> ints(const std::vector<uint8_t>& data, size_t stride) {
    std::vector<int32_t> out;
    for (size_t i = 0; i + stride <= data.size(); i += stride) out.push_back(les32(data.data() + i));
    return out;
  }
  std::vector<uint16_t> segmentsOf(int32_t doc) {
    std::vector<uint8_t> v = db_->loadAttribute(doc, storage::kAttrSegments);
    std::vector<uint16_t> out;
    for (size_t i = 0; i + 2 <= v.size(); i += 2) out.push_back(le16(v.data() + i));
    return out;
  }
  // An "Attrs" key starts with the document number, followed by a 16-bit attribute number at
  // offset 4. Taking only the header attribute lists a document once however many attributes it
  // has, in the order of the index.
  std::vector<int32_t> contentDocs() {
    std::vector<int32_t> docs;
    for (const auto& e : entries("Attrs"))
      if (les16(e.data() + 4) == storage::kAttrHeader && les32(e.data()) >= storage::kFirstContentDoc)
        docs.push_back(les32(e.data()));
    return docs;
  }

  static test::TempDir* dir_;
  static DistributionSummary* summary_;
  static int rc_;
  std::unique_ptr<Database> db_;
};

test::TempDir* GeneratedBase::dir_ = nullptr;
DistributionSummary* GeneratedBase::summary_ = nullptr;
// Stays -100 until generateDistribution has returned its own result.
int GeneratedBase::rc_ = -100;

TEST_F(GeneratedBase, PassesTheDeepCheck) {
  storage::BaseCheckReport r = storage::deepCheck(*db_);
  EXPECT_TRUE(r.ok()) << (r.problems.empty() ? "" : r.problems[0]);
  // An index without keys could agree with itself and still be of no use, so each one must hold at
  // least one key.
  for (const storage::IndexStats& s : r.indexes) EXPECT_GT(s.keys, 0) << s.name;
}

TEST_F(GeneratedBase, WizardFilesAndLayout) {
  std::string ini = readFile(summary_->iniPath);
  // The line ends are part of the match, so each key must come directly after its section line and
  // end in CR LF.
  EXPECT_NE(ini.find("[Setup]\r\nSource=" + summary_->distribution + "\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("[Environment]\r\nData=\\Data\r\n"), std::string::npos) << ini;
  std::string reg = readFile(summary_->registerPath);
  // A 512-byte header and a single 28-byte base record. A set record would lie between them and
  // make the file longer.
  ASSERT_EQ(reg.size(), 512u + 28u);
  EXPECT_NE(le16(reinterpret_cast<const uint8_t*>(reg.data()) + 512), 0x1234);  // no installed set yet
  // The name follows the 16-bit word of the record and is padded with zeros to 8 bytes. The length
  // is given to the string because a plain literal would end before the zero.
  EXPECT_EQ(reg.substr(512 + 2, 8), std::string("PRIMARY\0", 8));
  EXPECT_TRUE(platform::isDirectory(summary_->installFolder));
  EXPECT_EQ(summary_->dataFolder, summary_->distribution + "/data");
  for (const char* ext : {".ndt", ".key", ".str", ".blb"})
    EXPECT_TRUE(platform::fileExists(summary_->sets[0].path + ext)) << ext;
}

TEST_F(GeneratedBase, ReadyAndStampAsTheSplitterNeedsThem) {
  ASSERT_TRUE(db_->ready().has_value());
  EXPECT_EQ(storage::readyRequiredMissing(8, *db_->ready()), 0);
  uint8_t stamp[8] = {};
  ASSERT_EQ(db_->keyFile()->valueLength("HSTS"), 8);
  ASSERT_EQ(db_->keyFile()->getValue("HSTS", stamp, 8), 1);
  // The stamp starts with a 16-bit year, then the day at byte 2 and the month at byte 3; the last
  // of its 8 bytes must be zero.
  EXPECT_GE(le16(stamp), 2001);
  EXPECT_TRUE(stamp[2] >= 1 && stamp[2] <= 31 && stamp[3] >= 1 && stamp[3] <= 12);
  EXPECT_EQ(stamp[7], 0);
}

TEST_F(GeneratedBase, DocumentsLieInTheBlocksOfTheBase) {
  // "Here" is a plain list of 16-bit block numbers. It is the reference for the rest of this test:
  // documents may name only these blocks.
  std::vector<uint8_t> here = *db_->loadNamedStream("Here");
  std::set<uint16_t> blocks;
  for (size_t i = 0; i + 2 <= here.size(); i += 2) blocks.insert(le16(here.data() + i));
  std::vector<int32_t> docs = contentDocs();
  ASSERT_EQ(docs.size(), 300u);
  EXPECT_EQ(docs.front(), 100000);
  std::map<uint16_t, std::vector<int32_t>> bySegment;
  for (int32_t d : docs) {
    EXPECT_TRUE(db_->documentExists(d));
    std::vector<uint16_t> segs = segmentsOf(d);
    ASSERT_FALSE(segs.empty()) << d;
    EXPECT_TRUE(std::is_sorted(segs.begin(), segs.end()));
    for (uint16_t s : segs) {
      EXPECT_TRUE(blocks.count(s)) << d << " in " << s;
      // Documents are visited in the order of contentDocs, so every list built here has that order
      // too and can be compared directly with the stored one.
      bySegment[s].push_back(d);
    }
  }
  // "Segment" lists exactly the documents that name each block.
  for (const auto& e : entries("Segment")) {
    uint16_t s = le16(e.data());
    // Compares order as well as content. A document below kFirstContentDoc in the stored list
    // would fail here, since bySegment holds content documents only.
    EXPECT_EQ(ints(slot("Segment", e, 0), 4), bySegment[s]) << s;
  }
  // With the loop above this makes the index complete: it has as many keys as "Here" has different
  // blocks.
  EXPECT_EQ(entries("Segment").size(), blocks.size());
  // Dictionary documents in segments 33 and 34.
  EXPECT_FALSE(bySegment[33].empty());
  EXPECT_FALSE(bySegment[34].empty());
  // Service documents of an earlier build lie below 100000.
  EXPECT_TRUE(db_->documentExists(1));
  EXPECT_TRUE(db_->documentExists(15));
  std::vector<uint8_t> header = db_->loadAttribute(15, storage::kAttrHeader);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.data())), "FASTDICIDX");
}

// The text of a document, unpacked with zlib from its pages.
struct Paragraphs {
  int32_t count = 0;
  int64_t bytes = 0;
  // Cleared at the first disagreement. The counters then cover only what was read so far, so
  // callers must test this before they use them.
  bool ok = true;
};

// Follows a text from its attributes to its paragraphs: the runs give the pages, the blocks pick
// pages from that list, and each block is checked, unpacked and walked. The returns of the form
// "p.ok = false, p" clear the flag and then give back p.
Paragraphs readText(Database& db, int32_t doc) {
  Paragraphs p;
  std::vector<uint8_t> runs = db.loadAttribute(doc, storage::kAttrRuns);
  std::vector<uint8_t> blocks = db.loadAttribute(doc, storage::kAttrBlocks);
  std::vector<int32_t> pages;
  // A run is an int32 first page and a 16-bit page count, so (100, 3) adds pages 100, 101 and 102.
  // Blocks refer to positions in the joined list, not to page numbers, and may therefore cross
  // from one run into the next.
  for (size_t i = 0; i + 6 <= runs.size(); i += 6)
    for (int k = 0; k < les16(runs.data() + i + 4); ++k) pages.push_back(les32(runs.data() + i) + k);
  for (size_t b = 0; b + 8 <= blocks.size(); b += 8) {
    int first = les16(blocks.data() + b), last = les16(blocks.data() + b + 2);
    // A block also stores the number of its first paragraph. It must equal the count so far, which
    // proves that the blocks follow each other without gap or overlap.
    if (les32(blocks.data() + b + 4) != p.count) p.ok = false;
    std::vector<uint8_t> stored;
    for (int o = first; o <= last; ++o) {
      std::vector<uint8_t> page(512);
      // The cast turns a negative position into a huge one, so this one comparison rejects
      // positions on both sides of the list.
      if (size_t(o) >= pages.size() || db.textFile()->readPage(pages[size_t(o)], page.data()) < 0) return p.ok = false, p;
      stored.insert(stored.end(), page.begin(), page.end());
    }
    // A block opens with 7 bytes: the packing kind, the unpacked length at 1, the stored length at
    // 3 and the checksum at 5. The stored bytes start at 7.
    int textLength = les16(stored.data() + 1), storedLength = les16(stored.data() + 3);
    // The block must fill exactly the pages it needs. A stored length of 505 makes 512 bytes and
    // one page; 506 makes 513 bytes and needs two.
    if (storedLength + 7 > int(stored.size()) || (storedLength + 7 + 511) / 512 != last - first + 1) return p.ok = false, p;
    // The checksum covers the stored bytes, not the unpacked text, so it can be tested before zlib
    // sees them.
    if (le16(stored.data() + 5) != storage::crc16Arc(stored.data() + 7, size_t(storedLength))) return p.ok = false, p;
    std::vector<uint8_t> text(static_cast<size_t>(textLength));
    if (stored[0] == 1) {
      // zlib takes this as the room in the buffer and returns the real length in it. A shorter
      // text would still give Z_OK, hence the second comparison.
      uLongf out = uLongf(textLength);
      if (uncompress(text.data(), &out, stored.data() + 7, uLong(storedLength)) != Z_OK || int(out) != textLength)
        return p.ok = false, p;
    } else if (stored[0] == 0 && storedLength == textLength) {
      // Kind 0 is text stored as it is, which is why both lengths must agree before the copy.
      std::memcpy(text.data(), stored.data() + 7, size_t(textLength));
    } else {
      return p.ok = false, p;
    }
    // A paragraph is one byte, a 16-bit length n and n bytes that begin with the word 8. With n =
    // 20 the next one starts 23 bytes further on.
    for (int at = 0; at < textLength;) {
      int n = le16(text.data() + at + 1);
      if (at + 3 + n > textLength || le16(text.data() + at + 3) != 8) return p.ok = false, p;
      ++p.count;
      p.bytes += n;
      at += 3 + n;
    }
  }
  return p;
}

TEST_F(GeneratedBase, TextsUnpackToTheirHeaders) {
  std::vector<int32_t> docs = contentDocs();
  // These lie below kFirstContentDoc. They go through the checks of header and text and leave the
  // loop before those made for content documents only.
  for (int32_t d : {1, 3, 15}) docs.push_back(d);
  int multiRun = 0;
  for (int32_t d : docs) {
    std::vector<uint8_t> h = db_->loadAttribute(d, storage::kAttrHeader);
    ASSERT_EQ(h.size(), 128u);
    Paragraphs p = readText(*db_, d);
    ASSERT_TRUE(p.ok) << d;
    EXPECT_EQ(p.count, les32(h.data() + 79)) << d;
    // The header counts the paragraph bodies alone; the 3 bytes in front of each are not part of
    // the sum.
    EXPECT_EQ(p.bytes, les32(h.data() + 75)) << d;
    // The name starts the header and the byte count follows at offset 75, which leaves 74
    // characters and the closing zero.
    EXPECT_LE(std::strlen(reinterpret_cast<const char*>(h.data())), 74u);
    // One run takes 6 bytes, so a longer attribute means a text in several pieces. At least one is
    // required at the end, or the joining of runs in readText would go untested.
    multiRun += db_->loadAttribute(d, storage::kAttrRuns).size() > 6;
    if (d < storage::kFirstContentDoc) continue;
    EXPECT_NE(les16(h.data() + 103), -1);  // a weight the menus can sort by
    // Sub-names: attribute 11 and "SubName" agree.
    std::vector<uint8_t> subs = db_->loadAttribute(d, storage::kAttrSubNames);
    for (size_t i = 0; i + 8 <= subs.size(); i += 8) {
      int32_t number = les32(subs.data() + i);
      EXPECT_FALSE(db_->subName(d, number).empty()) << d << "/" << number;
      // The second number of a sub-name is a paragraph position counted from 0, so it must stay
      // below the paragraph count.
      EXPECT_LT(les32(subs.data() + i + 4), p.count);
    }
  }
  EXPECT_GT(multiRun, 0);
}

// References name existing documents and sub-names; "Correspondent" is
// "Respondent" turned round.
TEST_F(GeneratedBase, ReferencesPointAtDocumentsAndSubNames) {
  // Both sets hold (from, to) without the sub-name. Several references from one document to
  // different places in another thus become one pair, and the two directions can be compared as
  // sets.
  std::set<std::pair<int32_t, int32_t>> forward, backward;
  auto pairs = [](const std::vector<uint8_t>& data) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (size_t i = 0; i + 8 <= data.size(); i += 8) out.push_back({les32(data.data() + i), les32(data.data() + i + 4)});
    return out;
  };
  for (const auto& e : entries("Respondent")) {
    int32_t from = les32(e.data());
    auto list = pairs(slot("Respondent", e, 0));
    ASSERT_FALSE(list.empty());
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    for (auto [to, sub] : list) {
      EXPECT_TRUE(db_->documentExists(to));
      // Zero stands for the document as a whole, so there is no sub-name to look up.
      if (sub != 0) {
        EXPECT_FALSE(db_->subName(to, sub).empty()) << to << "/" << sub;
      }
      forward.insert({from, to});
    }
  }
  for (const auto& e : entries("Correspondent")) {
    int32_t to = les32(e.data());
    // The key is the target here and the list holds the sources. Inserting {from, to} turns the
    // pair back, so equal sets mean that neither index has a reference the other lacks.
    for (auto [from, sub] : pairs(slot("Correspondent", e, 0))) backward.insert({from, to});
  }
  EXPECT_FALSE(forward.empty());
  EXPECT_EQ(forward, backward);
  for (const auto& e : entries("KeyWord"))
    for (auto [doc, sub] : pairs(slot("KeyWord", e, 0)))
      if (sub != 0) {
        EXPECT_FALSE(db_->subName(doc, sub).empty()) << doc << "/" << sub;
      }
}

// Walks a tree index: counters, levels, subtree lists and second slots.
TEST_F(GeneratedBase, TreesAreConsistent) {
  struct Node {
    int level, parent, descendants, children;
    std::string name;
    std::vector<int32_t> docs;
  };
  // The size of one list element for each index: 4 for a bare document number, 8 where a second
  // int32 follows it. A wrong stride would mix those second numbers into the documents.
  const std::map<std::string, size_t> stride = {{"Territory", 4}, {"Adopted", 4}, {"PublishedIn", 4}, {"Type", 8},
                                                {"KeyWord", 8},   {"DocKind", 8}, {"Class", 8}};
  for (const auto& [name, step] : stride) {
    // Nodes are collected by their own number first, because parents are named by number and a
    // parent has to be found whatever its place in the key order.
    std::map<int, Node> nodes;
    Index* ix = db_->index(name);
    for (const auto& e : entries(name.c_str())) {
      // The key holds the level at 0, the parent at 1, the node's own number at 5, the descendants
      // at 9, the children at 13 and the zero-terminated name from 17 on.
      Node n{int(int8_t(e[0])), int(le32(e.data() + 1)), les32(e.data() + 9), les32(e.data() + 13),
             std::string(reinterpret_cast<const char*>(e.data() + 17)), ints(slot(name.c_str(), e, 0), step)};
      // The binary search in the parent's list further down relies on this order.
      EXPECT_TRUE(std::is_sorted(n.docs.begin(), n.docs.end())) << name;
      EXPECT_FALSE(n.docs.empty()) << name << " " << n.name;
      nodes[les32(e.data() + 5)] = n;
    }
    ASSERT_FALSE(nodes.empty()) << name;
    // The map is ordered by number, so its last key is the highest number in use.
    EXPECT_EQ(ix->lastNode(), nodes.rbegin()->first) << name;
    std::map<int, int> children;
    for (const auto& [id, n] : nodes) {
      // Parent 0 marks a node at the top, which must have level 0 and has no list above it to
      // compare with.
      if (n.parent == 0) {
        EXPECT_EQ(n.level, 0);
        continue;
      }
      // Must hold before the next line, where operator[] would add an empty node for an unknown
      // parent.
      ASSERT_TRUE(nodes.count(n.parent)) << name << " " << n.name;
      const Node& p = nodes[n.parent];
      EXPECT_EQ(n.level, p.level + 1);
      ++children[n.parent];
      // A parent lists every document of its children. As this is tested on each level, a top node
      // covers its whole subtree.
      for (int32_t d : n.docs) EXPECT_TRUE(std::binary_search(p.docs.begin(), p.docs.end(), d)) << name;
    }
    // Counts all nodes under one by following the parent links down. A node with two children, one
    // of which has a child of its own, has 2 children but 3 descendants.
    std::function<int(int)> below = [&](int id) {
      int count = 0;
      for (const auto& [cid, c] : nodes)
        if (c.parent == id) count += 1 + below(cid);
      return count;
    };
    for (const auto& [id, n] : nodes) {
      // A leaf has no entry in the map, and operator[] then gives the 0 that its counter must
      // show.
      EXPECT_EQ(n.children, children[id]) << name << " " << n.name;
      EXPECT_EQ(n.descendants, below(id)) << name << " " << n.name;
    }
  }
  // "Class" tags name "DocKind" nodes; "Adopted" names "Territory" nodes.
  auto* docKind = dynamic_cast<storage::ClassifierIndex*>(db_->index("DocKind"));
  auto* territory = dynamic_cast<storage::ClassifierIndex*>(db_->index("Territory"));
  ASSERT_TRUE(docKind && territory);
  for (auto [from, to] : {std::pair<const char*, storage::ClassifierIndex*>{"Class", docKind}, {"Adopted", territory}}) {
    int paths = 0;
    for (const auto& e : entries(from)) {
      // The second slot is a row of zero-terminated paths, so each step is the length of the path
      // plus one.
      std::vector<uint8_t> s = slot(from, e, 1);
      for (size_t at = 0; at < s.size();) {
        std::string path(reinterpret_cast<const char*>(s.data() + at));
        EXPECT_FALSE(to->findNode(path).empty()) << from << ": " << path;
        at += path.size() + 1;
        ++paths;
      }
    }
    // Without this, an index whose second slots are all empty would pass, since the loop would
    // have nothing to look up.
    EXPECT_GT(paths, 0) << from;
  }
}

TEST_F(GeneratedBase, BaseRecordsAndCombinations) {
  namespace f = storage::base_record;
  std::array<uint8_t, f::kSize> rec;
  // Number 0 asks for the record of the base itself; the loop below asks for one record per block
  // by the block's own number.
  ASSERT_EQ(db_->baseInfo(0, rec.data()), f::kSize);
  EXPECT_GT(storage::decodeBaseRecord(rec).title.size(), 10u);
  EXPECT_EQ(storage::decodeBaseRecord(rec).storedTitles, 1);
  std::vector<uint8_t> here = *db_->loadNamedStream("Here");
  int total = 0;
  for (size_t i = 0; i + 2 <= here.size(); i += 2) {
    uint16_t s = le16(here.data() + i);
    ASSERT_EQ(db_->baseInfo(s, rec.data()), f::kSize) << s;
    const storage::BaseRecord block = storage::decodeBaseRecord(rec);
    EXPECT_EQ(block.segment, s);
    EXPECT_GT(block.weight, 0);
    total += block.weight;
    // The topics a block names are documents of that block.
    for (uint32_t topic : {block.calendarTopic, block.userTopic, block.businessTopic}) {
      int32_t d = int32_t(topic);
      // A topic of 0 means that the block names none.
      if (d == 0) continue;
      std::vector<uint16_t> segs = segmentsOf(d);
      EXPECT_TRUE(std::find(segs.begin(), segs.end(), s) != segs.end()) << s << " topic " << d;
      EXPECT_FALSE(db_->loadAttribute(d, 1).empty());
    }
  }
  // Every weight sum of chosen blocks falls into one combination.
  constexpr int kComp = storage::comp_record::kSize;
  std::vector<uint8_t> stream = *db_->loadNamedStream("Comp");
  ASSERT_EQ(stream.size() % kComp, 0u);
  ASSERT_GE(stream.size(), size_t(kComp));
  std::vector<storage::CompRecord> comps;
  for (size_t r = 0; r < stream.size(); r += kComp)
    comps.push_back(storage::decodeCompRecord(storage::recordAt<kComp>(stream, r)));
  // Tries each sum from 1 to the weight of all blocks together. With ranges 1-5 and 6-9 every sum
  // hits once; a gap would give 0 hits and an overlap 2.
  for (int w = 1; w <= total; ++w) {
    int hits = 0;
    for (const storage::CompRecord& c : comps) hits += c.lower <= uint32_t(w) && uint32_t(w) <= c.upper;
    EXPECT_EQ(hits, 1) << w;
  }
  for (const storage::CompRecord& c : comps) {
    EXPECT_TRUE(c.target.size() >= 1 && c.target.size() <= 8);
    // The distance from the start of the vector is the record's number, which times kComp gives
    // its place in the stream. The byte behind the name must be zero even when all 8 characters
    // are used.
    EXPECT_EQ(stream[size_t(&c - comps.data()) * kComp + storage::comp_record::kTarget + c.target.size()], 0)
        << "the name ends within its field";
  }
  // The menu sections name "DocKind" nodes.
  auto* docKind = dynamic_cast<storage::ClassifierIndex*>(db_->index("DocKind"));
  // Each of these streams starts with a zero-terminated path, which is looked up as it stands.
  for (const char* key : {"Docs", "Comm", "Form", "Proj", "Prak", "Inte", "Ques", "Bref"}) {
    std::optional<std::vector<uint8_t>> v = db_->loadNamedStream(key);
    ASSERT_TRUE(v && !v->empty()) << key;
    EXPECT_FALSE(docKind->findNode(reinterpret_cast<const char*>(v->data())).empty()) << key;
  }
}

// The new-documents menu intersects the five period indexes with the
// documents flagged 0x40: every listed document must carry the flag, and
// every block must appear in all five indexes.
TEST_F(GeneratedBase, PeriodIndexesListFlaggedDocuments) {
  std::vector<uint8_t> here = *db_->loadNamedStream("Here");
  for (const char* name : {"VIncluded", "VChanged", "VAbolished", "VAnonced", "VLControl"}) {
    std::set<uint16_t> blocks;
    for (const auto& e : entries(name)) {
      std::vector<int32_t> docs = ints(slot(name, e, 0), 4);
      ASSERT_FALSE(docs.empty()) << name;
      for (int32_t d : docs) {
        std::vector<uint8_t> h = db_->loadAttribute(d, storage::kAttrHeader);
        ASSERT_EQ(h.size(), 128u) << name << " " << d;
        EXPECT_TRUE(h[105] & 0x40) << name << " " << d;
        for (uint16_t s : segmentsOf(d)) blocks.insert(s);
      }
    }
    // The blocks come from the listed documents, not from the keys of the index, so a block counts
    // only if one of its documents is listed.
    for (size_t i = 0; i + 2 <= here.size(); i += 2) EXPECT_TRUE(blocks.count(le16(here.data() + i))) << name;
  }
}

TEST_F(GeneratedBase, ObjectsOfEveryTypeInlineAndExternal) {
  std::set<std::string> types;
  int inlineCount = 0, external = 0;
  const int64_t blb = platform::fileSize(summary_->sets[0].path + ".blb");
  Index* ix = db_->index("Blob");
  std::set<int32_t> ids;
  for (const auto& e : entries("Blob")) {
    EXPECT_TRUE(ids.insert(les32(e.data())).second);  // the base orders by the first int32 alone
    EXPECT_TRUE(db_->documentExists(les32(e.data() + 4)));
    EXPECT_FALSE(slot("Blob", e, 1).empty());
    // The length field of slot 0 is read from the entry itself, because it tells below whether the
    // slot holds the object or only a reference to it.
    int32_t length = les32(e.data() + ix->slotOffset(0));
    auto stream = ix->openSlotStream(e.data(), 0, false);
    ASSERT_TRUE(stream);
    uint8_t head[12] = {};
    // An object opens with 12 bytes, of which byte 8 is zero and the last three are the letters of
    // its type. The stream gives the same head for inline and external objects.
    ASSERT_EQ(stream->read(head, 12), 12);
    (void)ix->closeStream(std::move(stream));
    EXPECT_EQ(head[8], 0);
    types.insert(std::string(reinterpret_cast<const char*>(head + 9), 3));
    // Eight bytes are just an offset and a length in the .blb file. An inline object cannot be
    // mistaken for that, as the read above already needed 12 bytes.
    if (length == 8) {
      ++external;
      // The reference itself, read as plain slot data.
      storage::SlotStream plain(*ix->table(), nullptr, e, 0, ix->slotOffset(0), ix->inlineSize(), ix->granule(), false);
      std::vector<uint8_t> ref(8);
      ASSERT_EQ(plain.read(ref.data(), 8), 8);
      EXPECT_EQ(les32(ref.data()) % 4096, 0);
      // The object must lie in the file up to the end of its last 4096-byte unit. Offset 4096 and
      // length 5000 end at 9096, so the file needs at least 12288 bytes.
      EXPECT_LE(((int64_t(les32(ref.data())) + les32(ref.data() + 4) + 4095) / 4096) * 4096, blb);
    } else {
      ++inlineCount;
    }
  }
  EXPECT_EQ(types, (std::set<std::string>{"PIC", "RTF", "URL", "MSG", "XLS", "MP3"}));
  EXPECT_GT(inlineCount, 0);
  EXPECT_GT(external, 0);
}

TEST(VmkdistTest, SameSeedSameBytes) {
  test::TempDir dir;
  auto make = [&](const std::string& name, uint64_t seed) {
    BaseOptions o;
    o.seed = seed;
    o.docs = 150;
    o.threads = name == "a" ? 1 : 2;  // the bytes must not depend on the threads
    std::string error;
    EXPECT_EQ(generateBase(dir.file(name), o, nullptr, nullptr, &error), kMkOk) << error;
  };
  make("a", 5);
  make("b", 5);
  make("c", 6);
  for (const char* ext : {".ndt", ".key", ".str", ".blb"}) {
    std::string a = readFile(dir.file("a") + ext);
    // Two empty files would compare as equal, so there must be something to compare.
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == readFile(dir.file("b") + ext)) << ext;
    // Every one of the four files has to follow the seed, not just the one with the texts.
    EXPECT_FALSE(a == readFile(dir.file("c") + ext)) << ext;
  }
}

TEST(VmkdistTest, SetsDifferInTheirRegions) {
  test::TempDir dir;
  DistributionOptions o;
  o.outDir = dir.file("out");
  o.docs = 60;
  o.sets = 3;
  DistributionSummary s;
  std::string error;
  ASSERT_EQ(generateDistribution(o, nullptr, &s, &error), kMkOk) << error;
  ASSERT_EQ(s.sets.size(), 3u);
  std::set<std::string> names;
  for (const BaseSummary& b : s.sets) {
    names.insert(b.path);
    auto db = Database::open(b.path, platform::kReadOnly);
    ASSERT_TRUE(db->check());
    EXPECT_TRUE(storage::deepCheck(*db).ok()) << b.path;
    // The number of documents applies to each set and is not shared out among the three.
    EXPECT_EQ(b.documents, 60);
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(s.sets[0].segments, s.sets[1].segments);
}

TEST(VmkdistTest, RefusesBadRequests) {
  test::TempDir dir;
  std::string error;
  DistributionOptions o;
  o.docs = 10;
  struct Case {
    std::string out;
    int32_t docs;
    int sets;
    int expected;
  };
  ASSERT_TRUE(platform::makeDirectory(dir.file("full")));
  {
    // One file inside is enough to make the folder count as not empty.
    platform::Handle h = platform::openFile(dir.file("full/x"), platform::kWriteOnly | platform::kCreate);
    platform::closeFile(h);
    h = platform::openFile(dir.file("plain"), platform::kWriteOnly | platform::kCreate);
    platform::closeFile(h);
  }
  const Case cases[] = {
      {dir.file("full"), 10, 1, kMkOutputNotEmpty},      // a folder that holds something
      {dir.file("plain"), 10, 1, kMkOutputNotEmpty},     // a file, not a folder
      {dir.file("plain/sub"), 10, 1, kMkCannotCreate},   // a folder that cannot be made
      {dir.file("new"), 0, 1, kMkBadArguments},          // no documents
      {dir.file("new"), 10, 0, kMkBadArguments},         // no sets
      {"", 10, 1, kMkBadArguments},
  };
  for (const Case& c : cases) {
    o.outDir = c.out;
    o.docs = c.docs;
    o.sets = c.sets;
    // Cleared for every case, so that a message left by the case before cannot pass for this
    // one's.
    error.clear();
    EXPECT_EQ(generateDistribution(o, nullptr, nullptr, &error), c.expected) << c.out;
    EXPECT_FALSE(error.empty()) << c.out;
  }
  // Several cases name this folder with bad arguments. It must not exist afterwards, so the
  // arguments are tested before anything is created.
  EXPECT_FALSE(platform::fileExists(dir.file("new")));
}

// The program: clear errors and a nonzero exit (skipped when not built).
TEST(VmkdistTest, ProgramExitCodes) {
  const char* bin = std::getenv("VELTRA_BIN");
  std::string exe = std::string(bin ? bin : "") + "/vmkdist";
  if (!bin || !platform::fileExists(exe)) GTEST_SKIP() << "vmkdist not built";
  test::TempDir dir;
  // Runs the program through the shell, keeps its error output and drops the rest. An end by
  // signal gives -1, which is nonzero as well, so the refusals are also recognised by their
  // message.
  auto run = [&](const std::string& args, std::string* err) {
    std::string cmd = exe + " " + args + " 2>" + dir.file("err.txt") + " >/dev/null";
    int w = std::system(cmd.c_str());
    *err = readFile(dir.file("err.txt"));
    return WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  };
  std::string err;
  // The shell creates err.txt before it starts the program, so the folder already holds a file
  // when the program looks.
  EXPECT_NE(run("--out " + dir.path() + " --docs 5", &err), 0);  // holds err.txt
  EXPECT_NE(err.find("not empty"), std::string::npos) << err;
  EXPECT_NE(run("--out " + dir.file("x") + " --docs 0", &err), 0);
  EXPECT_NE(err.find("--docs"), std::string::npos) << err;
  EXPECT_NE(run("--docs 5", &err), 0);
  EXPECT_NE(err.find("--out"), std::string::npos) << err;
  EXPECT_EQ(run("--out " + dir.file("ok") + " --docs 20 --quiet", &err), 0) << err;
  EXPECT_TRUE(platform::fileExists(dir.file("ok/veltra4x/data/VMOS.ndt")));
}

}  // namespace
}  // namespace veltra::distgen
