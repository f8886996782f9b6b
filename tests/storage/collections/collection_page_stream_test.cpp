// Collections written to and read back from page streams of a real `.str`
// file: inline, record and chain objects, and across closing the file.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "platform/file.h"
#include "storage/collections/doc_sets.h"
#include "storage/files/page_allocation_table.h"
#include "storage/files/page_stream.h"
#include "storage/files/paged_file.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

constexpr int kInline = 8;
constexpr int kGranule = 16;

class CollectionPageStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = std::make_unique<PagedFile>(dir_.file("base.str"), platform::kReadWrite);
    ASSERT_EQ(file->create(4096), 0);
    table_ = std::make_unique<PageAllocationTable>(std::move(file));
    ASSERT_EQ(table_->createTable(), 1);
  }

  void reopenFile() {
    ASSERT_EQ(table_->saveTable(), 1);
    table_.reset();
    table_ = std::make_unique<PageAllocationTable>(
        std::make_unique<PagedFile>(dir_.file("base.str"), platform::kReadWrite));
    ASSERT_TRUE(table_->isLoaded());
  }

  using Descriptor = std::array<uint8_t, 8 + kInline>;

  void write(const DocCollection& c, Descriptor& d) {
    PageStream stream(*table_, d, kInline, kGranule);
    ASSERT_TRUE(stream.isOpen());
    ASSERT_EQ(c.writeTo(stream), 1);
    ASSERT_EQ(stream.truncate(), stream.tell());
    ASSERT_EQ(stream.close(), 1);
  }

  int read(DocCollection& c, Descriptor& d) {
    PageStream stream(*table_, d, kInline, kGranule);
    EXPECT_TRUE(stream.isOpen());
    int result = c.readFrom(stream);
    EXPECT_EQ(stream.close(), 1);
    return result;
  }

  test::TempDir dir_;
  std::unique_ptr<PageAllocationTable> table_;
};

TEST_F(CollectionPageStreamTest, IdAndPairSetsRoundTrip) {
  std::mt19937 rng(8);
  // 2 ids stay inline, 300 make a record, 5000 a chain of pages.
  for (int n : {0, 2, 300, 2048, 5000}) {
    SCOPED_TRACE(n);
    DocIdSet ids;
    DocPairSet pairs;
    while (ids.total() < n) ASSERT_EQ(ids.addId(int32_t(rng() % 200000) - 1000), 1);
    while (pairs.total() < n) ASSERT_EQ(pairs.addPair(int32_t(rng() % 100000), int32_t(rng() % 5)), 1);
    Descriptor di{}, dp{};
    write(ids, di);
    write(pairs, dp);
    reopenFile();

    DocIdSet idsBack;
    DocPairSet pairsBack;
    ASSERT_EQ(read(idsBack, di), 1);
    ASSERT_EQ(read(pairsBack, dp), 1);
    ASSERT_EQ(idsBack.total(), n);
    ASSERT_EQ(pairsBack.total(), n);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(idsBack.idAt(i), ids.idAt(i));
      ASSERT_EQ(pairsBack.pairAt(i).doc, pairs.pairAt(i).doc);
      ASSERT_EQ(pairsBack.pairAt(i).sub, pairs.pairAt(i).sub);
    }
  }
}

// A collection that shrinks is written over its old object; the stream is
// cut at the end of the records, so nothing of the longer form survives.
TEST_F(CollectionPageStreamTest, RewritingAShorterCollection) {
  DocIdSet ids;
  for (int32_t i = 0; i < 3000; ++i) ASSERT_EQ(ids.addId(i), 1);
  Descriptor d{};
  write(ids, d);
  DocIdSet few;
  for (int32_t i : {5, 6, 7}) ASSERT_EQ(few.addId(i), 1);
  write(few, d);
  reopenFile();
  DocIdSet back;
  ASSERT_EQ(read(back, d), 1);
  ASSERT_EQ(back.total(), 3);
  EXPECT_EQ(back.idAt(0), 5);
  EXPECT_EQ(back.idAt(2), 7);
}

}  // namespace
}  // namespace veltra::storage
