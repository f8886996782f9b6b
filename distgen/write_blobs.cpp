// The objects of "Blob": small ones inline in the `.str` file, large ones
// in the `.blb` file.
#include "distgen/base_writer_impl.h"

#include <cstring>

#include "distgen/cp866.h"
#include "distgen/lexicon.h"
#include "distgen/rng.h"
#include "platform/file.h"
#include "storage/files/paged_file_format.h"
#include "support/bytes.h"

namespace veltra::distgen {

// Builds each planned object in memory and stores it in "Blob" with two slots, the data and the
// segment numbers. An object is a 12-byte head, an opening that suits its type, and generated
// filler up to b.size, which must be at least 12. An inline object is the data slot itself; an
// external one is appended to the `.blb` file and leaves only its offset and size there. The
// handle and the running offset carry over from one object to the next, so objects lie in the file
// in plan order.
bool Writer::writeBlobs() {
  report("Blob", ++indexesDone_, st::kIndexCount);
  st::Index* ix = db_.index("Blob");
  if (!ix) return fail("no index Blob");
  const std::string blbPath = db_.baseName() + ".blb";
  platform::Handle blb = platform::kNoHandle;
  int64_t offset = 0;
  static const char kTypes[6][4] = {"PIC", "RTF", "URL", "MSG", "XLS", "MP3"};
  const int align = st::kStrFilePageSize;  // no rounded read runs past the file
  std::vector<uint8_t> k(size_t(ix->keyLength()), 0);
  for (const BlobPlan& b : plan_.blobs) {
    // Each object has its own generator, seeded by its id, so its filler does not depend on the
    // objects before it.
    Rng r(forSeed(plan_.seed, 9, uint64_t(b.id)));
    std::vector<uint8_t> object(size_t(b.size), 0);
    putLe32(object.data(), uint32_t(b.size));
    putLe32(object.data() + 4, uint32_t(b.owner));
    object[8] = 0;
    // The type's numeric value picks the row, so the table must keep the order of the enum.
    std::memcpy(object.data() + 9, kTypes[int(b.type)], 3);
    std::string body;
    switch (b.type) {
      case BlobType::kUrl: body = fmt("http://www.veltra.example/doc/%d.htm", int(b.owner)); break;
      case BlobType::kMsg: body = toCp866("Сообщение к документу: текст изменений будет включен в следующую версию."); break;
      case BlobType::kRtf: body = "{\\rtf1\\ansi\\ansicpg866\\deff0 {\\fonttbl {\\f0 Courier;}} \\f0 "; break;
      case BlobType::kPic: body = "BM"; break;
      case BlobType::kMp3: body = "ID3"; break;
      case BlobType::kXls: body = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"; break;
    }
    size_t at = 12;
    for (size_t i = 0; i < body.size() && at < object.size(); ++i) object[at++] = uint8_t(body[i]);
    bool textual = b.type == BlobType::kRtf || b.type == BlobType::kMsg || b.type == BlobType::kUrl;
    const Phrase* phrase = nullptr;
    while (at < object.size()) {
      if (textual) {
        if (!phrase) phrase = &r.pick(Lexicon::get().definitions);
        object[at++] = ' ';
        for (char c : phrase->text)
          if (at < object.size()) object[at++] = uint8_t(c);
        phrase = nullptr;
      } else {
        uint64_t v = r.next();
        for (int q = 0; q < 8 && at < object.size(); ++q) object[at++] = uint8_t(v >> (8 * q));
      }
    }
    std::vector<uint8_t> data;
    if (b.external) {
      // The file is created at the first external object; a plan without one does not touch it.
      if (blb == platform::kNoHandle) {
        blb = platform::openFile(blbPath, platform::kWriteOnly | platform::kCreate | platform::kTruncate | platform::kBinary, 0644);
        if (blb == platform::kNoHandle) return fail("cannot create " + blbPath);
      }
      // Rounds up to a whole number of pages: with an align of 1024, 1500 bytes would become 2048.
      // Each external object thus starts on a page boundary.
      int64_t padded = (int64_t(object.size()) + align - 1) / align * align;
      object.resize(size_t(padded), 0);
      if (platform::writeAt(blb, object.data(), object.size(), offset) != int64_t(object.size())) {
        platform::closeFile(blb);
        return fail("cannot write " + blbPath);
      }
      // The entry keeps the size before padding, so the zero tail can be told from the object.
      appendLe32(data, uint32_t(offset));
      appendLe32(data, uint32_t(b.size));
      offset += padded;
      ++externalBlobs_;
    } else {
      data = std::move(object);
    }
    std::vector<uint8_t> segments;
    for (uint16_t s : b.segments) appendLe16(segments, s);
    putLe32(k.data(), uint32_t(b.id));
    putLe32(k.data() + 4, uint32_t(b.owner));
    std::span<const uint8_t> slots[2] = {std::span<const uint8_t>(data), std::span<const uint8_t>(segments)};
    int rc = putEntry(*ix, k.data(), std::span<const std::span<const uint8_t>>(slots, 2));
    if (rc != 0) {
      if (blb != platform::kNoHandle) platform::closeFile(blb);
      return fail(fmt("object %d cannot be stored (code %d)", int(b.id), rc));
    }
    ++blobs_;
  }
  if (blb != platform::kNoHandle && platform::closeFile(blb) != 0) return fail("cannot close " + blbPath);
  return true;
}

}  // namespace veltra::distgen
