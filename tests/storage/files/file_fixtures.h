// Small helpers for the paged-file tests: raw file bytes, crafted headers,
// page contents of the kinds base files hold, and a sink that records.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "storage/files/paged_file_format.h"
#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/recording_sink.h"
#include "support/log/code_page.h"

namespace veltra::test {

// A header page as a new file has it.
inline std::vector<uint8_t> freshHeader(int pageSize) {
  std::vector<uint8_t> h(size_t(pageSize), 0);
  putLe32(h.data() + storage::kHeaderMagic, uint32_t(storage::kMagicValid));
  std::memcpy(h.data() + storage::kHeaderIdent, storage::kIdentText, sizeof storage::kIdentText);
  putLe16(h.data() + storage::kHeaderPageSize, uint16_t(pageSize));
  putLe16(h.data() + storage::kHeaderValueOffset, storage::kNamedValuesStart);
  putLe32(h.data() + storage::kHeaderFreeHead, uint32_t(-1));
  putLe32(h.data() + storage::kHeaderFreeTail, uint32_t(-1));
  return h;
}

// Page contents: a B-tree-like page of sorted fixed-length entries (packs
// well), or random bytes (does not pack at all).
inline std::vector<uint8_t> sortedEntriesPage(int pageSize, uint32_t seed) {
  std::vector<uint8_t> p(size_t(pageSize), 0);
  std::mt19937 rng(seed);
  uint32_t key = seed * 1000u;
  putLe16(p.data(), uint16_t((pageSize - 8) / 16));
  for (int off = 8; off + 16 <= pageSize; off += 16) {
    key += 1 + rng() % 7;
    putLe32(p.data() + off, key);
    putLe32(p.data() + off + 4, uint32_t(rng() % 3));
    putLe32(p.data() + off + 8, 100000 + key / 3);
    putLe32(p.data() + off + 12, 0);
  }
  return p;
}

// n bytes of a seeded pseudo-random pattern.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> p(n);
  std::mt19937 rng(seed);
  for (auto& b : p) b = uint8_t(rng());
  return p;
}

inline std::vector<uint8_t> randomPage(int pageSize, uint32_t seed) { return pattern(size_t(pageSize), seed); }


}  // namespace veltra::test
