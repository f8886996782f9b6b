// Hot periods from the five date indexes, document 3 and the period
// documents.
#include <gtest/gtest.h>

#include "rubricator/new_documents_menu.h"
#include "rubricator/rubricator_messages.h"
#include "rubricator_fixtures.h"

namespace veltra::test {
namespace {

using namespace rubricator;
using storage::kVAbolishedIndex;
using storage::kVAnoncedIndex;
using storage::kVChangedIndex;
using storage::kVIncludedIndex;
using storage::kVLControlIndex;

// BaseDate is initialised as year, day, month while the arguments come as day, month, year, so
// day(8, 1, 2001) is 8 January 2001.
BaseDate day(int d, int m, int y) { return BaseDate{uint16_t(y), uint8_t(d), uint8_t(m)}; }
// A date as day/month/year, to compare and print.
std::string str(const BaseDate& d) {
  return std::to_string(d.day) + "/" + std::to_string(d.month) + "/" + std::to_string(d.year);
}

class NewDocumentsTest : public RubricatorTest {
 protected:
  void SetUp() override {
    RubricatorTest::SetUp();
    oneSegment();
    // The ids run from 100000 to 100007 with the default shape of Doc. Document 100007 carries the
    // old date of the indexes, and the tests give their own dates to the lower ids.
    addDocs(100000, 8);
    // Every index has some key; an old date keeps the indexes not empty.
    for (int idx : {kVIncludedIndex, kVChangedIndex, kVAbolishedIndex, kVAnoncedIndex, kVLControlIndex})
      addDated(idx, day(1, 6, 1999), {100007});
  }
  // Calls computeHotPeriods directly, with the eight documents put into menuDocs by hand. The
  // periods found here therefore don't depend on the flags byte stored in the headers, unlike
  // those of run().
  std::vector<HotPeriod> periods() {
    RubricatorRun run(*db_, nullptr, true);
    for (DocId d = 100000; d < 100008; ++d) (void)run.menuDocs.add(d);
    computeHotPeriods(run);
    return run.hotPeriods;
  }
  // The leading space and the 71-byte field make 72 bytes, the text decodeLink returns for a
  // padded title. The text must not exceed 71 bytes, as the subtraction is unsigned.
  static std::string padded(const std::string& t) { return " " + t + std::string(71 - t.size(), ' '); }
};

// 10 January 2001 is a Wednesday. Its week gives one period for each dated day, so the 9th, which
// has no documents, is left out. The earlier weeks run from Sunday to Saturday, which makes 2 + 5
// = 7 periods.
TEST_F(NewDocumentsTest, LatestWeekDayByDayThenFiveWeeks) {
  addDated(kVIncludedIndex, day(8, 1, 2001), {100000});
  addDated(kVIncludedIndex, day(10, 1, 2001), {100001, 100006});
  // The date is already in the index of included documents. It still makes a single period, whose
  // document then has two categories.
  addDated(kVChangedIndex, day(10, 1, 2001), {100002});
  std::vector<HotPeriod> p = periods();
  const std::vector<std::pair<BaseDate, BaseDate>> expected = {
      {day(10, 1, 2001), day(10, 1, 2001)}, {day(8, 1, 2001), day(8, 1, 2001)},
      {day(31, 12, 2000), day(6, 1, 2001)}, {day(24, 12, 2000), day(30, 12, 2000)},
      {day(17, 12, 2000), day(23, 12, 2000)}, {day(10, 12, 2000), day(16, 12, 2000)},
      {day(3, 12, 2000), day(9, 12, 2000)}};
  ASSERT_EQ(p.size(), expected.size());
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(str(p[i].from), str(expected[i].first)) << i;
    EXPECT_EQ(str(p[i].till), str(expected[i].second)) << i;
  }

  // Document 3 links the periods to 100.., the period documents follow.
  std::vector<uint8_t> info = db_->loadAttribute(100006, 9);
  // Byte 105 holds the flags, which addDoc stores as 0x40. Document 100006 stays in the date
  // index, so its absence from document 100 below comes from this byte alone.
  info[105] = 0;  // not for the menu
  ASSERT_EQ(index(storage::kAttrsIndex)->storeValue(100006, 9, info.data(), 128), 128);
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_EQ(docName(3), "Added and modified documents");
  std::vector<ReadPara> menu = paragraphs(3);
  ASSERT_EQ(menu.size(), 6u + 7) << "7 items: 6 blanks first, none between";
  ReadLink first = decodeLink(menu[6]);
  // For a one-day period the title starts at the day before, so 10/01 to 10/01 reads "from
  // 09/01/2001 till 10/01/2001". The week checked at menu[8] keeps its own first day.
  EXPECT_EQ(first.text, padded("Documents included in database from 09/01/2001 till 10/01/2001"));
  // SetUp restarts the service ids at 100, so the seven periods, newest first, take documents 100
  // to 106.
  EXPECT_EQ(first.targets, (std::vector<Reference>{{100, 0}}));
  // 5 head bytes, the byte 4, 72 bytes of title, the bytes 4 and 1, a two-byte count and one
  // 8-byte reference: 5 + 1 + 72 + 2 + 2 + 8 = 90.
  EXPECT_EQ(menu[6].data.size(), 90u);
  EXPECT_EQ(decodeLink(menu[8]).text, padded("Documents included in database from 31/12/2000 till 06/01/2001"));
  EXPECT_EQ(decodeLink(menu[12]).targets, (std::vector<Reference>{{106, 0}}));

  EXPECT_EQ(docName(100), "Documents included in database from 09/01/2001 till 10/01/2001");
  std::vector<ReadPara> day10 = paragraphs(100);
  ASSERT_EQ(day10.size(), 7u + 4);
  ReadLink included = decodeLink(day10[7]), amended = decodeLink(day10[9]);
  EXPECT_EQ(included.text, padded("New documents"));
  EXPECT_EQ(included.targets, (std::vector<Reference>{{100001, 0}})) << "only documents for the menu";
  EXPECT_EQ(amended.text, padded("Amended documents"));
  EXPECT_EQ(amended.targets, (std::vector<Reference>{{100002, 0}}));

  // Document 106 is the oldest week, 3 to 9 December 2000, in which no index has a date.
  std::vector<ReadPara> quiet = paragraphs(106);
  ASSERT_EQ(quiet.size(), 7u + 3);
  EXPECT_TRUE(quiet[8].blank());
  EXPECT_EQ(quiet[9].type, 11);
  // The text is taken after the 5-byte head up to the end of the data, so a trailing NUL would
  // make the comparison fail. ReadPara::text() would hide it.
  EXPECT_EQ(std::string(quiet[9].data.begin() + 5, quiet[9].data.end()), "No changes for the period")
      << "without a NUL";
  EXPECT_EQ(nextServiceId(), 107);
}

TEST_F(NewDocumentsTest, LatestSaturdayGivesItsWholeWeek) {
  // 13 January 2001 is a Saturday, the last day of its week, so the week from the 7th is one
  // period instead of single days. With five earlier weeks that gives six.
  addDated(kVAbolishedIndex, day(13, 1, 2001), {100003});
  std::vector<HotPeriod> p = periods();
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(str(p[0].from), str(day(7, 1, 2001)));
  EXPECT_EQ(str(p[0].till), str(day(13, 1, 2001)));
  EXPECT_EQ(str(p[5].from), str(day(3, 12, 2000)));

  ASSERT_EQ(run(), 0) << log_;
  std::vector<ReadPara> menu = paragraphs(3);
  // Six items are few enough for a blank after each one: 4 + 6 * 2 = 16 paragraphs, with links at
  // the even positions from 4.
  ASSERT_EQ(menu.size(), 4u + 12) << "6 items: 4 blanks first, one after each";
  EXPECT_FALSE(menu[4].blank());
  EXPECT_TRUE(menu[5].blank());
  std::vector<ReadLink> week = links(100);
  ASSERT_EQ(week.size(), 1u);
  EXPECT_EQ(week[0].text, padded("Abolished documents"));
}

TEST_F(NewDocumentsTest, QuietLatestWeekIsOnePeriod) {
  addDated(kVIncludedIndex, day(10, 1, 2001), {100000});
  // Only the Wednesday is dated, and nothing of it is for the menu.
  std::vector<uint8_t> info = db_->loadAttribute(100000, 9);
  info[105] = 0;
  ASSERT_EQ(index(storage::kAttrsIndex)->storeValue(100000, 9, info.data(), 128), 128);
  std::vector<HotPeriod> p;
  {
    // menuDocs stays empty here, unlike in periods(), so the dated Wednesday gets no period of its
    // own and the whole week from the 7th to the 13th takes its place.
    RubricatorRun run(*db_, nullptr, true);
    computeHotPeriods(run);
    p = run.hotPeriods;
  }
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(str(p[0].from), str(day(7, 1, 2001)));
  EXPECT_EQ(str(p[0].till), str(day(13, 1, 2001)));
}

// A target whose blocks hold no document of a category has that period
// index empty: the category is absent from every period, the menu is built.
TEST_F(NewDocumentsTest, EmptyPeriodIndexAddsNoCategory) {
  addDated(kVIncludedIndex, day(13, 1, 2001), {100000});
  uint8_t key[4];
  storage::putBaseDate(key, day(1, 6, 1999));
  for (int idx : {kVChangedIndex, kVLControlIndex}) {
    // The key from SetUp is the only one in these two indexes, so removing it leaves them readable
    // but with a count of 0.
    ASSERT_EQ(index(idx)->remove(key), 0);
    ASSERT_EQ(index(idx)->count(), 0);
  }
  ASSERT_EQ(run(), 0) << log_;
  std::vector<ReadLink> week = links(100);
  ASSERT_EQ(week.size(), 1u);
  EXPECT_EQ(week[0].text, padded("New documents"));
}

// Only an index that cannot be read stops the menu, naming the index.
TEST_F(NewDocumentsTest, UnreadablePeriodIndexStopsTheRun) {
  addDated(kVIncludedIndex, day(10, 1, 2001), {100000});
  storage::Index* lcontrol = index(kVLControlIndex);
  // The index needs a root page, otherwise there would be nothing to overwrite below. The date
  // stored by SetUp provides it.
  ASSERT_GT(lcontrol->root(), 0);
  std::vector<uint8_t> garbage(size_t(lcontrol->pageSize()), 0xEE);
  ASSERT_GE(db_->keyFile()->writePage(lcontrol->root(), garbage.data()), 0);
  EXPECT_EQ(run(), 1);
  char text[128];
  std::snprintf(text, sizeof text, msg::kPeriodIndexError, "VLControl");
  EXPECT_TRUE(logHas(text)) << log_;
  EXPECT_EQ(aux("Base").size(), 512u) << "the header record is not stored after the stop";
}

TEST_F(NewDocumentsTest, DateWithoutMenuDocumentsStopsTheRun) {
  addDated(kVIncludedIndex, day(10, 1, 2001), {100000});
  // Document 100005 is the only one of this date in the index of changed documents, so once its
  // flags lose 0x40 the date has nothing for the menu. In the first test 100006 shares its date
  // with 100001, and that run succeeds.
  addDated(kVChangedIndex, day(10, 1, 2001), {100005});
  std::vector<uint8_t> info = db_->loadAttribute(100005, 9);
  info[105] = 0x80;
  ASSERT_EQ(index(storage::kAttrsIndex)->storeValue(100005, 9, info.data(), 128), 128);
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(logHas(msg::kIntersectionError)) << log_;
}

}  // namespace
}  // namespace veltra::test
