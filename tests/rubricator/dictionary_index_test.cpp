// Document 15, the dictionary index of the entries of segments 33 and 34.
#include <gtest/gtest.h>

#include "rubricator_fixtures.h"

namespace veltra::test {
namespace {

// Checks document 15, which a run builds from the documents of segments 33 and 34 and their
// numbered sub-names. The tests lay documents and names, run the whole build and read back the
// paragraphs and attributes. A second run over changed documents shows that the index is made anew
// or taken away.
class DictionaryIndexTest : public RubricatorTest {
 protected:
  void subName(DocId doc, int number, const std::string& text) {
    ASSERT_EQ(index(storage::kSubNameIndex)->storeValue(doc, number, text.c_str(), int32_t(text.size() + 1)),
              int32_t(text.size() + 1));
  }
};

TEST_F(DictionaryIndexTest, ListsEntriesWithTheirNamesAndCounts) {
  oneSegment();
  addDoc({.id = 100001, .segments = {34, 1}});
  addDoc({.id = 100002, .segments = {33}});
  addDoc({.id = 100003, .segments = {1}});
  // It has segment 33 and a name like 100002, yet its high number keeps it out of the list.
  addDoc({.id = 3849999, .segments = {33}});
  subName(100001, 1, "Alpha");
  subName(100001, 3, "Gamma");
  // Names numbered above 6 are left out, and so is the empty one below.
  subName(100001, 7, "Past six");
  subName(100002, 1, "Beta");
  subName(100002, 2, "");
  subName(3849999, 1, "Never");
  ASSERT_EQ(run(), 0) << log_;

  EXPECT_EQ(docName(15), "FASTDICIDX");
  EXPECT_TRUE(db_->loadAttribute(15, 1).empty()) << "no name attribute";
  EXPECT_EQ(db_->loadAttribute(15, 15), u16s({33})) << "33 wins over 34";
  // The last number counts the paragraphs before the totals: 6 here, 2 in the next test, where one
  // nameless document follows "EMPTY".
  EXPECT_EQ(db_->loadAttribute(15, 11), u32s({1, 1, 2, 6}));
  // The six closing figures count the listed names by number: number 1 occurs twice (Alpha, Beta),
  // number 3 once (Gamma).
  std::vector<std::string> expected = {"EMPTY", ":100001", "1:Alpha", "3:Gamma", ":100002", "1:Beta",
                                       "2", "0", "1", "0", "0", "0"};
  std::vector<ReadPara> p = paragraphs(15);
  ASSERT_EQ(p.size(), expected.size());
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p[i].type, 10) << i;
    EXPECT_EQ(p[i].text(), expected[i]) << i;
    EXPECT_EQ(p[i].data.size(), expected[i].size() + 6) << "head, text and NUL at " << i;
  }
}

TEST_F(DictionaryIndexTest, SegmentOfTheEntries) {
  oneSegment();
  addDoc({.id = 100001, .segments = {34}});
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_EQ(db_->loadAttribute(15, 15), u16s({34}));
  EXPECT_EQ(db_->loadAttribute(15, 11), u32s({1, 1, 2, 2}));

  // Moving the document to segment 5 leaves no entry, so the document 15 of the first run must go.
  addDoc({.id = 100001, .segments = {5}});
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_FALSE(db_->documentExists(15)) << "no entries, no index";
}

}  // namespace
}  // namespace veltra::test
