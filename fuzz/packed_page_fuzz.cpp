// Bytes made into a packed base file, then every page read back, plain,
// cached and through an unpacking copy. The items (and sometimes the
// offset table) come from the input, so inflation, items that cross a
// physical page and the table checks all meet damaged data.
//
// Input: byte 0 page size (512 << (b & 3)) and mode bits, byte 1 item
// count; then per item one length byte pair, then the item bytes.
// Mode bit 4: items are the input compressed and then spoilt at one byte
// (near-valid zlib streams); bit 5: the table is taken raw from the input;
// bit 6: copy the file unpacked as well.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "platform/file.h"
#include "storage/files/cached_paged_file.h"
#include "storage/files/compression.h"
#include "storage/files/paged_file.h"
#include "storage/files/paged_file_format.h"
#include "support/bytes.h"

namespace {

using namespace veltra;

const std::string& folder() { return fuzz::scratchFolder("packed"); }

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
};

std::vector<uint8_t> buildFile(Input& in) {
  const uint8_t mode = in.byte();
  const int ps = 512 << (mode & 3);
  const int n = in.byte() % 48;
  std::vector<uint8_t> file(size_t(ps), 0);
  uint8_t* h = file.data();
  putLe32(h + storage::kHeaderMagic, uint32_t(storage::kMagicValid));
  putLe16(h + storage::kHeaderPageSize, uint16_t(ps));
  putLe16(h + storage::kHeaderValueOffset, storage::kNamedValuesStart);
  putLe32(h + storage::kHeaderPageCount, uint32_t(n));
  putLe32(h + storage::kHeaderFreeHead, uint32_t(-1));
  putLe32(h + storage::kHeaderFreeTail, uint32_t(-1));
  h[storage::kNamedValuesStart] = 2 + 8;
  std::memcpy(h + storage::kNamedValuesStart + 1, storage::kPackedValueName, sizeof storage::kPackedValueName);

  std::vector<int32_t> table{ps};
  static storage::Compressor compressor;
  std::vector<uint8_t> scratch(static_cast<size_t>(ps));
  for (int i = 0; i < n; ++i) {
    int length = 1 + int((in.byte() | (in.byte() << 8)) % uint32_t(ps));
    std::vector<uint8_t> item;
    if (mode & 0x10) {
      // Compress a page made from the input, then spoil one byte of it.
      for (auto& b : scratch) b = in.byte();
      std::vector<uint8_t> out(static_cast<size_t>(ps));
      size_t c = compressor.compress(scratch.data(), scratch.size(), out.data(), out.size() - 1);
      if (c == 0) {
        item = scratch;
      } else {
        out.resize(c);
        const uint8_t at = in.byte(), flip = in.byte();
        out[at % c] ^= flip;
        item = out;
      }
    } else {
      item.resize(size_t(length));
      for (auto& b : item) b = in.byte();
    }
    file.insert(file.end(), item.begin(), item.end());
    table.push_back(table.back() + int32_t(item.size()));
  }
  if (mode & 0x20) {
    for (size_t i = 0; i < table.size(); ++i) {
      uint32_t v = uint32_t(in.byte()) | uint32_t(in.byte()) << 8 | uint32_t(in.byte()) << 16 | uint32_t(in.byte()) << 24;
      if (in.pos < in.size) table[i] = int32_t(v);
    }
  }
  const size_t at = file.size();
  file.resize(at + 4 * table.size());
  for (size_t i = 0; i < table.size(); ++i) putLe32(&file[at + 4 * i], uint32_t(table[i]));
  return file;
}

void readAll(storage::PagedFile& f) {
  if (!f.isOpen()) return;
  std::vector<uint8_t> page(size_t(f.pageSize()));
  const int32_t n = f.pageCount();
  for (int64_t p = 0; p <= int64_t(n) + 1 && p <= INT32_MAX; ++p) (void)f.readPage(int32_t(p), page.data());
  for (int32_t p = n; p >= 1; p -= 3) (void)f.readPage(p, page.data());
  (void)f.writePage(1, page.data());
  (void)f.sizeInKb();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Input in{data, size};
  const std::vector<uint8_t> file = buildFile(in);
  const std::string path = folder() + "/p.str";
  platform::Handle h = platform::openFile(path, platform::kReadWrite | platform::kCreate | platform::kTruncate);
  if (h == platform::kNoHandle) return 0;
  const bool written = platform::writeAt(h, file.data(), file.size(), 0) == int64_t(file.size());
  platform::closeFile(h);
  if (!written) return 0;
  {
    storage::PagedFile f(path, platform::kReadOnly);
    readAll(f);
    if (f.isOpen() && (data[0] & 0x40)) {
      auto copy = f.copyTo(folder() + "/u.str", storage::kDefaultMaxVolumeSize, true);
      if (copy) readAll(*copy);
    }
  }
  {
    storage::CachedPagedFile c(path, platform::kReadOnly, 10, 4);
    readAll(c);
  }
  return 0;
}
