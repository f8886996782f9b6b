// A generated base through the real split and rubricator: every target of
// one block, of a few blocks and of all of them is split, and every step of
// the rubricator runs to its end on each (it returns 0 only then).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "rubricator/rubricator.h"
#include "splitter/split_main.h"
#include "storage/base/base_check.h"
#include "storage/base/database.h"
#include "support/bytes.h"
#include "support/console/progress_sink.h"
#include "support/temp_dir.h"
#include "distgen/generator.h"

namespace veltra::distgen {
namespace {

TEST(VmkdistSplitTest, SplitAndRubricatorRunToTheirEnds) {
  test::TempDir dir;
  BaseOptions o;
  o.seed = 21;
  o.docs = 400;
  BaseSummary summary;
  std::string error;
  ASSERT_EQ(generateBase(dir.file("VMOS"), o, nullptr, &summary, &error), kMkOk) << error;

  // One target per block, a few mixed ones, the whole set, a packed one and
  // a CD target with sub-files.
  std::string description;
  int targets = 0;
  for (uint16_t s : summary.segments) description += "S" + std::to_string(s) + "*:" + std::to_string(s) + "\n", ++targets;
  description += "MIX1*:1 2 40\nMIX2*?:3 4 5 6 7 8\nDICTS*:33 34\n{CD}CDB*:1 2S 41T\n";
  targets += 4;
  description += "ALL*:";
  for (uint16_t s : summary.segments) description += " " + std::to_string(s);
  description += "\n";
  ++targets;
  const std::string descPath = dir.file("desc.txt");
  {
    FILE* f = std::fopen(descPath.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs(description.c_str(), f);
    std::fclose(f);
  }
  ASSERT_TRUE(platform::makeDirectory(dir.file("out")));

  // As the installer does: the source opened read-only and handed over in
  // the request with the rubricator (each result kept), a silent sink.
  std::vector<int> results;
  support::ProgressSink sink(0, 1);
  auto source = storage::Database::open(dir.file("VMOS"), platform::kReadOnly, 1000, 1000, 1000, &sink);
  splitter::SplitRequest request;
  request.arguments = {"-o", dir.file("out"), "-l", dir.file("split.log"), "-f", descPath, dir.file("VMOS")};
  request.source = source.get();
  request.finish = [&results](storage::Database& base, support::ProgressSink* s, FILE* log) {
    const int rc = rubricator::buildRubricator(base, s, false, true, 0, false, log);
    results.push_back(rc);
    return rc;
  };
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  request.out = out;
  request.err = err;
  int rc = splitter::split(request, &sink);
  std::fclose(out);
  std::fclose(err);

  ASSERT_EQ(rc, splitter::kSplitOk);
  ASSERT_EQ(int(results.size()), targets);
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], 0) << "target " << i;

  // Every target is a sound base with its new menu of documents.
  for (const char* name : {"S1", "S33", "MIX1", "MIX2", "DICTS", "CDB", "ALL"}) {
    auto db = storage::Database::open(dir.file("out/") + name, platform::kReadOnly);
    ASSERT_TRUE(db->check()) << name;
    storage::BaseCheckReport r = storage::deepCheck(*db);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.problems.empty() ? "" : r.problems[0]);
    EXPECT_TRUE(db->documentExists(3)) << name;
    uint8_t rec[512];
    EXPECT_EQ(db->baseInfo(0, rec), 512) << name;
  }
}

}  // namespace
}  // namespace veltra::distgen
