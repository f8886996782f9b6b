// The split end to end on generated bases: the main flow, its log and
// result, and the forms of target lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "splitter/split_fixture.h"
#include "storage/base/base_check.h"
#include "storage/base/database.h"

namespace veltra::splitter {
namespace {

using test::TempDir;

TEST(SplitFlow, PlainTargetIsWrittenAndChecksClean) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string target = dir.file("T1");
  test::SplitRunResult r = test::split(src.path, target + ":1 2", dir, {"-e"});
  ASSERT_EQ(r.result, 0) << r.out << r.log;
  auto db = storage::Database::open(target, 0);
  ASSERT_EQ(db->check(), 1);
  storage::BaseCheckReport report = storage::deepCheck(*db);
  EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
  std::cerr << r.log;
}

}  // namespace
}  // namespace veltra::splitter
