// The layout of service documents: menu spacing, padded titles, the order
// of references, and list links that move long lists into sub-documents.
#include <gtest/gtest.h>

#include <numeric>

#include "rubricator/service_document.h"
#include "rubricator_fixtures.h"

namespace veltra::test {
namespace {

using namespace rubricator;

// The expected values change pattern at 7 items. Up to 6 there is a blank after each item and 10 -
// items before the first; from 7 on there are none between, and (20 - items) / 2 before: 7 gives
// 6, 18 gives 1, 19 gives 0.
TEST(LeadBlanks, FollowTheMenuSize) {
  struct Case {
    int items, before, after;
  };
  for (Case c : {Case{0, 10, 1}, Case{1, 9, 1}, Case{6, 4, 1}, Case{7, 6, 0}, Case{8, 6, 0}, Case{18, 1, 0},
                 Case{19, 0, 0}, Case{400, 0, 0}}) {
    MenuSpacing s = leadBlanks(c.items);
    EXPECT_EQ(s.before, c.before) << c.items;
    EXPECT_EQ(s.after, c.after) << c.items;
  }
}

TEST(PaddedTitle, IsLaidOverTheFirst79Bytes) {
  // The filler 0xEE shows which bytes the call writes: 5 of head, the byte 4, a space, 71 of title
  // and a closing 4 are 79, so byte 79 must keep it.
  std::vector<uint8_t> b(kMaxParagraphData, 0xEE);
  layPaddedTitle(b.data(), "Title");
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8), (std::vector<uint8_t>{8, 0, 0, 0, 0, 4, ' ', 'T'}));
  EXPECT_EQ(std::string(b.begin() + 7, b.begin() + 78), "Title" + std::string(66, ' '));
  EXPECT_EQ(b[78], 4);
  EXPECT_EQ(b[79], 0xEE) << "the rest is the caller's";

  // The same buffer is used again, so the closing byte has to stay at 78 whatever the length of
  // the title.
  layPaddedTitle(b.data(), std::string(80, 'x'));
  EXPECT_EQ(std::string(b.begin() + 7, b.begin() + 78), std::string(71, 'x')) << "cut to 71 bytes";
  EXPECT_EQ(b[78], 4);
}

class ServiceDocumentTest : public RubricatorTest {
 protected:
  void SetUp() override {
    RubricatorTest::SetUp();
    // Made after the base SetUp, since the run refers to the open database. As a member of the
    // derived class it is also destroyed before db_.
    run_ = std::make_unique<RubricatorRun>(*db_, nullptr, true);
  }
  // Writes one list link into document 3 and closes it; the result of
  // writeLinkList.
  int writeList(const std::vector<DocId>& docs, int mode, int32_t& counter) {
    // Document 3 is created anew on each call, so a second call in one test replaces the first
    // list. -100 marks a document that could not be created and is kept apart from the results of
    // writeLinkList.
    if (createServiceDocument(*run_, 3, "Menu") != 1) return -100;
    std::vector<uint8_t> buffer(kMaxParagraphData);
    layPaddedTitle(buffer.data(), "Title");
    int r = writeLinkList(*run_, "Title", buffer.data(), docs, mode, counter);
    // The document is closed before the test reads it back with paragraphs() or links().
    closeServiceDocument(*run_);
    return r;
  }
  static std::vector<DocId> range(DocId first, int count) {
    std::vector<DocId> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), first);
    return v;
  }
  // Expects a title of at most 71 bytes, as the unsigned subtraction would wrap for a longer one.
  static std::string padded(const std::string& title) { return " " + title + std::string(71 - title.size(), ' '); }

  std::unique_ptr<RubricatorRun> run_;
};

TEST_F(ServiceDocumentTest, ReferencesSortByWeightThenDocId) {
  run_->docWeights.at(100001) = 5;
  run_->docWeights.at(100002) = 5;
  run_->docWeights.at(100004) = -3;
  // 100002 stands before 100001 on purpose: their weights are equal, so the id decides. The 7 must
  // travel with its document.
  std::vector<Reference> refs = {{100000, 0}, {100002, 0}, {100001, 7}, {100004, 0}};
  ASSERT_EQ(sortReferences(*run_, refs.data(), refs.size()), 0);
  EXPECT_EQ(refs, (std::vector<Reference>{{100004, 0}, {100001, 7}, {100002, 0}, {100000, 0}}))
      << "a document not weighed counts 4,096";

  // The weight -1 makes the sort return 1, while the -3 above is sorted as an ordinary weight,
  // ahead of the positive ones.
  run_->docWeights.at(100003) = -1;
  std::vector<Reference> withBad = {{100003, 0}, {100001, 0}, {100000, 0}};
  const std::vector<Reference> before = withBad;
  EXPECT_EQ(sortReferences(*run_, withBad.data(), withBad.size()), 1);
  EXPECT_EQ(withBad, before) << "nothing is reordered";
}

TEST_F(ServiceDocumentTest, ListOf2025IsOneParagraph) {
  int32_t counter = 500;
  ASSERT_EQ(writeList(range(100000, 2025), kListInParts, counter), kListWritten);
  EXPECT_EQ(counter, 500) << "no sub-document";
  std::vector<ReadPara> p = paragraphs(3);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].type, 10);
  // 82 bytes up to and including the count, then 2025 * 8 = 16,200 bytes of references.
  EXPECT_EQ(p[0].data.size(), 16282u);
  ReadLink link = decodeLink(p[0]);
  ASSERT_TRUE(link.ok);
  EXPECT_EQ(link.text, padded("Title"));
  EXPECT_EQ(link.count, 2025);
  EXPECT_EQ(link.targets.front(), (Reference{100000, 0}));
  EXPECT_EQ(link.targets.back(), (Reference{102024, 0}));

  // Document 3 still holds the long list at this point, so finding no paragraphs also shows that
  // creating it again drops the old content.
  ASSERT_EQ(writeList({}, kListInParts, counter), kListEmpty);
  EXPECT_TRUE(paragraphs(3).empty()) << "an empty set writes nothing";
}

TEST_F(ServiceDocumentTest, LongListMovesIntoPartsOfASubDocument) {
  int32_t counter = 500;
  // One document more than fits in a paragraph. The sub-document takes the id in counter, 500, and
  // counter moves on to the next one.
  ASSERT_EQ(writeList(range(100000, 2026), kListInParts, counter), kListWritten);
  EXPECT_EQ(counter, 501);
  std::vector<ReadLink> top = links(3);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].count, 0) << "a single link";
  EXPECT_EQ(top[0].targets, (std::vector<Reference>{{500, 0}}));
  EXPECT_EQ(paragraphs(3)[0].data.size(), 90u);

  EXPECT_EQ(docName(500), "Title");
  EXPECT_EQ(attribute(500, 1), "Title");
  std::vector<ReadPara> p = paragraphs(500);
  // 7 blanks, then two parts with a blank after each: 7 + 2 * 2 = 11.
  ASSERT_EQ(p.size(), 11u);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(p[size_t(i)].blank()) << i;
  ReadLink part1 = decodeLink(p[7]), part2 = decodeLink(p[9]);
  EXPECT_TRUE(p[8].blank());
  EXPECT_TRUE(p[10].blank());
  EXPECT_EQ(part1.text, padded("Part 1"));
  EXPECT_EQ(part1.count, 2025);
  EXPECT_EQ(part2.text, padded("Part 2"));
  // The first part takes 100000 to 102024, so the second is left with the last id alone.
  EXPECT_EQ(part2.targets, (std::vector<Reference>{{102025, 0}}));
}

TEST_F(ServiceDocumentTest, CategoryListSplitsIntoFederalAndRegional) {
  // Segment 3 counts as federal and 50 as regional. Together the 3000 documents are too many for
  // one paragraph, but 1500 on each side fit.
  addDocs(100000, 1500, Doc{.segments = {3}});
  addDocs(101500, 1500, Doc{.segments = {50}});
  int32_t counter = 700;
  ASSERT_EQ(writeList(range(100000, 3000), kListByCategory, counter), kListWritten);
  EXPECT_EQ(counter, 701) << "neither group needs parts";
  std::vector<ReadLink> top = links(3);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].targets, (std::vector<Reference>{{700, 0}}));

  std::vector<ReadPara> p = paragraphs(700);
  // 7 blanks, a link, a blank and a link. Unlike the document with parts, this one ends without a
  // blank after the last link.
  ASSERT_EQ(p.size(), 10u);
  ReadLink federal = decodeLink(p[7]), regional = decodeLink(p[9]);
  EXPECT_TRUE(p[8].blank());
  EXPECT_EQ(federal.text, padded("Federal documents"));
  EXPECT_EQ(federal.count, 1500);
  EXPECT_EQ(federal.targets.back(), (Reference{101499, 0}));
  EXPECT_EQ(regional.text, padded("Regional documents"));
  EXPECT_EQ(regional.count, 1500);
  EXPECT_EQ(regional.targets.front(), (Reference{101500, 0}));
}

TEST_F(ServiceDocumentTest, FederalDocumentsByTheirSegments) {
  struct Case {
    std::vector<uint16_t> segments;
    bool federal;
  };
  // The neighbours 18 and 19, and 26 and 27, fall on different sides. One federal segment is
  // enough, as {19, 34} shows, while a document with no segments is not federal.
  const Case cases[] = {{{0}, true},        {{0xFFFD}, true}, {{18}, true},  {{19}, false}, {{26}, true},
                        {{27}, false},      {{239}, true},    {{19, 34}, true}, {{}, false}, {{200, 240}, false}};
  DocId id = 100000;
  for (const Case& c : cases) {
    addDoc(Doc{.id = id, .segments = c.segments});
    EXPECT_EQ(isFederal(*db_, id), c.federal) << "document " << id;
    // A fresh id for each case keeps the segments of one case from reaching the next.
    ++id;
  }
}

TEST_F(ServiceDocumentTest, IdsOfContentDocumentsAreRefused) {
  addDoc(Doc{.id = 100000});
  // The result is 0 where a created document gives 1, and no writer is left in the run, so there
  // is nothing to close.
  EXPECT_EQ(createServiceDocument(*run_, 100000, "Menu"), 0);
  EXPECT_EQ(createServiceDocument(*run_, 0, "Menu"), 0);
  EXPECT_FALSE(run_->writer);
  EXPECT_EQ(db_->loadAttribute(100000, 9).size(), 128u) << "the content document is untouched";
}

}  // namespace
}  // namespace veltra::test
