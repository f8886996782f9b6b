// DocumentBlocks without a base: where blocks end, the block records of
// attribute 14 they leave, the limit of the 16-bit page ordinals, and a
// sink that fails.
#include "storage/documents/document_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/bytes.h"

namespace veltra::storage {
namespace {

// Keeps the pages of each block; refuses the block numbered `failAt`.
class MemorySink : public BlockSink {
 public:
  bool writeBlock(const uint8_t* pages, int count) override {
    if (int(blocks.size()) == failAt) return false;
    blocks.emplace_back(pages, pages + size_t(count) * kNdtPageSize);
    return true;
  }
  std::vector<std::vector<uint8_t>> blocks;
  int failAt = -1;
};

struct BlockRecord {
  int first, last;
  uint32_t firstParagraph;
  bool operator==(const BlockRecord&) const = default;
};

std::vector<BlockRecord> records(const DocumentBlocks& d) {
  std::vector<BlockRecord> out;
  const std::vector<uint8_t>& r = d.blockRecords();
  for (size_t off = 0; off + kBlockRecordSize <= r.size(); off += kBlockRecordSize)
    out.push_back({les16(&r[off + kBlockFirstOrdinal]), les16(&r[off + kBlockLastOrdinal]),
                   le32(&r[off + kBlockFirstParagraph])});
  return out;
}

// Noise that zlib cannot shrink, so stored blocks have a known size.
void fill(uint8_t* p, int n, std::mt19937& rng) {
  for (int i = 0; i < n; ++i) p[i] = uint8_t(rng());
}

TEST(DocumentBlocks, BlocksEndWhereTheNextRecordWouldNotFit) {
  struct Case {
    const char* what;
    std::vector<int> sizes;  // data bytes of each paragraph
    std::vector<BlockRecord> blocks;
  };
  const Case cases[] = {
      {"one full block of 32 pages, then one page", {16373, 5}, {{0, 31, 0}, {32, 32, 1}}},
      {"four records of 4,094 bytes fill a block exactly", {4091, 4091, 4091, 4091, 10},
       {{0, 31, 0}, {32, 32, 4}}},
      {"one byte more moves the fourth record on", {4092, 4091, 4091, 4091},
       {{0, 24, 0}, {25, 33, 3}}},
      {"empty paragraphs are records of 3 bytes", {0, 0, 0}, {{0, 0, 0}}},
      {"nothing written, no block", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(5);
    MemorySink sink;
    DocumentBlocks d(sink, kMethodStored);
    ASSERT_TRUE(d.ok());
    uint32_t bytes = 0;
    for (int n : c.sizes) {
      uint8_t* room = d.add(10, n);
      ASSERT_NE(room, nullptr);
      fill(room, n, rng);
      bytes += uint32_t(n);
    }
    ASSERT_TRUE(d.finish());
    EXPECT_EQ(records(d), c.blocks);
    EXPECT_EQ(d.paragraphs(), c.sizes.size());
    EXPECT_EQ(d.textBytes(), bytes);
    EXPECT_EQ(d.pages(), c.blocks.empty() ? 0 : c.blocks.back().last + 1);
    ASSERT_EQ(sink.blocks.size(), c.blocks.size());
    for (size_t b = 0; b < c.blocks.size(); ++b) {
      const std::vector<uint8_t>& pages = sink.blocks[b];
      EXPECT_EQ(int(pages.size()), (c.blocks[b].last - c.blocks[b].first + 1) * kNdtPageSize);
      EXPECT_EQ(pages[kStoredMethod], kMethodStored);
      const int stored = les16(&pages[kStoredLength]);
      EXPECT_EQ(stored, les16(&pages[kStoredTextLength]));
      for (size_t i = size_t(kStoredData + stored); i < pages.size(); ++i) ASSERT_EQ(pages[i], 0) << i;
    }
  }
}

TEST(DocumentBlocks, RecordsThatCanNeverFitAreRefusedAlone) {
  MemorySink sink;
  DocumentBlocks d(sink);
  EXPECT_EQ(d.add(10, 16374), nullptr);
  EXPECT_EQ(d.add(10, -1), nullptr);
  EXPECT_FALSE(d.failed());
  uint8_t* room = d.add(10, 5);
  ASSERT_NE(room, nullptr);
  std::memset(room, 0, 5);
  ASSERT_TRUE(d.finish());
  EXPECT_EQ(d.paragraphs(), 1u);
  EXPECT_EQ(d.textBytes(), 5u);
}

TEST(DocumentBlocks, PageOrdinalsStopAt32767) {
  // Full stored blocks take 32 pages each: 1,024 of them end exactly at
  // ordinal 32,767; the 1,025th cannot be addressed.
  class CountingSink : public BlockSink {
   public:
    bool writeBlock(const uint8_t*, int count) override {
      pages += count;
      return true;
    }
    int pages = 0;
  } sink;
  std::mt19937 rng(1);
  DocumentBlocks d(sink, kMethodStored);
  for (int b = 0; b < 1025; ++b) {
    uint8_t* room = d.add(10, 16373);
    ASSERT_NE(room, nullptr) << b;
    fill(room, 16373, rng);
  }
  EXPECT_EQ(d.pages(), 1024 * 32);
  EXPECT_EQ(d.add(10, 16373), nullptr);
  EXPECT_TRUE(d.failed());
  EXPECT_FALSE(d.finish());
  EXPECT_EQ(sink.pages, 1024 * 32);
  EXPECT_EQ(d.blockRecords().size(), size_t(1024 * kBlockRecordSize));
}

TEST(DocumentBlocks, AFailedSinkFailsTheSequence) {
  MemorySink sink;
  sink.failAt = 1;
  DocumentBlocks d(sink);
  // Two records of 8,003 bytes a block: the third goes out with the first
  // block, the fifth would need the second block written.
  std::vector<uint8_t> text(8000, 'a');
  for (int i = 0; i < 4; ++i) {
    uint8_t* room = d.add(10, 8000);
    ASSERT_NE(room, nullptr) << i;
    std::memcpy(room, text.data(), text.size());
  }
  EXPECT_FALSE(d.failed());
  EXPECT_EQ(d.add(10, 8000), nullptr);
  EXPECT_TRUE(d.failed());
  EXPECT_EQ(d.add(10, 1), nullptr);
  EXPECT_FALSE(d.finish());
  EXPECT_EQ(sink.blocks.size(), 1u);
}

TEST(BlockBuilder, PacksWhenThePackedFormFitsTheText) {
  BlockBuilder b;
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.finish(kMethodZlib), 0);  // empty

  // Text that packs: zlib behind the head, the CRC over the packed bytes.
  std::vector<uint8_t> text(3000, 'x');
  std::memcpy(b.add(10, 3000), text.data(), text.size());
  ASSERT_EQ(b.finish(kMethodZlib), 1);
  const uint8_t* p = b.pages();
  EXPECT_EQ(p[kStoredMethod], kMethodZlib);
  EXPECT_EQ(les16(p + kStoredTextLength), 3003);
  const int stored = les16(p + kStoredLength);
  EXPECT_LT(stored, 3003);
  EXPECT_TRUE(b.empty());

  // The same text stored when packing is not asked for.
  std::memcpy(b.add(10, 3000), text.data(), text.size());
  ASSERT_EQ(b.finish(kMethodStored), (3003 + 7 + 511) / 512);
  EXPECT_EQ(b.pages()[kStoredMethod], kMethodStored);
  EXPECT_EQ(les16(b.pages() + kStoredLength), 3003);
  EXPECT_EQ(b.pages()[kStoredData], 10);
  EXPECT_EQ(les16(b.pages() + kStoredData + kParaLength), 3000);
}

}  // namespace
}  // namespace veltra::storage
