// Any bytes as a paged base file: open it plain and cached, read its named
// values and every page it claims, bulk-read it, and touch the free list.
// Nothing may crash, hang or read outside a buffer.
//
// The first input byte chooses the maximum volume size (so fixed-size
// volumes are exercised too); the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "platform/file.h"
#include "storage/files/cached_paged_file.h"
#include "storage/files/paged_file.h"

namespace {

using namespace veltra;

const std::string& folder() { return fuzz::scratchFolder("paged"); }

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  platform::Handle h = platform::openFile(path, platform::kReadWrite | platform::kCreate | platform::kTruncate);
  if (h == platform::kNoHandle) return false;
  bool ok = platform::writeAt(h, data, size, 0) == int64_t(size);
  platform::closeFile(h);
  return ok;
}

void exercise(storage::PagedFile& f, int64_t fileBytes) {
  if (!f.isOpen()) return;
  (void)f.isValid();
  (void)f.sizeInKb();
  (void)f.sizeInKb(true);
  uint8_t value[128];
  for (const auto& v : f.namedValues()) (void)f.getValue(v.name.c_str(), value, sizeof value);
  (void)f.getValue("Ready", value, 4);
  (void)f.valueLength("*PACKED*");
  const int ps = f.pageSize();
  std::vector<uint8_t> page(static_cast<size_t>(ps));
  // Every page the file can hold (the page count may claim far more).
  const int64_t limit = std::min<int64_t>(f.pageCount(), fileBytes / ps + 2);
  for (int64_t p = 0; p <= limit && p < 4096; ++p) (void)f.readPage(int32_t(p), page.data());
  (void)f.readPage(f.pageCount(), page.data());
  if (f.pageCount() < INT32_MAX) (void)f.readPage(f.pageCount() + 1, page.data());
  (void)f.readPage(-1, page.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t kVolumeSizes[] = {storage::kDefaultMaxVolumeSize, 512 * 8, 2048 * 3, 4096 * 64, 0, 100};
  const uint32_t maxVolume = kVolumeSizes[data[0] % 6];
  const std::string path = folder() + "/f.key";
  if (!writeFile(path, data + 1, size - 1)) return 0;
  const int64_t bytes = int64_t(size - 1);
  {
    storage::PagedFile f(path, platform::kReadOnly, maxVolume);
    exercise(f, bytes);
  }
  {
    storage::CachedPagedFile c(path, platform::kReadWrite, 10, 4, maxVolume);
    exercise(c, bytes);
    if (c.isOpen()) {
      // A bulk read over the first pages, with a page outside the run in between.
      const int ps = c.pageSize();
      const int32_t n = int32_t(std::min<int64_t>(c.pageCount(), 40));
      if (n > 0) {
        std::vector<uint8_t> run(size_t(n) * size_t(ps));
        std::vector<uint8_t> page(static_cast<size_t>(ps));
        if (c.beginBulkRead(1, run.data()) == 0) {
          for (int32_t p = 1; p <= n; ++p) {
            (void)c.readPage(p, run.data() + size_t(p - 1) * size_t(ps));
            if (p == n / 2) (void)c.readPage(n + 3, page.data());
          }
          (void)c.endBulkRead();
        }
      }
      // The free list and the named values of a damaged header.
      if (!c.isPacked()) {
        for (int i = 0; i < 3; ++i) (void)c.allocPage();
        (void)c.setValue("FatSize", "\x02\x00", 2);
        (void)c.removeValue("Ready");
      }
      c.discard();  // keep the input as it was; nothing is written back
    }
  }
  return 0;
}
