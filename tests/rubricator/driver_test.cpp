// The rubricator run as a whole: the header record and its statistics, the
// steps shown, the removal of old service documents, repeated runs, the web
// marks, and the failures that stop a run (never the process).
#include <gtest/gtest.h>

#include "rubricator/dictionary_index.h"
#include "rubricator/rubricator_messages.h"
#include "rubricator_fixtures.h"

namespace veltra::test {
namespace {

namespace msg = rubricator::msg;

// The offsets are written out here on purpose: the record must keep the
// layout that the client reads, whatever the shared header says.
TEST_F(RubricatorTest, HeaderRecordDescribesTheBase) {
  oneSegment();
  // The three documents carry the flag 0x40, the flag 0x80 and both, with different text sizes.
  // Each total below thus shows which documents went into it.
  addDoc({.id = 100000, .weight = 3, .flags = 0x40, .textBytes = 100, .summed = 2});
  addDoc({.id = 100001, .weight = -2, .flags = 0x80, .textBytes = 50, .summed = 1});
  addDoc({.id = 100002, .weight = 0, .flags = 0xC0, .textBytes = 10, .summed = 0});
  ASSERT_EQ(run(), 0) << log_;

  std::vector<uint8_t> base = aux("Base");
  ASSERT_EQ(base.size(), 1024u) << "the header record, then the segment";
  const uint8_t* h = base.data();
  EXPECT_EQ(le16(h), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(h + 2), "Law base");
  EXPECT_STREQ(reinterpret_cast<const char*>(h + 77), "Federal law");
  EXPECT_STREQ(reinterpret_cast<const char*>(h + 152), rubricator::kBannerLine);
  EXPECT_EQ(le32(h + 227), 3u);
  // 100 + 50 + 10 bytes, the text of all three documents.
  EXPECT_EQ(le32(h + 231), 160u);
  // Documents with flag 0x80: the second and third, with 50 + 10 = 60 bytes in the next field.
  EXPECT_EQ(le32(h + 235), 2u);
  EXPECT_EQ(le32(h + 239), 60u);
  EXPECT_EQ(le32(h + 299), 1u) << "weights 3, -2 and 0";
  // The sum of the "summed" values, 2 + 1 + 0.
  EXPECT_EQ(le32(h + 311), 3u);
  // Documents with flag 0x40: the first and third, with 100 + 10 = 110 bytes in the next field.
  EXPECT_EQ(le32(h + 343), 2u);
  EXPECT_EQ(le32(h + 347), 110u);
  EXPECT_EQ(le16(h + 339), 5) << "the weight of the one segment";
  EXPECT_EQ(le16(h + 341), 0);
  // The date is taken while the run goes on, so it can only be held to a plausible range.
  BaseDate date = storage::readBaseDate(h + 315);
  EXPECT_GE(date.year, 2024);
  EXPECT_GE(date.month, 1);
  EXPECT_LE(date.month, 12);
  EXPECT_EQ(h[321], 0) << "hundredths";
  // Several of these bytes touch a checked field, such as 243 right after the four bytes at 239,
  // so a field written too wide or in the wrong place is noticed. Byte 511 is the last of the
  // header record.
  for (int off : {243, 298, 303, 310, 331, 334, 355, 511}) EXPECT_EQ(h[off], 0) << off;
  EXPECT_EQ(le16(h + 512), 1) << "the segment record follows";
  EXPECT_STREQ(reinterpret_cast<const char*>(h + 512 + 2), "Law base");
}

TEST_F(RubricatorTest, StepsAndProgressReachTheSink) {
  oneSegment();
  addDocs(100000, 40);
  ASSERT_EQ(run(), 0) << log_;
  ASSERT_EQ(sink_.titles.size(), 1u);
  EXPECT_EQ(sink_.titles[0], "Creating main menu for Veltra system");
  const std::vector<std::string> steps = {"Opening indexes", "Reading documents info", "Removing temporary parts",
                                          "Getting hot dates", "Making main menu", "Making new docs menu",
                                          "Making calendar", "Making usermenu", "Making dictionary index",
                                          "Collecting superbase info"};
  EXPECT_EQ(sink_.lines, steps) << "the web list step only with web marks";
  ASSERT_FALSE(sink_.percents.empty());
  // Equal neighbours are allowed, because a step may report the same percentage twice. Going back
  // is not.
  for (size_t i = 1; i < sink_.percents.size(); ++i)
    EXPECT_LE(sink_.percents[i - 1], sink_.percents[i]) << "at " << i;
  EXPECT_EQ(sink_.percents.back(), 100);
  // The set asks only that these values were reported at some time; others may lie between them.
  std::set<int> seen(sink_.percents.begin(), sink_.percents.end());
  for (int p : {0, 2, 40, 71, 75, 81, 82, 95, 96, 97, 98, 99, 100}) EXPECT_TRUE(seen.count(p)) << p;
  // A run that succeeds never clears the sink, while one that is stopped clears it once, as the
  // failure cases check.
  EXPECT_EQ(sink_.clears, 0);
}

TEST_F(RubricatorTest, RussianTextsAreKoi8OnTheSinkAndCp866InTheBase) {
  // The segments name two different user topics, so document 8 is generated and there is a Russian
  // name to read from the base.
  setAux("Base", records({{1, "A", "", 1, 0, 100000}, {2, "B", "", 1, 0, 100001}}));
  setAux("Here", u16s({1, 2}));
  addDoc({.id = 100000, .name = "First"});
  addDoc({.id = 100001, .name = "Second"});
  ASSERT_EQ(run(false), 0) << log_;
  ASSERT_EQ(sink_.titles.size(), 1u);
  // The sink and the base hold different code pages. Both are turned into UTF-8 so that they can
  // be compared with the literals of this source.
  EXPECT_EQ(support::toUtf8(support::kKoi8r, sink_.titles[0]), "Создание рубрикатора баз данных системы ВЕЛТРА");
  ASSERT_FALSE(sink_.lines.empty());
  EXPECT_EQ(support::toUtf8(support::kKoi8r, sink_.lines[0]), "Открытие базы");
  EXPECT_EQ(support::toUtf8(support::kCp866, docName(8)), "Информация для пользователя");
  EXPECT_EQ(support::toUtf8(support::kCp866, attribute(8, 1)), "Информация для пользователя")
      << "the name without a NUL";
}

TEST_F(RubricatorTest, OldServiceDocumentsAreRemovedAndARunCanBeRepeated) {
  // Two different calendar topics call for document 6, and segment 33 in the documents below calls
  // for document 15.
  setAux("Base", records({{1, "A", "", 1, 100000}, {2, "B", "", 1, 100001}}));
  setAux("Here", u16s({1, 2}));
  addDocs(100000, 3, Doc{.segments = {33}});
  // Leftovers of an earlier build: fixed, generated and the last service id.
  for (DocId old : {2, 500, 99999}) addDoc({.id = old, .name = "Old"});

  ASSERT_EQ(run(), 0) << log_;
  std::set<DocId> first = serviceDocs();
  EXPECT_EQ(first, (std::set<DocId>{6, 15})) << "the calendar topic and the dictionary index";
  for (DocId old : {2, 500, 99999}) {
    // The attributes must go together with the document, so they are looked up separately.
    EXPECT_FALSE(db_->documentExists(old)) << old;
    EXPECT_TRUE(db_->loadAttribute(old, 1).empty()) << old;
    EXPECT_TRUE(db_->loadAttribute(old, 15).empty()) << old;
  }

  // The second run starts from the output of the first: "Base" already begins with a header
  // record, and documents 6 and 15 exist. All of it must be replaced and not added to.
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_EQ(serviceDocs(), first);
  std::vector<uint8_t> base = aux("Base");
  ASSERT_EQ(base.size(), 3u * 512) << "one header record, then the two segments";
  EXPECT_EQ(le16(&base[0]), 0);
  EXPECT_EQ(le16(&base[512]), 1);
  EXPECT_EQ(le16(&base[1024]), 2);
  EXPECT_EQ(links(6).size(), 2u) << "the topic was written again, not appended to";
}

TEST_F(RubricatorTest, LogStreamIsLetGoAfterTheRun) {
  oneSegment();
  addDocs(100000, 2);
  CaptureFile log;
  ASSERT_EQ(rubricator::buildRubricator(*db_, nullptr, true, true, 0, false, log.get()), 0);
  // The message goes to the global log once the run is over. Had the log kept the caller's stream,
  // the text would land in it, and after the caller closed the file the log would hold a dead
  // pointer.
  support::gLog.message(support::kError, support::kLogKoi8r, "after the run\n");
  EXPECT_EQ(log.text().find("after the run"), std::string::npos);
}

TEST_F(RubricatorTest, WithoutBaseInfoTheBaseStreamStaysAsItWas) {
  oneSegment();
  addDocs(100000, 2);
  std::vector<uint8_t> before = aux("Base");
  // The last argument switches off the base information, the step that writes the header record in
  // front of the segments.
  ASSERT_EQ(run(true, false, false), 0) << log_;
  EXPECT_EQ(aux("Base"), before);
}

TEST_F(RubricatorTest, WebListSetsAndClearsWebMarks) {
  oneSegment();
  // A number in the web list counts from 100000, so the line "5" means document 100005.
  for (DocId d = 100005; d <= 100009; ++d) addDoc({.id = d});
  std::vector<uint8_t> info = db_->loadAttribute(100008, 9);
  // Byte 106 of attribute 9 is the web mark. Document 100008 starts with it set, otherwise its
  // removal could not be told from no change.
  info[106] = 1;
  ASSERT_EQ(index(storage::kAttrsIndex)->storeValue(100008, 9, info.data(), 128), 128);

  storage::DocumentWriter w;
  ASSERT_EQ(w.open(*db_, rubricator::kWebListDoc, "WWW", {}, {}), 1);
  // The mode is add until "[REMOVE]" and again after "[ADD]". Blanks, a plus sign and trailing
  // words around a number do no harm. Number 77 has no document, and none may be made for it.
  for (const char* line : {"5", "  +6 and more", "7 [REMOVE]", "8", "[ADD]", "9", "0", "77", "x"}) {
    // Five bytes of head, then the text and its NUL, so the line "5" makes a paragraph of 7 bytes.
    std::vector<uint8_t> d(5 + std::strlen(line) + 1, 0);
    d[0] = 8;
    std::memcpy(&d[5], line, std::strlen(line));
    ASSERT_EQ(w.addParagraph(10, int(d.size()), d.data()), 1);
  }
  ASSERT_EQ(w.close(), 1);

  ASSERT_EQ(run(true, true), 0) << log_;
  EXPECT_EQ(sink_.lines.back(), "Collection WWW info");
  // at() throws when the attribute is missing or too short, which fails the test instead of
  // reading past the end.
  auto mark = [this](DocId d) { return db_->loadAttribute(d, 9).at(106); };
  EXPECT_EQ(mark(100005), 1) << "the list starts in add mode";
  EXPECT_EQ(mark(100006), 1);
  EXPECT_EQ(mark(100007), 0) << "a number beside [REMOVE] only switches the mode";
  EXPECT_EQ(mark(100008), 0) << "removed";
  EXPECT_EQ(mark(100009), 1) << "added again";
  EXPECT_FALSE(db_->documentExists(100077));
}

// A step that does not stop the run still tells of its failure: the run
// ends, the log names the step, and the result says that not all went well.
TEST_F(RubricatorTest, FailedStepThatDoesNotStopTheRunIsCounted) {
  // "Here" names no segment, so the identity needs no record; a "Base"
  // shorter than one record cannot give the topics.
  setAux("Base", std::vector<uint8_t>(100, 0));
  // One byte is less than a two-byte segment number. The stream exists, so the run is not stopped
  // as it is without "Here", but it yields no segment.
  setAux("Here", std::vector<uint8_t>(1, 0));
  EXPECT_EQ(run(), rubricator::kRubricatorDoneWithFailures) << log_;
  EXPECT_TRUE(logHas(msg::kBaseInfoReadError)) << log_;
  EXPECT_TRUE(logHas("failed, the run goes on.")) << log_;
  EXPECT_TRUE(logHas("Service documents built with 1 failure(s).")) << log_;
  EXPECT_EQ(sink_.percents.back(), 100) << "every step ran";
}

struct FailureCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing and get all they
  // need through the fixture.
  void (*prepare)(RubricatorTest&);
  std::string message;  // as stored (KOI8-R)
};

// Fills the number into a message in the way the log is expected to show it; the result is cut at
// 255 characters.
std::string formatted(const char* format, long value) {
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The using declarations make the protected helpers public, because the lambdas of the table are
// not members. Their casts to this class hold because the suite's tests are objects of it.
class RubricatorFailureTest : public RubricatorTest, public ::testing::WithParamInterface<FailureCase> {
 public:
  using RubricatorTest::addDoc;
  using RubricatorTest::oneSegment;
  using RubricatorTest::setAux;
  storage::Index* attrs() { return index(storage::kAttrsIndex); }
};

const FailureCase kFailures[] = {
    {"EmptyAux", [](RubricatorTest&) {}, msg::kAuxIndexError},
    {"NoBaseStream", [](RubricatorTest& t) { static_cast<RubricatorFailureTest&>(t).setAux("Here", u16s({1})); },
     msg::kNoBaseInfo},
    {"NoHereStream",
     [](RubricatorTest& t) { static_cast<RubricatorFailureTest&>(t).setAux("Base", records({{1, "A", "", 1}})); },
     msg::kNoBaseInfo},
    {"SegmentWithoutRecord",
     [](RubricatorTest& t) {
       auto& f = static_cast<RubricatorFailureTest&>(t);
       f.setAux("Base", records({{1, "A", "", 1}}));
       // Segment 1 has its record and 7 has none, so the message must name 7 and not simply the
       // first number in the stream.
       f.setAux("Here", u16s({1, 7}));
     },
     formatted(msg::kNoSegmentRecord, 7)},
    {"ShortDocInfo",
     [](RubricatorTest& t) {
       auto& f = static_cast<RubricatorFailureTest&>(t);
       f.oneSegment();
       // The web list test stores this attribute with 128 bytes, so 100 is a cut-off value.
       std::vector<uint8_t> info(100, 0);
       ASSERT_EQ(f.attrs()->storeValue(100005, 9, info.data(), 100), 100);
     },
     formatted(msg::kBadDocInfo, 100005)},
    {"NoDocInfo",
     [](RubricatorTest& t) {
       auto& f = static_cast<RubricatorFailureTest&>(t);
       f.oneSegment();
       // The document is known by its segment list (attribute 15) alone and has no information
       // record (attribute 9).
       std::vector<uint8_t> segments = u16s({1});
       ASSERT_EQ(f.attrs()->storeValue(100009, 15, segments.data(), 2), 2);
     },
     formatted(msg::kNoDocInfo, 100009)},
};

TEST_P(RubricatorFailureTest, StopsTheRunWithItsMessage) {
  // A service document that a successful run would remove. It is laid first so that the end of the
  // test can show it untouched.
  addDoc({.id = 2, .name = "Old menu"});
  GetParam().prepare(*this);
  // An ASSERT that fails inside prepare returns from the lambda only. Without this check the run
  // would go on with a half-laid base.
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(logHas(GetParam().message)) << log_;
  EXPECT_EQ(sink_.clears, 1);
  EXPECT_NE(sink_.percents.back(), 100);
  EXPECT_TRUE(db_->documentExists(2)) << "nothing is removed before the documents are read";
  // No new service document may be left behind either.
  EXPECT_TRUE(serviceDocs() == std::set<DocId>{2});
}

// The case names become part of the test names, so they must be distinct and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Failures, RubricatorFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra::test
