/*
 * Checks the ordered sets and maps beside std::set and std::map, and through small hand-made cases
 * for order, ownership, joins and defaults. Contents are read back by walking from first() through
 * next() to null, so one vector comparison covers both what is held and in which order. Fixed
 * seeds make the random runs repeatable. The last tests falsify a container's count and look at
 * what check() reports, first through a replaced global handler that returns, then in a child
 * process that must exit.
 */
#include "storage/collections/ordered_set.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "storage/collections/ordered_map.h"
#include "support/log/logger.h"

namespace veltra::storage {
namespace {

std::vector<int32_t> walkIds(const IdSet& s) {
  std::vector<int32_t> out;
  for (auto* n = s.first(); n != nullptr; n = s.next(n)) out.push_back(IdSet::value(n));
  return out;
}

TEST(OrderedSetTest, AddKeepsOneOfEachAndReturnsTheExistingNode) {
  IdSet s;
  auto* five = s.add(5);
  s.add(3);
  auto* eight = s.add(8);
  auto* three = s.add(3);
  auto* again = s.add(3);
  EXPECT_EQ(again, three);
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(walkIds(s), (std::vector<int32_t>{3, 5, 8}));
  EXPECT_TRUE(s.owns(five) && s.owns(eight));
  IdSet other;
  EXPECT_FALSE(other.owns(five));
  EXPECT_TRUE(s.check());
}

TEST(OrderedSetTest, RemoveOfTheRootOfTwoLeavesTheOther) {
  IdSet s;
  s.add(1);
  s.add(2);  // the root
  EXPECT_TRUE(s.remove(2));
  EXPECT_FALSE(s.remove(2));
  EXPECT_EQ(s.seek(1), s.first());
  EXPECT_EQ(s.next(s.first()), nullptr);
  EXPECT_TRUE(s.check());
}

// Random operations against std::set, including long ascending and
// descending runs that turn the tree into a path.
TEST(OrderedSetTest, MatchesStdSetUnderRandomOperations) {
  std::mt19937 rng(12345);
  IdSet s;
  std::set<int32_t> ref;
  for (int step = 0; step < 40000; ++step) {
    // The cast comes before the subtraction, so a draw of 0 becomes -200 and does not wrap as an
    // unsigned number would. Only 400 values are possible, so repeated adds and removals that hit
    // are frequent.
    int32_t x = int32_t(rng() % 400) - 200;
    // Adds are drawn twice as often as removals, so the set settles near 267 of the 400 values,
    // where the third of adds that bring something new balances the two thirds of removals that
    // hit.
    switch (rng() % 6) {
      case 0:
      case 1: {
        auto* n = s.add(x);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(IdSet::value(n), x);
        ref.insert(x);
        break;
      }
      case 2:
        EXPECT_EQ(s.remove(x), ref.erase(x) == 1);
        break;
      case 3:
        EXPECT_EQ(s.contains(x), ref.count(x) == 1);
        break;
      case 4: {
        auto* n = s.seek(x);
        EXPECT_EQ(n != nullptr, ref.count(x) == 1);
        if (n != nullptr) {
          EXPECT_EQ(IdSet::value(n), x);
        }
        break;
      }
      case 5:
        if (step % 50 == 0) {
          ASSERT_EQ(walkIds(s), std::vector<int32_t>(ref.begin(), ref.end()));
          ASSERT_TRUE(s.check());
        }
        break;
    }
    ASSERT_EQ(s.length(), ref.size());
  }
  for (int32_t i = 0; i < 20000; ++i) s.add(1000 + i);  // a long path
  for (int32_t i = 0; i < 20000; ++i) s.add(-1000 - i);
  for (int32_t i = 0; i < 20000; ++i) ref.insert(1000 + i), ref.insert(-1000 - i);
  EXPECT_EQ(walkIds(s), std::vector<int32_t>(ref.begin(), ref.end()));
  EXPECT_TRUE(s.check());
  auto copy = s.copy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(walkIds(*copy), walkIds(s));
  EXPECT_TRUE(copy->check());
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.first(), nullptr);
  EXPECT_TRUE(s.check());
}

TEST(OrderedSetTest, JoinIntersectAndCopy) {
  IdSet a, b, empty;
  for (int32_t x : {1, 2, 3, 5, 8}) a.add(x);
  for (int32_t x : {2, 3, 4, 8, 9}) b.add(x);

  auto c = a.copy();
  ASSERT_NE(c, nullptr);
  c->add(100);  // the copy is independent
  EXPECT_FALSE(a.contains(100));

  auto joined = a.copy();
  EXPECT_TRUE(joined->join(b));
  EXPECT_EQ(walkIds(*joined), (std::vector<int32_t>{1, 2, 3, 4, 5, 8, 9}));
  // Joining a set with itself reads the nodes it is adding to; it must succeed and keep the 7
  // values.
  EXPECT_TRUE(joined->join(*joined));
  EXPECT_EQ(joined->length(), 7u);

  auto meet = a.copy();
  meet->intersect(b);
  EXPECT_EQ(walkIds(*meet), (std::vector<int32_t>{2, 3, 8}));
  meet->intersect(*joined);  // a superset changes nothing
  EXPECT_EQ(walkIds(*meet), (std::vector<int32_t>{2, 3, 8}));
  meet->intersect(empty);
  EXPECT_TRUE(meet->empty());
  EXPECT_TRUE(meet->check());
}

TEST(OrderedSetTest, InstanceOrders) {
  // As unsigned, a b of -1 is 4294967295, so {1, -1} comes last although it has the smallest
  // signed b. The second {1, 5} is dropped: five adds leave four nodes.
  PairSet pairs;  // by b as unsigned, then a
  for (IdPair p : {IdPair{2, 5}, IdPair{1, -1}, IdPair{1, 5}, IdPair{-3, 0}, IdPair{1, 5}}) pairs.add(p);
  std::vector<std::pair<int32_t, int32_t>> got;
  for (auto* n = pairs.first(); n != nullptr; n = pairs.next(n)) got.emplace_back(PairSet::value(n).a, PairSet::value(n).b);
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{-3, 0}, {1, 5}, {2, 5}, {1, -1}}));

  TextRecordSet records;
  // Order is by text, then x, then y. The byte 0xef would be -17 as a signed char and sort before
  // "b", so the comparison has to read bytes as unsigned.
  const char* ya = "\xef\xa0";  // bytes above 0x7f sort after ASCII
  records.add({ya, 1, 1});
  records.add({"b", 2, -1});
  records.add({"b", 1, 7});
  records.add({"b", 2, -5});
  records.add({nullptr, 0, 0});  // reads as ""
  std::vector<std::string> order;
  for (auto* n = records.first(); n != nullptr; n = records.next(n)) {
    const TextRecord& r = TextRecordSet::value(n);
    order.push_back(std::string(r.text ? r.text : "") + ":" + std::to_string(r.x) + ":" + std::to_string(r.y));
  }
  EXPECT_EQ(order, (std::vector<std::string>{":0:0", "b:1:7", "b:2:-5", "b:2:-1", std::string(ya) + ":1:1"}));
}

TEST(OrderedSetTest, NamesAreOwnedOrBorrowed) {
  char buffer[16];
  std::strcpy(buffer, "alpha");
  NameSet names;
  auto* owned = names.add(SetName::copyOf(buffer));
  std::strcpy(buffer, "gamma");
  // A borrowed name points into buffer, so the buffer must outlive the node and keep its text
  // while the node is in the set; changing it would alter a key without moving it.
  auto* borrowed = names.add(SetName::borrow(buffer));
  names.add(SetName::copyOf("beta"));
  EXPECT_TRUE(NameSet::value(owned).owned());
  EXPECT_FALSE(NameSet::value(borrowed).owned());
  EXPECT_STREQ(NameSet::value(owned).text(), "alpha");  // unaffected by the buffer

  EXPECT_TRUE(names.contains(SetName::borrow("beta")));
  EXPECT_FALSE(names.contains(SetName::borrow("Beta")));
  std::vector<std::string> order;
  for (auto* n = names.first(); n != nullptr; n = names.next(n)) order.emplace_back(NameSet::value(n).text());
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "beta", "gamma"}));

  auto copy = names.copy();  // owned names are copied, borrowed ones shared
  ASSERT_NE(copy, nullptr);
  // Clearing the original first shows that the copy does not lean on names the original owned; the
  // borrowed "gamma" still lives in buffer.
  names.clear();
  std::vector<std::string> copied;
  for (auto* n = copy->first(); n != nullptr; n = copy->next(n)) copied.emplace_back(NameSet::value(n).text());
  EXPECT_EQ(copied, order);
  EXPECT_TRUE(names.remove(SetName::borrow("x")) == false);
}

TEST(OrderedMapTest, AtInsertsTheDefaultAndWritesThrough) {
  IdMap m(0);
  int32_t& v = m.at(7);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(m.length(), 1u);
  v = 42;
  EXPECT_EQ(IdMap::value(m.seek(7)), 42);
  m.at(7) += 1;
  EXPECT_EQ(m.at(7), 43);
  EXPECT_EQ(m.length(), 1u);

  IdMap weights(-1);
  EXPECT_EQ(weights.at(3), -1);
}

TEST(OrderedMapTest, MatchesStdMapUnderRandomOperations) {
  std::mt19937 rng(777);
  // The default 5 is mirrored by try_emplace below: a new key with an add of 3 becomes 8 in both
  // maps, and a present one just grows by 3.
  IdMap m(5);
  std::map<int32_t, int32_t> ref;
  for (int step = 0; step < 40000; ++step) {
    int32_t k = int32_t(rng() % 300) - 150;
    switch (rng() % 5) {
      case 0:
      case 1: {
        int32_t add = int32_t(rng() % 10);
        auto [it, inserted] = ref.try_emplace(k, 5);
        it->second += add;
        m.at(k) += add;
        break;
      }
      case 2:
        EXPECT_EQ(m.remove(k), ref.erase(k) == 1);
        break;
      case 3:
        EXPECT_EQ(m.contains(k), ref.count(k) == 1);
        break;
      case 4: {
        auto* n = m.seek(k);
        // This has to be an assertion that stops the test: ref[k] below would insert a missing key
        // and so change the reference.
        ASSERT_EQ(n != nullptr, ref.count(k) == 1);
        if (n != nullptr) {
          EXPECT_EQ(IdMap::value(n), ref[k]);
        }
        break;
      }
    }
    ASSERT_EQ(m.length(), ref.size());
  }
  std::vector<std::pair<int32_t, int32_t>> got;
  for (auto* n = m.first(); n != nullptr; n = m.next(n)) got.emplace_back(IdMap::key(n), IdMap::value(n));
  std::vector<std::pair<int32_t, int32_t>> want(ref.begin(), ref.end());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(m.check());
}

// A comparison that the instance supplies: by the third number only.
struct ByThird {
  // Gives 1, 0 or -1 from two comparisons, with no subtraction of the values themselves that could
  // overflow: third numbers 3 and 4 give 0 - 1 = -1.
  int operator()(const Triple& a, const Triple& b) const { return (b.v[2] < a.v[2]) - (a.v[2] < b.v[2]); }
};

TEST(OrderedMapTest, TripleKeysUseTheInstanceComparison) {
  TripleMap plain;
  plain.at(Triple{{1, 2, 3}}) = 1;
  plain.at(Triple{{1, 2, 4}}) = 2;
  plain.at(Triple{{0, 9, 9}}) = 3;
  EXPECT_EQ(TripleMap::key(plain.first()).v[0], 0);
  EXPECT_EQ(plain.length(), 3u);

  OrderedMap<Triple, int32_t, ByThird> third;
  third.at(Triple{{1, 2, 3}}) = 1;
  third.at(Triple{{7, 7, 3}}) = 2;  // same key under this order
  EXPECT_EQ(third.length(), 1u);
  EXPECT_EQ((third.at(Triple{{0, 0, 3}})), 2);
}

// ---- The consistency check -------------------------------------------------

std::string gFatalText;

// Returns to its caller, which lets check() go on to return false. The message is cut at 255
// characters.
void recordingHandler(const char* tag, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  gFatalText = std::string(tag) + ": " + text;
}

// The handler is one global pointer, so it is put back after the test; otherwise later tests in
// this process would record failures in place of the usual handling.
class ReplacedHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = support::fatalHandler;
    support::fatalHandler = recordingHandler;
    gFatalText.clear();
  }
  void TearDown() override { support::fatalHandler = saved_; }
  support::FatalHandler saved_ = nullptr;
};

TEST_F(ReplacedHandler, BrokenCountsAreReportedWithTheirTag) {
  IdSet s;
  for (int32_t x : {4, 1, 9}) s.add(x);
  EXPECT_TRUE(s.check());
  EXPECT_TRUE(gFatalText.empty());
  // Three nodes under a count of 2 must fail, as must the map's one node under 0 and the empty set
  // under 1 below.
  s.corruptLengthForTest(2);
  EXPECT_FALSE(s.check());
  EXPECT_EQ(gFatalText, "Set: invariant failure");

  IdMap m;
  m.at(1) = 1;
  m.corruptLengthForTest(0);
  EXPECT_FALSE(m.check());
  EXPECT_EQ(gFatalText, "Map: invariant failure");

  IdSet empty;
  empty.corruptLengthForTest(1);
  EXPECT_FALSE(empty.check());
  m.corruptLengthForTest(1);  // let the destructors free what is there
  s.corruptLengthForTest(3);
}

TEST(OrderedSetDeathTest, BrokenSetEndsTheProcessWithStatusOne) {
  // The threadsafe style starts the test binary anew for the child. If check() returned there, the
  // test would fail, as it needs exit status 1 and the message on stderr.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        IdSet s;
        s.add(1);
        s.add(2);
        s.corruptLengthForTest(5);
        (void)s.check();
      },
      ::testing::ExitedWithCode(1), "Set: invariant failure");
}

}  // namespace
}  // namespace veltra::storage
