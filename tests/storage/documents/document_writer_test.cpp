// The bytes DocumentWriter leaves in a base: header, runs, blocks, stored
// block heads, block boundaries and its limits.
#include <gtest/gtest.h>

#include <random>

#include "document_fixtures.h"

namespace veltra::test {
namespace {

using storage::kMethodStored;
using storage::kMethodZlib;

TEST_F(DocumentTest, TenBlankParagraphsMakeOneBlockInOnePage) {
  std::vector<Para> paras(10, Para{10, paragraphData("")});
  ASSERT_EQ(write(7, paras, kMethodZlib, "Blank"), 1);
  reopen();

  std::vector<uint8_t> header = db_->loadAttribute(7, 9);
  ASSERT_EQ(header.size(), 128u);
  EXPECT_STREQ(reinterpret_cast<const char*>(header.data()), "Blank");
  // Ten paragraphs of 5 data bytes make 50. The record heads are left out here, while the block's
  // text length below includes them: 10 * 8 = 80.
  EXPECT_EQ(les32(&header[75]), 50);
  EXPECT_EQ(les32(&header[79]), 10);
  // The day comes before the month and the minute before the hour, in the order of the BaseDate
  // and BaseTime values that write() passes.
  EXPECT_EQ(le16(&header[83]), 2024);
  EXPECT_EQ(header[85], 17);
  EXPECT_EQ(header[86], 5);
  EXPECT_EQ(header[87], 30);
  EXPECT_EQ(header[88], 12);
  EXPECT_EQ(header[89], 0);
  EXPECT_EQ(header[90], 45);
  for (size_t i = 91; i < 128; ++i) EXPECT_EQ(header[i], 0) << i;

  std::vector<uint8_t> runs = db_->loadAttribute(7, 13);
  ASSERT_EQ(runs.size(), 6u);
  // A run is a 4-byte first page followed by a 2-byte page count.
  EXPECT_GE(les32(&runs[0]), 1);
  EXPECT_EQ(les16(&runs[4]), 1);
  std::vector<uint8_t> blocks = db_->loadAttribute(7, 14);
  // The single block entry is all zeros because its first page ordinal, last page ordinal and
  // first paragraph are each 0.
  EXPECT_EQ(blocks, std::vector<uint8_t>(8, 0));

  // The page: head, CRC of the stored bytes, a zlib stream of the records.
  uint8_t page[512];
  ASSERT_GE(db_->textFile()->readPage(les32(&runs[0]), page), 0);
  EXPECT_EQ(page[0], 1);
  EXPECT_EQ(les16(page + 1), 80);
  // The page opens with a 7-byte block head: method, text length, stored length and CRC. The upper
  // bound of 80 shows that packing really shortened the records.
  const int stored = les16(page + 3);
  ASSERT_GT(stored, 0);
  ASSERT_LT(stored, 80);
  EXPECT_EQ(le16(page + 5), storage::crc16Arc(page + 7, size_t(stored)));
  EXPECT_EQ(page[7] & 0x0F, 8);  // zlib header: deflate
  // A zlib stream's first two bytes, read as a big-endian number, must divide by 31; 0x78 0x9C,
  // for example, is 30,876 = 31 * 996.
  EXPECT_EQ((page[7] * 256 + page[8]) % 31, 0);
  uint8_t text[80];
  ASSERT_EQ(storage::inflateZlib(page + 7, size_t(stored), text, 80), storage::kInflateOk);
  for (int i = 0; i < 10; ++i) {
    // Each record is type 10, the data length 5 as two little-endian bytes, then the data head
    // with text offset 8. The type has no blank mark, since empty text is left unmarked.
    const uint8_t expected[8] = {10, 5, 0, 8, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(text + i * 8, expected, 8), 0) << i;
  }
  // The rest of the page must be zero, so no leftover buffer contents reach the file.
  for (int i = 7 + stored; i < 512; ++i) ASSERT_EQ(page[i], 0) << i;

  auto doc = storage::openDocument(*db_, 7);
  ASSERT_NE(doc, nullptr);
  for (int32_t n = 0; n < 10; ++n) {
    const uint8_t* r = doc->paragraph(n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Document::text(r), "");
  }
}

TEST_F(DocumentTest, BlockEndsExactlyAtItsLimit) {
  // Four records of 4,094 bytes fill a block to exactly 16,376 bytes; the
  // fifth paragraph starts the next block.
  std::mt19937 rng(2);
  std::vector<Para> paras;
  // Taking off the 3-byte record head and the 5-byte data head leaves 4,086 letters for a record
  // of 4,094 bytes.
  for (int i = 0; i < 5; ++i) paras.push_back(Para{10, paragraphData(russianText(rng, 4094 - 3 - 5))});
  ASSERT_EQ(write(100010, paras), 1);
  auto doc = storage::openDocument(*db_, 100010);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->blockCount(), 2);
  EXPECT_EQ(doc->blocks()[1].firstParagraph, 4);
  std::vector<uint8_t> area(storage::kBlockAreaSize);
  storage::BlockHead head;
  ASSERT_EQ(doc->readBlock(0, area, &head), 16376);
  EXPECT_EQ(head.method, kMethodZlib);
  // The area was zeroed when created, so a nonzero byte here would mean the read left something
  // behind the text.
  for (size_t i = 16376; i < area.size(); ++i) ASSERT_EQ(area[i], 0);
  ASSERT_EQ(doc->readBlock(1, area), 4094);
  for (int32_t n = 4; n >= 0; --n) expectParagraph(*doc, n, paras[size_t(n)]);

  // One more byte in the first paragraph pushes the fourth into block 2.
  paras[0].data.push_back('x');
  ASSERT_EQ(write(100011, paras), 1);
  doc = storage::openDocument(*db_, 100011);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->blockCount(), 2);
  EXPECT_EQ(doc->blocks()[1].firstParagraph, 3);
  for (int32_t n = 0; n < 5; ++n) expectParagraph(*doc, n, paras[size_t(n)]);
}

TEST_F(DocumentTest, ParagraphLongerThanABlockIsRefused) {
  storage::DocumentWriter w;
  ASSERT_EQ(w.open(*db_, 100012, "Long", {}, {}, kMethodZlib), 1);
  std::vector<uint8_t> data(16374, 'a');
  // The first two data bytes hold the text offset, which Document::text() needs to find the text;
  // the 'a' filling would send it far off.
  data[0] = 8;
  data[1] = 0;
  // A refusal must leave the writer usable: the two good paragraphs that follow are kept, and the
  // refused ones do not count in paragraphCount().
  EXPECT_EQ(w.addParagraph(10, 16374, data.data()), 0);  // record of 16,377 bytes
  EXPECT_EQ(w.addParagraph(10, 16373, data.data()), 1);  // exactly one full block
  // The block before is full to the last byte, so even this 8-byte record has to open a second
  // one.
  EXPECT_EQ(w.addParagraph(10, 5, data.data()), 1);
  EXPECT_EQ(w.addParagraph(10, -1, data.data()), 0);
  ASSERT_EQ(w.close(), 1);
  auto doc = storage::openDocument(*db_, 100012);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->paragraphCount(), 2);
  EXPECT_EQ(doc->blockCount(), 2);
  ASSERT_NE(doc->paragraph(0), nullptr);
  EXPECT_EQ(Document::text(doc->paragraph(0)).size(), 16373u - 5);
  ASSERT_NE(doc->paragraph(1), nullptr);
}

TEST_F(DocumentTest, IncompressibleTextIsStored) {
  std::mt19937 rng(9);
  std::vector<Para> paras;
  std::string noise(9000, 0);
  // Bytes drawn evenly from 255 values leave zlib nothing to gain, so its output would be no
  // shorter than the input.
  for (char& c : noise) c = char(1 + rng() % 255);
  // Each record takes 3 + 5 + 9,000 = 9,008 bytes. Two would need 18,016, over the block limit of
  // 16,376, so each gets its own block.
  paras.push_back(Para{10, paragraphData(noise)});
  paras.push_back(Para{10, paragraphData(russianText(rng, 9000))});  // next block, packs well
  ASSERT_EQ(write(100013, paras), 1);
  auto doc = storage::openDocument(*db_, 100013);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->blockCount(), 2);
  std::vector<uint8_t> area(storage::kBlockAreaSize);
  storage::BlockHead head;
  ASSERT_EQ(doc->readBlock(0, area, &head), 9008);
  EXPECT_EQ(head.method, kMethodStored);
  EXPECT_EQ(head.storedLength, 9008);
  // The page count covers the 7-byte head as well and rounds up: 9,015 bytes need 18 pages of 512.
  EXPECT_EQ(doc->blocks()[0].lastOrdinal - doc->blocks()[0].firstOrdinal + 1, (9008 + 7 + 511) / 512);
  ASSERT_EQ(doc->readBlock(1, area, &head), 9008);
  // The fallback to stored is decided block by block, so one noisy block does not stop the next
  // from being packed.
  EXPECT_EQ(head.method, kMethodZlib);
  EXPECT_LT(head.storedLength, 9008);
  expectParagraph(*doc, 0, paras[0]);
  expectParagraph(*doc, 1, paras[1]);
}

TEST_F(DocumentTest, NameIsCutTo74Bytes) {
  const std::string name(100, '\xa0');
  ASSERT_EQ(write(100014, {Para{10, paragraphData("x")}}, kMethodZlib, name), 1);
  std::vector<uint8_t> header = db_->loadAttribute(100014, 9);
  ASSERT_EQ(header.size(), 128u);
  // The name field is 75 bytes long, and its last byte stays zero as the terminator. A longer name
  // would run into the text byte count at offset 75.
  for (int i = 0; i < 74; ++i) EXPECT_EQ(header[size_t(i)], 0xA0);
  EXPECT_EQ(header[74], 0);
  auto doc = storage::openDocument(*db_, 100014);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->name(), name.substr(0, 74));
}

TEST_F(DocumentTest, InterleavedWritersGiveManyRuns) {
  // Two documents written at once take turns on the .ndt pages, so each
  // gets runs that are not adjacent; both must read back whole.
  std::mt19937 rng(4);
  storage::DocumentWriter a, b;
  ASSERT_EQ(a.open(*db_, 100015, "A", {}, {}, kMethodStored), 1);
  ASSERT_EQ(b.open(*db_, 100016, "B", {}, {}, kMethodZlib), 1);
  std::vector<Para> pa, pb;
  for (int i = 0; i < 60; ++i) {
    pa.push_back(Para{10, paragraphData(russianText(rng, 3000 + rng() % 3000))});
    // The two documents differ in type, packing and text, so a page taken from the wrong one shows
    // up in the comparison.
    pb.push_back(Para{11, paragraphData(russianText(rng, 5000 + rng() % 9000))});
    ASSERT_EQ(a.addParagraph(10, int(pa.back().data.size()), pa.back().data.data()), 1);
    ASSERT_EQ(b.addParagraph(11, int(pb.back().data.size()), pb.back().data.data()), 1);
  }
  ASSERT_EQ(a.close(), 1);
  ASSERT_EQ(b.close(), 1);
  reopen();
  for (auto [id, paras] : {std::pair{100015, &pa}, std::pair{100016, &pb}}) {
    auto doc = storage::openDocument(*db_, id);
    ASSERT_NE(doc, nullptr);
    // This guards the setup: without several runs, the reads below would not have to cross from
    // one run to another.
    EXPECT_GT(doc->runs().size(), 5u);
    int64_t pages = 0;
    for (const auto& r : doc->runs()) pages += r.pageCount;
    // Block ordinals count through the runs laid end to end, so the run lengths must add up to the
    // last ordinal plus one, with no page missing or left over.
    EXPECT_EQ(pages, doc->blocks().back().lastOrdinal + 1);
    for (int32_t n = 59; n >= 0; --n) expectParagraph(*doc, n, (*paras)[size_t(n)]);
  }
}

TEST_F(DocumentTest, AttributesAppendAndRewriteReplaces) {
  storage::DocumentWriter w;
  ASSERT_EQ(w.open(*db_, 15, "FASTDICIDX", {}, {}, kMethodZlib), 1);
  const uint8_t seg1[2] = {33, 0}, seg2[2] = {34, 0};
  // The first argument is the attribute number, which here happens to equal the document number.
  // The second call must add to the value, not replace it, giving four bytes in call order.
  EXPECT_EQ(w.appendAttribute(15, seg1, 2), 1);
  EXPECT_EQ(w.appendAttribute(15, seg2, 2), 1);
  ASSERT_EQ(w.addParagraph(10, 5, paragraphData("").data()), 1);
  ASSERT_EQ(w.close(), 1);
  EXPECT_EQ(db_->loadAttribute(15, 15), (std::vector<uint8_t>{33, 0, 34, 0}));

  // Written again under the same number, the document has one header and
  // the new paragraphs.
  ASSERT_EQ(write(15, {Para{10, paragraphData("AB")}, Para{10, paragraphData("CD")}}), 1);
  // A size of 256 would mean the new header was appended to the old one.
  EXPECT_EQ(db_->loadAttribute(15, 9).size(), 128u);
  auto doc = storage::openDocument(*db_, 15);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->paragraphCount(), 2);
  ASSERT_NE(doc->paragraph(1), nullptr);
  EXPECT_EQ(Document::text(doc->paragraph(1)), "CD");
}

TEST_F(DocumentTest, WriterUsesFreedPages) {
  std::mt19937 rng(8);
  std::vector<Para> big;
  // Each record is 4,008 bytes, so four fit in a block (16,032) and the 40 paragraphs make ten
  // blocks. With the block head that is 16,039 bytes, or 32 pages a block and 320 in all.
  for (int i = 0; i < 40; ++i) big.push_back(Para{10, paragraphData(russianText(rng, 4000))});
  // Stored packing makes the page need depend only on text lengths, so the second document takes
  // as many pages as the first gave back.
  ASSERT_EQ(write(100017, big, kMethodStored), 1);
  const int32_t pagesBefore = db_->textFile()->pageCount();
  EXPECT_EQ(db_->deleteDocument(100017), 1);
  ASSERT_EQ(write(100018, big, kMethodStored), 1);
  // An unchanged page count shows that the second document fitted entirely into the freed pages;
  // the reads below check that nothing of the deleted text shows through.
  EXPECT_EQ(db_->textFile()->pageCount(), pagesBefore);
  auto doc = storage::openDocument(*db_, 100018);
  ASSERT_NE(doc, nullptr);
  for (int32_t n = 0; n < 40; ++n) expectParagraph(*doc, n, big[size_t(n)]);
}

}  // namespace
}  // namespace veltra::test
