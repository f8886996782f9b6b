// A base from damaged media: a sound base is built once, then each input
// patches bytes of its .key and .str files (4-byte offset into the two files
// laid end to end, then the byte), and the base is opened read-only and
// walked through every index, slot and named stream. Whatever the bytes,
// the walk must end without a crash, a hang or a read outside a buffer.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/base_template.h"
#include "fuzz/fuzz_files.h"
#include "storage/base/base_check.h"
#include "storage/base/classifier_index.h"
#include "storage/base/database.h"
#include "support/bytes.h"

using namespace veltra;
using namespace veltra::storage;
using veltra::fuzz::writeAll;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const veltra::fuzz::BaseTemplate t(veltra::fuzz::scratchFolder("base"));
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
