// CRC-16/ARC: polynomial 0x8005 in reflected form (0xA001), initial value 0,
// no final inversion; the check value of "123456789" is 0xBB3D. Stored
// document blocks carry it over their stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltra::storage {

// Continues `crc` over `length` bytes (start with 0).
uint16_t crc16Arc(const void* data, size_t length, uint16_t crc = 0);

}  // namespace veltra::storage
