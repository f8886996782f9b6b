// The sound base that base_fuzz damages: 120 attribute values inline, in
// records and in chains, three classifier nodes with streams, and the named
// streams "Base" and "Here". Built with the engine in `dir` (as dir/tmpl);
// the same bytes every time, so make_corpus can aim its patches at it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "storage/base/classifier_index.h"
#include "storage/base/database.h"
#include "support/bytes.h"

namespace veltra::fuzz {

struct BaseTemplate {
  std::string dir;
  std::vector<uint8_t> key, str, ndt;

  explicit BaseTemplate(const std::string& folder) : dir(folder) {
    using namespace veltra::storage;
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

}  // namespace veltra::fuzz
