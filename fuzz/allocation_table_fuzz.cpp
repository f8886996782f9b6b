// A `.str` file from damaged media: each input becomes a paged file with a
// sound header whose FatSize, page count and free list come from the input,
// and whose data pages (table and objects) are the input's bytes. The table
// is loaded; every handle of a range is read, every chain walked, streams
// are opened over descriptors from the input and read to their end, and a
// few allocations, writes, cuts and frees run before the table is saved and
// loaded again. Whatever the bytes, this must end without a crash, a hang or
// a read outside a buffer.
//
// Input: flags(1) fatSize(2) pageCount(2) freeHead(2) freeTail(2)
//        descriptors(3 x 16: length i32, allocated i32, 8 inline bytes)
//        then the data pages, from page 1.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "platform/file.h"
#include "storage/files/page_allocation_table.h"
#include "storage/files/page_stream.h"
#include "support/bytes.h"

using namespace veltra;
using namespace veltra::storage;

namespace {

constexpr size_t kFixed = 9;
constexpr int kDescriptors = 3;
constexpr int kDescriptorSize = 16;
constexpr size_t kPrefix = kFixed + kDescriptors * kDescriptorSize;
constexpr int32_t kReadBudget = 1 << 16;  // bytes read through one stream

// The `.str` path of this process; its `.blb` (5000 bytes) is made once, so
// that external streams have something to read.
std::string workPath() {
  static const std::string path = [] {
    std::string str = fuzz::scratchFolder("alloc") + "/f.str";
    std::string blb = PageStream::externalPath(str);
    platform::Handle h = platform::openFile(blb, platform::kWriteOnly | platform::kCreate | platform::kTruncate |
                                                     platform::kBinary);
    if (h != platform::kNoHandle) {
      std::vector<uint8_t> bytes(5000, 0x5A);
      (void)platform::writeFile(h, bytes.data(), bytes.size());
      platform::closeFile(h);
    }
    return str;
  }();
  return path;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size, int64_t offset) {
  platform::Handle h = platform::openFile(path, platform::kReadWrite | platform::kBinary);
  if (h == platform::kNoHandle) return false;
  bool ok = size == 0 || platform::writeAt(h, data, size, offset) == int64_t(size);
  platform::closeFile(h);
  return ok;
}

void drain(PageStream& s) {
  std::vector<uint8_t> out(1000);
  int32_t total = 0;
  while (total < kReadBudget) {
    int32_t got = s.read(out.data(), int32_t(out.size()));
    if (got <= 0) break;
    total += got;
  }
  (void)s.tell();
  (void)s.length();
}

void walk(PageAllocationTable& table, std::vector<uint8_t>* descriptors) {
  std::vector<uint8_t> buffer(size_t(table.pageSize()));
  const int32_t last = std::min<int32_t>(table.file().pageCount() + 2, 80);
  for (int32_t page = 0; page <= last; ++page) {
    (void)table.entry(page);
    for (int slot : {0, 1, 2, 4095}) {
      ObjectHandle h = makeHandle(page, slot);
      for (int32_t n : {0, 2}) (void)table.readObject(h, n, buffer);
      (void)table.chainPage(h, 1 << 20);
      (void)table.chainPage(h, INT32_MAX);
    }
    (void)table.findRecord(page, 1);
  }
  for (int i = 0; i < kDescriptors; ++i) {
    std::span<uint8_t> d(descriptors->data() + i * kDescriptorSize, kDescriptorSize);
    for (bool external : {false, true}) {
      std::vector<uint8_t> copy(d.begin(), d.end());
      PageStream s(table, copy, i == 0 ? 4 : 8, 1 + i * 11, external);
      s.setRetryCallback([](const char*) { return false; });
      drain(s);
      (void)s.seek(5000);
      drain(s);
      (void)s.close();
    }
  }
}

void mutate(PageAllocationTable& table, std::vector<uint8_t>* descriptors, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(3000);
  for (auto& b : data) b = uint8_t(rng());
  const int32_t pages = std::max<int32_t>(table.file().pageCount(), 1);
  for (int step = 0; step < 12; ++step) {
    ObjectHandle h = makeHandle(int32_t(rng() % uint32_t(pages + 2)), int(rng() % 4));
    int32_t length = int32_t(rng() % 3000);
    switch (rng() % 6) {
      case 0: (void)table.allocObject(length); break;
      case 1: (void)table.writeObject(h, int32_t(rng() % 4), data, length); break;
      case 2: (void)table.freeObject(h); break;
      case 3: (void)table.truncateObject(h, 3000, length); break;
      case 4: (void)table.extendChain(h); break;
      default: {
        int i = int(rng() % kDescriptors);
        std::span<uint8_t> d(descriptors->data() + i * kDescriptorSize, kDescriptorSize);
        PageStream s(table, d, 8, 12);
        (void)s.seek(int32_t(rng() % 5000));
        (void)s.write(data.data(), length);
        (void)s.seek(int32_t(rng() % 5000));
        (void)s.truncate();
        (void)s.close();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < kPrefix) return 0;
  const uint8_t flags = input[0];
  const int pageSize = (flags & 1) ? 1024 : 512;
  const size_t bodyPages = std::min<size_t>((size - kPrefix + pageSize - 1) / pageSize, 64);
  const std::string path = workPath();

  {
    PagedFile file(path, platform::kReadWrite);
    if (file.create(pageSize) != 0) return 0;
    const int32_t pageCount = le16(input + 3);
    if (pageCount > 0 && file.allocPages(pageCount) < 0) return 0;
    if (!(flags & 2)) (void)file.setValue(kFatSizeValueName, input + 1, kFatSizeValueLength);
    if (file.close() != 0) return 0;
  }
  // The body, then (optionally) a free list from the input.
  const uint8_t* body = input + kPrefix;
  const size_t bodyBytes = std::min(size - kPrefix, bodyPages * size_t(pageSize));
  if (!writeFile(path, body, bodyBytes, pageSize)) return 0;
  if (flags & 4) {
    uint8_t link[8];
    putLe32(link, uint32_t(les16(input + 5)));
    putLe32(link + 4, uint32_t(les16(input + 7)));
    if (!writeFile(path, link, sizeof link, kHeaderFreeHead)) return 0;
  }

  std::vector<uint8_t> descriptors(input + kFixed, input + kPrefix);
  {
    PageAllocationTable table(std::make_unique<PagedFile>(path, platform::kReadWrite));
    walk(table, &descriptors);
    if (table.isLoaded() && (flags & 8)) {
      uint32_t seed = 0;
      for (size_t i = 0; i < size; i += 7) seed = seed * 31 + input[i];
      mutate(table, &descriptors, seed);
      (void)table.saveTable();
    }
  }
  if (flags & 8) {
    PageAllocationTable table(std::make_unique<PagedFile>(path, platform::kReadOnly));
    walk(table, &descriptors);
  }
  platform::removeFile(path);
  return 0;
}
