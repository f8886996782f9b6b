// Fuzz target: B-tree indexes over `.key` pages that come from the input.
//
// Input: a control byte, then either
//  - raw mode: a descriptor (24 bytes, or a sane one pointing into the
//    pages when the control byte asks) and the pages themselves, 512 bytes
//    each; or
//  - patch mode: a sound tree is built by inserting keys, then patches
//    (page, offset, bytes) from the input damage it here and there;
// and after that a stream of operations: searches, cursor walks both ways
// and seeks, inserts, erases, updates, renames, slot reads and removals.
// Nothing may crash, hang, or read outside a buffer, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "platform/file.h"
#include "storage/btree/index.h"
#include "storage/btree/index_cursor.h"
#include "storage/files/page_allocation_table.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"

using namespace veltra;
using namespace veltra::storage;

namespace {

constexpr int kPageSize = 512;
constexpr int kMaxPages = 48;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return uint16_t(byte() | (byte() << 8)); }
  void bytes(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = byte();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

const std::string& workDir() { return fuzz::scratchFolder("btree"); }

struct Kind {
  KeyKind kind;
  int keyLength;  // stored
};
constexpr Kind kKinds[] = {{KeyKind::kAttribute, 6}, {KeyKind::kInt32, 4},      {KeyKind::kInt16, 2},
                           {KeyKind::kDate, 4},      {KeyKind::kPair, 8},       {KeyKind::kShortName, 8},
                           {KeyKind::kString, 20},   {KeyKind::kClassifier, 27}, {KeyKind::kKeyword, 27},
                           {KeyKind::kBytes, 5}};

void runOperations(Index& index, Input& in) {
  std::vector<uint8_t> key(kPageSize, 0);
  std::vector<uint8_t> entry(kPageSize, 0);
  std::vector<uint8_t> page(kPageSize, 0);
  const int e = std::max(index.entryLength(), 1);
  for (int op = 0; op < 64 && !in.empty(); ++op) {
    const uint8_t code = in.byte();
    const int keyBytes = std::min(std::max(index.keyLength(), 1), 32);
    std::memset(key.data(), 0, key.size());
    in.bytes(key.data(), size_t(keyBytes));
    switch (code % 10) {
      case 0: {
        IndexHit hit;
        (void)index.search(key.data(), page, &hit);
        break;
      }
      case 1: {
        IndexCursor cursor(index);
        (void)cursor.seek(code & 0x10 ? nullptr : key.data());
        for (int steps = 0; steps < 3000 && !cursor.atEnd(); ++steps) {
          const uint8_t* p = cursor.entry();
          if (p == nullptr) std::abort();
          volatile uint8_t sink = p[e - 1];
          (void)sink;
          (void)(code & 0x20 ? cursor.previous() : cursor.next());
        }
        break;
      }
      case 2:
      case 3: {
        std::memset(entry.data(), 0, entry.size());
        std::memcpy(entry.data(), key.data(), size_t(keyBytes));
        (void)index.insert(entry.data());
        break;
      }
      case 4:
        (void)index.erase(key.data());
        break;
      case 5: {
        std::memset(entry.data(), 0, entry.size());
        std::memcpy(entry.data(), key.data(), size_t(keyBytes));
        (void)index.update(entry.data());
        break;
      }
      case 6: {
        std::vector<uint8_t> found = index.find(key.data());
        if (!found.empty() && int(found.size()) != index.entryLength()) std::abort();
        break;
      }
      case 7: {
        std::vector<uint8_t> other(kPageSize, 0);
        in.bytes(other.data(), size_t(keyBytes));
        (void)index.rename(key.data(), other.data());
        break;
      }
      case 8: {
        uint8_t buffer[600];
        (void)index.read(key.data(), buffer, int32_t(in.byte()) * 2, in.byte() % 3);
        break;
      }
      case 9:
        (void)index.remove(key.data());
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Input in(data, size);
  const std::string keyPath = workDir() + "/f.key";
  const std::string strPath = workDir() + "/f.str";

  auto strFile = std::make_unique<PagedFile>(strPath, platform::kReadWrite);
  if (strFile->create(4096) != 0) return 0;
  PageAllocationTable table(std::move(strFile));
  if (table.createTable() != 1) return 0;

  PagedFile key(keyPath, platform::kReadWrite);
  if (key.create(kPageSize) != 0) return 0;

  const uint8_t control = in.byte();
  const Kind kind = kKinds[(control >> 2) % std::size(kKinds)];
  if ((control & 1) == 0) {
    // Raw mode: pages and descriptor from the input.
    uint8_t descriptor[kIndexDescriptorSize];
    const int pages = 1 + in.byte() % kMaxPages;
    if (control & 2) {
      // A descriptor that fits the page, so the pages themselves are tried.
      IndexDescriptor d;
      d.inlineSize = int16_t(4 + in.byte() % 8);
      d.slots = int16_t(1 + in.byte() % 2);
      d.entryLength = int16_t(kind.keyLength + d.slots * (d.inlineSize + 8));
      d.order = int16_t(indexOrder(kPageSize, d.entryLength));
      d.height = int16_t(1 + in.byte() % 4);
      d.root = 1 + in.byte() % pages;
      d.count = in.byte();
      d.granule = 1;
      d.encode(descriptor);
    } else {
      in.bytes(descriptor, sizeof descriptor);
    }
    if (key.allocPages(pages) != 1) return 0;
    std::vector<uint8_t> page(kPageSize);
    for (int p = 1; p <= pages; ++p) {
      std::memset(page.data(), 0, page.size());
      const size_t n = in.byte() % 4 == 0 ? kPageSize : size_t(in.byte());  // often short: the rest stays zero
      in.bytes(page.data(), n);
      if (key.writePage(p, page.data()) < 0) return 0;
    }
    key.setValue("Fuzz", descriptor, sizeof descriptor);
    Index index(key, "Fuzz", &table, kind.kind);
    runOperations(index, in);
  } else {
    // Patch mode: a sound tree of a few levels, then damage.
    {
      Index index(key, "Fuzz", &table, kind.kind);
      const int inlineSize = 4 + (control >> 6) * 20;
      if (index.setup(kind.keyLength - ((kind.kind == KeyKind::kClassifier || kind.kind == KeyKind::kKeyword) ? 17 : 0),
                      1, 1, inlineSize) != 0) {
        return 0;
      }
      std::vector<uint8_t> entry(size_t(index.entryLength()), 0);
      const int count = 10 + in.byte();
      uint32_t x = in.u16() | 1u;
      for (int i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        for (int b = 0; b < index.keyLength(); ++b) entry[size_t(b)] = uint8_t(x >> ((b % 4) * 8));
        (void)index.insert(entry.data());
      }
    }
    const int patches = in.byte() % 8;
    std::vector<uint8_t> page(kPageSize);
    for (int i = 0; i < patches && key.pageCount() > 0; ++i) {
      const int32_t p = 1 + int32_t(in.byte() % key.pageCount());
      const int offset = in.u16() % kPageSize;
      const int n = 1 + in.byte() % 8;
      if (key.readPage(p, page.data()) < 0) return 0;
      for (int k = 0; k < n && offset + k < kPageSize; ++k) page[size_t(offset + k)] = in.byte();
      if (key.writePage(p, page.data()) < 0) return 0;
    }
    Index index(key, "Fuzz", &table, kind.kind);
    runOperations(index, in);
  }
  return 0;
}
