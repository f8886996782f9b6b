// Documents from damaged media: a base holding a few documents written by
// DocumentWriter (packed and stored blocks, one-paragraph and many-block
// documents, interleaved runs) is built once; each input patches bytes of
// its .ndt, .key and .str files (4-byte offset into the three files laid end
// to end, then the byte), and every document is opened and read paragraph by
// paragraph, forwards, backwards and by jumps. Whatever the bytes, reading
// must end without a crash, a hang or a read outside a buffer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/documents_template.h"
#include "fuzz/fuzz_files.h"
#include "storage/base/database.h"
#include "storage/documents/document.h"
#include "support/bytes.h"

using namespace veltra;
using namespace veltra::storage;
using veltra::fuzz::writeAll;

namespace {

volatile unsigned gSink;  // keeps the reads of the walk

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
  static const veltra::fuzz::DocumentsTemplate t(veltra::fuzz::scratchFolder("documents"));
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
  for (DocId id : veltra::fuzz::kTemplateDocs) {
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
