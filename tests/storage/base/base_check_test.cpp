#include "storage/base/base_check.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

// A base with a few hundred attributes, some inline, some records, some chains.
void fill(Database& db) {
  Index* attrs = db.index(kAttrsIndex);
  std::vector<uint8_t> data(9000, 0x5A);
  for (int d = 0; d < 300; ++d) {
    int32_t size = d % 3 == 0 ? 3 : d % 3 == 1 ? 100 : 9000;
    ASSERT_EQ(attrs->storeValue(100000 + d, 15, data.data(), size), size);
  }
}

TEST(DeepCheck, SoundBaseHasNoProblems) {
  test::TempDir dir;
  auto db = Database::open(dir.file("law"), platform::kReadWrite | kCreateBase);
  fill(*db);
  BaseCheckReport r = deepCheck(*db);
  EXPECT_TRUE(r.ok()) << (r.problems.empty() ? "" : r.problems[0]);
  ASSERT_EQ(r.indexes.size(), size_t(kIndexCount));
  EXPECT_EQ(r.indexes[0].walked, 300);
  EXPECT_GT(r.indexes[0].pages, 1);
  EXPECT_EQ(r.indexes[0].streams, 200);
}

TEST(DeepCheck, FindsSharedPagesAndBrokenHandles) {
  test::TempDir dir;
  std::string name = dir.file("law");
  {
    auto db = Database::open(name, platform::kReadWrite | kCreateBase);
    fill(*db);
  }
  {
    // "Date" claims the tree of "Attrs"; a "Status" entry names a record
    // that does not exist.
    auto db = Database::open(name, platform::kReadWrite);
    ASSERT_TRUE(db->check());
    Index* status = db->index(kStatusIndex);
    uint8_t entry[64] = {};
    putLe16(entry, 7);
    int slot = status->slotOffset(0);
    putLe32(entry + slot, 50);                                  // data length
    putLe32(entry + slot + kSlotInline, makeHandle(3, 4000));   // no such slot
    ASSERT_EQ(status->insert(entry), 0);
    ASSERT_EQ(db->close(), 0);
    PagedFile key(name + ".key", platform::kReadWrite);
    uint8_t attrs[24], date[24];
    ASSERT_TRUE(key.getValue("Attrs", attrs, 24));
    ASSERT_TRUE(key.getValue("Date", date, 24));
    std::memcpy(date, attrs, 24);
    key.setValue("Date", date, 24);
    ASSERT_EQ(key.close(), 0);
  }
  auto db = Database::open(name, platform::kReadOnly);
  BaseCheckReport r = deepCheck(*db, 1000);
  EXPECT_FALSE(r.ok());
  std::string all;
  for (const auto& p : r.problems) all += p + "\n";
  EXPECT_NE(all.find("Date: page"), std::string::npos) << all;
  EXPECT_NE(all.find("also used by Attrs"), std::string::npos) << all;
  EXPECT_NE(all.find("Status key 0 slot 0: "), std::string::npos) << all;
}

}  // namespace
}  // namespace veltra::storage
