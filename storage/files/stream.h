// Stream: the abstract seekable byte stream of the engine.
//
// Operations: read, write, seek, truncate, tell, length. Positions and
// lengths are i32 byte counts. No operation throws; failures show as short counts.
#pragma once

#include <cstdint>

namespace veltra::storage {

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads up to n bytes at the position; the bytes read.
  virtual int32_t read(void* buffer, int32_t n) = 0;
  // Writes n bytes at the position, lengthening the stream as needed; the
  // bytes written.
  virtual int32_t write(const void* data, int32_t n) = 0;
  // Moves the position (cut to 0..length); the new position.
  virtual int32_t seek(int32_t offset) = 0;
  // Cuts the stream at the position; the new length.
  virtual int32_t truncate() = 0;
  virtual int32_t tell() const = 0;
  virtual int32_t length() const = 0;
};

}  // namespace veltra::storage
