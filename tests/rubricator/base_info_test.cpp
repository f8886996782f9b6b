// The identity of a base from its segment records, the merged service
// topics and the streams that name them.
#include <gtest/gtest.h>

#include "rubricator/base_info.h"
#include "rubricator_fixtures.h"

namespace veltra::test {
namespace {

using namespace rubricator;

// Checks how the identity of a base comes out of its streams. A case lays segment records into
// "Base" and the present segment numbers into "Here", calls readBaseIdentity directly and decodes
// the header record it leaves in the run. The later tests go through the whole build instead and
// read back the topic streams, the generated document 8 and the new first record of "Base". In
// both ways the streams and documents must be laid before the step runs, since they are its input.
struct IdentityCase {
  const char* name;
  std::vector<SegmentRecord> records;
  std::vector<uint16_t> here;
  std::string title, secondTitle;
  uint16_t weight;
  uint16_t storedFlag;
};

class BaseIdentityTest : public RubricatorTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(BaseIdentityTest, TitlesAndWeight) {
  const IdentityCase& c = GetParam();
  std::vector<uint8_t> base;
  // The records go end to end in the order of the case. A record for segment 0 therefore stands
  // first, where the cases put the stored header.
  for (const SegmentRecord& r : c.records) {
    std::vector<uint8_t> b = baseRecord(r);
    base.insert(base.end(), b.begin(), b.end());
  }
  setAux("Base", base);
  std::vector<uint8_t> here;
  for (uint16_t s : c.here) {
    // Low byte first, so segment 3 becomes the bytes 3, 0.
    here.push_back(uint8_t(s));
    here.push_back(uint8_t(s >> 8));
  }
  setAux("Here", here);
  // The second number is matched against the summed weight. Segments of weight 3 and 4 give 7,
  // which is above 5 and not above 8, so "Big" is expected and neither "Small" nor "Huge".
  setAux("Comp", recordStream<storage::CompRecord>(
                     {{0, 5, "Small", "Set", ""}, {0, 8, "Big", "Set", ""}, {0, 20, "Huge", "Set", ""}}));

  RubricatorRun run(*db_, nullptr, true);
  ASSERT_EQ(readBaseIdentity(run), kStepOk);
  const storage::BaseRecord h = storage::decodeBaseRecord(run.headerRecord);
  EXPECT_EQ(h.title, c.title);
  EXPECT_EQ(h.secondTitle, c.secondTitle);
  EXPECT_EQ(h.weight, c.weight);
  EXPECT_EQ(h.storedTitles, c.storedFlag);
}

// The weight is that of the segments in "Here" alone: "OneSegment" expects 6, not 4 + 6 = 10. A
// segment 0 record gives the titles when its flag is set, and even then the weight still comes
// from segment 3.
INSTANTIATE_TEST_SUITE_P(
    Bases, BaseIdentityTest,
    ::testing::Values(
        IdentityCase{"OneSegment", {{2, "Two", "Second", 4}, {3, "Three", "Third", 6}}, {3}, "Three", "Third", 6, 0},
        IdentityCase{"StoredTitlesWin",
                     {{0, "Stored", "Header", 0, 0, 0, 0, 0, 1}, {3, "Three", "Third", 6}},
                     {3},
                     "Stored",
                     "Header",
                     6,
                     1},
        IdentityCase{"HeaderWithoutFlag",
                     {{0, "Stored", "Header", 0}, {3, "Three", "Third", 6}},
                     {3},
                     "Three",
                     "Third",
                     6,
                     0},
        IdentityCase{"SeveralSegmentsTakeACombination",
                     {{1, "One", "", 3}, {2, "Two", "", 4}},
                     {1, 2},
                     "Big",
                     "Set",
                     7,
                     0}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

TEST_F(RubricatorTest, TopicsMergeAcrossSegments) {
  // The last four numbers of a record are its calendar, user, business and Spla values, with 0 for
  // none. Segment 4 is not in "Here", so neither 100099 nor 12 may turn up in a result.
  setAux("Base", records({
                     {1, "One", "", 1, 100001, 100010, 0, 9},
                     {2, "Two", "", 1, 100001, 100011, 100020, 9},
                     {3, "Three", "", 1, 0, 100012, 0, 11},
                     {4, "Absent", "", 1, 100099, 100099, 100099, 12},
                 }));
  setAux("Here", u16s({1, 2, 3}));
  addDoc({.id = 100001});
  addDoc({.id = 100010, .name = std::string("Tenth\0", 6)});
  addDoc({.id = 100011, .name = "Eleventh"});
  addDoc({.id = 100012});
  addDoc({.id = 100020});
  ASSERT_EQ(run(), 0) << log_;

  // Segments 1 and 2 name the same calendar topic and segment 3 none. With one distinct topic the
  // stream points straight at it, and no document of links is built.
  EXPECT_FALSE(db_->documentExists(6)) << "one calendar for all segments";
  EXPECT_EQ(aux("Cale"), u32s({100001}));
  EXPECT_FALSE(db_->documentExists(7));
  EXPECT_EQ(aux("Bus"), u32s({100020}));
  // Three different user topics do need a document of links, so the stream names the generated
  // document 8.
  EXPECT_EQ(aux("User"), u32s({8}));
  EXPECT_EQ(aux("Spla"), u32s({9, 11}));

  EXPECT_EQ(docName(8), "Information for user");
  EXPECT_EQ(attribute(8, 1), "Information for user");
  std::vector<ReadPara> p = paragraphs(8);
  ASSERT_EQ(p.size(), 6u);
  // The explicit length keeps the stored NUL of "Tenth" in the string. Document 100012 has no
  // name, and its link shows a single NUL.
  const std::string texts[] = {std::string("Tenth\0", 6), "Eleventh", std::string(1, '\0')};
  // A blank stands before each link, so link i is paragraph 2i + 1 and the six paragraphs hold
  // three links.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(p[size_t(2 * i)].blank()) << i;
    const ReadPara& l = p[size_t(2 * i + 1)];
    EXPECT_EQ(l.type, 12);
    ReadLink link = decodeLink(l);
    ASSERT_TRUE(link.ok) << i;
    EXPECT_EQ(link.text, texts[i]) << "the target's name as stored";
    EXPECT_EQ(link.count, 0);
    EXPECT_EQ(link.targets, (std::vector<Reference>{{DocId(100010 + i), 0}}));
    EXPECT_EQ(l.data.size(), texts[i].size() + 18);
  }

  std::vector<uint8_t> base = aux("Base");
  ASSERT_GE(base.size(), size_t(storage::base_record::kSize));
  const storage::BaseRecord header = storage::decodeBaseRecord(storage::recordAt<storage::base_record::kSize>(base, 0));
  EXPECT_EQ(header.calendarTopic, 100001u);
  EXPECT_EQ(header.userTopic, 8u);
  EXPECT_EQ(header.businessTopic, 100020u);
}

TEST_F(RubricatorTest, SplaStaysWhenNoSegmentHasAValue) {
  oneSegment();
  // The old 77 survives because the segment brings no value to replace it, while the other three
  // streams are written with a single 0.
  setAux("Spla", u32s({77}));
  addDocs(100000, 2);
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_EQ(aux("Spla"), u32s({77}));
  EXPECT_EQ(aux("Cale"), u32s({0}));
  EXPECT_EQ(aux("User"), u32s({0}));
  EXPECT_EQ(aux("Bus"), u32s({0}));
}

}  // namespace
}  // namespace veltra::test
