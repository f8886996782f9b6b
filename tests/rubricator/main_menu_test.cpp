// The main menu built from the document-kind and thematic classifiers, and
// the "Published by" hierarchy.
#include <gtest/gtest.h>

#include "rubricator/rubricator_messages.h"
#include "rubricator_fixtures.h"

namespace veltra::test {
namespace {

namespace msg = rubricator::msg;
using storage::kClassIndex;
using storage::kDocKindIndex;
using storage::kPublishedInIndex;

// Lays document-kind, thematic and publication classifiers, runs the whole build and follows the
// links of the generated menu documents. The "Docs" and "Comm" streams hold the paths of the kinds
// a section shows, and the tags on thematic entries say under which kinds a branch may appear. The
// menu tests share the entries laid by the fixture, so a change to one entry moves the expected
// numbers and targets of several tests. docRefs turns document numbers into the references that an
// entry of these two classifiers holds.
std::vector<uint8_t> docRefs(std::initializer_list<DocId> docs) {
  std::vector<Reference> r;
  for (DocId d : docs) r.push_back(Reference{d, 0});
  return refs(r);
}

class MainMenuTest : public RubricatorTest {
 protected:
  // "000=All" lists every document of the kinds "001=Laws" and "002=Orders";
  // "003=Empty" has no branch to show. Laws receives the thematic branches
  // tagged with its path; Orders turns into the branch Tax\Profit.
  void SetUp() override {
    RubricatorTest::SetUp();
    oneSegment();
    addDocs(100000, 10);
    addNode(kDocKindIndex, "000=All", docRefs({100000, 100001, 100002, 100003}));
    addNode(kDocKindIndex, "000=All\\001=Laws", docRefs({100000, 100001, 100002}));
    // The number before "::" is a mode, and the path after it names the thematic branch that takes
    // the place of this kind.
    addNode(kDocKindIndex, "000=All\\002=Orders", docRefs({100003}), texts({"1::001=Tax\\002=Profit"}));
    // It has a document but no thematic entry is tagged with its path, so nothing can be grafted
    // and it is pruned.
    addNode(kDocKindIndex, "000=All\\003=Empty", docRefs({100004}));
    const std::string laws = "000=All\\001=Laws", orders = "000=All\\002=Orders";
    addNode(kClassIndex, "001=Tax", {}, texts({laws, orders}));
    addNode(kClassIndex, "001=Tax\\002=Profit", docRefs({100000, 100003}), texts({laws, orders}));
    // Document 100009 belongs to no kind, which lets the tests see that references outside the
    // kind are dropped.
    addNode(kClassIndex, "001=Tax\\003=Land", docRefs({100001, 100009}), texts({laws}));
    // Its document 100002 is a law, but the tag matches no kind, so the branch must stay out of
    // the menus.
    addNode(kClassIndex, "002=Civil", docRefs({100002}), texts({"999=Other"}));
    addNode(kClassIndex, "004=Court", {}, texts({laws}));
    // Court has this single child, so the two collapse into one item that shows "Court" and holds
    // First and Second.
    addNode(kClassIndex, "004=Court\\005=Cases", {}, texts({laws}));
    addNode(kClassIndex, "004=Court\\005=Cases\\006=First", docRefs({100002}), texts({laws}));
    addNode(kClassIndex, "004=Court\\005=Cases\\007=Second", docRefs({100002, 100001}), texts({laws}));
  }

  // The link of `doc` whose text is `text`.
  ReadLink linkOf(DocId doc, const std::string& text) {
    for (const ReadLink& l : links(doc))
      if (l.text == text) return l;
    // ADD_FAILURE does not leave the function. The caller gets an empty link and goes on, so its
    // own comparison of the targets fails as well.
    ADD_FAILURE() << "no link " << text << " in " << doc;
    return {};
  }
};

TEST_F(MainMenuTest, SectionOfOneKindGraftsThematicBranches) {
  // With a single path the children of that kind, Laws and Orders, become the items of document 1.
  setAux("Docs", texts({"000=All"}));
  ASSERT_EQ(run(), 0) << log_;

  // Numbered in pre-order from 101: All (becomes 1), Laws, Tax, Profit,
  // Land, Court, First, Second, Orders.
  EXPECT_EQ(docName(1), "Documents");
  EXPECT_EQ(attribute(1, 1), std::string("Documents", 10)) << "with its NUL";
  std::vector<ReadPara> p = paragraphs(1);
  ASSERT_EQ(p.size(), 12u) << "8 blanks, then two items each followed by a blank";
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(p[size_t(i)].blank());
  ReadLink laws = decodeLink(p[8]);
  EXPECT_EQ(laws.text, "Laws");
  EXPECT_EQ(laws.count, 0);
  // Laws still has branches below it, so its link leads to a generated document. All took 101
  // before it, although its page is written as document 1.
  EXPECT_EQ(laws.targets, (std::vector<Reference>{{102, 0}}));
  EXPECT_EQ(p[8].data.size(), 4u + 18);
  ReadLink orders = decodeLink(p[10]);
  EXPECT_EQ(orders.text, "Orders") << "the kind keeps its name";
  // Profit refers to 100000 and 100003, and Orders holds only 100003, so that one is left.
  EXPECT_EQ(orders.targets, (std::vector<Reference>{{100003, 0}})) << "the branch's references of its kind only";
  EXPECT_EQ(p[10].data.size(), 6u + 8 + 10);

  EXPECT_EQ(docName(102), "Laws");
  std::vector<ReadLink> lawItems = links(102);
  ASSERT_EQ(lawItems.size(), 2u) << "Empty was pruned, Civil is not tagged";
  EXPECT_EQ(lawItems[0].text, "Tax");
  EXPECT_EQ(lawItems[1].text, "Court") << "the chain Court\\Cases shows the upper name";
  EXPECT_EQ(lawItems[1].targets, (std::vector<Reference>{{106, 0}}));
  EXPECT_EQ(docName(106), "Court");
  ReadLink second = linkOf(106, "Second");
  // The entry was laid with 100002 before 100001, and the link gives them in ascending order.
  EXPECT_EQ(second.targets, (std::vector<Reference>{{100001, 0}, {100002, 0}}));

  const DocId tax = lawItems[0].targets.at(0).doc;
  EXPECT_EQ(tax, 103);
  EXPECT_EQ(linkOf(tax, "Profit").targets, (std::vector<Reference>{{100000, 0}})) << "100003 is not a law";
  EXPECT_EQ(linkOf(tax, "Land").targets, (std::vector<Reference>{{100001, 0}})) << "100009 is not a law";
  // Tax has 103, Profit 104, Land 105, Court 106, First 107, Second 108 and Orders 109. Items that
  // link straight to documents use up a number too.
  EXPECT_EQ(rubricator::nextServiceId(), 110) << "9 numbers given from 101, and one more";
}

TEST_F(MainMenuTest, SectionOfSeveralKindsIsTheFilteredThematicTree) {
  // With two paths the kinds themselves are not shown. The items are the thematic branches tagged
  // with at least one of them, and Civil has neither tag.
  setAux("Comm", texts({"000=All\\001=Laws", "000=All\\002=Orders"}));
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_EQ(docName(4), "Comments to legislation");
  std::vector<ReadLink> items = links(4);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "Tax");
  EXPECT_EQ(items[1].text, "Court");
  const DocId tax = items[0].targets.at(0).doc;
  EXPECT_EQ(linkOf(tax, "Profit").targets, (std::vector<Reference>{{100000, 0}, {100003, 0}}))
      << "both kinds allow their documents";
  EXPECT_FALSE(db_->documentExists(1)) << "no \"Docs\" stream, no document 1";
}

TEST_F(MainMenuTest, NothingToShowWritesNoMenu) {
  // Children stand before their parents in this list, so no parent is removed while it still has a
  // branch below it. What remains is Civil, whose tag fits no kind.
  for (const char* path : {"001=Tax\\003=Land", "004=Court\\005=Cases\\006=First", "004=Court\\005=Cases\\007=Second",
                           "001=Tax\\002=Profit", "001=Tax", "004=Court\\005=Cases", "004=Court"})
    ASSERT_EQ(classifier(kClassIndex)->removeNode(path), 1) << path;
  addNode(kDocKindIndex, "000=All", docRefs({100000}), texts({"7::"}));  // a mode that does nothing
  setAux("Docs", texts({"000=All"}));
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_FALSE(db_->documentExists(1));
  // The captured log is in another code page than the stored message, so the message is converted
  // before the search.
  const std::string warning = asLogged(msg::kMainMenuEmpty, support::kLogCp1251);
  ASSERT_NE(log_.find(warning), std::string::npos) << log_;
  // The first match from the front and the last one coincide only if the text occurs a single
  // time.
  EXPECT_EQ(log_.find(warning), log_.rfind(warning)) << "once";
}

TEST_F(RubricatorTest, PublishedByListsSourcesAndIssues) {
  oneSegment();
  // Document 100012 is referred to below but never laid, so it has no weight and sorts after the
  // weighed ones.
  addDoc({.id = 100010, .weight = 7});
  addDoc({.id = 100011, .weight = 2});
  addNode(kPublishedInIndex, "GAZ=Gazette\\N01=Issue 1", u32s({100012, 100010, 100011}));
  addNode(kPublishedInIndex, "GAZ=Gazette\\N02=Issue 2", u32s({100011}));
  ASSERT_EQ(run(), 0) << log_;

  EXPECT_EQ(docName(14), "Published by");
  EXPECT_EQ(attribute(14, 1), std::string("Published by", 13));
  std::vector<ReadPara> p = paragraphs(14);
  // The one source is paragraph 9, and a single paragraph follows it.
  ASSERT_EQ(p.size(), 11u);
  ReadLink source = decodeLink(p[9]);
  EXPECT_EQ(source.text, "Gazette");
  // The source has issues below it and gets a generated document, while the issues link straight
  // to the documents published there.
  EXPECT_EQ(source.targets, (std::vector<Reference>{{101, 0}}));

  EXPECT_EQ(docName(101), "Gazette");
  std::vector<ReadLink> issues = links(101);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].text, "Issue 1");
  EXPECT_EQ(issues[0].targets, (std::vector<Reference>{{100011, 0}, {100010, 0}, {100012, 0}}))
      << "by weight: 2, 7, then the unweighed";
  EXPECT_EQ(issues[1].text, "Issue 2");
  EXPECT_EQ(rubricator::nextServiceId(), 103);
}

TEST_F(RubricatorTest, BrokenPublishedByHierarchyStopsTheRun) {
  oneSegment();
  addDocs(100000, 2);
  addNode(kPublishedInIndex, "GAZ=Gazette", u32s({100000}));
  ClassifierIndex* idx = classifier(kPublishedInIndex);
  std::vector<uint8_t> e(size_t(idx->entryLength()), 0);
  // A level 1 entry numbered 5 whose parent 77 does not exist. In the thematic classifier such an
  // entry is just left out of the tree, but here it ends the run with result 1.
  e[0] = 1;
  putLe32(&e[1], 77);
  putLe32(&e[5], 5);
  std::memcpy(&e[17], "Lost", 4);
  ASSERT_EQ(idx->insert(e.data()), 0);
  EXPECT_EQ(run(), 1);
  char text[128];
  // The message names the entry that cannot be placed, 5, and not the absent parent 77.
  std::snprintf(text, sizeof text, msg::kHierarchyError, 5);
  EXPECT_TRUE(logHas(text)) << log_;
}

}  // namespace
}  // namespace veltra::test
