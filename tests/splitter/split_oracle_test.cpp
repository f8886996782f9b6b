// The test that matters: random set descriptions over generated bases, and
// every target checked against the source by the oracle (split_oracle.h),
// which reads both with the general engine only; and deepCheck on every
// target.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "splitter/split_fixture.h"
#include "splitter/split_oracle.h"
#include "storage/base/base_check.h"
#include "storage/base/database.h"

namespace veltra::splitter {
namespace {

using test::TargetSpec;
using test::TempDir;

struct SourceFacts {
  std::vector<uint16_t> segments;  // "Here"
  std::vector<int32_t> documents;  // content documents
  std::vector<uint32_t> objects;   // object ids of "Blob"
};

SourceFacts factsOf(const std::string& path) {
  SourceFacts f;
  auto db = storage::Database::open(path, 0);
  for (const test::OracleEntry& e : test::readEntries(*db, "Attrs"))
    if (les16(e.key.data() + 4) == 15 && les32(e.key.data()) >= 100000) f.documents.push_back(les32(e.key.data()));
  for (const test::OracleEntry& e : test::readEntries(*db, "Blob")) f.objects.push_back(le32(e.key.data()));
  for (const test::OracleEntry& e : test::readEntries(*db, "Aux"))
    if (std::string(reinterpret_cast<const char*>(e.key.data())) == "Here")
      for (size_t i = 0; i + 1 < e.slots[0].size(); i += 2) f.segments.push_back(le16(e.slots[0].data() + i));
  std::sort(f.objects.begin(), f.objects.end());
  f.objects.erase(std::unique(f.objects.begin(), f.objects.end()), f.objects.end());
  return f;
}

template <typename T>
std::vector<T> pick(const std::vector<T>& from, size_t n, std::mt19937& rng) {
  std::vector<T> v = from;
  std::shuffle(v.begin(), v.end(), rng);
  v.resize(std::min(n, v.size()));
  std::sort(v.begin(), v.end());
  return v;
}

struct Line {
  std::string text;
  TargetSpec spec;
};

// One random target line of each form in turn.
Line randomLine(int form, int number, const SourceFacts& facts, const TempDir& dir, std::mt19937& rng) {
  Line l;
  l.spec.path = dir.file("T" + std::to_string(number));
  const std::vector<uint16_t> segs = pick(facts.segments, 1 + rng() % facts.segments.size(), rng);
  std::string items;
  for (uint16_t s : segs) items += " " + std::to_string(s);
  l.spec.segments = segs;
  switch (form % 7) {
    case 0:  // plain
      l.text = l.spec.path + ":" + items;
      break;
    case 1:  // size-limited: every file spans volumes on the bigger bases
      l.text = "{1024}" + l.spec.path + ":" + items;
      break;
    case 2:
    case 3: {  // CD with "S" (and "T") segments; form 3 without "S" documents
      std::vector<uint16_t> all = pick(facts.segments, 3 + rng() % 3, rng);
      std::string t;
      for (size_t i = 0; i < all.size(); ++i) {
        t += " " + std::to_string(all[i]);
        if (i == 1 && form % 7 == 2) t += "S";
        if (i >= 2 && rng() % 2) t += "T";
      }
      if (form % 7 == 3) t += " 254S";  // a marked segment the source lacks: no "S" documents
      l.text = "{CD}" + l.spec.path + ":" + (form % 7 == 3 ? "#" : "") + t;
      l.spec.segments = all;
      if (form % 7 == 3) l.spec.segments.push_back(254);
      break;
    }
    case 4:  // CD+ with object types
      l.text = "{CD+}" + l.spec.path + ":" + items + "<PIC RTF";
      l.spec.cdPlus = true;
      l.spec.objects = {678, 679};
      break;
    case 5: {  // CD+ with object ids
      l.spec.cdPlus = true;
      l.spec.objects = pick(facts.objects, 1 + facts.objects.size() / 2, rng);
      std::string o;
      for (uint32_t id : l.spec.objects) o += (o.empty() ? "<" : " ") + std::to_string(id);
      l.text = "{CD+}" + l.spec.path + ":" + items + " " + o;
      if (l.spec.objects.empty()) l.spec.cdPlus = false;
      break;
    }
    default: {  // demo, with a few objects; a missing segment tolerated
      l.spec.demo = true;
      l.spec.demoDocs = pick(facts.documents, 1 + facts.documents.size() / 5, rng);
      l.spec.objects = pick(facts.objects, 3, rng);
      std::string d;
      for (int32_t id : l.spec.demoDocs) d += " " + std::to_string(id);
      std::string o;
      for (uint32_t id : l.spec.objects) o += (o.empty() ? "<" : " ") + std::to_string(id);
      l.text = "{CD}" + l.spec.path + ":&" + d + " " + o;
      break;
    }
  }
  return l;
}

// Splits the source by the lines and checks every target.
void splitAndCheck(const std::string& source, const std::vector<Line>& lines, const TempDir& dir) {
  std::string description;
  for (const Line& l : lines) description += l.text + "\n";
  SCOPED_TRACE(description);
  test::SplitRunResult r = test::split(source, description, dir);
  ASSERT_EQ(r.result, 0) << r.out << r.log;
  auto src = storage::Database::open(source, 0);
  for (const Line& l : lines) {
    SCOPED_TRACE(l.text);
    auto dst = storage::Database::open(l.spec.path, 0);
    ASSERT_EQ(dst->check(), 1) << dst->lastCheck();
    const storage::BaseCheckReport report = storage::deepCheck(*dst);
    EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "check code" : report.problems[0]);
    test::Oracle oracle(*src, *dst, l.spec);
    oracle.checkAll();
    if (l.spec.demo) {
      EXPECT_FALSE(std::filesystem::exists(l.spec.path + ".nd0"));
    }
  }
}

class SplitOracle : public ::testing::TestWithParam<int> {};

// Every form of line, several to a description, over two generated bases.
TEST_P(SplitOracle, TargetsHoldExactlyTheirShareOfTheSource) {
  const int round = GetParam();
  const test::SourceBase& base = test::generatedSource(round < 4 ? 400 : 1500, 20 + uint64_t(round % 4), round % 3);
  const SourceFacts facts = factsOf(base.path);
  std::mt19937 rng(uint32_t(1000 + round));
  TempDir dir;
  std::vector<Line> lines;
  const int count = 1 + int(rng() % 3);
  for (int i = 0; i < count; ++i) lines.push_back(randomLine(round * 3 + i, i, facts, dir, rng));
  splitAndCheck(base.path, lines, dir);
}

INSTANTIATE_TEST_SUITE_P(Rounds, SplitOracle, ::testing::Range(0, 8));

}  // namespace
}  // namespace veltra::splitter
