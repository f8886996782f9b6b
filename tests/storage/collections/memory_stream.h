// An in-memory Stream for the collection tests, with switches that make it
// misbehave the ways a damaged or failing stream can.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "storage/files/stream.h"

namespace veltra::test {

class MemoryStream : public storage::Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  int32_t read(void* buffer, int32_t n) override {
    if (n <= 0) return 0;
    int32_t avail = int32_t(bytes_.size()) - position_;
    int32_t take = std::clamp(std::min(n, maxRead), 0, std::max(avail, 0));
    std::memcpy(buffer, bytes_.data() + position_, size_t(take));
    position_ += take;
    return take + extraReported;
  }
  int32_t write(const void* data, int32_t n) override {
    if (n <= 0) return 0;
    int32_t put = std::min(n, writeLimit);
    writeLimit -= put;
    if (size_t(position_) + size_t(put) > bytes_.size()) bytes_.resize(size_t(position_) + size_t(put));
    std::memcpy(bytes_.data() + position_, data, size_t(put));
    position_ += put;
    return put;
  }
  int32_t seek(int32_t offset) override { return position_ = std::clamp(offset, 0, int32_t(bytes_.size())); }
  int32_t truncate() override {
    bytes_.resize(size_t(position_));
    return position_;
  }
  int32_t tell() const override { return position_; }
  int32_t length() const override { return reportedLength ? *reportedLength : int32_t(bytes_.size()); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // Misbehaviour switches.
  int32_t maxRead = INT32_MAX;              // bytes one read brings at most
  int32_t extraReported = 0;                // added to what read() reports
  int32_t writeLimit = INT32_MAX;           // bytes all writes together take
  std::optional<int32_t> reportedLength;    // what length() claims

 private:
  std::vector<uint8_t> bytes_;
  int32_t position_ = 0;
};

}  // namespace veltra::test
