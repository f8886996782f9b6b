// The set's description record: the forms it may give the line, the
// records that are damaged, the line the installer builds, and a set whose
// record is damaged, which the search does not offer.
#include <gtest/gtest.h>

#include "installer_fixture.h"
#include "wizard/description_record.h"

namespace veltra::test {
namespace {

using wizard::LineForm;
using wizard::RecordRead;

// Each text is parsed into a form that already holds a stale size, so the result and the fields
// left behind are checked together, for damaged records too.
TEST(DescriptionRecordTest, GivesTheFormOfTheLine) {
  struct Case {
    std::string text;
    RecordRead read;
    uint32_t sizeKb;
    // In the texts below "?" goes with pack and "#" with missingOk; "*" alone sets neither, and
    // "X?*:1" shows that "?" may also stand before it.
    bool pack, missingOk;
  };
  // The text before "|" need not match the name in the line: "Moscow" and an empty one are both
  // usable. The case with a zero byte passes its length, 12, because a plain literal would end at
  // "VMOS|" and merely repeat the no-line case.
  for (const Case& c : {
           Case{"VMOS|VMOS: 1 2 3\r\n", RecordRead::kUsable, 0, false, false},
           Case{"VMOS|VMOS:1\nsecond line ignored", RecordRead::kUsable, 0, false, false},
           Case{"Moscow|{65536}VMOS*?:#1 2", RecordRead::kUsable, 65536, true, true},
           Case{"|X?*:1", RecordRead::kUsable, 0, true, false},
           Case{"VMOS VMOS:1", RecordRead::kDamaged, 0, false, false},           // no "|"
           Case{"VMOS|", RecordRead::kDamaged, 0, false, false},                 // no line
           Case{"VMOS|..\\DATA\\VMOS:1", RecordRead::kDamaged, 0, false, false}, // a path
           Case{"VMOS|{CD}VMOS:1 2S", RecordRead::kDamaged, 0, false, false},
           Case{"VMOS|{CD+}VMOS:1 2<PIC", RecordRead::kDamaged, 0, false, false},
           Case{"VMOS|VMOS:&10000001", RecordRead::kDamaged, 0, false, false},
           Case{"VMOS|{100}VMOS:1", RecordRead::kDamaged, 0, false, false},
           Case{"VMOS|VMOS:256", RecordRead::kDamaged, 0, false, false},
           Case{std::string("VMOS|\0VMOS:1", 12), RecordRead::kDamaged, 0, false, false},
       }) {
    SCOPED_TRACE(c.text);
    LineForm form;
    // No case expects 7, so a parser that returned without resetting the form would fail here.
    form.sizeKb = 7;
    EXPECT_EQ(wizard::parseDescriptionRecord(c.text, form), c.read);
    EXPECT_EQ(form.sizeKb, c.sizeKb);
    EXPECT_EQ(form.pack, c.pack);
    EXPECT_EQ(form.missingOk, c.missingOk);
  }
}

TEST(DescriptionRecordTest, ReadsTheFileBesideTheSet) {
  TempDir dir;
  LineForm form;
  // The caller passes the set's path without an extension, and an absent record is told apart from
  // a damaged one.
  EXPECT_EQ(wizard::readDescriptionRecord(dir.file("VMOS"), form), RecordRead::kMissing);
  writeFile(dir.file("VMOS.set"), "VMOS|{2048}VMOS:1");
  EXPECT_EQ(wizard::readDescriptionRecord(dir.file("VMOS"), form), RecordRead::kUsable);
  EXPECT_EQ(form.sizeKb, 2048u);
  writeFile(dir.file("VMOS.set"), "VMOS|VMOS:" + std::string(5000, '1'));
  EXPECT_EQ(wizard::readDescriptionRecord(dir.file("VMOS"), form), RecordRead::kDamaged);
}

// The size in braces is left out when it is 0, "*" is written for both forms, and a refusal is an
// empty string.
TEST(DescriptionRecordTest, BuildsTheLineOrRefusesWhatItCannotCarry) {
  LineForm plain;
  LineForm sized{65536, true, true};
  EXPECT_EQ(wizard::descriptionLine(plain, "..\\DATA\\VMOS", {1, 2, 40}), "..\\DATA\\VMOS*: 1 2 40");
  EXPECT_EQ(wizard::descriptionLine(sized, "\\tmp\\w\\Data\\INST", {3}), "{65536}\\tmp\\w\\Data\\INST*?:# 3");
  // The colon of a drive letter is accepted, while the one inside a folder name below is refused.
  EXPECT_EQ(wizard::descriptionLine(plain, "C:\\BASES\\LAW", {1}), "C:\\BASES\\LAW*: 1");
  for (const std::string& path : {std::string("\\tmp\\a:b\\X"), std::string("\\tmp\\a\nb\\X"), std::string(";X"),
                                  std::string("{1}X"), std::string("X?"), std::string("")})
    EXPECT_EQ(wizard::descriptionLine(plain, path, {1}), "") << path;
  EXPECT_EQ(wizard::descriptionLine(plain, "X", {}), "");
  // Block numbers are refused on both sides of the range, at 256 and at 0.
  EXPECT_EQ(wizard::descriptionLine(plain, "X", {256}), "");
  EXPECT_EQ(wizard::descriptionLine(plain, "X", {0}), "");
}

TEST_F(InstallerTest, ASetWithADamagedRecordIsNotOffered) {
  Workstation w("");
  std::string good = copySet(dist().sets[0].path, w.file("dist/data"), "GOOD");
  std::string bad = copySet(dist().sets[1].path, w.file("dist/data"), "BAD");
  writeFile(good + ".set", "GOOD|{4096}GOOD:1");
  writeFile(bad + ".set", "BAD|..\\..\\ELSEWHERE:1");
  w.setSource(w.file("dist"));
  startAndSearch(w);
  // One root with index 0 only shows that a single set was offered; the name checked next tells
  // which.
  ASSERT_EQ(ui.roots(), std::vector<int>{0});
  EXPECT_EQ(platform::baseName(installer->sets().at(0)->path()), "GOOD");
  EXPECT_EQ(installer->sets().at(0)->lineForm().sizeKb, 4096u);
}

}  // namespace
}  // namespace veltra::test
