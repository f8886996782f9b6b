// Version registries for the tests, byte by byte: a header, a names section
// and module records, with every field open to damage.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace veltra::test {

struct RegistryRecord {
  int32_t module = 21;
  int32_t version = 1;
  int32_t kind = 13;
  std::string date = "Jan 31 2002";
  std::string time = "12:27:06";
  size_t padding = 0;  // bytes after the record's texts

  std::string bytes(uint32_t link) const {
    std::string r(16, '\0');
    auto* p = reinterpret_cast<uint8_t*>(r.data());
    putLe32(p, link);
    putLe32(p + 4, uint32_t(module));
    putLe32(p + 8, uint32_t(version));
    putLe32(p + 12, uint32_t(kind));
    r += date + '\0' + time + '\0';
    r.append(padding, '\0');
    return r;
  }
};

struct NamesGroup {
  int32_t count;  // in units of the stride
  std::vector<std::string> strings;
};

struct RegistrySpec {
  std::string signature = "VVCF2000";
  int32_t level = 21;
  int32_t stride = 1;
  // A realistic section: the distribution's name where version 1 looks in
  // the first group (level 21 is not below its 2 strings, so the walk goes
  // on), then 22 module names of which number 21 is the installer's.
  std::vector<NamesGroup> names = {
      {2, {"", "Veltra"}},
      {22, [] {
         std::vector<std::string> v(22, "");
         v[21] = "vsetup";
         return v;
       }()}};
  std::vector<RegistryRecord> records = {RegistryRecord{}};

  // The records are laid after the names in file order and chained in
  // `order` (indexes into records; all of them in file order when empty).
  std::string build(std::vector<size_t> order = {}) const {
    std::string out(24, '\0');
    std::memcpy(out.data(), signature.data(), std::min<size_t>(8, signature.size()));
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    putLe32(p + 8, uint32_t(level));
    putLe32(p + 16, uint32_t(stride));
    putLe32(p + 20, names.empty() ? 0 : uint32_t(names[0].count));
    for (size_t g = 0; g < names.size(); ++g) {
      if (g > 0) {
        char c[4];
        putLe32(reinterpret_cast<uint8_t*>(c), uint32_t(names[g].count));
        out.append(c, 4);
      }
      for (const std::string& s : names[g].strings) out += s + '\0';
    }
    if (order.empty())
      for (size_t i = 0; i < records.size(); ++i) order.push_back(i);
    std::vector<uint32_t> offsets;
    size_t at = out.size();
    for (const RegistryRecord& r : records) {
      offsets.push_back(uint32_t(at));
      at += r.bytes(0).size();
    }
    std::vector<uint32_t> links(records.size(), 0);
    for (size_t i = 0; i + 1 < order.size(); ++i) links[order[i]] = offsets[order[i + 1]];
    for (size_t i = 0; i < records.size(); ++i) out += records[i].bytes(links[i]);
    p = reinterpret_cast<uint8_t*>(out.data());
    putLe32(p + 12, order.empty() ? 0 : offsets[order[0]]);
    return out;
  }
};

inline void putAt(std::string& s, size_t offset, uint32_t v) {
  putLe32(reinterpret_cast<uint8_t*>(s.data()) + offset, v);
}
inline uint32_t getAt(const std::string& s, size_t offset) {
  return le32(reinterpret_cast<const uint8_t*>(s.data()) + offset);
}

}  // namespace veltra::test
