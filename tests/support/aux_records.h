// "Base" and "Comp" streams for tests, built with the same encoders that the
// system writes them with.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/base/aux_records.h"

namespace veltra::test {

inline std::vector<uint8_t> baseRecordBytes(const storage::BaseRecord& r) {
  std::array<uint8_t, storage::base_record::kSize> out{};
  storage::encodeBaseRecord(r, out);
  return std::vector<uint8_t>(out.begin(), out.end());
}

inline std::vector<uint8_t> compRecordBytes(const storage::CompRecord& c) {
  std::array<uint8_t, storage::comp_record::kSize> out{};
  storage::encodeCompRecord(c, out);
  return std::vector<uint8_t>(out.begin(), out.end());
}

// The records one after the other, as a stream holds them.
template <typename Record>
std::vector<uint8_t> recordStream(std::initializer_list<Record> records) {
  std::vector<uint8_t> out;
  for (const Record& r : records) {
    std::vector<uint8_t> b;
    if constexpr (std::is_same_v<Record, storage::BaseRecord>) b = baseRecordBytes(r);
    else b = compRecordBytes(r);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// A "Base" record holding the fields tests set most.
inline storage::BaseRecord blockRecord(uint16_t segment, std::string title, uint16_t weight) {
  storage::BaseRecord r;
  r.segment = segment;
  r.title = std::move(title);
  r.weight = weight;
  return r;
}

}  // namespace veltra::test
