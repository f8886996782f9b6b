// Classifier trees read from "Class" and "DocKind", and the operations the
// main menu is built with.
#include <gtest/gtest.h>

#include "rubricator/classifier_tree.h"
#include "rubricator_fixtures.h"

namespace veltra::test {
namespace {

using namespace rubricator;

// Lays classifier entries into the stored indexes, builds trees from them through forest_ and
// checks the operations that reshape those trees: finding and inserting paths, collapsing chains,
// pruning, filtered copies and merging. The entries must be laid before buildTree reads them. The
// nodes are reached through plain pointers got from forest_, which the tests never free. Most
// checks compare the shown names of a node's children, because both the set of nodes and their
// order matter.
class ClassifierTreeTest : public RubricatorTest {
 protected:
  void SetUp() override {
    RubricatorTest::SetUp();
    classes_ = classifier(storage::kClassIndex);
    kinds_ = classifier(storage::kDocKindIndex);
  }
  // An entry laid by hand, to place nodes the path operations would not.
  void insertRaw(ClassifierIndex* idx, int level, uint32_t parent, int32_t number, const char* name) {
    // The level is at byte 0, the parent's number at 1, the entry's own number at 5 and the name
    // from 17. The zero fill ends the name, so it must be shorter than the room left in the entry.
    std::vector<uint8_t> e(size_t(idx->entryLength()), 0);
    e[0] = uint8_t(level);
    putLe32(&e[1], parent);
    putLe32(&e[5], uint32_t(number));
    std::memcpy(&e[17], name, std::strlen(name));
    // A failed ASSERT leaves just this helper, and the calling test goes on.
    ASSERT_EQ(idx->insert(e.data()), 0);
  }
  // Lists direct children by the name shown, which after a collapse differs from the name in the
  // key.
  static std::vector<std::string> names(const ClassifierNode* node) {
    std::vector<std::string> out;
    for (const ClassifierNode* c : node->children) out.push_back(c->shownName());
    return out;
  }

  ClassifierIndex* classes_ = nullptr;
  ClassifierIndex* kinds_ = nullptr;
  ClassifierForest forest_;
};

TEST_F(ClassifierTreeTest, BuildsFromKeysAndDropsOrphans) {
  // C is laid before B, so the order checked below cannot come from the order of insertion.
  addNode(storage::kClassIndex, "A\\C", {});
  addNode(storage::kClassIndex, "A\\B", {});
  // No entry has the number 99 that is given here as the parent, so the node cannot be placed and
  // is left out of the tree.
  insertRaw(classes_, 1, 99, 50, "Orphan");
  ClassifierNode* root = forest_.buildTree(*classes_);
  ASSERT_NE(root, nullptr);
  // The root has no level among the entries: the top ones are at 0, and "c" under A in a later
  // test is at 1.
  EXPECT_EQ(root->level(), -1);
  ASSERT_EQ(names(root), (std::vector<std::string>{"A"}));
  EXPECT_EQ(names(root->children[0]), (std::vector<std::string>{"B", "C"})) << "children in key order";
  EXPECT_EQ(root->children[0]->inserted, 2);
  EXPECT_EQ(forest_.fullPath(*root->children[0]->children[1]->key), "A\\C");
}

TEST_F(ClassifierTreeTest, FindsPathsWithoutRegardToCase) {
  addNode(storage::kClassIndex, "ALPHA\\BETA", {});
  addNode(storage::kClassIndex, "\x80\x81\\\x82", {});  // cp866 capitals
  ClassifierNode* root = forest_.buildTree(*classes_);
  ClassifierNode* beta = findPath(root, "alpha\\beta");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->keyName(), "BETA");
  // These are the small letters of the same cp866 name, each 0x20 above its capital. Folding ASCII
  // letters alone would not find the node.
  EXPECT_NE(findPath(root, "\xA0\xA1\\\xA2"), nullptr);
  EXPECT_EQ(findPath(root, "alpha\\gamma"), nullptr);
  EXPECT_EQ(findPath(root, "beta"), nullptr) << "paths start at the top";

  // Paths are collected from key names during a walk.
  std::vector<std::string> paths;
  visitPreorder(root, [&](ClassifierNode&, const std::string* path) {
    paths.push_back(*path);
    return true;
  }, true);
  // A parent comes before its children, the root gives an empty path, and a top name has no
  // leading backslash.
  EXPECT_EQ(paths, (std::vector<std::string>{"", "ALPHA", "ALPHA\\BETA", "\x80\x81", "\x80\x81\\\x82"}));
}

TEST_F(ClassifierTreeTest, InsertPathPlacesNewNodesInNameOrder) {
  addNode(storage::kDocKindIndex, "A\\B", {});
  addNode(storage::kDocKindIndex, "A\\D", {});
  ClassifierNode* root = forest_.buildTree(*kinds_);
  ClassifierNode* a = root->children[0];
  a->pathText = "A";
  // "c" falls between B and D only when case is disregarded. By byte value it would follow "D".
  forest_.insertPath(a, "c\\X");
  ASSERT_EQ(names(a), (std::vector<std::string>{"B", "c", "D"}));
  ClassifierNode* c = a->children[1];
  EXPECT_TRUE(c->synthetic);
  EXPECT_EQ(c->index(), kinds_);
  // The new node takes the text of the node the insertion started from, and its own name is not
  // added.
  EXPECT_EQ(c->pathText, "A");
  EXPECT_EQ(c->level(), 1);
  ASSERT_EQ(names(c), (std::vector<std::string>{"X"}));
  EXPECT_EQ(c->children[0]->level(), 2);

  // "b" matches the existing "B", so no second node is made and only Y is added, below B.
  forest_.insertPath(a, "b\\Y");
  EXPECT_EQ(names(a), (std::vector<std::string>{"B", "c", "D"})) << "an existing name is followed";
  EXPECT_EQ(names(a->children[0]), (std::vector<std::string>{"Y"}));
}

TEST_F(ClassifierTreeTest, ChainsCollapseIntoTheUpperName) {
  addNode(storage::kClassIndex, "A\\B\\C", {});
  addNode(storage::kClassIndex, "A\\B\\D", {});
  addNode(storage::kClassIndex, "E\\F", {});
  ClassifierNode* root = forest_.buildTree(*classes_);
  // A has the single child B, so it takes over B's key and children but goes on showing "A". The
  // chain ends there because B has two children. E takes over F in the same way and is left
  // without children.
  collapseChains(root, classes_);
  ASSERT_EQ(names(root), (std::vector<std::string>{"A", "E"}));
  ClassifierNode* a = root->children[0];
  EXPECT_EQ(a->displayName, "A");
  EXPECT_EQ(a->keyName(), "B") << "A took B's place";
  EXPECT_EQ(names(a), (std::vector<std::string>{"C", "D"}));
  EXPECT_TRUE(root->children[1]->children.empty()) << "E took its leaf's place";
  EXPECT_EQ(root->children[1]->keyName(), "F");
}

TEST_F(ClassifierTreeTest, DocKindLeavesArePruned) {
  addNode(storage::kDocKindIndex, "K\\Leaf", {});
  addNode(storage::kDocKindIndex, "L\\Kept", {});
  addNode(storage::kClassIndex, "Theme", {});
  ClassifierNode* root = forest_.buildTree(*kinds_);
  ClassifierNode* classRoot = forest_.buildTree(*classes_);
  // Child 1 of the root is L, as K sorts before it. The theme grafted here is what saves "Kept"
  // from pruning, while "Leaf" gets nothing and goes.
  forest_.mergeChildren(root->children[1]->children[0], classRoot->children);
  EXPECT_FALSE(pruneDocKinds(root, kinds_));
  ASSERT_EQ(names(root), (std::vector<std::string>{"L"})) << "K lost its only child";
  EXPECT_EQ(names(root->children[0]), (std::vector<std::string>{"Kept"}));

  // A fresh build has both K and L again, because grafting and pruning changed the tree and not
  // the stored entries. With L erased, the leaf goes, then K, then the root, which the result true
  // reports.
  ClassifierNode* bare = forest_.buildTree(*kinds_);
  bare->children.erase(bare->children.begin() + 1);
  EXPECT_TRUE(pruneDocKinds(bare, kinds_)) << "nothing left: the root goes too";
}

TEST_F(ClassifierTreeTest, FilteredCopiesFollowTagsAndMergeByName) {
  addNode(storage::kClassIndex, "Tax", {}, texts({"Kinds\\Laws"}));
  addNode(storage::kClassIndex, "Tax\\Profit", {}, texts({"Kinds\\Laws\\Federal"}));
  addNode(storage::kClassIndex, "Tax\\Land", {}, texts({"Other"}));
  // "Kinds\LawsX" merely begins with the same letters and "Kinds" is shorter than the filter, so
  // neither passes "Kinds\Laws".
  addNode(storage::kClassIndex, "Civil", {}, texts({"Kinds\\LawsX", "Kinds"}));
  addNode(storage::kClassIndex, "Civil\\Deals", {}, texts({"Kinds\\Laws"}));
  ClassifierNode* classRoot = forest_.buildTree(*classes_);

  ClassifierNode* copy = forest_.filteredCopy(classRoot, {"Kinds\\Laws"});
  ASSERT_EQ(names(copy), (std::vector<std::string>{"Tax"})) << "Civil does not pass, so Deals goes too";
  EXPECT_EQ(names(copy->children[0]), (std::vector<std::string>{"Profit"})) << "a tag followed by \\ passes";
  EXPECT_EQ(copy->children[0]->key, classRoot->children[1]->key) << "copies share the entry copy";

  // One matching filter is enough: Land passes by "Other", the rest by "Kinds" itself or by a tag
  // that continues it after a backslash.
  ClassifierNode* both = forest_.filteredCopy(classRoot, {"Other", "Kinds"});
  EXPECT_EQ(names(both), (std::vector<std::string>{"Civil", "Tax"}));

  // Merging: a source named like a child merges into it; others are added.
  addNode(storage::kDocKindIndex, "Kind", {});
  ClassifierNode* kinds = forest_.buildTree(*kinds_);
  ClassifierNode* kind = kinds->children[0];
  forest_.mergeChildren(kind, copy->children);
  // Tax is already there from the first merge with Profit below it. The second merge therefore
  // adds Civil beside it and Land inside it, each in name order.
  forest_.mergeChildren(kind, both->children);
  ASSERT_EQ(names(kind), (std::vector<std::string>{"Civil", "Tax"}));
  EXPECT_EQ(names(kind->children[1]), (std::vector<std::string>{"Land", "Profit"}));
}

}  // namespace
}  // namespace veltra::test
