// A demo target with "*": its demo texts stay in the main .ndt file, the
// texts it does not keep go to volume 1, which the split deletes; every
// page written after the texts (the service documents the rubricator
// writes through the engine) must land in the main file, readable, and
// overlap no document's run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "splitter/split_fixture.h"
#include "splitter/split_oracle.h"
#include "storage/base/database.h"
#include "storage/documents/document.h"
#include "storage/documents/document_format.h"
#include "support/bytes.h"

namespace veltra::splitter {
namespace {

using test::TempDir;

constexpr int kRunsTag = 13;

struct TextRun {
  int32_t first = 0, last = 0;
};

// Each document's text runs, from its tag-13 key of "Attrs".
std::map<int32_t, std::vector<TextRun>> runsOf(storage::Database& db) {
  std::map<int32_t, std::vector<TextRun>> out;
  for (const test::OracleEntry& e : test::readEntries(db, "Attrs")) {
    if (e.key.size() < 6 || les16(e.key.data() + 4) != kRunsTag || e.slots.empty()) continue;
    const test::Bytes& runs = e.slots[0];
    for (size_t i = 0; i + storage::kRunRecordSize <= runs.size(); i += storage::kRunRecordSize) {
      const int32_t first = les32(runs.data() + i + storage::kRunFirstPage);
      const int32_t count = les16(runs.data() + i + storage::kRunPageCount);
      if (count > 0) out[les32(e.key.data())].push_back({first, first + count - 1});
    }
  }
  return out;
}

// Opens document `id` and reads every block of it.
void expectReadable(storage::Database& db, int32_t id) {
  auto doc = storage::openDocument(db, id);
  ASSERT_TRUE(doc) << id;
  ASSERT_TRUE(doc->valid()) << id;
  std::vector<uint8_t> buffer(storage::kBlockAreaSize);
  for (int b = 0; b < doc->blockCount(); ++b)
    EXPECT_GT(doc->readBlock(b, buffer), 0) << "document " << id << ", block " << b << ": error "
                                           << doc->lastBlockError();
  for (int32_t p = 0; p < doc->paragraphCount(); ++p) ASSERT_NE(doc->paragraph(p), nullptr) << id << " " << p;
}

TEST(DemoVolume, ServiceDocumentsOfADemoTargetLandInTheMainFile) {
  const test::SourceBase& src = test::generatedSource();
  std::vector<int32_t> content;
  {
    auto source = storage::Database::open(src.path, 0);
    ASSERT_TRUE(source);
    for (const auto& [id, runs] : runsOf(*source))
      if (id >= storage::kFirstContentDoc) content.push_back(id);
  }
  ASSERT_GT(content.size(), 12u);
  // Every fifth document is a demo document; the others' texts are not kept.
  std::vector<int32_t> demo;
  std::string line;
  for (size_t i = 0; i < content.size(); i += 5) {
    demo.push_back(content[i]);
    line += (line.empty() ? "" : " ") + std::to_string(content[i]);
  }
  TempDir dir;
  const std::string target = dir.file("D");
  const test::SplitRunResult r = test::split(src.path, "{CD}" + target + "*:&" + line, dir);
  ASSERT_EQ(r.result, 0) << r.out << r.log;
  EXPECT_FALSE(std::filesystem::exists(target + ".nd0")) << "volume 1 is deleted";

  auto db = storage::Database::open(target, 0);
  ASSERT_TRUE(db);
  const auto runs = runsOf(*db);
  std::vector<int32_t> service;
  for (const auto& [id, list] : runs)
    if (id < storage::kFirstContentDoc) service.push_back(id);
  ASSERT_FALSE(service.empty());
  EXPECT_EQ(service.front(), 1) << "the main menu";
  for (int32_t id : service) expectReadable(*db, id);
  for (int32_t id : demo) expectReadable(*db, id);

  // No run of a service document overlaps a run of any other document,
  // kept or not.
  for (int32_t id : service) {
    for (const TextRun& a : runs.at(id)) {
      for (const auto& [other, list] : runs) {
        if (other == id) continue;
        for (const TextRun& b : list) {
          EXPECT_TRUE(a.last < b.first || b.last < a.first)
              << "document " << id << " pages " << a.first << ".." << a.last << " and document " << other
              << " pages " << b.first << ".." << b.last;
        }
      }
    }
  }
}

}  // namespace
}  // namespace veltra::splitter
