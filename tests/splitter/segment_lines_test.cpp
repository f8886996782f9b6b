// The segments a line names and the blocks its target holds: a segment
// written twice is the same segment, and a "#" line's target lists in its
// "Here" only the segments the source holds, so that the service documents
// find a "Base" record for each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "splitter/source_checks.h"
#include "splitter/split_fixture.h"
#include "storage/files/paged_file.h"
#include "writer/target_base.h"

namespace veltra::splitter {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The "Here" list of a written target.
std::vector<uint16_t> hereOf(const std::string& target) {
  writer::BaseFiles base;
  std::vector<uint16_t> here;
  if (!writer::openBaseForReading(target, base, 0).ok()) {
    ADD_FAILURE() << "cannot open " << target;
    return here;
  }
  const support::Status s = readHereList(base, here);
  EXPECT_TRUE(s.ok()) << s.text();
  (void)writer::closeTargetBase(base, false);
  return here;
}

bool hasReady(const std::string& target) {
  storage::PagedFile key(target + ".key", platform::kReadOnly);
  return key.isOpen() && key.valueLength("Ready") == 4;
}

std::string bytesOf(const std::string& path) { return test::readFile(path); }

// Targets that must come out byte for byte alike: a line with repeated
// segments and the same line without the repeats; a "#" line with a segment
// the source lacks and the line without it.
TEST(SegmentLines, RepeatsAndMissingSegmentsChangeNothingElse) {
  const test::SourceBase& src = test::generatedSource();
  ASSERT_EQ(std::count(src.summary.segments.begin(), src.summary.segments.end(), 99), 0);
  TempDir dir;
  const struct {
    const char* line;
    const char* same;
    std::vector<uint16_t> here;
  } cases[] = {
      {"3 3", "3", {3}},
      {"1 2 2 1 4", "1 2 4", {1, 2, 4}},
      {"{CD}:1 1 2S 3T 3", "{CD}:1 2S 3T", {1, 2, 3}},
      {"#1 2 99", "1 2", {1, 2}},
      {"#99 3 3 200", "3", {3}},
  };
  std::string description;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string line = cases[i].line, same = cases[i].same;
    const auto form = [&](const std::string& name, const std::string& items) {
      // "{CD}:..." puts the prefix before the name.
      if (items.rfind("{CD}:", 0) == 0) return "{CD}" + dir.file(name) + items.substr(4);
      return dir.file(name) + ":" + items;
    };
    description += form("L" + std::to_string(i), line) + "\n" + form("S" + std::to_string(i), same) + "\n";
  }
  const test::SplitRunResult r = test::split(src.path, description, dir, {"-e"});
  ASSERT_EQ(r.result, 0) << r.log;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].line);
    const std::string l = dir.file("L" + std::to_string(i)), s = dir.file("S" + std::to_string(i));
    EXPECT_EQ(hereOf(l), cases[i].here);
    for (const char* ext : {".ndt", ".key", ".str"}) EXPECT_TRUE(bytesOf(l + ext) == bytesOf(s + ext)) << ext;
  }
}

// A "*" line with "#" and a segment the source lacks: the service documents
// are built (before, the missing block in "Here" had no "Base" record and
// the split failed).
TEST(SegmentLines, StarLineWithAMissingSegmentIsFinished) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  for (const char* items : {"#1 99", "#1 2 99", "#99 1 2 3"}) {
    SCOPED_TRACE(items);
    const std::string t = dir.file("M");
    for (const char* ext : {".ndt", ".key", ".str"}) fs::remove(t + ext);
    const test::SplitRunResult r = test::split(src.path, t + "*:" + items, dir, {"-e"});
    EXPECT_EQ(r.result, 0) << r.log;
    EXPECT_TRUE(hasReady(t));
    const std::vector<uint16_t> here = hereOf(t);
    EXPECT_FALSE(here.empty());
    for (uint16_t segment : here) EXPECT_NE(segment, 99);
  }
}

}  // namespace
}  // namespace veltra::splitter
