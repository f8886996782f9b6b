/*
 * Wraps libdeflate's zlib-format calls in two move-only owners, one for compressing and one for
 * inflating, and offers free functions that run on a per-thread instance of each. A failed
 * allocation leaves a null state, which shows up later as a result of 0 from compress() or
 * kInflateNoMemory from decompress().
 */
#include "storage/files/compression.h"

#include <libdeflate.h>

#include <utility>

namespace veltra::storage {

Compressor::Compressor(int level) : state_(libdeflate_alloc_compressor(level)) {}

Compressor::~Compressor() {
  if (state_) libdeflate_free_compressor(state_);
}

// The source is left with a null state, so its destructor frees nothing and the state has one
// owner.
Compressor::Compressor(Compressor&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

Compressor& Compressor::operator=(Compressor&& other) noexcept {
  // Without this check a self-move would free the state and then keep the pointer to it.
  if (this != &other) {
    if (state_) libdeflate_free_compressor(state_);
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

size_t Compressor::compress(const void* src, size_t srcLength, void* dst, size_t dstCapacity) {
  if (!state_ || dstCapacity == 0) return 0;
  return libdeflate_zlib_compress(state_, src, srcLength, dst, dstCapacity);
}

size_t Compressor::bound(size_t srcLength) const {
  // libdeflate accepts a null compressor here, so this works without a state too.
  return libdeflate_zlib_compress_bound(state_, srcLength);
}

Decompressor::Decompressor() : state_(libdeflate_alloc_decompressor()) {}

Decompressor::~Decompressor() {
  if (state_) libdeflate_free_decompressor(state_);
}

Decompressor::Decompressor(Decompressor&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

Decompressor& Decompressor::operator=(Decompressor&& other) noexcept {
  if (this != &other) {
    if (state_) libdeflate_free_decompressor(state_);
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

int Decompressor::decompress(const void* src, size_t srcLength, void* dst, size_t dstLength,
                             size_t* produced) {
  if (!state_) return kInflateNoMemory;
  switch (libdeflate_zlib_decompress(state_, src, srcLength, dst, dstLength, produced)) {
    case LIBDEFLATE_SUCCESS: return kInflateOk;
    // libdeflate reports short output only when `produced` is null; otherwise a smaller size
    // counts as success.
    case LIBDEFLATE_SHORT_OUTPUT: return kInflateShort;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return kInflateNoRoom;
    default: return kInflateBadData;
  }
}

namespace {

Compressor& threadCompressor() {
  // Made on the thread's first call and freed when the thread ends, so calls need no lock.
  thread_local Compressor c(kZlibLevel);
  return c;
}

Decompressor& threadDecompressor() {
  thread_local Decompressor d;
  return d;
}

}  // namespace

size_t compressZlib(const void* src, size_t srcLength, void* dst, size_t dstCapacity) {
  return threadCompressor().compress(src, srcLength, dst, dstCapacity);
}

int inflateZlib(const void* src, size_t srcLength, void* dst, size_t dstLength, size_t* produced) {
  return threadDecompressor().decompress(src, srcLength, dst, dstLength, produced);
}

// For data in pieces, pass each result as `adler` of the next call.
uint32_t adler32(uint32_t adler, const void* data, size_t length) {
  return libdeflate_adler32(adler, data, length);
}

}  // namespace veltra::storage
