// Document texts: paragraphs assembled into blocks by storage's
// DocumentBlocks — the form a document's pages take in the `.ndt` file —
// and kept in memory until the writing thread places them.
//
// TextMaker writes the text of one content document from the document's
// plan and its own seed; one TextMaker per thread (it owns a compressor).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "distgen/plan.h"
#include "storage/documents/document_blocks.h"
#include "storage/files/compression.h"

namespace veltra::distgen {

// Paragraph types of content documents (service documents use 10 to 12).
constexpr uint8_t kParaBody = 0;
constexpr uint8_t kParaHeading = 1;

struct SubNameOut {
  int32_t number = 0;
  int32_t paragraph = 0;   // the paragraph the sub-name starts at
  std::string name;        // cp866
};

struct TextOut {
  std::vector<uint8_t> pages;   // the stored blocks, whole pages
  std::vector<uint8_t> blocks;  // attribute 14: 8-byte block records
  int32_t paragraphs = 0;
  int64_t textBytes = 0;        // sum of the paragraph data lengths
  std::vector<SubNameOut> subNames;
  std::vector<uint16_t> words;  // context word ids, sorted, distinct

  int32_t pageCount() const { return int32_t(pages.size() / storage::kNdtPageSize); }
  void clear();
};

// Collects a document's paragraphs into packed blocks (storage's
// DocumentBlocks), their pages into `out`.
class BlockPacker : private storage::BlockSink {
 public:
  BlockPacker(storage::Compressor& compressor, TextOut& out)
      : out_(out), blocks_(*this, storage::kMethodZlib, &compressor) {}
  // A paragraph of raw data bytes (the record's data: head, text, ...).
  void addRaw(uint8_t type, const uint8_t* data, int n);
  // A text paragraph: the 5-byte head (text offset 8), the text, a NUL.
  void addText(uint8_t type, std::string_view text);
  // Packs what is left; the document is complete.
  void finish();

 private:
  bool writeBlock(const uint8_t* pages, int count) override;

  TextOut& out_;
  storage::DocumentBlocks blocks_;
};

class TextMaker {
 public:
  explicit TextMaker(const BasePlan& plan) : plan_(plan) {}
  void make(const DocPlan& doc, TextOut& out);

 private:
  const BasePlan& plan_;
  storage::Compressor compressor_;
  std::vector<bool> seen_;
};

}  // namespace veltra::distgen
