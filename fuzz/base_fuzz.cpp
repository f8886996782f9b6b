// A base from damaged media: a sound base is built once, then each input
// patches bytes of its .key and .str files (4-byte offset into the two files
// laid end to end, then the byte), and the base is opened read-only and
// walked through every index, slot and named stream. Whatever the bytes,
// the walk must end without a crash, a hang or a read outside a buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/base/base_check.h"
#include "storage/base/classifier_index.h"
#include "fuzz/fuzz_files.h"
#include "storage/base/database.h"
#include "support/bytes.h"

using namespace veltra;
using namespace veltra::storage;
using veltra::fuzz::readAll;
using veltra::fuzz::writeAll;

namespace {

struct Template {
  std::string dir;
  std::vector<uint8_t> key, str, ndt;

  Template() {
    char tmpl[] = "/dev/shm/veltra-base-fuzz-XXXXXX";
    char* d = ::mkdtemp(tmpl);
    dir = d ? d : "/tmp";
    std::string name = dir + "/tmpl";
    {
      auto db = Database::open(name, platform::kReadWrite | kCreateBase);
      Index* attrs = db->index(kAttrsIndex);
      std::vector<uint8_t> data(6000, 0x41);
      for (int i = 0; i < 120; ++i)
        (void)attrs->storeValue(100000 + i, 9 + i % 3, data.data(), i % 4 == 0 ? 4 : i % 4 == 1 ? 60 : 5000);
      auto* cls = static_cast<ClassifierIndex*>(db->index(kClassIndex));
      for (const char* p : {"A\\B\\C", "A\\D", "E"}) {
        auto s = cls->openNodeStream(p, 0, true);
        if (s) {
          s->write("12345678", 8);
          (void)cls->closeStream(std::move(s));
        }
      }
      uint8_t base[1024] = {};
      putLe16(base + 512, 3);
      (void)db->storeNamedStream("Base", base, 1024);
      (void)db->storeNamedStream("Here", base + 512, 2);
    }
    key = readAll(name + ".key");
    str = readAll(name + ".str");
    ndt = readAll(name + ".ndt");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Template t;
  std::vector<uint8_t> key = t.key, str = t.str;
  size_t total = key.size() + str.size();
  for (size_t i = 0; i + 5 <= size && total; i += 5) {
    size_t off = le32(data + i) % total;
    if (off < key.size())
      key[off] = data[i + 4];
    else
      str[off - key.size()] = data[i + 4];
  }
  std::string name = t.dir + "/case";
  writeAll(name + ".key", key);
  writeAll(name + ".str", str);
  writeAll(name + ".ndt", t.ndt);

  auto db = Database::open(name, platform::kReadOnly);
  BaseCheckReport r = deepCheck(*db, 4);
  (void)r;
  uint8_t record[512];
  (void)db->baseInfo(3, record);
  (void)db->loadNamedStream("Comp");
  if (auto* cls = static_cast<ClassifierIndex*>(db->index(kClassIndex))) {
    std::vector<uint8_t> e = cls->findNode("A\\B\\C");
    if (!e.empty()) (void)cls->fullPath(e.data());
  }
  for (int d = 100000; d < 100010; ++d) (void)db->loadAttribute(d, 9);
  return 0;
}
