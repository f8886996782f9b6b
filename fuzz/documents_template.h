// The sound base that documents_fuzz damages: five documents written by
// DocumentWriter (blank paragraphs in one block, many packed blocks, a
// single paragraph, and a stored and a packed document written at once so
// that their runs interleave). Built with the engine in `dir` (as dir/tmpl);
// the same bytes every time, so make_corpus can aim its patches at it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "storage/base/database.h"
#include "storage/documents/document_writer.h"

namespace veltra::fuzz {

inline constexpr storage::DocId kTemplateDocs[] = {5, 100001, 100002, 100003, 100004};

inline std::vector<uint8_t> templateParagraph(std::mt19937& rng, size_t textLength) {
  std::vector<uint8_t> d(5 + textLength, 0);
  d[0] = 8;
  for (size_t i = 5; i < d.size(); ++i) d[i] = uint8_t(rng() % 3 ? 0xA0 + rng() % 16 : ' ');
  return d;
}

inline bool addTemplateParagraph(storage::DocumentWriter& w, const std::vector<uint8_t>& d) {
  return w.addParagraph(10, int(d.size()), d.data()) == 1;
}

struct DocumentsTemplate {
  std::string dir;
  std::vector<uint8_t> key, str, ndt;

  explicit DocumentsTemplate(const std::string& folder) : dir(folder) {
    using namespace veltra::storage;
    std::string name = dir + "/tmpl";
    {
      auto db = Database::open(name, platform::kReadWrite | kCreateBase);
      std::mt19937 rng(1);
      DocumentWriter w;
      // Blank paragraphs only, one block.
      if (w.open(*db, kTemplateDocs[0], "Blank", {}, {}, kMethodZlib) == 1) {
        for (int i = 0; i < 10; ++i) addTemplateParagraph(w, templateParagraph(rng, 0));
        (void)w.close();
      }
      // Many packed blocks.
      if (w.open(*db, kTemplateDocs[1], "Packed", {}, {}, kMethodZlib) == 1) {
        for (int i = 0; i < 60; ++i) addTemplateParagraph(w, templateParagraph(rng, 1 + rng() % 1500));
        (void)w.close();
      }
      // One paragraph.
      if (w.open(*db, kTemplateDocs[2], "One", {}, {}, kMethodZlib) == 1) {
        addTemplateParagraph(w, templateParagraph(rng, 1));
        (void)w.close();
      }
      // Two documents written at once: their runs interleave; one stored.
      DocumentWriter a, b;
      if (a.open(*db, kTemplateDocs[3], "Stored", {}, {}, kMethodStored) == 1 &&
          b.open(*db, kTemplateDocs[4], "Mixed", {}, {}, kMethodZlib) == 1) {
        for (int i = 0; i < 12; ++i) {
          addTemplateParagraph(a, templateParagraph(rng, 200 + rng() % 3000));
          addTemplateParagraph(b, templateParagraph(rng, rng() % 4000));
        }
        (void)a.close();
        (void)b.close();
      }
    }
    key = readAll(name + ".key");
    str = readAll(name + ".str");
    ndt = readAll(name + ".ndt");
  }
};

}  // namespace veltra::fuzz
