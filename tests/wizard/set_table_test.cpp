// Reading a set from its "Aux" streams when they are odd or damaged, the
// names a combination may give its target, and the space texts.
#include <gtest/gtest.h>

#include "installer_fixture.h"
#include "wizard/set_table.h"

namespace veltra::test {
namespace {

using wizard::SetEntry;

// Gives each test its own folder for copies of a generated set, so that streams can be damaged
// without touching the shared original.
class SetTableTest : public ::testing::Test {
 protected:
  // A copy of a generated set with the given streams rewritten, opened.
  std::unique_ptr<SetEntry> setWith(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& streams) {
    // The counter gives each copy its own name (s1, s2, ...), since a test may call this several
    // times. The path has no extension here; ".ndt" is added only for opening.
    std::string path = copySet(generatedDistribution().sets[0].path, dir_.file("s" + std::to_string(++copies_)));
    rewriteAux(path, streams);
    return wizard::openSet(path + ".ndt", nullptr);
  }

  TempDir dir_;
  int copies_ = 0;
};

// Blocks keep the order of "Here" (5, 7, 3), not that of "Base" (3, 5).
TEST_F(SetTableTest, BlocksComeFromHereAndTheirBaseRecords) {
  // Ids 0 and 0xFFFF are no blocks; 7 has no "Base" record; an odd last
  // byte of "Here" is not an id.
  std::vector<uint8_t> here = hereStream({5, 0, 0xFFFF, 7, 3});
  // Five ids take ten bytes; this eleventh one is half an id.
  here.push_back(9);
  auto set = setWith({{"Here", here}, {"Base", baseStream({3, 5}, "Whole")}});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->title(), "Whole");
  ASSERT_EQ(set->blocks().size(), 3u);
  EXPECT_EQ(set->blocks()[0].segment, 5);
  EXPECT_EQ(set->blocks()[0].title, "Block 5");
  EXPECT_EQ(set->blocks()[0].weight, 5);
  EXPECT_FALSE(set->blocks()[1].hasRecord);
  // A block without a record has the id -1, whatever its number, and is left out of the offered
  // blocks and the segment list.
  EXPECT_EQ(set->blocks()[1].signedId(), -1);
  EXPECT_EQ(set->offeredBlocks(), 2);
  EXPECT_EQ(set->segmentList(), " 5 3");
  set->blocks()[0].chosen = false;
  // A block that is not chosen gives its segment negated.
  EXPECT_EQ(set->blocks()[0].signedId(), -5);
  // Block 7 counts neither as chosen nor as deselected. With 5 switched off only block 3 adds its
  // weight, hence 3.
  wizard::BlockTally t = set->tally();
  EXPECT_EQ(t.chosen, 1);
  EXPECT_EQ(t.deselected, 1);
  EXPECT_EQ(t.weightSum, 3);
  EXPECT_EQ(set->segmentList(), " 3");
}

TEST_F(SetTableTest, ASetWithoutOfferedBlocksIsNoSet) {
  std::vector<uint8_t> shortBase(300, 0);
  for (const auto& streams : std::vector<std::vector<std::pair<std::string, std::vector<uint8_t>>>>{
           {{"Here", hereStream({1, 2})}, {"Base", shortBase}},   // "Base" shorter than a record
           {{"Here", {}}, {"Base", baseStream({1, 2})}},          // no ids
           {{"Here", hereStream({3})}, {"Base", baseStream({1, 2})}},  // no record for the one id
       }) {
    EXPECT_FALSE(setWith(streams));
  }
}

TEST_F(SetTableTest, TextFieldsEndAtTheirWidth) {
  std::vector<uint8_t> base = baseStream({1});
  // Offset 512 is where the record of block 1 starts, and its title is 2 bytes in. Filling 200
  // bytes runs well past the field, so a reader that looked for a NUL would return more than 75
  // characters.
  std::fill(base.begin() + 512 + 2, base.begin() + 512 + 2 + 200, uint8_t('t'));  // no NUL in 75 bytes
  // Both texts are too long for their fields: the title is cut to 75 characters and the target to
  // 8.
  std::vector<uint8_t> comp = compStream({{0, 9, std::string(150, 'c'), "NAMELONGER"}});
  comp.resize(comp.size() + 100, 1);  // a partial record is no record
  auto set = setWith({{"Here", hereStream({1})}, {"Base", base}, {"Comp", comp}});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->blocks()[0].title, std::string(75, 't'));
  ASSERT_EQ(set->combinations().size(), 1u);
  EXPECT_EQ(set->combinations()[0].title, std::string(75, 'c'));
  EXPECT_EQ(set->combinations()[0].target, "NAMELONG");
}

// Ranges include both ends and may overlap. Sums 5 and 6 lie in A (0 to 10) and in B (5 to 6), and
// B wins as the later one; 7 is left to A, and 11 lies in none.
TEST_F(SetTableTest, TheLastCombinationHoldingTheSumWins) {
  auto set = setWith({{"Here", hereStream({1})},
                      {"Base", baseStream({1})},
                      {"Comp", compStream({{0, 10, "A", "A"}, {5, 6, "B", "B"}, {-3, -1, "N", "N"}})}});
  ASSERT_TRUE(set);
  struct Case {
    int sum;
    const char* title;  // null: none
  };
  for (const Case& c : {Case{0, "A"}, Case{5, "B"}, Case{6, "B"}, Case{7, "A"}, Case{11, nullptr}, Case{-2, "N"}}) {
    const wizard::Combination* found = set->findCombination(c.sum);
    if (!c.title) {
      EXPECT_EQ(found, nullptr) << c.sum;
    } else {
      ASSERT_NE(found, nullptr) << c.sum;
      EXPECT_EQ(found->title, c.title) << c.sum;
    }
  }
}

// A usable name has 1 to 8 bytes and no dots, separators, colon, wildcards or control characters.
// The last case has bytes above 0x7F, which are negative where char is signed, so a check for
// control characters must not catch them.
TEST(BaseNameTest, OnlyPlainNamesStayInsideTheDataFolder) {
  struct Case {
    const char* name;
    bool usable;
  };
  for (const Case& c : {Case{"VMOS", true}, Case{"A1_B-2", true}, Case{"12345678", true}, Case{"", false},
                        Case{"123456789", false}, Case{".", false}, Case{"..", false}, Case{"..\\X", false},
                        Case{"../X", false}, Case{"C:X", false}, Case{"A*", false}, Case{"A?", false},
                        Case{"A\tB", false}, Case{"\x8c\xae\xe1", true}}) {
    EXPECT_EQ(wizard::usableBaseName(c.name), c.usable) << c.name;
  }
}

// Sizes are in KB and the texts in whole MB, rounded down: 5 * 1024 + 1023 KB gives 5. The
// installed base is taken off both numbers of a packed set: 100 and 260 less 40 give 60 and 220.
TEST(SpaceTextTest, UnpackedAndPackedSetsLessTheInstalledBase) {
  struct Case {
    wizard::SetSize size;
    int installedMb;
    std::string text;
  };
  for (const Case& c : {
           Case{{5 * 1024 + 1023, 5 * 1024 + 1023, false}, 0, wizard::formatText(wizard::kTextSpaceNeeded, 5)},
           Case{{300 * 1024, 300 * 1024, false}, 120, wizard::formatText(wizard::kTextSpaceNeeded, 180)},
           Case{{100 * 1024, 260 * 1024, true}, 0, wizard::formatText(wizard::kTextSpaceNeededPacked, 100, 260)},
           Case{{100 * 1024, 260 * 1024, true}, 40, wizard::formatText(wizard::kTextSpaceNeededPacked, 60, 220)},
       }) {
    EXPECT_EQ(wizard::spaceNeededText(c.size, c.installedMb), c.text);
  }
  // The cases above build their expected text with formatText too, so they would not notice a
  // changed template. This one pins the cp1251 bytes, the tab included.
  EXPECT_EQ(wizard::formatText(wizard::kTextSpaceNeededPacked, 60, 220),
            "\xc4\xeb\xff \xf3\xf1\xf2\xe0\xed\xee\xe2\xea\xe8 \xf2\xf0\xe5\xe1\xf3\xe5\xf2\xf1\xff:\t60 (220) \xcc\xe1");
}

}  // namespace
}  // namespace veltra::test
