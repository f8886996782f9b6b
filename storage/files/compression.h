// Whole-buffer compression in the zlib stream format (RFC 1950: two-byte
// header, raw deflate data, adler32 trailer), as the packed pages of base
// files and the blocks of documents store it. Anything zlib's inflate
// reads, decompress() reads, and the other way round.
//
// Compressor and Decompressor each own one libdeflate state; a state is
// used by one thread at a time, so parallel work gives each thread its own.
// The free functions use one state per thread, made on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace veltra::storage {

constexpr int kZlibLevel = 9;

class Compressor {
 public:
  explicit Compressor(int level = kZlibLevel);
  ~Compressor();
  Compressor(Compressor&&) noexcept;
  Compressor& operator=(Compressor&&) noexcept;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // False when the state could not be allocated.
  bool ok() const { return state_ != nullptr; }
  // Compresses src into dst; the compressed length, or 0 when it does not
  // fit into dstCapacity bytes (or the state is missing).
  size_t compress(const void* src, size_t srcLength, void* dst, size_t dstCapacity);
  // Room enough for any input of srcLength bytes.
  size_t bound(size_t srcLength) const;

 private:
  libdeflate_compressor* state_ = nullptr;
};

enum InflateResult : int {
  kInflateOk = 0,
  kInflateBadData = -1,   // not a valid zlib stream (or bad checksum)
  kInflateShort = -2,     // fewer bytes than required came out
  kInflateNoRoom = -3,    // the output does not fit
  kInflateNoMemory = -5,  // no decompressor state
};

class Decompressor {
 public:
  Decompressor();
  ~Decompressor();
  Decompressor(Decompressor&&) noexcept;
  Decompressor& operator=(Decompressor&&) noexcept;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  bool ok() const { return state_ != nullptr; }
  // Inflates the whole stream. With `produced` null the output must be
  // exactly dstLength bytes (kInflateShort otherwise); else up to
  // dstLength bytes and their number is stored in *produced.
  [[nodiscard]] int decompress(const void* src, size_t srcLength, void* dst, size_t dstLength,
                               size_t* produced = nullptr);

 private:
  libdeflate_decompressor* state_ = nullptr;
};

// The same through a per-thread state.
size_t compressZlib(const void* src, size_t srcLength, void* dst, size_t dstCapacity);
[[nodiscard]] int inflateZlib(const void* src, size_t srcLength, void* dst, size_t dstLength,
                              size_t* produced = nullptr);

// Running adler32 checksum (start with 1).
uint32_t adler32(uint32_t adler, const void* data, size_t length);

}  // namespace veltra::storage
