// Shared pieces of the rubricator tests: a fresh base in a temporary folder
// with the streams, documents, classifier nodes and dated lists the
// rubricator reads, a sink that records what it is shown, the log captured
// in a file, and readers of the service documents written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rubricator/rubricator.h"
#include "rubricator/rubricator_run.h"
#include "storage/base/classifier_index.h"
#include "storage/base/database.h"
#include "storage/btree/index_cursor.h"
#include "storage/documents/document.h"
#include "support/bytes.h"
#include "support/aux_records.h"
#include "support/capture_file.h"
#include "support/log/code_page.h"
#include "support/log/logger.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace veltra::test {

using rubricator::Reference;
using storage::BaseDate;
using storage::ClassifierIndex;
using storage::Database;
using storage::DocId;

// The cp866 form of a KOI8-R text.
inline std::string cp866(const std::string& koi8) { return support::recode(support::kKoi8r, support::kCp866, koi8); }

// A log text of `logCharset` as the Logger writes it in its output code page.
inline std::string asLogged(const std::string& text, int logCharset) {
  // Maps a log charset constant to the code page constant that recode() takes, with -1 for a value
  // it does not know.
  auto page = [](int log) {
    switch (log) {
      case support::kLogCp866: return int(support::kCp866);
      case support::kLogKoi8r: return int(support::kKoi8r);
      case support::kLogCp1251: return int(support::kCp1251);
      case support::kLogMac: return int(support::kMacCyrillic);
      default: return -1;
    }
  };
  const int out = page(support::gLog.outputCharset());
  // With an output charset outside the four the text is returned unconverted. Only the output side
  // is tested, so logCharset itself has to be one of the four.
  if (out < 0) return text;
  return support::recode(page(logCharset), out, text);
}


// Low byte first, whatever the byte order of the host: 0x1234 becomes 34 12.
inline std::vector<uint8_t> u16s(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
  return out;
}
inline std::vector<uint8_t> u32s(const std::vector<uint32_t>& values) {
  std::vector<uint8_t> out(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) putLe32(&out[4 * i], values[i]);
  return out;
}
// A reference takes 8 bytes, the document id and then sub, both little-endian. This is the layout
// decodeLink reads back from a link paragraph.
inline std::vector<uint8_t> refs(const std::vector<Reference>& values) {
  std::vector<uint8_t> out(values.size() * 8);
  for (size_t i = 0; i < values.size(); ++i) {
    putLe32(&out[8 * i], uint32_t(values[i].doc));
    putLe32(&out[8 * i + 4], values[i].sub);
  }
  return out;
}
// NUL-terminated texts one after the other.
inline std::vector<uint8_t> texts(std::initializer_list<std::string> values) {
  std::vector<uint8_t> out;
  for (const std::string& v : values) {
    out.insert(out.end(), v.begin(), v.end());
    // The last text gets its NUL too, so "a" and "bc" give 5 bytes, and an empty text gives a
    // single NUL.
    out.push_back(0);
  }
  return out;
}

struct SegmentRecord {
  uint16_t segment = 0;
  std::string title;
  std::string secondTitle;
  uint16_t weight = 0;
  uint32_t calendar = 0;
  uint32_t user = 0;
  uint32_t business = 0;
  uint32_t spla = 0;
  uint16_t storedTitles = 0;
};
inline std::vector<uint8_t> baseRecord(const SegmentRecord& r) {
  // blockRecord takes the segment, the title and the weight; the remaining fields of SegmentRecord
  // are copied over one by one, so a new field needs a line here to reach the bytes.
  storage::BaseRecord b = test::blockRecord(r.segment, r.title, r.weight);
  b.secondTitle = r.secondTitle;
  b.calendarTopic = r.calendar;
  b.userTopic = r.user;
  b.businessTopic = r.business;
  b.storedTitles = r.storedTitles;
  b.spla = r.spla;
  return test::baseRecordBytes(b);
}
inline std::vector<uint8_t> records(std::initializer_list<SegmentRecord> list) {
  std::vector<uint8_t> out;
  for (const SegmentRecord& r : list) {
    std::vector<uint8_t> b = baseRecord(r);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// A paragraph as read back: its type (without the blank mark) and data.
struct ReadPara {
  int type = 0;
  std::vector<uint8_t> data;
  // A paragraph of 5 bytes has a head and no content.
  bool blank() const { return data.size() == 5; }
  std::string text() const {  // plain text after the head, up to a NUL
    // The min keeps the start inside the data when a paragraph is shorter than its head; the text
    // is then empty.
    std::string s(data.begin() + std::min<size_t>(5, data.size()), data.end());
    return s.substr(0, s.find('\0'));
  }
};

// A link paragraph decoded.
struct ReadLink {
  // Set last, after the lengths agree. When it is false, text and count may already be filled
  // while targets is empty, so a test that reads them should know that ok holds.
  bool ok = false;
  std::string text;
  int count = 0;  // the n field: 0 for a single link
  std::vector<Reference> targets;
};
inline ReadLink decodeLink(const ReadPara& p) {
  ReadLink link;
  const std::vector<uint8_t>& d = p.data;
  // 18 bytes is the shortest link, one with an empty title: 5 of head, the opening 4, the closing
  // 4 and 1, 2 of count and 8 for one reference.
  if (d.size() < 18 || d[0] != 8 || d[5] != 4) return link;
  size_t end = 6;
  while (end < d.size() && d[end] != 4) ++end;
  if (end + 4 > d.size() || d[end + 1] != 1) return link;
  link.text.assign(d.begin() + 6, d.begin() + std::ptrdiff_t(end));
  link.count = le16(&d[end + 2]);
  // A single link stores 0 as its count but still carries one reference, so 0 is read as 1.
  const size_t n = size_t(link.count == 0 ? 1 : link.count);
  // The size must match exactly. A cut list and extra bytes after the last reference are both
  // refused, and the loop below can't read past the data.
  if (end + 4 + 8 * n != d.size()) return link;
  for (size_t i = 0; i < n; ++i)
    link.targets.push_back(Reference{les32(&d[end + 4 + 8 * i]), le32(&d[end + 8 + 8 * i])});
  link.ok = true;
  return link;
}

// A content document as the splitter leaves it: a DocInfo (weight, flags,
// text bytes and the summed value) and its segments, and a name when given.
struct Doc {
  DocId id = 0;
  // Segment 1 is the one oneSegment() describes, so a default document belongs to that base.
  std::vector<uint16_t> segments{1};
  int16_t weight = 0;
  // With 0x40 a document counts as one for the menu; the tests store 0 or 0x80 to take it out.
  uint8_t flags = 0x40;
  uint32_t textBytes = 100;
  uint16_t summed = 0;
  std::string name{};
};

class RubricatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base is created anew in the temporary folder of this test, so no documents or indexes
    // carry over from another one.
    db_ = Database::open(dir_.file("base"), platform::kReadWrite | storage::kCreateBase);
    ASSERT_TRUE(db_->check()) << "step " << db_->lastCheck();
    // The counter lives outside the fixture and would go on from the previous test. Tests that
    // expect fixed numbers, such as 100 for the first period document, depend on this reset.
    rubricator::nextServiceId() = 100;
  }

  // A failed ASSERT in this and the other void helpers leaves only the helper; the test body goes
  // on unless it checks for fatal failures.
  void setAux(const char* name, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(db_->storeNamedStream(name, bytes.data(), int32_t(bytes.size())), int32_t(bytes.size())) << name;
  }
  // A missing stream and an empty one both come back as an empty vector.
  std::vector<uint8_t> aux(const char* name) { return db_->loadNamedStream(name).value_or(std::vector<uint8_t>{}); }

  // One segment (1) titled "Law base", weight 5.
  void oneSegment() {
    setAux("Base", records({{1, "Law base", "Federal law", 5}}));
    // "Here" lists segment numbers as 16-bit values, and 1 matches the segment in the "Base"
    // record above.
    setAux("Here", u16s({1}));
  }

  storage::Index* index(int number) { return db_->index(number); }
  // The cast is unchecked, so the number has to be that of a classifier index.
  ClassifierIndex* classifier(int number) { return static_cast<ClassifierIndex*>(db_->index(number)); }

  // A document is up to three attributes: tag 9 for the 128-byte header, tag 15 for the segment
  // numbers and tag 1 for the name.
  void addDoc(const Doc& d) {
    std::vector<uint8_t> info(128, 0);
    std::memcpy(info.data(), "Content", 7);
    putLe32(&info[75], d.textBytes);
    putLe16(&info[101], d.summed);
    // The signed weight is stored by its bit pattern: -3 becomes 0xFFFD, the bytes FD FF.
    putLe16(&info[103], uint16_t(d.weight));
    info[105] = d.flags;
    storage::Index* attrs = index(storage::kAttrsIndex);
    ASSERT_EQ(attrs->storeValue(d.id, 9, info.data(), 128), 128);
    // An empty list stores no segment attribute at all, which lets a test cover a document without
    // segments.
    if (!d.segments.empty()) {
      std::vector<uint8_t> seg;
      for (uint16_t s : d.segments) {
        seg.push_back(uint8_t(s));
        seg.push_back(uint8_t(s >> 8));
      }
      ASSERT_EQ(attrs->storeValue(d.id, 15, seg.data(), int32_t(seg.size())), int32_t(seg.size()));
    }
    if (!d.name.empty()) {
      ASSERT_EQ(attrs->storeValue(d.id, 1, d.name.data(), int32_t(d.name.size())), int32_t(d.name.size()));
    }
  }
  // Ids are consecutive, and the id in shape is overwritten: addDocs(100000, 1500) ends at 101499.
  void addDocs(DocId first, int count, const Doc& shape = Doc()) {
    for (int i = 0; i < count; ++i) {
      Doc d = shape;
      d.id = first + i;
      addDoc(d);
    }
  }

  // Slot data of a classifier node, created with its path.
  void addNode(int number, const std::string& path, const std::vector<uint8_t>& slot0,
               const std::vector<uint8_t>& slot1 = {}) {
    ClassifierIndex* idx = classifier(number);
    for (int slot = 0; slot < idx->slots(); ++slot) {
      // Slots after the first all receive slot1. When the data is empty the stream is still opened
      // and closed, but nothing is written to it.
      const std::vector<uint8_t>& data = slot == 0 ? slot0 : slot1;
      auto s = idx->openNodeStream(path, slot, true);
      ASSERT_TRUE(s) << path;
      if (!data.empty()) {
        ASSERT_EQ(s->write(data.data(), int32_t(data.size())), int32_t(data.size()));
      }
      ASSERT_EQ(idx->closeStream(std::move(s)), 0);
    }
  }

  // The documents of one date in a date index.
  void addDated(int number, BaseDate date, const std::vector<uint32_t>& docs) {
    storage::Index* idx = index(number);
    uint8_t key[4];
    storage::putBaseDate(key, date);
    std::vector<uint8_t> bytes = u32s(docs);
    ASSERT_EQ(idx->write(key, bytes.data(), int32_t(bytes.size()), 0), int32_t(bytes.size()));
  }

  int run(bool english = true, bool withWebMarks = false, bool withBaseInfo = true) {
    CaptureFile log;
    // The order differs from that of run(): withBaseInfo comes before withWebMarks here, with a
    // fixed 0 between them. As these are flags and integers, a swap would still compile.
    int r = rubricator::buildRubricator(*db_, &sink_, english, withBaseInfo, 0, withWebMarks, log.get());
    // The log is appended, so after several runs logHas() also finds texts of the earlier ones.
    log_ += log.text();
    return r;
  }

  // The documents below 100,000 that have a header.
  std::set<DocId> serviceDocs() {
    std::set<DocId> out;
    storage::Index* attrs = index(storage::kAttrsIndex);
    storage::IndexCursor cursor(*attrs);
    // The walk starts at the first entry and stops at the end or at a page that can't be read.
    for (int r = cursor.seek(nullptr); r != storage::kIndexPageFailure && !cursor.atEnd(); r = cursor.next()) {
      DocId d = les32(cursor.entry());
      // An entry starts with the 4-byte document id and the 2-byte tag. Looking at tag 9 alone
      // counts a document by its header, however many other attributes it has.
      if (les16(cursor.entry() + 4) == 9 && d < 100000) out.insert(d);
    }
    return out;
  }

  // A document that doesn't open or a paragraph that can't be read fails the test without ending
  // it, and the paragraphs read so far are returned. Callers therefore ASSERT the size before they
  // index the result.
  std::vector<ReadPara> paragraphs(DocId id) {
    std::vector<ReadPara> out;
    auto doc = storage::openDocument(*db_, id);
    if (!doc) {
      ADD_FAILURE() << "no document " << id;
      return out;
    }
    for (int32_t n = 0; n < doc->paragraphCount(); ++n) {
      const uint8_t* r = doc->paragraph(n);
      if (!r) {
        ADD_FAILURE() << "paragraph " << n << " of " << id;
        break;
      }
      auto d = storage::Document::data(r);
      // The mask drops the blank mark in the high bit, so types compare as plain numbers. The data
      // is copied because doc is closed on return.
      out.push_back(ReadPara{storage::Document::type(r) & 0x7F, std::vector<uint8_t>(d.begin(), d.end())});
    }
    return out;
  }
  // The link paragraphs of a document, in order.
  std::vector<ReadLink> links(DocId id) {
    // Blank paragraphs are skipped, but a non-blank one that is no link still gives an entry, with
    // ok false.
    std::vector<ReadLink> out;
    for (const ReadPara& p : paragraphs(id))
      if (!p.blank()) out.push_back(decodeLink(p));
    return out;
  }
  std::string docName(DocId id) {
    auto doc = storage::openDocument(*db_, id);
    return doc ? std::string(doc->name()) : std::string("<none>");
  }
  std::string attribute(DocId id, int tag) {
    std::vector<uint8_t> v = db_->loadAttribute(id, tag);
    return std::string(v.begin(), v.end());
  }
  bool logHas(const std::string& text, int logCharset = support::kLogKoi8r) const {
    // The text is converted to the code page of the log first, so a test passes it in the charset
    // of the source.
    return log_.find(asLogged(text, logCharset)) != std::string::npos;
  }

  // Declared before db_ and so destroyed after it: the base is closed before its folder goes.
  TempDir dir_;
  std::unique_ptr<Database> db_;
  // Records what the rubricator shows; texts pass unconverted.
  RecordingSink sink_{support::kKoi8r, support::kKoi8r};
  std::string log_;
};

}  // namespace veltra::test
