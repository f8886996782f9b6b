/*
 * Folds sixteen bytes per step into the running value with tables built at compile time, then
 * takes the last zero to fifteen one by one. Both loops carry the same 16-bit state, so a long
 * input can be split over several calls by passing each result on.
 */
#include "storage/documents/crc16.h"

#include <array>

#include "support/bytes.h"

namespace veltra::storage {
namespace {

// tables[k][b]: the CRC of byte b followed by k zero bytes, so sixteen
// bytes are folded in at once.
constexpr std::array<std::array<uint16_t, 256>, 16> makeTables() {
  std::array<std::array<uint16_t, 256>, 16> t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned crc = b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    t[0][b] = uint16_t(crc);
  }
  // Row k is row k - 1 pushed through one more zero byte, so the rows must be filled in this
  // order.
  for (size_t k = 1; k < 16; ++k)
    for (unsigned b = 0; b < 256; ++b) t[k][b] = uint16_t((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
  return t;
}

constexpr auto kTables = makeTables();

}  // namespace

uint16_t crc16Arc(const void* data, size_t length, uint16_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = crc;
  while (length >= 16) {
    // The old value reaches just the first two bytes. The first byte has fifteen after it, hence
    // table 15; the last has none, hence table 0.
    const uint32_t w0 = le32(p) ^ c;
    const uint32_t w1 = le32(p + 4);
    const uint32_t w2 = le32(p + 8);
    const uint32_t w3 = le32(p + 12);
    c = kTables[15][w0 & 0xFF] ^ kTables[14][(w0 >> 8) & 0xFF] ^ kTables[13][(w0 >> 16) & 0xFF] ^
        kTables[12][w0 >> 24] ^ kTables[11][w1 & 0xFF] ^ kTables[10][(w1 >> 8) & 0xFF] ^
        kTables[9][(w1 >> 16) & 0xFF] ^ kTables[8][w1 >> 24] ^ kTables[7][w2 & 0xFF] ^
        kTables[6][(w2 >> 8) & 0xFF] ^ kTables[5][(w2 >> 16) & 0xFF] ^ kTables[4][w2 >> 24] ^
        kTables[3][w3 & 0xFF] ^ kTables[2][(w3 >> 8) & 0xFF] ^ kTables[1][(w3 >> 16) & 0xFF] ^
        kTables[0][w3 >> 24];
    p += 16;
    length -= 16;
  }
  while (length--) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return uint16_t(c);
}

}  // namespace veltra::storage
