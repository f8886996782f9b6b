// Documents whose attributes, stored blocks or paragraph records are
// damaged: the block in question is reported and refused, its paragraphs
// are none, the sound blocks around it still read, and nothing is read
// outside a buffer (the sanitizer builds watch that).
#include <gtest/gtest.h>

#include <functional>

#include "document_fixtures.h"

namespace veltra::test {
namespace {

using storage::BlockError;

constexpr int kParasPerBlock = 4;
constexpr DocId kDoc = 100100;

// The records of block `b`: four paragraphs in the rubricator's layout.
std::vector<uint8_t> blockText(int b, std::vector<Para>* paras = nullptr) {
  std::vector<uint8_t> text;
  for (int i = 0; i < kParasPerBlock; ++i) {
    std::string s = "Block " + std::to_string(b) + " paragraph " + std::to_string(i) + std::string(size_t(i * 50), 'z');
    Para p{10, paragraphData(s)};
    text.push_back(p.type);
    text.push_back(uint8_t(p.data.size()));
    text.push_back(uint8_t(p.data.size() >> 8));
    text.insert(text.end(), p.data.begin(), p.data.end());
    if (paras) paras->push_back(std::move(p));
  }
  return text;
}

struct DamageCase {
  const char* name;
  BlockError expected;  // what reading block 1 reports
  // Applied in this order: to the paragraph records of block 1, to its
  // stored form, to the attributes after the document is laid down.
  std::function<void(std::vector<uint8_t>&)> text = nullptr;
  std::function<void(std::vector<uint8_t>&)> stored = nullptr;
  std::function<void(Crafted&, storage::PagedFile&)> attrs = nullptr;
  bool neighboursRead = true;  // blocks 0 and 2 still read
};

void setRecordLength(std::vector<uint8_t>& t, size_t record, int n) { putLe16(&t[record + 1], uint16_t(n)); }
void refreshCrc(std::vector<uint8_t>& s) {
  putLe16(&s[5], storage::crc16Arc(s.data() + 7, size_t(les16(&s[3]))));
}

const DamageCase kCases[] = {
    {"ChecksumOfFlippedByte", storage::kBlockBadChecksum, nullptr,
     [](auto& s) { s[20] ^= 0x40; }},
    {"ChecksumFieldWrong", storage::kBlockBadChecksum, nullptr, [](auto& s) { s[5] ^= 1; }},
    {"UnpacksLongerThanHead", storage::kBlockUnpackFailed, nullptr,
     [](auto& s) { putLe16(&s[1], uint16_t(les16(&s[1]) - 1)); }},
    {"UnpacksShorterThanHead", storage::kBlockUnpackFailed, nullptr,
     [](auto& s) { putLe16(&s[1], uint16_t(les16(&s[1]) + 1)); }},
    {"NotAZlibStream", storage::kBlockUnpackFailed, nullptr,
     [](auto& s) {
       for (size_t i = 7; i < s.size(); ++i) s[i] = uint8_t(i * 37);
       refreshCrc(s);
     }},
    {"UnknownMethod", storage::kBlockUnknownMethod, nullptr, [](auto& s) { s[0] = 2; }},
    {"StoredLengthPastItsPages", storage::kBlockBadHead, nullptr,
     [](auto& s) { putLe16(&s[3], uint16_t(((s.size() + 511) / 512) * 512 - 6)); }},
    {"StoredLengthNegative", storage::kBlockBadHead, nullptr, [](auto& s) { putLe16(&s[3], 0xFFF0); }},
    {"TextLengthZero", storage::kBlockBadHead, nullptr, [](auto& s) { putLe16(&s[1], 0); }},
    {"TextLengthNegative", storage::kBlockBadHead, nullptr, [](auto& s) { putLe16(&s[1], 0x8000); }},
    {"PackedTextAbove16384", storage::kBlockBadHead, nullptr, [](auto& s) { putLe16(&s[1], 16385); }},
    {"StoredMethodLengthsDisagree", storage::kBlockBadHead, nullptr,
     [](auto& s) {
       s[0] = 0;  // the zlib bytes declared as stored text of another length
     }},
    {"RecordPastTheBlock", storage::kBlockBadParagraphs,
     [](auto& t) { setRecordLength(t, 0, int(t.size())); }},
    {"LastRecordOneBytePast", storage::kBlockBadParagraphs,
     [](auto& t) { t.pop_back(); }},
    {"StrayBytesAfterTheLastRecord", storage::kBlockBadParagraphs,
     [](auto& t) { t.insert(t.end(), {10, 0}); }},
    {"TextOffsetPastTheRecord", storage::kBlockBadParagraphs,
     [](auto& t) { putLe16(&t[3], uint16_t(le16(&t[1]) + 4)); }},
    {"TextOffsetNegative", storage::kBlockBadParagraphs, [](auto& t) { putLe16(&t[3], 0xFFF8); }},
    {"TextOffsetInsideTheHead", storage::kBlockBadParagraphs, [](auto& t) { putLe16(&t[3], 2); }},
    {"MoreThan2000Paragraphs", storage::kBlockBadParagraphs,
     [](auto& t) { t.assign(3 * 2001, 0); }},
    {"OrdinalsPastTheRuns", storage::kBlockBadOrdinals, nullptr, nullptr,
     [](auto& c, auto&) { putLe16(&c.blocks[8 + 2], uint16_t(les16(&c.runs[4]))); }},
    {"OrdinalsReversed", storage::kBlockBadOrdinals, nullptr, nullptr,
     [](auto& c, auto&) { putLe16(&c.blocks[8 + 2], uint16_t(les16(&c.blocks[8]) - 1)); }},
    {"OrdinalNegative", storage::kBlockBadOrdinals, nullptr, nullptr,
     [](auto& c, auto&) { putLe16(&c.blocks[8], 0xFFFF); }},
    {"MoreThan32Pages", storage::kBlockBadOrdinals, nullptr, nullptr,
     [](auto& c, auto&) {
       putLe16(&c.blocks[8 + 2], uint16_t(les16(&c.blocks[8]) + 32));
       putLe16(&c.runs[4], 200);
     }},
    {"RunsShortenedByANegativeRun", storage::kBlockBadOrdinals, nullptr, nullptr,
     [](auto& c, auto&) {
       // The pages from block 1 on fall into a run of negative length,
       // which holds no page.
       const int32_t first = les32(&c.runs[0]);
       const int total = les16(&c.runs[4]);
       const int b1 = les16(&c.blocks[8]);
       c.runs.resize(12);
       putLe16(&c.runs[4], uint16_t(b1));
       putLe32(&c.runs[6], uint32_t(first + b1));
       putLe16(&c.runs[10], uint16_t(-(total - b1)));
     }, false},
    {"RunPastTheEndOfTheFile", storage::kBlockPageOutside, nullptr, nullptr,
     [](auto& c, auto&) { putLe32(&c.runs[0], 0x7FFFFF00); }, false},
    {"RunAtPageZero", storage::kBlockPageOutside, nullptr, nullptr,
     [](auto& c, auto&) { putLe32(&c.runs[0], uint32_t(-3)); }, false},
    {"RunEndingPastTheFile", storage::kBlockPageOutside, nullptr, nullptr,
     [](auto& c, auto& ndt) {
       // Block 0 lands on the file's last page; the others lie beyond it.
       putLe32(&c.runs[0], uint32_t(ndt.pageCount()));
     }, false},
};

class Damage : public DocumentTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(Damage, BlockIsRefusedAndTheOthersRead) {
  const DamageCase& dc = GetParam();
  std::vector<Para> paras;
  std::vector<std::vector<uint8_t>> stored;
  for (int b = 0; b < 3; ++b) {
    std::vector<uint8_t> text = blockText(b, &paras);
    if (b == 1 && dc.text) dc.text(text);
    stored.push_back(storedBlock(text, true));
    if (b == 1 && dc.stored) dc.stored(stored.back());
  }
  Crafted c = craft(kDoc, stored, {0, kParasPerBlock, 2 * kParasPerBlock}, 3 * kParasPerBlock);
  if (dc.attrs) {
    dc.attrs(c, *db_->textFile());
    store(kDoc, c);
  }

  auto doc = storage::openDocument(*db_, kDoc);
  ASSERT_NE(doc, nullptr);
  // The first paragraph of block 1 is none, and the block is reported.
  testing::internal::CaptureStderr();
  EXPECT_EQ(doc->paragraph(kParasPerBlock), nullptr);
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(doc->lastBlockError(), dc.expected);
  EXPECT_NE(diagnostics.find("Attention"), std::string::npos) << diagnostics;
  if (dc.expected == storage::kBlockUnknownMethod) {
    EXPECT_NE(diagnostics.find("Document : Unknown packing method 02"), std::string::npos) << diagnostics;
  } else if (dc.expected == storage::kBlockUnpackFailed) {
    EXPECT_NE(diagnostics.find("Error unpacking"), std::string::npos) << diagnostics;
  } else {
    EXPECT_NE(diagnostics.find("Damaged block 1"), std::string::npos) << diagnostics;
  }
  // Reading the block on its own fails the same way, unless only its
  // paragraph records are wrong (readBlock does not look at them).
  std::vector<uint8_t> area(storage::kBlockAreaSize);
  testing::internal::CaptureStderr();
  const int length = doc->readBlock(1, area);
  testing::internal::GetCapturedStderr();
  if (dc.expected == storage::kBlockBadParagraphs) {
    EXPECT_GT(length, 0);
  } else {
    EXPECT_EQ(length, 0);
    EXPECT_EQ(doc->lastBlockError(), dc.expected);
  }

  // Forward and backward walks: block 1 gives none, the rest reads.
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < 3 * kParasPerBlock; ++k) {
      const int32_t n = pass == 0 ? k : 3 * kParasPerBlock - 1 - k;
      const int block = n / kParasPerBlock;
      if (block == 1) {
        EXPECT_EQ(doc->paragraph(n), nullptr) << n;
      } else if (!dc.neighboursRead) {
        (void)doc->paragraph(n);
      } else {
        expectParagraph(*doc, n, paras[size_t(n)]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, Damage, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DocumentTest, TwoThousandParagraphsInABlockAreFine) {
  std::vector<uint8_t> text(3 * 2000, 0);
  craft(kDoc, {storedBlock(text, false)}, {0}, 2000);
  auto doc = storage::openDocument(*db_, kDoc);
  ASSERT_NE(doc, nullptr);
  for (int32_t n = 0; n < 2000; ++n) {
    const uint8_t* r = doc->paragraph(n);
    ASSERT_NE(r, nullptr) << n;
    EXPECT_EQ(Document::data(r).size(), 0u);
    EXPECT_EQ(Document::text(r), "");
  }
  EXPECT_EQ(doc->paragraph(2000), nullptr);
}

TEST_F(DocumentTest, ParagraphCountsThatDisagreeWithTheBlocks) {
  struct Case {
    const char* name;
    std::vector<int32_t> firsts;
    int32_t count;
  };
  // Block 0 holds paragraphs 0-3, block 1 4-7, block 2 8-11.
  const Case cases[] = {
      {"header counts more", {0, 4, 8}, 20},
      {"header counts fewer", {0, 4, 8}, 6},
      {"block list skips numbers", {0, 6, 8}, 12},
      {"block list overlaps", {0, 2, 8}, 12},
      {"block list out of order", {0, 9, 3}, 12},
      {"first block starts late", {3, 4, 8}, 12},
      {"negative count", {0, 4, 8}, -1},
  };
  DocId id = kDoc;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<Para> paras;
    std::vector<std::vector<uint8_t>> stored;
    for (int b = 0; b < 3; ++b) stored.push_back(storedBlock(blockText(b, &paras), b == 1));
    craft(++id, stored, tc.firsts, tc.count);
    auto doc = storage::openDocument(*db_, id);
    ASSERT_NE(doc, nullptr);
    // Whatever comes back is a paragraph of the right block where the
    // list and the contents agree, and a whole record inside the buffer.
    for (int pass = 0; pass < 2; ++pass)
      for (int32_t k = -1; k <= 21; ++k) {
        const int32_t n = pass == 0 ? k : 20 - k;
        const uint8_t* r = doc->paragraph(n);
        if (n < 0 || n >= std::max(tc.count, 0)) {
          EXPECT_EQ(r, nullptr) << n;
        }
        if (r) {
          auto d = Document::data(r);
          EXPECT_EQ(Document::text(r).substr(0, 6), "Block ");
          EXPECT_GE(d.size(), 5u);
        }
      }
    if (tc.firsts == std::vector<int32_t>{0, 4, 8}) {
      for (int32_t n = 0; n < std::min(tc.count, 12); ++n) expectParagraph(*doc, n, paras[size_t(n)]);
    }
  }
}

TEST_F(DocumentTest, DocumentWithoutRunsOrBlocksIsNotValid) {
  std::vector<Para> paras;
  Crafted c = craft(kDoc, {storedBlock(blockText(0, &paras), true)}, {0}, 4);
  c.runs.clear();
  store(kDoc, c);
  auto doc = storage::openDocument(*db_, kDoc);
  ASSERT_NE(doc, nullptr);
  EXPECT_FALSE(doc->valid());
  EXPECT_EQ(doc->paragraph(0), nullptr);
  std::vector<uint8_t> area(storage::kBlockAreaSize);
  EXPECT_EQ(doc->readBlock(0, area), 0);

  // Attribute lengths that are not whole records keep only the whole ones.
  c = craft(kDoc + 1, {storedBlock(blockText(0), true)}, {0}, 4);
  c.runs.push_back(1);
  c.blocks.insert(c.blocks.end(), {1, 2, 3});
  store(kDoc + 1, c);
  doc = storage::openDocument(*db_, kDoc + 1);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->runs().size(), 1u);
  EXPECT_EQ(doc->blockCount(), 1);
  EXPECT_NE(doc->paragraph(3), nullptr);

  // A buffer smaller than a block area is refused.
  std::vector<uint8_t> small(storage::kBlockAreaSize - 1);
  EXPECT_EQ(doc->readBlock(0, small), 0);
  EXPECT_EQ(doc->lastBlockError(), storage::kBlockBadArgument);
  EXPECT_EQ(doc->readBlock(1, area), 0);
  EXPECT_EQ(doc->readBlock(-1, area), 0);
}

}  // namespace
}  // namespace veltra::test
