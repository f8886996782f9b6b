// Documents from damaged media: a base holding a few documents written by
// DocumentWriter (packed and stored blocks, one-paragraph and many-block
// documents, interleaved runs) is built once; each input patches bytes of
// its .ndt, .key and .str files (4-byte offset into the three files laid end
// to end, then the byte), and every document is opened and read paragraph by
// paragraph, forwards, backwards and by jumps. Whatever the bytes, reading
// must end without a crash, a hang or a read outside a buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "storage/base/database.h"
#include "storage/documents/document.h"
#include "storage/documents/document_writer.h"
#include "support/bytes.h"

using namespace veltra;
using namespace veltra::storage;
using veltra::fuzz::readAll;
using veltra::fuzz::writeAll;

namespace {

constexpr DocId kDocs[] = {5, 100001, 100002, 100003, 100004};
volatile unsigned gSink;  // keeps the reads of the walk

std::vector<uint8_t> paragraph(std::mt19937& rng, size_t textLength) {
  std::vector<uint8_t> d(5 + textLength, 0);
  d[0] = 8;
  for (size_t i = 5; i < d.size(); ++i) d[i] = uint8_t(rng() % 3 ? 0xA0 + rng() % 16 : ' ');
  return d;
}

bool add(DocumentWriter& w, const std::vector<uint8_t>& d) {
  return w.addParagraph(10, int(d.size()), d.data()) == 1;
}

struct Template {
  std::string dir;
  std::vector<uint8_t> key, str, ndt;

  Template() {
    char tmpl[] = "/dev/shm/veltra-documents-fuzz-XXXXXX";
    char* d = ::mkdtemp(tmpl);
    dir = d ? d : "/tmp";
    std::string name = dir + "/tmpl";
    {
      auto db = Database::open(name, platform::kReadWrite | kCreateBase);
      std::mt19937 rng(1);
      DocumentWriter w;
      // Blank paragraphs only, one block.
      if (w.open(*db, kDocs[0], "Blank", {}, {}, kMethodZlib) == 1) {
        for (int i = 0; i < 10; ++i) add(w, paragraph(rng, 0));
        (void)w.close();
      }
      // Many packed blocks.
      if (w.open(*db, kDocs[1], "Packed", {}, {}, kMethodZlib) == 1) {
        for (int i = 0; i < 60; ++i) add(w, paragraph(rng, 1 + rng() % 1500));
        (void)w.close();
      }
      // One paragraph.
      if (w.open(*db, kDocs[2], "One", {}, {}, kMethodZlib) == 1) {
        add(w, paragraph(rng, 1));
        (void)w.close();
      }
      // Two documents written at once: their runs interleave; one stored.
      DocumentWriter a, b;
      if (a.open(*db, kDocs[3], "Stored", {}, {}, kMethodStored) == 1 &&
          b.open(*db, kDocs[4], "Mixed", {}, {}, kMethodZlib) == 1) {
        for (int i = 0; i < 12; ++i) {
          add(a, paragraph(rng, 200 + rng() % 3000));
          add(b, paragraph(rng, rng() % 4000));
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

// Every paragraph, touching each byte of its record and text.
unsigned walk(Document& doc, int32_t from, int32_t to, int32_t step) {
  unsigned sum = 0;
  for (int32_t n = from; step > 0 ? n < to : n > to; n += step) {
    const uint8_t* r = doc.paragraph(n);
    if (!r) continue;
    for (uint8_t b : Document::data(r)) sum += b;
    for (char c : Document::text(r)) sum += uint8_t(c);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Template t;
  std::vector<uint8_t> ndt = t.ndt, key = t.key, str = t.str;
  const size_t total = ndt.size() + key.size() + str.size();
  for (size_t i = 0; i + 5 <= size && total; i += 5) {
    size_t off = le32(data + i) % total;
    if (off < ndt.size())
      ndt[off] = data[i + 4];
    else if (off < ndt.size() + key.size())
      key[off - ndt.size()] = data[i + 4];
    else
      str[off - ndt.size() - key.size()] = data[i + 4];
  }
  std::string name = t.dir + "/case";
  writeAll(name + ".ndt", ndt);
  writeAll(name + ".key", key);
  writeAll(name + ".str", str);

  auto db = Database::open(name, platform::kReadOnly);
  if (!db->check()) return 0;
  static std::vector<uint8_t> area(kBlockAreaSize);
  unsigned sum = 0;
  for (DocId id : kDocs) {
    auto doc = openDocument(*db, id);
    if (!doc) continue;
    // Bounded so that a damaged count cannot make the walk long.
    const int32_t count = std::min<int32_t>(std::max<int32_t>(doc->paragraphCount(), 0), 5000);
    sum += walk(*doc, -1, count + 1, 1);
    sum += walk(*doc, count, -2, -1);
    sum += walk(*doc, 0, count, 7);
    for (int b = -1; b <= doc->blockCount() && b < 200; ++b) sum += unsigned(doc->readBlock(b, area));
  }
  gSink = sum;
  return 0;
}
