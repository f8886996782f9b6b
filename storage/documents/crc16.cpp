#include "storage/documents/crc16.h"

#include <array>

#include "support/bytes.h"

namespace veltra::storage {
namespace {

// tables[k][b]: the CRC of byte b followed by k zero bytes, so eight bytes
// are folded in at once.
constexpr std::array<std::array<uint16_t, 256>, 8> makeTables() {
  std::array<std::array<uint16_t, 256>, 8> t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned crc = b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    t[0][b] = uint16_t(crc);
  }
  for (size_t k = 1; k < 8; ++k)
    for (unsigned b = 0; b < 256; ++b) t[k][b] = uint16_t((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
  return t;
}

constexpr auto kTables = makeTables();

}  // namespace

uint16_t crc16Arc(const void* data, size_t length, uint16_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = crc;
  while (length >= 8) {
    const uint32_t one = le32(p) ^ c;
    const uint32_t two = le32(p + 4);
    c = kTables[7][one & 0xFF] ^ kTables[6][(one >> 8) & 0xFF] ^ kTables[5][(one >> 16) & 0xFF] ^
        kTables[4][one >> 24] ^ kTables[3][two & 0xFF] ^ kTables[2][(two >> 8) & 0xFF] ^
        kTables[1][(two >> 16) & 0xFF] ^ kTables[0][two >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return uint16_t(c);
}

}  // namespace veltra::storage
