// Shared pieces of the document tests: a fresh base in a temporary folder,
// paragraphs in the rubricator's layout (data head 8, 0, 0, 0, 0, then the
// text), documents written through DocumentWriter, and documents crafted
// byte by byte (stored blocks laid into .ndt pages, attributes stored
// directly) for the damaged cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/base/database.h"
#include "storage/documents/crc16.h"
#include "storage/documents/document.h"
#include "storage/documents/document_writer.h"
#include "storage/files/compression.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace veltra::test {

using storage::Database;
using storage::DocId;
using storage::Document;

// The data of a rubricator paragraph: text offset 8 (3-byte record head +
// 5-byte data head), three zero bytes, then the text.
inline std::vector<uint8_t> paragraphData(const std::string& text) {
  std::vector<uint8_t> d(5 + text.size(), 0);
  d[0] = 8;
  if (!text.empty()) std::memcpy(d.data() + 5, text.data(), text.size());
  return d;
}

// A paragraph as written: its type and data.
struct Para {
  uint8_t type = 10;
  std::vector<uint8_t> data;
};

// Random words of cp866 Cyrillic letters (upper 0x80-0x9F, lower
// 0xA0-0xAF and 0xE0-0xEF) and a few Latin digits and signs.
inline std::string russianText(std::mt19937& rng, size_t length) {
  std::string s;
  std::uniform_int_distribution<int> letter(0, 47), wordLength(2, 11);
  while (s.size() < length) {
    int w = wordLength(rng);
    for (int i = 0; i < w && s.size() < length; ++i) {
      int k = letter(rng);
      s += char(k < 16 ? 0xA0 + k : k < 32 ? 0xE0 + (k - 16) : 0x80 + (k - 32));
    }
    if (s.size() < length) s += (rng() % 9 == 0) ? ", " : " ";
  }
  s.resize(length);
  if (!s.empty() && s.back() == ' ') s.back() = '.';
  return s;
}

// The attributes of a document laid down by DocumentTest::craft().
struct Crafted {
  int32_t firstPage = 0;
  std::vector<uint8_t> header, runs, blocks;
};

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override { openBase(true); }

  void openBase(bool create) {
    db_.reset();
    db_ = Database::open(dir_.file("base"), platform::kReadWrite | (create ? storage::kCreateBase : 0));
    ASSERT_TRUE(db_->check()) << "step " << db_->lastCheck();
  }
  // Closes and reopens the base, so what is read comes from the files.
  void reopen() {
    ASSERT_EQ(db_->close(), 0);
    openBase(false);
  }

  // Writes a document through DocumentWriter; 1 when every call succeeded.
  int write(DocId id, const std::vector<Para>& paras, int packing = storage::kMethodZlib,
            const std::string& name = "Doc") {
    storage::DocumentWriter w;
    if (w.open(*db_, id, name, storage::BaseDate{2024, 17, 5}, storage::BaseTime{30, 12, 0, 45}, packing) != 1)
      return 0;
    for (const Para& p : paras)
      if (w.addParagraph(p.type, int(p.data.size()), p.data.data()) != 1) return 0;
    return w.close();
  }

  // Compares paragraph n of `doc` with what was written.
  static void expectParagraph(Document& doc, int32_t n, const Para& p) {
    const uint8_t* r = doc.paragraph(n);
    ASSERT_NE(r, nullptr) << "paragraph " << n;
    EXPECT_EQ(Document::type(r) & 0x7F, p.type) << "paragraph " << n;
    auto d = Document::data(r);
    ASSERT_EQ(d.size(), p.data.size()) << "paragraph " << n;
    EXPECT_EQ(std::memcmp(d.data(), p.data.data(), d.size()), 0) << "paragraph " << n;
  }

  // A stored block: head and data, the data packed when `packed`.
  static std::vector<uint8_t> storedBlock(const std::vector<uint8_t>& text, bool packed) {
    std::vector<uint8_t> data = text;
    if (packed) {
      data.resize(text.size() + 64);
      size_t n = storage::compressZlib(text.data(), text.size(), data.data(), data.size());
      data.resize(n);
    }
    std::vector<uint8_t> b(7 + data.size());
    b[0] = packed ? 1 : 0;
    putLe16(&b[1], uint16_t(text.size()));
    putLe16(&b[3], uint16_t(data.size()));
    putLe16(&b[5], storage::crc16Arc(data.data(), data.size()));
    std::memcpy(b.data() + 7, data.data(), data.size());
    return b;
  }

  // Lays stored blocks into new consecutive .ndt pages and stores the
  // header, one run and the block list for document `id`. Callers edit the
  // attributes afterwards to damage them.
  Crafted craft(DocId id, const std::vector<std::vector<uint8_t>>& stored,
                const std::vector<int32_t>& firstParagraphs, int32_t paragraphCount) {
    Crafted c;
    storage::PagedFile* ndt = db_->textFile();
    int32_t ordinal = 0;
    std::vector<int32_t> pages;
    for (const auto& s : stored) pages.push_back(int32_t((s.size() + 511) / 512));
    int32_t total = 0;
    for (int32_t p : pages) total += p;
    c.firstPage = ndt->allocPages(total);
    for (size_t b = 0; b < stored.size(); ++b) {
      std::vector<uint8_t> padded(size_t(pages[b]) * 512, 0);
      std::memcpy(padded.data(), stored[b].data(), stored[b].size());
      for (int32_t i = 0; i < pages[b]; ++i)
        EXPECT_EQ(ndt->writePage(c.firstPage + ordinal + i, padded.data() + size_t(i) * 512), 0);
      uint8_t e[8];
      putLe16(e, uint16_t(ordinal));
      putLe16(e + 2, uint16_t(ordinal + pages[b] - 1));
      putLe32(e + 4, uint32_t(firstParagraphs[b]));
      c.blocks.insert(c.blocks.end(), e, e + 8);
      ordinal += pages[b];
    }
    c.header.assign(128, 0);
    std::memcpy(c.header.data(), "Crafted", 7);
    putLe32(&c.header[79], uint32_t(paragraphCount));
    uint8_t run[6];
    putLe32(run, uint32_t(c.firstPage));
    putLe16(run + 4, uint16_t(total));
    c.runs.assign(run, run + 6);
    store(id, c);
    return c;
  }
  void store(DocId id, const Crafted& c) {
    storage::Index* attrs = db_->index(storage::kAttrsIndex);
    ASSERT_NE(attrs, nullptr);
    EXPECT_EQ(attrs->storeValue(id, 9, c.header.data(), int32_t(c.header.size())), int32_t(c.header.size()));
    EXPECT_EQ(attrs->storeValue(id, 13, c.runs.data(), int32_t(c.runs.size())), int32_t(c.runs.size()));
    EXPECT_EQ(attrs->storeValue(id, 14, c.blocks.data(), int32_t(c.blocks.size())), int32_t(c.blocks.size()));
  }

  TempDir dir_;
  std::unique_ptr<Database> db_;
};

}  // namespace veltra::test
