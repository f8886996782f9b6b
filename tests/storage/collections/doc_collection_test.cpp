/*
 * Checks the chunked document collections against standard containers and algorithms. A typical
 * test draws distinct sorted values, adds them in shuffled order through fill(), runs one
 * operation, reads the result back chunk by chunk with ids() or pairs(), and compares it with a
 * reference computed from the same values. expectSound() then checks that the chunks themselves
 * are still well formed. Chunk capacities go down to 2, so that even small inputs spread over many
 * chunks. Further tests cover refused operands, full collections and the stream form, including
 * damaged streams. The random generators have fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "storage/collections/doc_collection.h"
#include "storage/collections/doc_sets.h"
#include "storage/collections/memory_stream.h"
#include "storage/collections/sorted_collection.h"
#include "support/bytes.h"

namespace veltra::storage {
namespace {

using Ids = std::vector<int32_t>;
using Pair = std::pair<int32_t, int32_t>;
using Pairs = std::vector<Pair>;
using test::MemoryStream;

// Reads the stored chunks directly instead of going through idAt(), so the result shows what is
// really held and in which order. It takes the first four bytes of each record and steps by the
// record size, so it also serves plain collections.
Ids ids(const DocCollection& c) {
  Ids out;
  for (int k = 0; k < c.chunkCount(); ++k) {
    auto r = c.chunkRecords(k);
    for (size_t i = 0; i + 4 <= r.size(); i += size_t(c.recordSize())) out.push_back(les32(r.data() + i));
  }
  return out;
}

// Works only for records of 8 bytes: the DocId, then the sub-name number.
Pairs pairs(const DocCollection& c) {
  Pairs out;
  for (int k = 0; k < c.chunkCount(); ++k) {
    auto r = c.chunkRecords(k);
    for (size_t i = 0; i + 8 <= r.size(); i += 8) out.emplace_back(les32(r.data() + i), les32(r.data() + i + 4));
  }
  return out;
}

// The structure every sorted collection keeps between operations.
void expectSound(const SortedDocCollection& c) {
  int32_t sum = 0;
  for (int k = 0; k < c.chunkCount(); ++k) {
    int32_t n = int32_t(c.chunkRecords(k).size()) / c.recordSize();
    EXPECT_LE(n, c.capacity()) << "chunk " << k;
    // Only the first chunk may be empty, because a collection without records still keeps one
    // chunk.
    if (k > 0) {
      EXPECT_GT(n, 0) << "empty chunk " << k;
    }
    sum += n;
  }
  EXPECT_EQ(sum, c.total());
  // The walk by index crosses chunk borders, so the last record of one chunk is also compared with
  // the first of the next. Strictly less rules out duplicates too. The comparison follows the
  // set's current mode, and under mode 1 the pairs (7, 0) and (7, 3) count as equal, so pair sets
  // have to be in mode 0 here.
  const uint8_t* prev = nullptr;
  for (int32_t i = 0; i < c.total(); ++i) {
    const uint8_t* r = c.recordAt(i);
    if (prev != nullptr) {
      EXPECT_LT(c.compare(prev, r), 0) << "at " << i;
    }
    prev = r;
  }
}

// Takes the values by copy, since it shuffles them and callers still need their sorted vector as
// the expected result. A failed ASSERT leaves only this helper, and the calling test goes on.
void fill(DocIdSet& s, Ids v, uint32_t seed) {
  std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  for (int32_t x : v) ASSERT_EQ(s.addId(x), 1);
}

void fill(DocPairSet& s, Pairs v, uint32_t seed) {
  std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  for (auto [d, n] : v) ASSERT_EQ(s.addPair(d, n), 1);
}

// Returns n distinct values from -range to range in ascending order, as the standard set
// algorithms require. The loop ends only if n is at most 2 * range + 1.
Ids randomIds(size_t n, int32_t range, std::mt19937& rng) {
  std::set<int32_t> s;
  while (s.size() < n) s.insert(int32_t(rng() % uint32_t(2 * range + 1)) - range);
  return Ids(s.begin(), s.end());
}

// Like randomIds(), but distinct as pairs, so a document may occur with several numbers. n must
// not exceed (2 * range + 1) * (subHigh - subLow + 1), or the loop never ends.
Pairs randomPairs(size_t n, int32_t range, int32_t subLow, int32_t subHigh, std::mt19937& rng) {
  std::set<Pair> s;
  while (s.size() < n) {
    s.emplace(int32_t(rng() % uint32_t(2 * range + 1)) - range,
              subLow + int32_t(rng() % uint32_t(subHigh - subLow + 1)));
  }
  return Pairs(s.begin(), s.end());
}

std::set<int32_t> docsOf(const Pairs& p) {
  std::set<int32_t> s;
  for (auto& [d, n] : p) s.insert(d);
  return s;
}

// ---- Building, finding, removing -------------------------------------------

TEST(DocIdSetTest, AddingFiveThousandInRandomOrderAndRemovingThemAll) {
  DocIdSet s;
  Ids all;
  for (int32_t i = 1; i <= 5000; ++i) all.push_back(i);
  fill(s, all, 1);
  EXPECT_EQ(ids(s), all);
  // With three or more chunks, the order checked above is known to hold across chunk borders and
  // not just inside one chunk.
  EXPECT_GE(s.chunkCount(), 3);
  expectSound(s);
  EXPECT_EQ(s.count(), 5000);
  EXPECT_EQ(s.addId(77), 1);  // already there: nothing changes
  EXPECT_EQ(s.total(), 5000);

  // Removing in another random order than the one used for adding makes chunks run empty at
  // arbitrary places.
  std::shuffle(all.begin(), all.end(), std::mt19937(2));
  for (int32_t x : all) ASSERT_EQ(s.removeId(x), 1);
  EXPECT_EQ(s.removeId(1), 0);
  EXPECT_EQ(s.total(), 0);
  EXPECT_EQ(s.chunkCount(), 1);
  // On an empty set recordAt() returns null; there is no record to clamp to.
  EXPECT_EQ(s.recordAt(0), nullptr);
}

// Random additions and removals against std::set, with find() positions, in
// chunks small enough that every insertion path (evening out, splitting,
// dropping chunks) runs often.
TEST(DocIdSetTest, MatchesStdSetUnderRandomOperations) {
  for (int capacity : {2, 5, 64, 2048}) {
    SCOPED_TRACE(capacity);
    std::mt19937 rng{uint32_t(capacity)};
    DocIdSet s(capacity);
    std::set<int32_t> ref;
    // Few enough values that even chunks of one record stay within 600.
    uint32_t range = capacity < 10 ? 500 : 3000;
    for (int step = 0; step < 20000; ++step) {
      // Values are centred on zero, -250 to 249 for the small capacities, so negative ids take
      // part in the ordering.
      int32_t x = int32_t(rng() % range) - int32_t(range / 2);
      uint8_t rec[4];
      putLe32(rec, uint32_t(x));
      int32_t pos = -1;
      // Additions are twice as likely as removals. The set settles where 1/2 * (1 - p) equals 1/4
      // * p, at about two thirds of all values, so hits and misses both stay common.
      switch (rng() % 4) {
        case 0:
        case 1:
          // Adding a value that is already there also returns 1; the comparison of totals after
          // the switch shows that no second copy went in.
          ASSERT_EQ(s.add(rec), 1);
          ref.insert(x);
          break;
        case 2:
          ASSERT_EQ(s.remove(rec), ref.erase(x) == 1 ? 1 : 0);
          break;
        case 3:
          ASSERT_EQ(s.find(rec, pos), ref.count(x) == 1 ? 1 : 0);
          // find() sets the position on a miss as well, to the number of smaller records. In {1,
          // 3, 5} a search for 4 returns 0 with position 2.
          ASSERT_EQ(pos, std::distance(ref.begin(), ref.lower_bound(x)));
          break;
      }
      ASSERT_EQ(s.total(), int32_t(ref.size()));
    }
    EXPECT_EQ(ids(s), Ids(ref.begin(), ref.end()));
    expectSound(s);
    if (!ref.empty()) {
      EXPECT_EQ(s.idAt(-5), *ref.begin());  // clamped
      EXPECT_EQ(s.idAt(1 << 30), *ref.rbegin());
    }
  }
}

// ---- Set operations against the standard algorithms ------------------------

struct Operands {
  // All four are sorted and free of duplicates, so they can go straight into the standard
  // algorithms.
  Ids a, b;
  Pairs pa, pb;
};

Operands makeOperands(size_t na, size_t nb, uint32_t seed) {
  std::mt19937 rng(seed);
  // The range stays close to the larger size, so the operands overlap in part. For 2047 and 2048
  // ids it is 2056, which gives 4113 possible values, and each side holds about half of them. The
  // added 8 leaves the smallest cases enough values to draw from.
  int32_t range = int32_t(std::max(na, nb)) + 8;
  Operands o;
  o.a = randomIds(na, range, rng);
  o.b = randomIds(nb, range, rng);
  // Numbers from -1 to 3 include 0, which the mixed operations treat specially, and a negative
  // one, which must sort before it.
  o.pa = randomPairs(na, range / 2 + 1, -1, 3, rng);
  o.pb = randomPairs(nb, range / 2 + 1, -1, 3, rng);
  return o;
}

template <typename T, typename Op>
std::vector<T> reference(const std::vector<T>& a, const std::vector<T>& b, Op op) {
  std::vector<T> out;
  // The algorithm's returned iterator can be dropped, because the back inserter has already
  // appended to out.
  op(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// The name of a function template cannot be passed for a deduced parameter such as Op, so each
// algorithm is wrapped in a generic lambda.
const auto kIntersection = [](auto... args) { return std::set_intersection(args...); };
const auto kUnion = [](auto... args) { return std::set_union(args...); };
const auto kDifference = [](auto... args) { return std::set_difference(args...); };

struct SizeCase {
  size_t na, nb;
  int capacity;
};

// The sizes lie around the chunk borders: 2047, 2048 and 2049 around one full chunk, 4100 just
// above two (4096) and 6150 just above three (6144). The lopsided cases let either side run out
// first, and the capacities 4 and 2 force many chunks.
const SizeCase kSizeCases[] = {
    {0, 0, 2048},    {0, 50, 2048},      {50, 0, 2048},      {1, 1, 2048},       {2047, 2048, 2048},
    {2048, 2049, 2048}, {2049, 300, 2048}, {6150, 4100, 2048}, {300, 6150, 2048}, {9, 40, 4},
    {40, 9, 4},      {200, 200, 4},      {4, 4, 4},          {1, 3, 2},
};

TEST(DocSetOperationsTest, SameKindMatchesTheStandardAlgorithms) {
  uint32_t seed = 0;
  for (const SizeCase& sc : kSizeCases) {
    SCOPED_TRACE(::testing::Message() << sc.na << " x " << sc.nb << " in chunks of " << sc.capacity);
    Operands o = makeOperands(sc.na, sc.nb, ++seed);
    // The right-hand operands are built once and used by all blocks below, so no operation may
    // change its argument. The left-hand one is overwritten in place and therefore built anew in
    // each block.
    DocIdSet b(sc.capacity);
    fill(b, o.b, seed);
    DocPairSet pb(sc.capacity);
    fill(pb, o.pb, seed);

    {
      DocIdSet a(sc.capacity);
      fill(a, o.a, seed + 100);
      EXPECT_EQ(a.Sect(b), 1);
      EXPECT_EQ(ids(a), reference(o.a, o.b, kIntersection));
      expectSound(a);
    }
    {
      DocIdSet a(sc.capacity);
      fill(a, o.a, seed + 100);
      EXPECT_EQ(a.join(b), 1);
      EXPECT_EQ(ids(a), reference(o.a, o.b, kUnion));
      expectSound(a);
    }
    {
      DocIdSet a(sc.capacity);
      fill(a, o.a, seed + 100);
      EXPECT_EQ(a.subtract(b), 1);
      EXPECT_EQ(ids(a), reference(o.a, o.b, kDifference));
      expectSound(a);
    }
    {
      DocIdSet a(sc.capacity);
      fill(a, o.a, seed + 100);
      EXPECT_EQ(a.intersects(b), reference(o.a, o.b, kIntersection).empty() ? 0 : 1);
    }
    {
      DocPairSet a(sc.capacity);
      fill(a, o.pa, seed + 200);
      // An empty other empties a pair set and reports 0.
      EXPECT_EQ(a.Sect(pb), o.pb.empty() ? 0 : 1);
      EXPECT_EQ(pairs(a), reference(o.pa, o.pb, kIntersection));
      expectSound(a);
    }
    {
      DocPairSet a(sc.capacity);
      fill(a, o.pa, seed + 200);
      EXPECT_EQ(a.join(pb), 1);
      EXPECT_EQ(pairs(a), reference(o.pa, o.pb, kUnion));
      expectSound(a);
    }
    {
      DocPairSet a(sc.capacity);
      fill(a, o.pa, seed + 200);
      EXPECT_EQ(a.subtract(pb), 1);
      EXPECT_EQ(pairs(a), reference(o.pa, o.pb, kDifference));
      expectSound(a);
    }
    {
      DocPairSet a(sc.capacity);
      fill(a, o.pa, seed + 200);
      EXPECT_EQ(a.intersects(pb), reference(o.pa, o.pb, kIntersection).empty() ? 0 : 1);
    }
  }
}

// Between the kinds a DocId meets a pair through the pair's DocId, except
// that only a pair with sub-name number 0 subtracts a DocId.
TEST(DocSetOperationsTest, MixedKindsMatchTheirReferences) {
  uint32_t seed = 50;
  for (const SizeCase& sc : kSizeCases) {
    SCOPED_TRACE(::testing::Message() << sc.na << " x " << sc.nb << " in chunks of " << sc.capacity);
    Operands o = makeOperands(sc.na, sc.nb, ++seed);
    std::set<int32_t> docsB = docsOf(o.pb);
    // Kept apart from docsB because subtraction looks at these alone: with only (7, 3) on the
    // right the id 7 stays, with (7, 0) it goes.
    std::set<int32_t> zeroB;
    for (auto& [d, n] : o.pb) {
      if (n == 0) zeroB.insert(d);
    }
    std::set<int32_t> idsB(o.b.begin(), o.b.end());
    DocIdSet b(sc.capacity);
    fill(b, o.b, seed);
    DocPairSet pb(sc.capacity);
    fill(pb, o.pb, seed);

    Ids want;
    {
      DocIdSet a(sc.capacity);
      fill(a, o.a, seed);
      EXPECT_EQ(a.Sect(pb), 1);
      want.clear();
      // One pair of the document is enough, whatever its number, and an id matched by several
      // pairs still appears once.
      for (int32_t x : o.a) {
        if (docsB.count(x)) want.push_back(x);
      }
      EXPECT_EQ(ids(a), want);
      expectSound(a);
      DocIdSet again(sc.capacity);
      fill(again, o.a, seed);
      EXPECT_EQ(again.intersects(pb), want.empty() ? 0 : 1);
    }
    {
      DocIdSet a(sc.capacity);
      fill(a, o.a, seed);
      EXPECT_EQ(a.subtract(pb), 1);
      want.clear();
      for (int32_t x : o.a) {
        if (!zeroB.count(x)) want.push_back(x);
      }
      EXPECT_EQ(ids(a), want);
      expectSound(a);
    }
    {
      DocIdSet a(sc.capacity);
      fill(a, o.a, seed);
      EXPECT_EQ(a.join(pb), 1);
      std::set<int32_t> u(o.a.begin(), o.a.end());
      u.insert(docsB.begin(), docsB.end());
      EXPECT_EQ(ids(a), Ids(u.begin(), u.end()));
      expectSound(a);
    }
    Pairs wantPairs;
    {
      DocPairSet a(sc.capacity);
      fill(a, o.pa, seed);
      (void)a.Sect(b);
      wantPairs.clear();
      // Here one id can keep several pairs, since all pairs of a matching document stay.
      for (auto p : o.pa) {
        if (idsB.count(p.first)) wantPairs.push_back(p);
      }
      EXPECT_EQ(pairs(a), wantPairs);
      expectSound(a);
      DocPairSet again(sc.capacity);
      fill(again, o.pa, seed);
      EXPECT_EQ(again.intersects(b), wantPairs.empty() ? 0 : 1);
    }
    {
      DocPairSet a(sc.capacity);
      fill(a, o.pa, seed);
      EXPECT_EQ(a.subtract(b), 1);
      wantPairs.clear();
      for (auto p : o.pa) {
        if (!idsB.count(p.first)) wantPairs.push_back(p);
      }
      EXPECT_EQ(pairs(a), wantPairs);
      expectSound(a);
    }
    {
      DocPairSet a(sc.capacity);
      fill(a, o.pa, seed);
      EXPECT_EQ(a.join(b), 1);
      std::set<Pair> u(o.pa.begin(), o.pa.end());
      // An id joins a pair set as (id, 0). If the set holds (5, 2), joining id 5 gives both (5, 0)
      // and (5, 2), while a (5, 0) already there is not doubled.
      for (int32_t x : o.b) u.emplace(x, 0);
      EXPECT_EQ(pairs(a), Pairs(u.begin(), u.end()));
      expectSound(a);
    }
  }
}

// Under mode 1 a sub-name number 0 matches any number of the same DocId.
TEST(DocSetOperationsTest, LooseModeSectMatchesBruteForce) {
  std::mt19937 rng(9);
  for (int round = 0; round < 20; ++round) {
    // There are 241 possible documents with 5 numbers each, so 300 and 200 pairs often meet in the
    // document but differ in the number, which is where the loose mode matters.
    Pairs pa = randomPairs(300, 120, 0, 4, rng);
    Pairs pb = randomPairs(200, 120, 0, 4, rng);
    DocPairSet a(16), b(16);
    fill(a, pa, uint32_t(round));
    fill(b, pb, uint32_t(round) + 1);
    // The mode changes only after both sets are filled. Under mode 1 the pairs (7, 0) and (7, 3)
    // compare equal, yet the set has to hold both.
    a.setCompareMode(1);
    EXPECT_EQ(a.Sect(b), 1);
    Pairs want;
    for (const Pair& p : pa) {
      bool hit = std::any_of(pb.begin(), pb.end(), [&](const Pair& o) {
        return o.first == p.first && (p.second == 0 || o.second == 0 || o.second == p.second);
      });
      if (hit) want.push_back(p);
    }
    EXPECT_EQ(pairs(a), want);
  }
}

TEST(DocSetOperationsTest, SmallExamples) {
  DocIdSet a, b, c;
  fill(a, {1, 2, 3, 5}, 0);
  fill(b, {2, 3, 4}, 0);
  fill(c, {1, 2, 3, 5}, 0);
  EXPECT_EQ(a.Sect(b), 1);
  EXPECT_EQ(ids(a), (Ids{2, 3}));
  EXPECT_EQ(c.subtract(b), 1);
  EXPECT_EQ(ids(c), (Ids{1, 5}));
  EXPECT_EQ(c.join(b), 1);
  EXPECT_EQ(ids(c), (Ids{1, 2, 3, 4, 5}));
  // With itself as operand, a set is read and rewritten at the same time. Intersection and union
  // must leave it as it was, and subtraction must empty it.
  EXPECT_EQ(c.Sect(c), 1);  // with itself
  EXPECT_EQ(c.join(c), 1);
  EXPECT_EQ(ids(c), (Ids{1, 2, 3, 4, 5}));
  EXPECT_EQ(c.subtract(c), 1);
  EXPECT_TRUE(c.empty());

  DocIdSet seven;
  ASSERT_EQ(seven.addId(7), 1);
  DocPairSet p73, p70;
  ASSERT_EQ(p73.addPair(7, 3), 1);
  ASSERT_EQ(p70.addPair(7, 0), 1);
  EXPECT_EQ(seven.subtract(p73), 1);
  EXPECT_EQ(ids(seven), (Ids{7}));
  EXPECT_EQ(seven.subtract(p70), 1);
  EXPECT_TRUE(seven.empty());

  DocIdSet empty;
  DocIdSet d;
  fill(d, {4, 5}, 0);
  EXPECT_EQ(d.subtract(empty), 1);
  EXPECT_EQ(ids(d), (Ids{4, 5}));
  EXPECT_EQ(d.intersects(empty), 0);
  // An id set reports 1 even when an empty operand empties it, where a pair set reports 0.
  EXPECT_EQ(d.Sect(empty), 1);
  EXPECT_TRUE(d.empty());
}

TEST(DocPairSetTest, ComparisonModes) {
  uint8_t a[8], b[8];
  putLe32(a, 7);
  putLe32(a + 4, 0);
  putLe32(b, 7);
  putLe32(b + 4, 3);
  DocPairSet s;
  struct Case {
    int mode;
    int ab, ba;
  };
  // The pairs compared are (7, 0) and (7, 3). Mode 0 orders them by number, and mode 1 lets a 0 on
  // either side match. Mode 2 does so only for a 0 on the left, so there the order of the
  // arguments matters.
  for (Case c : {Case{0, -1, 1}, Case{1, 0, 0}, Case{2, 0, 1}}) {
    s.setCompareMode(c.mode);
    EXPECT_EQ(s.compare(a, b), c.ab) << "mode " << c.mode;
    EXPECT_EQ(s.compare(b, a), c.ba) << "mode " << c.mode;
  }
  // Mode 2 is still set from the loop, so this shows that a 0 as number does not hide a difference
  // in the DocId.
  putLe32(b, 6);  // the DocId decides first
  EXPECT_GT(s.compare(a, b), 0);

  // Under the loose modes (7, 0) is found at the first chunk that begins
  // with DocId 7, whichever chunk a bisection would pick.
  DocPairSet p(2);
  fill(p, {{1, 1}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6}, {7, 7}, {9, 0}}, 0);
  ASSERT_GE(p.chunkCount(), 4);
  // The expected position is worked out from the chunks as they really lie, since their borders
  // depend on the order of insertion. If the first chunk held (1, 1) and (7, 1), the answer would
  // be 2, the start of the next chunk, and not 1, where DocId 7 first occurs.
  int32_t chunkStart = 0;
  int32_t want = -1;
  for (int k = 0; k < p.chunkCount() && want < 0; ++k) {
    if (les32(p.chunkRecords(k).data()) == 7) want = chunkStart;
    chunkStart += int32_t(p.chunkRecords(k).size() / 8);
  }
  // Position 0 belongs to (1, 1), so a smaller value would mean that no chunk begins with DocId 7.
  ASSERT_GE(want, 1);
  uint8_t probe[8];
  putLe32(probe, 7);
  putLe32(probe + 4, 0);
  for (int mode : {1, 2}) {
    p.setCompareMode(mode);
    int32_t pos = -1;
    EXPECT_EQ(p.find(probe, pos), 1) << "mode " << mode;
    EXPECT_EQ(pos, want) << "mode " << mode;
  }
  p.setCompareMode(0);
  // Mode 0 matches exactly: (7, 0) is absent, and the position is its place between (1, 1) and (7,
  // 1).
  int32_t pos = -1;
  EXPECT_EQ(p.find(probe, pos), 0);
  EXPECT_EQ(pos, 1);
}

TEST(DocPairSetTest, SectIfIntersects) {
  DocPairSet a, disjoint, loose;
  fill(a, {{1, 1}, {2, 0}, {3, 5}, {4, 2}}, 0);
  fill(disjoint, {{9, 0}}, 0);
  fill(loose, {{2, 7}, {3, 0}}, 0);
  // The results are 1 for no operand, 2 when nothing is shared and the set stays as it was, and 0
  // when the intersection was carried out.
  EXPECT_EQ(a.sectIfIntersects(nullptr), 1);
  EXPECT_EQ(a.sectIfIntersects(&disjoint), 2);
  EXPECT_EQ(pairs(a), (Pairs{{1, 1}, {2, 0}, {3, 5}, {4, 2}}));
  // Intersects only under mode 1, which applies to the Sect as well.
  EXPECT_EQ(a.sectIfIntersects(&loose), 0);
  // (2, 0) matches (2, 7) and (3, 5) matches (3, 0). What stays are the set's own pairs, not those
  // of the operand.
  EXPECT_EQ(pairs(a), (Pairs{{2, 0}, {3, 5}}));
  // The loose mode holds only during the call; left in place, it would change later lookups and
  // additions.
  EXPECT_EQ(a.compareMode(), 0);

  DocIdSet ids1, ids2;
  fill(ids1, {1, 2, 3}, 0);
  fill(ids2, {5}, 0);
  EXPECT_EQ(ids1.sectIfIntersects(&ids2), 2);
  EXPECT_EQ(ids(ids1), (Ids{1, 2, 3}));
}

// Serves sub-values from a map; a pair that is not listed has the value 0.
class Values : public SubValueLookup {
 public:
  std::map<Pair, int32_t> values;
  int calls = 0;
  int32_t subValue(DocId doc, int32_t number) override {
    ++calls;
    auto it = values.find({doc, number});
    return it == values.end() ? 0 : it->second;
  }
};

TEST(DocPairSetTest, ReduceKeepsOnePairPerDocument) {
  struct Case {
    const char* name;
    Pairs in;
    std::map<Pair, int32_t> values;
    Pairs out;
  };
  // The expected pairs follow if the first pair of a document counts with its own number and later
  // ones with their looked-up values. For document 4, the 9 stands against 20 but gives way to (4,
  // 11) with 3. A first number 0 is never replaced, not even by -9.
  const Case cases[] = {
      {"a first number 0 keeps the first pair", {{5, 0}, {5, 3}}, {{{5, 3}, -9}}, {{5, 0}}},
      {"smaller values replace the kept pair", {{5, 2}, {5, 3}, {5, 4}}, {{{5, 3}, 1}, {{5, 4}, 0}}, {{5, 4}}},
      {"larger values are dropped", {{5, 2}, {5, 3}}, {{{5, 3}, 5}}, {{5, 2}}},
      {"documents are independent",
       {{1, 4}, {1, 6}, {2, 1}, {3, 0}, {3, 1}, {4, 9}, {4, 10}, {4, 11}},
       {{{1, 6}, 2}, {{4, 10}, 20}, {{4, 11}, 3}},
       {{1, 6}, {2, 1}, {3, 0}, {4, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocPairSet s(2);  // small chunks: the kept pair often lies in an earlier chunk
    fill(s, c.in, 0);
    Values v;
    v.values = c.values;
    EXPECT_EQ(s.reduce(v), int32_t(c.out.size()));
    EXPECT_EQ(pairs(s), c.out);
    expectSound(s);
  }
  DocIdSet ids;
  Values v;
  EXPECT_EQ(ids.reduce(v), 0);

  // Any object with subValue() serves, as the base object does.
  struct Base {
    int32_t subValue(DocId, int32_t number) { return -number; }
  } base;
  // The adapter lets reduce() use a class that does not derive from SubValueLookup. The values
  // here are the negated numbers, so (3, 5) with -5 is the smallest and remains.
  SubValuesOf<Base> lookup(base);
  DocPairSet s;
  fill(s, {{3, 1}, {3, 2}, {3, 5}}, 0);
  EXPECT_EQ(s.reduce(lookup), 1);
  EXPECT_EQ(pairs(s), (Pairs{{3, 5}}));
}

TEST(DocPairSetTest, CountIsTheNumberOfDocuments) {
  DocPairSet s;
  EXPECT_EQ(s.count(), 0);
  // DocId 0 is counted here because -2 sorts before it; in the second set below it comes first.
  fill(s, {{0, 1}, {0, 2}, {3, 1}, {4, 0}, {4, 1}, {-2, 5}}, 0);
  EXPECT_EQ(s.count(), 4);  // -2, 0, 3, 4
  DocPairSet t;
  fill(t, {{0, 1}, {0, 2}, {3, 1}}, 0);
  EXPECT_EQ(t.count(), 1);  // a first DocId 0 is not counted
  EXPECT_EQ(t.total(), 3);
}

// ---- Failures ---------------------------------------------------------------

TEST(DocSetFailuresTest, OtherKindsAreRefused) {
  DocIdSet ids1;
  fill(ids1, {1, 2}, 0);
  DocPairSet pairs1;
  fill(pairs1, {{1, 0}}, 0);
  RecordSet records(8, 4);
  DocCollection plain(4, 16);
  uint8_t r[4] = {1, 0, 0, 0};
  // The record is id 1, which both sets contain, so an operation that wrongly went ahead would
  // change them or report a match.
  ASSERT_EQ(plain.add(r), 1);
  // Sect and subtract are expected to write the same text, without a newline at its end, and it is
  // compared exactly.
  const std::string diag = "Diag: OkBox: Collection Work Fault\nUnknown data type for DocCollection::Sect";

  struct Case {
    const char* name;
    std::function<int()> op;
    int result;
    bool diagnosed;
  };
  const Case cases[] = {
      {"ids Sect records", [&] { return ids1.Sect(records); }, 0, true},
      {"ids Sect plain", [&] { return ids1.Sect(plain); }, 0, true},
      {"ids subtract plain", [&] { return ids1.subtract(plain); }, 0, true},
      {"ids join plain", [&] { return ids1.join(plain); }, 0, false},
      {"ids intersects plain", [&] { return ids1.intersects(plain); }, 0, false},
      {"pairs Sect plain", [&] { return pairs1.Sect(plain); }, 0, true},
      {"pairs subtract plain", [&] { return pairs1.subtract(plain); }, 0, false},
      {"pairs join records", [&] { return pairs1.join(records); }, 0, false},
      {"records Sect ids", [&] { return records.Sect(ids1); }, 0, false},
      {"records join ids", [&] { return records.join(ids1); }, 0, false},
      {"records intersects ids", [&] { return records.intersects(ids1); }, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    // The operation runs only now, inside the capture, so the text belongs to this case alone.
    // Cases that are not diagnosed must write nothing.
    EXPECT_EQ(c.op(), c.result);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.diagnosed ? diag : std::string());
  }
  EXPECT_EQ(ids(ids1), (Ids{1, 2}));
  EXPECT_EQ(pairs(pairs1), (Pairs{{1, 0}}));
}

// A set of chunks of 2 holds at most 1200 records.
TEST(DocSetFailuresTest, FullCollectionsRefuseMore) {
  // 1500 ids are more than the 600 chunks of 2 can take, so the joins below have to stop early.
  Ids many;
  for (int32_t i = 0; i < 1500; ++i) many.push_back(i * 2);
  DocIdSet source;
  fill(source, many, 3);

  DocIdSet small(2);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(small.join(source), 1);  // reported, yet 1
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Diag: MemoryError\n");
  EXPECT_LE(small.total(), 1200);
  EXPECT_GT(small.total(), 600);
  expectSound(small);
  Ids held = ids(small);
  // The join may drop ids but must not invent any. std::includes needs both ranges ascending,
  // which the soundness check above covers for the set.
  EXPECT_TRUE(std::includes(many.begin(), many.end(), held.begin(), held.end()));

  DocPairSet smallPairs(2);
  // A pair set that runs full returns 0, unlike the id set above.
  EXPECT_EQ(smallPairs.join(source), 0);
  expectSound(smallPairs);

  DocCollection plain(4, 2);
  uint8_t r[4] = {};
  // The plain collection neither sorts nor drops duplicates, so 1200 equal records fill it
  // exactly.
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(plain.add(r), 1);
  EXPECT_EQ(plain.add(r), 0);
  EXPECT_EQ(plain.total(), 1200);
}

// ---- Stream form --------------------------------------------------------------

TEST(DocCollectionStreamTest, StreamFormIsTheRecordsLittleEndian) {
  DocIdSet s;
  fill(s, {1, -2, 0x01020304}, 0);
  MemoryStream out;
  ASSERT_EQ(s.writeTo(out), 1);
  // The stream holds the records alone, with no count or header. They come in signed order, so -2
  // leads although its bytes are the largest.
  EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff, 1, 0, 0, 0, 4, 3, 2, 1}));

  DocPairSet p;
  fill(p, {{5, 1}, {5, -1}}, 0);
  MemoryStream pout;
  ASSERT_EQ(p.writeTo(pout), 1);
  EXPECT_EQ(pout.bytes(),
            (std::vector<uint8_t>{5, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 5, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(DocCollectionStreamTest, RoundTripsThroughMemory) {
  std::mt19937 rng(4);
  // 2047, 2048 and 2049 lie around a chunk border, and 0 checks that an empty collection writes no
  // bytes and reads back as empty.
  for (size_t n : {0u, 1u, 2047u, 2048u, 2049u, 7000u}) {
    SCOPED_TRACE(n);
    Ids v = randomIds(n, int32_t(n) * 3 + 5, rng);
    DocIdSet s;
    fill(s, v, 1);
    MemoryStream stream;
    ASSERT_EQ(s.writeTo(stream), 1);
    EXPECT_EQ(stream.bytes().size(), n * 4);
    // After writing, the stream stands at its end, so it has to be rewound before it can be read.
    stream.seek(0);
    DocIdSet back;
    ASSERT_EQ(back.addId(123456789), 1);  // replaced by the read
    ASSERT_EQ(back.readFrom(stream), 1);
    EXPECT_EQ(ids(back), v);
    expectSound(back);

    Pairs pv = randomPairs(n, int32_t(n) + 5, -2, 9, rng);
    DocPairSet ps;
    fill(ps, pv, 2);
    MemoryStream pstream;
    ASSERT_EQ(ps.writeTo(pstream), 1);
    pstream.seek(0);
    DocPairSet pback;
    ASSERT_EQ(pback.readFrom(pstream), 1);
    EXPECT_EQ(pairs(pback), pv);
    expectSound(pback);
  }
}

// 512-byte records ordered by their text up to the NUL; bytes after the NUL
// do not count, and a record without one compares over its whole length.
TEST(RecordSetTest, OrdersByTextAndRoundTrips) {
  // Fills everything after the NUL with the given byte, so that two records can have the same text
  // and different tails. The text must be shorter than the record.
  auto record = [](const char* text, uint8_t fill) {
    std::vector<uint8_t> r(kRecordSetRecordSize, fill);
    std::memcpy(r.data(), text, std::strlen(text) + 1);
    return r;
  };
  RecordSet s;
  const char* names[] = {"m", "b", "\x01", "zz", "a", "c", "bb", "q", "x", "d", "e", "f"};
  uint8_t junk = 0;
  for (const char* n : names) ASSERT_EQ(s.add(record(n, ++junk).data()), 1);
  ASSERT_EQ(s.add(record("b", 0xee).data()), 1);  // equal to "b": not added
  EXPECT_EQ(s.total(), 12);
  EXPECT_GE(s.chunkCount(), 3);
  expectSound(s);
  std::vector<std::string> order;
  // Building a string stops at the NUL, so this has to come before the records without one are
  // added below.
  for (int32_t i = 0; i < s.total(); ++i) order.emplace_back(reinterpret_cast<const char*>(s.recordAt(i)));
  EXPECT_EQ(order, (std::vector<std::string>{"\x01", "a", "b", "bb", "c", "d", "e", "f", "m", "q", "x", "zz"}));

  int32_t pos = -1;
  EXPECT_EQ(s.find(record("c", 0).data(), pos), 1);
  // "c" follows "\x01", "a", "b" and "bb". The missing "ca" gets position 5, just before "d".
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(s.find(record("ca", 0).data(), pos), 0);
  EXPECT_EQ(pos, 5);
  // The stored "a" has 5 as its filler, not 7, so removal also goes by the text alone.
  EXPECT_EQ(s.remove(record("a", 7).data()), 1);
  EXPECT_EQ(s.total(), 11);

  std::vector<uint8_t> full(kRecordSetRecordSize, 'k');  // no NUL at all
  ASSERT_EQ(s.add(full.data()), 1);
  // The two records differ only in their last byte, so both are kept only if the comparison
  // reaches the very end.
  full.back() = 'l';
  ASSERT_EQ(s.add(full.data()), 1);
  EXPECT_EQ(s.total(), 13);
  expectSound(s);

  MemoryStream stream;
  ASSERT_EQ(s.writeTo(stream), 1);
  stream.seek(0);
  RecordSet back;
  ASSERT_EQ(back.readFrom(stream), 1);
  EXPECT_EQ(back.total(), s.total());
  // Compares whole records, because the bytes after the NUL must survive the stream even though
  // the order ignores them.
  for (int32_t i = 0; i < s.total(); ++i) EXPECT_EQ(std::memcmp(back.recordAt(i), s.recordAt(i), kRecordSetRecordSize), 0);
}

// Keeps the given order and any duplicates, so it can build streams that a sorted set would never
// write.
std::vector<uint8_t> encode(const Ids& v) {
  std::vector<uint8_t> b(v.size() * 4);
  for (size_t i = 0; i < v.size(); ++i) putLe32(b.data() + 4 * i, uint32_t(v[i]));
  return b;
}

// Whatever a stream holds or claims, a read either brings the whole
// collection or fails and leaves it empty.
TEST(DocCollectionStreamTest, DamagedStreamsAreRefused) {
  Ids ascending;
  for (int32_t i = 0; i < 10; ++i) ascending.push_back(i * 3);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::function<void(MemoryStream&)> damage;
    int capacity;
    int result;
    Ids held;
  };
  std::vector<uint8_t> withTail = encode({1, 2});
  withTail.push_back(9);
  withTail.push_back(9);
  // One id more than 600 chunks of 2 can hold; without its last id the list fits exactly.
  Ids many(1201);
  for (int32_t i = 0; i < 1201; ++i) many[size_t(i)] = i;
  Ids enough(many.begin(), many.end() - 1);
  // Small capacities make a read span several chunks. With capacity 2, the case across chunks
  // splits into {1, 2}, {9, 10} and {4, 11}: each is in order by itself, and only comparing 10
  // with 4 over the border shows the damage.
  const Case cases[] = {
      {"empty", {}, nullptr, 2048, 1, {}},
      {"a partial record at the end is ignored", withTail, nullptr, 2048, 1, {1, 2}},
      {"shorter than one record", {1, 2, 3}, nullptr, 2048, 1, {}},
      {"negative length", encode(ascending), [](MemoryStream& s) { s.reportedLength = -8; }, 2048, 0, {}},
      {"length beyond the data", encode(ascending), [](MemoryStream& s) { s.reportedLength = 400; }, 4, 0, {}},
      {"short reads", encode(ascending), [](MemoryStream& s) { s.maxRead = 6; }, 4, 0, {}},
      {"a read claiming more than asked", encode(ascending), [](MemoryStream& s) { s.extraReported = 4; }, 4, 0,
       {}},
      {"a read claiming a negative count", encode(ascending), [](MemoryStream& s) { s.extraReported = -1000; }, 4,
       0, {}},
      {"out of order", encode({1, 5, 3, 8}), nullptr, 2048, 0, {}},
      {"out of order across chunks", encode({1, 2, 9, 10, 4, 11}), nullptr, 2, 0, {}},
      {"a repeated record", encode({1, 5, 5, 8}), nullptr, 2048, 0, {}},
      {"more than 600 chunks", encode(many), nullptr, 2, 0, {}},
      {"exactly 600 chunks", encode(enough), nullptr, 2, 1, enough},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(c.bytes);
    if (c.damage) c.damage(stream);
    DocIdSet s(c.capacity);
    // The set starts with a record of its own, so a failed read must also discard what was there
    // before, not just what it has read.
    ASSERT_EQ(s.addId(-77), 1);
    EXPECT_EQ(s.readFrom(stream), c.result);
    EXPECT_EQ(ids(s), c.held);
    expectSound(s);
    EXPECT_EQ(s.addId(5), 1);  // still usable
  }

  // The unsorted base takes records in any order.
  MemoryStream unsorted(encode({1, 5, 3, 3}));
  DocCollection plain(4, 2);
  EXPECT_EQ(plain.readFrom(unsorted), 1);
  EXPECT_EQ(ids(plain), (Ids{1, 5, 3, 3}));
}

TEST(DocCollectionStreamTest, ShortWritesFail) {
  DocIdSet s(4);
  fill(s, {1, 2, 3, 4, 5, 6, 7}, 0);
  MemoryStream stream;
  // Seven ids need 28 bytes, so a limit of 20 stops the write before the end, and that must be
  // reported as 0.
  stream.writeLimit = 20;
  EXPECT_EQ(s.writeTo(stream), 0);
  DocIdSet empty;
  MemoryStream none;
  none.writeLimit = 0;
  // An empty set has nothing to write, so even a limit of 0 is no failure.
  EXPECT_EQ(empty.writeTo(none), 1);
}

}  // namespace
}  // namespace veltra::storage
