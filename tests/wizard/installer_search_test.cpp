// The search of the distribution: the installed-set record that filters the
// sets and preselects their blocks, the "0" record and its 20-block rule,
// the "Attention" dialog and the retries after a chosen folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "installer_fixture.h"
#include "wizard/distribution_search.h"

namespace veltra::test {
namespace {

using wizard::Installer;

// A segment of set `index` that no other set of the distribution has.
int uniqueSegment(const distgen::DistributionSummary& d, size_t index) {
  // Takes the first segment in the set's own order that no other set shares. ADD_FAILURE does not
  // stop the test, so after a miss the caller goes on with 0 as an id.
  for (uint16_t s : d.sets[index].segments) {
    bool elsewhere = false;
    for (size_t i = 0; i < d.sets.size(); ++i)
      if (i != index)
        for (uint16_t t : d.sets[i].segments) elsewhere |= t == s;
    if (!elsewhere) return s;
  }
  ADD_FAILURE() << "set " << index << " has no segment of its own";
  return 0;
}

struct RecordCase {
  const char* name;
  // A function because the ids depend on the generated distribution, which the test body hands in.
  std::function<std::vector<int>(const distgen::DistributionSummary&)> ids;
  // Indexes into dist().sets, not tree numbers; setNumber converts them. An empty list means the
  // search must end with the "nothing to update" dialog.
  std::vector<size_t> stay;  // the generated sets that stay
  bool nextAtOnce;         // the record leaves blocks to add: Next runs at once
};

class InstalledSetTest : public InstallerTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(InstalledSetTest, KeepsTheMatchingSetWithTheRecordedBlocks) {
  const RecordCase& c = GetParam();
  Workstation w(dist().distribution);
  std::vector<int> ids = c.ids(dist());
  // The record has to be on the workstation before the start, since the search filters by it.
  w.recordInstalledSet("INST", ids);
  startAndSearch(w);

  std::vector<int> roots;
  // A set's tree id is its number times 1000 and its blocks follow from 1: set number 2 has root
  // 2000 and blocks 2001, 2002 and so on.
  for (size_t index : c.stay) roots.push_back(setNumber(index) * 1000);
  ASSERT_EQ(ui.roots(), roots);
  if (roots.empty()) {
    ASSERT_EQ(ui.attentions.size(), 1u);
    EXPECT_EQ(ui.attentions[0], text(wizard::kTextNothingToUpdate));
    // Without any set left the installer closes by itself; a result that was not set fails here
    // too.
    EXPECT_EQ(ui.result, -1);
    return;
  }
  int root = roots[0];
  EXPECT_EQ(ui.selected, root);
  // More than 20 recorded ids stand for every block: 21 ids choose the whole set, while 20 are
  // matched one by one.
  bool all = ids.size() > 20;
  std::set<int> recorded(ids.begin(), ids.end());
  const distgen::BaseSummary& set = dist().sets[c.stay[0]];
  for (size_t b = 0; b < set.segments.size(); ++b) {
    bool chosen = all || recorded.count(set.segments[b]);
    EXPECT_EQ(ui.item(root + int(b) + 1)->image, chosen ? TreeImage::kBlockOn : TreeImage::kBlockOff)
        << "segment " << set.segments[b];
  }
  // The test body presses nothing, so true means that the search itself went on to the
  // installation.
  EXPECT_EQ(installer->nextPressed(), c.nextAtOnce);
  if (c.nextAtOnce) {
    // The update runs at once with the recorded blocks.
    EXPECT_EQ(ui.item(root)->image, TreeImage::kSetSome);
    EXPECT_EQ(ui.helpContext, Installer::kHelpRunning);
    EXPECT_TRUE(installer->installing());
  } else {
    // With every block on there is nothing to add, so the installer waits with the tree locked and
    // leaves the user only the Next step.
    EXPECT_EQ(ui.item(root)->image, TreeImage::kSetAll);
    EXPECT_TRUE(ui.nextEnabled);
    EXPECT_FALSE(ui.treeEnabled);
    EXPECT_FALSE(ui.progressShown);
  }
  EXPECT_TRUE(ui.attentions.empty());
}

// The iterator range converts each segment to int, the element type of the record's ids.
std::vector<int> allOf(const distgen::BaseSummary& s) { return std::vector<int>(s.segments.begin(), s.segments.end()); }

// A set stays only if it has every recorded id. The id from uniqueSegment therefore rules out the
// other sets in the first case, and two such ids from different sets rule out all of them in the
// fourth.
INSTANTIATE_TEST_SUITE_P(
    Search, InstalledSetTest,
    ::testing::Values(
        RecordCase{"some blocks of one set", [](const auto& d) { return std::vector<int>{1, uniqueSegment(d, 1)}; },
                   {1}, true},
        RecordCase{"every block of one set", [](const auto& d) { return allOf(d.sets[2]); }, {2}, false},
        RecordCase{"an id no set has", [](const auto&) { return std::vector<int>{1, 250}; }, {}, false},
        RecordCase{"blocks of two sets", [](const auto& d) { return std::vector<int>{uniqueSegment(d, 0), uniqueSegment(d, 2)}; },
                   {}, false},
        RecordCase{"0, with sets of 12 blocks",
                   [](const auto&) {
                     // 21 ids pass the limit of 20, so the record becomes "0"; sets of 12 blocks
                     // are below the 20 it asks for and none stays.
                     std::vector<int> ids;
                     for (int i = 1; i <= 21; ++i) ids.push_back(i);
                     return ids;
                   },
                   {}, false}),
    [](const auto& info) {
      // Test names may not hold spaces or punctuation, so "0, with sets of 12 blocks" becomes
      // "0__with_sets_of_12_blocks". Case names must still differ after this. The cast keeps
      // isalnum defined for negative chars.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A distribution of one set with `blocks` blocks (a copy of a generated set
// whose "Here" and "Base" are rewritten).
std::string setWithBlocks(const Workstation& w, int blocks) {
  // The set goes into "data" but the parent is returned, because the search adds "\data\" to the
  // source folder itself.
  std::string folder = w.file("many/data");
  std::string path = copySet(generatedDistribution().sets[0].path, folder);
  std::vector<int> ids;
  for (int i = 1; i <= blocks; ++i) ids.push_back(i);
  // Both streams get the same ids, 1 to `blocks`, so that they agree on the set's blocks.
  rewriteAux(path, {{"Here", hereStream(ids)}, {"Base", baseStream(ids)}});
  return w.file("many");
}

// 19 and 20 lie on the two sides of the limit; 24 shows that larger sets pass as well.
TEST_F(InstallerTest, ZeroRecordOffersOnlySetsOfTwentyBlocksOrMore) {
  for (int blocks : {19, 20, 24}) {
    SCOPED_TRACE(blocks);
    // The fixture's ui lives through all passes; without a new one the dialog of the 19-block pass
    // would still be counted in the next.
    ui = ScriptedUi();
    Workstation w("");
    // Set after construction because setWithBlocks builds the set inside the workstation's own
    // folder.
    w.setSource(setWithBlocks(w, blocks));
    std::vector<int> many;
    for (int i = 1; i <= 21; ++i) many.push_back(i);
    w.recordInstalledSet("INST", many);
    // The installer of the previous pass works on the same loop and ui, so it is dropped before
    // the next one starts. The first pass has none to drop.
    installer.reset();
    startAndSearch(w);
    if (blocks < 20) {
      EXPECT_TRUE(ui.items.empty());
      ASSERT_EQ(ui.attentions.size(), 1u);
      EXPECT_EQ(ui.attentions[0], text(wizard::kTextNothingToUpdate));
      continue;
    }
    ASSERT_EQ(ui.roots(), std::vector<int>{0});
    EXPECT_EQ(ui.children(0).size(), size_t(blocks));
    for (const auto* item : ui.children(0)) EXPECT_EQ(item->image, TreeImage::kBlockOn);
    EXPECT_FALSE(installer->nextPressed()) << "\"0\" covers every block";
    EXPECT_TRUE(ui.nextEnabled);
  }
}

TEST(SearchPlanTest, RetriesAChosenFolderInOrder) {
  struct Case {
    std::string chosen;
    std::vector<std::string> folders;  // searched, in order
  };
  for (const Case& c : {
           Case{"D:\\media\\sub", {"D:\\veltra4x\\data\\", "D:\\data\\", "D:\\media\\sub\\data\\", "D:\\media\\sub"}},
           Case{"/mnt/cd", {"/mnt/cd\\veltra4x\\data\\", "\\data\\", "/mnt/cd\\data\\", "/mnt/cd"}},
           Case{"\\\\srv\\share\\x", {"\\\\srv\\share\\x\\veltra4x\\data\\", "\\\\srv\\share\\data\\",
                                      "\\\\srv\\share\\x\\data\\", "\\\\srv\\share\\x"}},
       }) {
    SCOPED_TRACE(c.chosen);
    wizard::SearchPlan plan("C:\\DIST");
    EXPECT_EQ(plan.searchFolder(), "C:\\DIST\\data\\");
    EXPECT_FALSE(plan.nextRetry()) << "no retry before a folder was chosen";
    plan.choose(c.chosen);
    // choose() already moves the plan to the first place, so four folders mean this one and three
    // successful nextRetry() calls.
    std::vector<std::string> seen{plan.searchFolder()};
    while (plan.nextRetry()) seen.push_back(plan.searchFolder());
    EXPECT_EQ(seen, c.folders);
    EXPECT_FALSE(plan.retryPending());
  }
}

// Where the sets lie on a drive Q: (mapped to a folder) when the user picks
// Q:\media\sub, and where the search finds them.
class BrowseTest : public InstallerTest {
 protected:
  // The variable maps Q: for the whole process, hence its removal in TearDown. media/sub must
  // exist as the folder the scripted picker returns.
  void SetUp() override {
    ::setenv("VELTRA_DRIVE_Q", drive_.path().c_str(), 1);
    fs::create_directories(drive_.file("media/sub"));
  }
  void TearDown() override { ::unsetenv("VELTRA_DRIVE_Q"); }
  TempDir drive_;
  TempDir empty_;  // the distribution folder veltra.ini names: no sets
};

TEST_F(BrowseTest, FindsTheSetsAtTheFirstPlaceOfTheRetryOrder) {
  struct Case {
    std::vector<std::string> places;  // under the drive
    std::string found;                // the search folder that found them
  };
  // Where a case fills two places, the earlier one must win: with sets in both data and
  // media/sub/data, the search stops at Q:\data\.
  for (const Case& c : {
           Case{{"veltra4x/data", "data"}, "Q:\\veltra4x\\data\\"},
           Case{{"data", "media/sub/data"}, "Q:\\data\\"},
           Case{{"media/sub/data", "media/sub"}, "Q:\\media\\sub\\data\\"},
           Case{{"media/sub"}, "Q:\\media\\sub"},
       }) {
    SCOPED_TRACE(c.found);
    for (const std::string& p : c.places) copySet(generatedDistribution().sets[1].path, drive_.file(p));
    ui = ScriptedUi();
    // true answers the dialog with Browse, which then takes the next entry of ui.folders.
    ui.attentionAnswers = {true};
    ui.folders = {std::string("Q:\\media\\sub")};
    Workstation w(empty_.path());
    startAndSearch(w);
    ASSERT_EQ(ui.attentions.size(), 1u);
    EXPECT_EQ(ui.attentions[0], text(wizard::kTextNoDistribution));
    EXPECT_EQ(ui.folderTitles, std::vector<std::string>{text(wizard::kTextSelectFolder)});
    EXPECT_EQ(ui.tones(1000), 2);
    loop.processPending();  // the searches the choice posts
    EXPECT_FALSE(ui.result);
    EXPECT_EQ(installer->setsFolder(), c.found);
    EXPECT_EQ(ui.roots(), std::vector<int>{0});
    EXPECT_TRUE(ui.nextEnabled);
    // The installer keeps the files of the sets it found open, so it goes before they are deleted.
    installer.reset();
    // Leftovers would win in a later case: sets still in veltra4x/data would be found before those
    // in data.
    for (const std::string& p : c.places) fs::remove_all(drive_.file(p));
  }
}

TEST_F(BrowseTest, AsksAgainAfterTheRetriesAndCancelCloses) {
  // The script runs as follows: Browse, picker cancelled, dialog again, Browse, Q:\media\sub, four
  // places without sets, dialog again, and false closes.
  ui.attentionAnswers = {true, true, false};
  ui.folders = {std::nullopt, std::string("Q:\\media\\sub")};
  Workstation w(empty_.path());
  startAndSearch(w);
  // The picker was cancelled: the dialog came back, then Browse again.
  EXPECT_EQ(ui.folderTitles.size(), 2u);
  // The retries are posted to the loop, so the third dialog can appear only once it has run.
  loop.processPending();
  ASSERT_EQ(ui.attentions.size(), 3u) << "Browse, no folder picked, Browse, the retries, then the dialog";
  EXPECT_EQ(ui.attentions[2], text(wizard::kTextNoDistribution));
  EXPECT_EQ(ui.result, -1);
  EXPECT_TRUE(ui.items.empty());
}

}  // namespace
}  // namespace veltra::test
