/*
 * Keeps a split's log on one stdio stream, where a null stream means no log: printf() and
 * failure() then write nothing, so callers need not check first. open() stores the path that
 * reopenForAppend() uses later. Both writers flush after each text, so it reaches the file without
 * waiting for close().
 */
#include "splitter/split_log.h"

#include <cstdarg>
#include <new>

#include "platform/file.h"

namespace veltra::splitter {
namespace {

constexpr size_t kLineBuffer = 1024;

// A stream over a handle of the platform layer; nullptr (and the handle
// closed) when the stream cannot be made.
FILE* streamOver(platform::Handle h, const char* mode) {
  if (h == platform::kNoHandle) return nullptr;
  FILE* f = ::fdopen(h, mode);
  if (!f) platform::closeFile(h);
  return f;
}

}  // namespace

bool SplitLog::open(std::string_view path, bool append) {
  close();
  path_.assign(path);
  lastFailure_.clear();
  stream_ = append ? streamOver(platform::openFile(path, platform::kWriteOnly | platform::kCreate | platform::kAppend |
                                                             platform::kNoFollow,
                                                   0600),
                                "a")
                   : streamOver(platform::openFile(path, platform::kWriteOnly | platform::kCreate | platform::kTruncate,
                                                   0600),
                                "w");
  return stream_ != nullptr;
}

bool SplitLog::reopenForAppend() {
  if (!stream_) return false;
  // Any pointer lent by stream() dies here. The old stream is gone before the new open is tried,
  // so a failure leaves the log closed; without kCreate, a file removed meanwhile is not made
  // again.
  std::fclose(stream_);
  stream_ = streamOver(platform::openFile(path_, platform::kWriteOnly | platform::kAppend, 0600), "a");
  return stream_ != nullptr;
}

void SplitLog::close() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
}

int SplitLog::printf(const char* format, ...) {
  if (!stream_) return 0;
  char buf[kLineBuffer];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return 0;
  // vsnprintf returns the length the whole text needed: for 1500 characters n becomes 1023,
  // leaving out the terminator.
  if (size_t(n) >= sizeof buf) n = int(sizeof buf - 1);
  std::fwrite(buf, 1, size_t(n), stream_);
  std::fflush(stream_);
  return n;
}

void SplitLog::failure(const support::Status& status) {
  // An ok or textless status leaves the earlier lastFailure_ in place.
  if (status.ok() || status.text().empty()) return;
  try {
    lastFailure_.assign(status.text());
    // The system's own word, for the file the text names.
    if (status.systemError() != 0) {
      if (!lastFailure_.empty() && lastFailure_.back() != '\n') lastFailure_ += '\n';
      lastFailure_ += "The system reported: " + platform::errorText(status.systemError()) + "\n";
    }
  } catch (const std::bad_alloc&) {
    // Empty text sends the code below to the status's own text, which needs no further allocation.
    lastFailure_.clear();
  }
  if (!stream_) return;
  if (status.systemError() != 0 && !lastFailure_.empty()) {
    std::fwrite(lastFailure_.data(), 1, lastFailure_.size(), stream_);
    std::fflush(stream_);
    return;
  }
  std::fwrite(status.text().data(), 1, status.text().size(), stream_);
  std::fflush(stream_);
}

}  // namespace veltra::splitter
