// Documents written by DocumentWriter and read back by Document: contents,
// header fields, the two-block window and its reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "document_fixtures.h"

namespace veltra::test {
namespace {

using storage::kMethodStored;
using storage::kMethodZlib;

// Thousands of paragraphs: empty ones, one-letter ones, Russian text of
// every length up to a few kilobytes, and a few of other types.
std::vector<Para> mixedParagraphs(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<Para> paras;
  for (int i = 0; i < count; ++i) {
    Para p;
    // Of eight equally likely draws, one gives empty text, one a single letter, one 1,000 to 3,999
    // bytes, and the other five 1 to 200 bytes. Short records dominate, yet the long ones still
    // make blocks fill quickly.
    switch (rng() % 8) {
      case 0: p.data = paragraphData(""); break;
      case 1: p.data = paragraphData(std::string(1, char(0x80 + rng() % 32))); break;
      case 2: p.data = paragraphData(russianText(rng, 1000 + rng() % 3000)); break;
      default: p.data = paragraphData(russianText(rng, 1 + rng() % 200));
    }
    // Types 10 to 12 stay below 0x80, so the 0x7F mask in expectParagraph() loses nothing when a
    // one-letter paragraph carries the blank mark.
    p.type = uint8_t(10 + rng() % 3);
    paras.push_back(std::move(p));
  }
  return paras;
}

// The parameter is the packing method handed to write(), so the same checks run over stored and
// zlib blocks.
class RoundTrip : public DocumentTest, public ::testing::WithParamInterface<int> {};

TEST_P(RoundTrip, EveryParagraphReadsBackInAnyOrder) {
  const std::vector<Para> paras = mixedParagraphs(7, 3000);
  ASSERT_EQ(write(100001, paras, GetParam(), "\x84\xae\xaa\xe3\xac\xa5\xad\xe2 \xfc 1"), 1);
  reopen();

  auto doc = storage::openDocument(*db_, 100001, 0);
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->valid());
  EXPECT_EQ(doc->name(), "\x84\xae\xaa\xe3\xac\xa5\xad\xe2 \xfc 1");
  EXPECT_EQ(doc->paragraphCount(), 3000);
  // textBytes() counts paragraph data with its 5-byte head but without the 3-byte record head, so
  // an empty paragraph adds 5.
  int64_t bytes = 0;
  for (const Para& p : paras) bytes += int64_t(p.data.size());
  EXPECT_EQ(doc->textBytes(), bytes);
  EXPECT_EQ(doc->date().year, 2024);
  EXPECT_EQ(doc->date().day, 17);
  EXPECT_EQ(doc->date().month, 5);
  EXPECT_EQ(doc->time().hour, 12);
  EXPECT_EQ(doc->time().minute, 30);
  EXPECT_EQ(doc->time().second, 45);
  // The text must be far larger than the two-block window, or the passes below would never make
  // the Document replace a block and read it again later.
  ASSERT_GT(doc->blockCount(), 20);

  // The three passes share one Document, so each later one starts with whatever blocks the pass
  // before left in the window. The shuffle has a fixed seed, which keeps a failing order
  // repeatable.
  for (int32_t n = 0; n < 3000; ++n) expectParagraph(*doc, n, paras[size_t(n)]);
  for (int32_t n = 2999; n >= 0; --n) expectParagraph(*doc, n, paras[size_t(n)]);
  std::vector<int32_t> order(3000);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (int32_t n : order) expectParagraph(*doc, n, paras[size_t(n)]);

  EXPECT_EQ(doc->paragraph(-1), nullptr);
  EXPECT_EQ(doc->paragraph(3000), nullptr);

  // Every block has the method asked for, unless zlib could not shrink it.
  std::vector<uint8_t> area(storage::kBlockAreaSize);
  for (int b = 0; b < doc->blockCount(); ++b) {
    storage::BlockHead head;
    ASSERT_GT(doc->readBlock(b, area, &head), 0);
    // The text uses only some fifty byte values, so zlib shrinks these blocks and the method can
    // be compared for plain equality.
    EXPECT_EQ(head.method, GetParam());
    if (GetParam() == kMethodStored) {
      EXPECT_EQ(head.storedLength, head.textLength);
    }
    EXPECT_LE(head.textLength, storage::kMaxBlockText);
  }
}

INSTANTIATE_TEST_SUITE_P(Packing, RoundTrip, ::testing::Values(kMethodStored, kMethodZlib),
                         [](const auto& info) { return info.param == kMethodZlib ? "Zlib" : "Stored"; });

TEST_F(DocumentTest, WalksReadEachBlockOnce) {
  const std::vector<Para> paras = mixedParagraphs(11, 2500);
  ASSERT_EQ(write(100002, paras), 1);
  reopen();

  auto forward = storage::openDocument(*db_, 100002);
  ASSERT_NE(forward, nullptr);
  for (int32_t n = 0; n < 2500; ++n) ASSERT_NE(forward->paragraph(n), nullptr);
  // Equality also shows that opening reads no block, and that moving on to the next paragraph of a
  // held block costs no read.
  EXPECT_EQ(forward->blockReads(), forward->blockCount());

  // A new Document starts its read count and window afresh, so the forward walk cannot help this
  // one.
  auto backward = storage::openDocument(*db_, 100002);
  ASSERT_NE(backward, nullptr);
  for (int32_t n = 2499; n >= 0; --n) ASSERT_NE(backward->paragraph(n), nullptr);
  EXPECT_EQ(backward->blockReads(), backward->blockCount());

  // Back and forth across one block boundary reads nothing more.
  auto doc = storage::openDocument(*db_, 100002);
  // This is the first paragraph of block 5, so the one before it is the last of block 4. The 100
  // calls cost two reads only if both blocks stay held; a window of one block would read on each
  // call.
  const int32_t boundary = doc->blocks()[5].firstParagraph;
  for (int i = 0; i < 50; ++i) {
    ASSERT_NE(doc->paragraph(boundary - 1), nullptr);
    ASSERT_NE(doc->paragraph(boundary), nullptr);
  }
  EXPECT_EQ(doc->blockReads(), 2);
}

TEST_F(DocumentTest, BlockOfFollowsTheBlockList) {
  const std::vector<Para> paras = mixedParagraphs(5, 1500);
  ASSERT_EQ(write(100003, paras), 1);
  auto doc = storage::openDocument(*db_, 100003);
  ASSERT_NE(doc, nullptr);
  const auto& blocks = doc->blocks();
  ASSERT_GT(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].firstParagraph, 0);
  for (size_t b = 0; b < blocks.size(); ++b) {
    const int32_t first = blocks[b].firstParagraph;
    // The block list keeps only first paragraphs, so a block ends just before the next one starts,
    // and the last block ends at paragraph 1499. Checking both ends catches an error of one in the
    // search.
    const int32_t last = b + 1 < blocks.size() ? blocks[b + 1].firstParagraph - 1 : 1499;
    EXPECT_EQ(doc->blockOf(first), int(b));
    EXPECT_EQ(doc->blockOf(last), int(b));
    // Ordinals follow each other without gaps.
    if (b > 0) {
      // Ordinals number the document's own pages and both ends are inclusive: a block on pages 0
      // to 2 is followed by one starting at 3.
      EXPECT_EQ(blocks[b].firstOrdinal, blocks[b - 1].lastOrdinal + 1);
    }
  }
  EXPECT_EQ(doc->blockOf(-1), -1);
  EXPECT_EQ(doc->blockOf(1500), -1);
}

TEST_F(DocumentTest, DocumentOfOneParagraph) {
  ASSERT_EQ(write(100004, {Para{10, paragraphData("\x8f\xe0\xa8\xaa\xa0\xa7")}}), 1);
  auto doc = storage::openDocument(*db_, 100004);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->blockCount(), 1);
  EXPECT_EQ(doc->blockOf(0), 0);
  // A lone block has no successor to bound it, so only the paragraph count can rule out paragraph
  // 1.
  EXPECT_EQ(doc->blockOf(1), -1);
  const uint8_t* r = doc->paragraph(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Document::text(r), "\x8f\xe0\xa8\xaa\xa0\xa7");
  EXPECT_EQ(doc->paragraph(1), nullptr);
}

TEST_F(DocumentTest, BlankParagraphsAreMarked) {
  struct Case {
    std::string text;
    bool blank;
  };
  // These cases fit one rule: text is blank when only spaces, or nothing, follow its first byte up
  // to the first zero byte. "A\0B" ends after "A" and is blank, while " A" has a letter in second
  // place and is not. The explicit lengths keep the bytes behind the embedded zeros.
  const Case cases[] = {{"A", true},         {"A   ", true},   {"AB", false},   {" A", false},
                        {std::string("A\0B", 3), true},        {"   ", true},   {"\xa0\xa1", false},
                        {std::string("\0AB", 3), true},      {"A  B", false},
                        {"", false}};  // no text at all is left unmarked
  std::vector<Para> paras;
  for (const Case& c : cases) paras.push_back(Para{10, paragraphData(c.text)});
  ASSERT_EQ(write(100005, paras), 1);
  auto doc = storage::openDocument(*db_, 100005);
  ASSERT_NE(doc, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const uint8_t* r = doc->paragraph(int32_t(i));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Document::isBlank(r), cases[i].blank) << "text '" << cases[i].text << "'";
    // The mark must leave the low seven bits of the type byte alone, since readers take the type
    // from them.
    EXPECT_EQ(Document::type(r) & 0x7F, 10);
  }
}

TEST_F(DocumentTest, MissingOrMalformedHeaderOpensNothing) {
  EXPECT_EQ(storage::openDocument(*db_, 123456), nullptr);
  storage::Index* attrs = db_->index(storage::kAttrsIndex);
  // Lengths 127 and 129 lie on either side of the required 128, so both a short and an overlong
  // header must be refused.
  uint8_t header[129] = {};
  ASSERT_EQ(attrs->storeValue(100006, 9, header, 127), 127);
  EXPECT_EQ(storage::openDocument(*db_, 100006), nullptr);
  ASSERT_EQ(attrs->storeValue(100007, 9, header, 129), 129);
  EXPECT_EQ(storage::openDocument(*db_, 100007), nullptr);

  // A Document object can be reused for another document.
  ASSERT_EQ(write(100008, {Para{10, paragraphData("x")}}), 1);
  Document doc(*db_);
  // A failed open must leave the object invalid but usable: paragraph() gives null, and the next
  // open() starts clean.
  EXPECT_EQ(doc.open(100006), 0);
  EXPECT_FALSE(doc.valid());
  EXPECT_EQ(doc.paragraph(0), nullptr);
  EXPECT_EQ(doc.open(100008), 1);
  EXPECT_NE(doc.paragraph(0), nullptr);
}

TEST(Crc16Arc, MatchesTheBitwiseDefinition) {
  // 0xBB3D is the published check value of CRC-16/ARC for these nine digits.
  EXPECT_EQ(storage::crc16Arc("123456789", 9), 0xBB3D);
  EXPECT_EQ(storage::crc16Arc("", 0), 0);
  std::mt19937 rng(1);
  std::vector<uint8_t> data(300);
  for (auto& b : data) b = uint8_t(rng());
  // The lengths fall just below, at and above eight and also leave odd remainders, which covers an
  // implementation working in larger steps. In the split check below, length 7 divides into 5 and
  // 2, and length 1 leaves the second piece empty, so the running value must come back unchanged.
  for (size_t len : {1u, 7u, 8u, 9u, 17u, 64u, 299u}) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
      crc ^= data[i];
      // The low bit leaves first, so the polynomial 0x8005 appears in its reflected form, 0xA001.
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    EXPECT_EQ(storage::crc16Arc(data.data(), len), crc) << len;
    // Continuing over two pieces gives the same as one call.
    EXPECT_EQ(storage::crc16Arc(data.data() + 5, len > 5 ? len - 5 : 0, storage::crc16Arc(data.data(), std::min<size_t>(5, len))),
              crc);
  }
}

}  // namespace
}  // namespace veltra::test
