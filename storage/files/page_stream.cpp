#include "storage/files/page_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "support/bytes.h"

namespace veltra::storage {

PageStream::PageStream(PageAllocationTable& table, std::span<uint8_t> descriptor, int inlineSize,
                       int granularity, bool external)
    : table_(table), descriptor_(descriptor), inline_(inlineSize), granularity_(std::max(granularity, 1)) {
  if (!table_.hasFile() || !table_.file().isOpen()) return;
  pageSize_ = table_.file().pageSize();
  if (pageSize_ < kMinPageSize) return;
  if (inline_ < 0 || inline_ > pageSize_) return;
  if (!descriptor_.empty() && descriptor_.size() < size_t(kObjectHeaderSize + inline_)) return;
  if (external)
    openExternal();
  else
    openNormal();
}

PageStream::~PageStream() { (void)close(); }

void PageStream::openNormal() {
  buffer_.assign(size_t(pageSize_), 0);
  bufferPage_ = 0;
  if (descriptor_.empty()) {
    open_ = table_.isLoaded();
    return;
  }
  // The descriptor's fields are taken only once they are known to be sound:
  // a refused stream reports length 0, so nobody sizes a buffer by a length
  // the data cannot have.
  const int32_t length = les32(descriptor_.data() + kObjectLength);
  const int32_t allocated = les32(descriptor_.data() + kObjectAllocated);
  if (length < 0) return;
  if (length <= inline_) {
    std::memcpy(buffer_.data(), descriptor_.data() + kObjectInline, size_t(inline_));
    length_ = length;
    allocated_ = allocated;
    handle_ = 0;
    open_ = true;
    return;
  }
  // Inline bytes are readable without the table; anything longer needs it.
  if (!table_.isLoaded()) return;
  if (inline_ < kHandleSize) return;  // no room for a handle
  const ObjectHandle handle = le32(descriptor_.data() + kObjectInline);
  if (handle == 0) return;
  if (isRecordHandle(handle)) {
    // A record holds at most pageSize - 4 bytes.
    if (length > pageSize_ - kRecordHeaderSize) return;
    if (table_.readObject(handle, 0, buffer_) < 0) return;
  } else {
    // The chain must have a page for every byte of the length, each a page
    // of the file: a length the file cannot hold is damage, however the
    // chain's links run.
    const int32_t last = int32_t((int64_t(length) - 1) / pageSize_);
    if (last >= table_.file().pageCount()) return;
    if (table_.chainPage(handle, last) <= 0) return;
  }
  length_ = length;
  allocated_ = allocated;
  handle_ = handle;
  if (isChainHandle(handle_)) loadPage(0);
  open_ = true;
}

// The reference is the object's 8 data bytes: inline when they fit the
// descriptor, else a record (or page) of the table.
void PageStream::openExternal() {
  if (descriptor_.empty()) return;
  if (les32(descriptor_.data() + kObjectLength) != kExternalReferenceSize) return;
  std::vector<uint8_t> data(size_t(pageSize_), 0);
  if (inline_ >= kExternalReferenceSize) {
    std::memcpy(data.data(), descriptor_.data() + kObjectInline, kExternalReferenceSize);
  } else {
    if (inline_ < kHandleSize || !table_.isLoaded()) return;
    ObjectHandle handle = le32(descriptor_.data() + kObjectInline);
    if (handle == 0) return;
    int got = table_.readObject(handle, 0, data);
    if (isRecordHandle(handle) ? got < kExternalReferenceSize : got != pageSize_) return;
  }
  int32_t offset = les32(data.data() + kExternalOffset);
  int32_t length = les32(data.data() + kExternalLength);
  if (offset < 0 || length < 0) return;
  externalOffset_ = offset;
  length_ = length;
  int64_t rounded = (int64_t(length) + pageSize_ - 1) / pageSize_ * pageSize_;
  roundedLength_ = std::min<int64_t>(rounded, INT32_MAX);
  externalPosition_ = 0;
  position_ = INT32_MAX;
  external_ = true;
  open_ = true;
}

int32_t PageStream::recordLength() const {
  if (isChainHandle(handle_)) return pageSize_;
  int64_t rounded = (int64_t(length_) + granularity_ - 1) / granularity_ * granularity_;
  return int32_t(std::min<int64_t>(rounded, pageSize_ - 1));
}

int32_t PageStream::chainPageAt(int32_t n, bool extend) {
  if (!isChainHandle(handle_)) return -1;
  int32_t from = handlePage(handle_);
  int32_t steps = n;
  if (cursorPage_ > 0 && cursorIndex_ >= 0 && cursorIndex_ <= n) {
    from = cursorPage_;
    steps = n - cursorIndex_;
  }
  int32_t page = extend ? table_.reachChainPage(from, steps) : table_.chainPageFrom(from, steps);
  if (page > 0) {
    cursorIndex_ = n;
    cursorPage_ = page;
  }
  return page;
}

void PageStream::loadPage(int32_t n) {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  bufferPage_ = n;
  if (int64_t(n) * pageSize_ >= length_ || handle_ == 0) return;  // nothing stored there
  if (isRecordHandle(handle_)) {
    if (n == 0) (void)table_.readObject(handle_, 0, buffer_);
    return;
  }
  int32_t page = chainPageAt(n, false);
  if (page > 0 && table_.file().readPage(page, buffer_.data()) < 0) std::fill(buffer_.begin(), buffer_.end(), 0);
}

void PageStream::syncPage() {
  int32_t n = position_ / pageSize_;
  if (n == bufferPage_) return;
  if (flags_ & kPageChanged) writeBack();
  loadPage(n);
}

void PageStream::writeBack() {
  flags_ &= ~uint32_t(kPageChanged);
  // A page wholly past the data holds nothing worth keeping.
  if (bufferPage_ > 0 && int64_t(bufferPage_) * pageSize_ >= length_) return;
  int32_t size = recordLength();
  allocated_ = size;
  if (isChainHandle(handle_)) {
    int32_t page = chainPageAt(bufferPage_, true);
    if (page < 0 || table_.file().writePage(page, buffer_.data()) < 0) failed_ = true;
    return;
  }
  ObjectHandle before = handle_;
  if (table_.writeObject(handle_, bufferPage_, buffer_, size) < 0) failed_ = true;
  if (handle_ != before) forgetChainPosition();
}

int32_t PageStream::read(void* buffer, int32_t n) {
  if (!isOpen() || n <= 0 || buffer == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (external_) return readExternal(out, n);
  n = std::min(n, length_ - position_);
  int32_t done = 0;
  while (done < n) {
    syncPage();
    int32_t offset = position_ % pageSize_;
    int32_t chunk = std::min(pageSize_ - offset, n - done);
    std::memcpy(out + done, buffer_.data() + offset, size_t(chunk));
    position_ += chunk;
    done += chunk;
  }
  return std::max(n, 0);
}

int32_t PageStream::write(const void* data, int32_t n) {
  if (!isOpen() || external_ || n <= 0 || data == nullptr) return 0;
  const auto* in = static_cast<const uint8_t*>(data);
  n = std::min(n, INT32_MAX - position_);
  int32_t done = 0;
  while (done < n) {
    syncPage();
    int32_t offset = position_ % pageSize_;
    int32_t chunk = std::min(pageSize_ - offset, n - done);
    std::memcpy(buffer_.data() + offset, in + done, size_t(chunk));
    position_ += chunk;
    done += chunk;
    flags_ |= kPageChanged | kObjectChanged;
    if (position_ > length_) length_ = position_;
  }
  return n;
}

int32_t PageStream::seek(int32_t offset) {
  if (!isOpen()) return 0;
  if (external_) {
    externalPosition_ = std::clamp<int64_t>(offset, 0, roundedLength_);
    return int32_t(externalPosition_);
  }
  position_ = std::clamp(offset, 0, length_);
  syncPage();
  return position_;
}

int32_t PageStream::truncate() {
  if (!isOpen() || external_) return length_;
  if (position_ >= length_) return length_;
  syncPage();
  if (position_ < inline_ && !descriptor_.empty()) {
    // The rest fits the descriptor: give the object back; flush stores the
    // bytes inline.
    if (handle_ != 0 && table_.freeObject(handle_) < 0) failed_ = true;
    handle_ = 0;
    forgetChainPosition();
  } else if (position_ < pageSize_) {
    int64_t rounded = (int64_t(position_) + granularity_ - 1) / granularity_ * granularity_;
    int32_t size = int32_t(std::min<int64_t>(rounded, pageSize_ - 1));
    if (handle_ != 0 && table_.truncateObject(handle_, length_, size) < 0) failed_ = true;
    allocated_ = size;
    forgetChainPosition();
  } else if (isChainHandle(handle_)) {
    if (table_.truncateObject(handle_, length_, position_) < 0) failed_ = true;
    forgetChainPosition();
  }
  length_ = position_;
  // Nothing past the new end stays in the buffer.
  int32_t offset = position_ % pageSize_;
  std::fill(buffer_.begin() + offset, buffer_.end(), 0);
  flags_ |= kPageChanged | kObjectChanged;
  return length_;
}

int32_t PageStream::tell() const { return external_ ? int32_t(externalPosition_) : position_; }

int PageStream::flush() {
  if (!open_) return -1;
  if (closed_ || external_) return failed_ ? -1 : 1;
  if (length_ <= inline_ && !descriptor_.empty()) {
    // The object fits its descriptor: its bytes go inline, and a table
    // object it may still have is given back (a cut to exactly K bytes
    // would otherwise leave it behind, unreachable).
    if ((flags_ & kPageChanged) || handle_ != 0) {
      if (bufferPage_ != 0) loadPage(0);
      if (handle_ != 0) {
        if (table_.freeObject(handle_) < 0) failed_ = true;
        handle_ = 0;
        forgetChainPosition();
      }
      uint8_t* inlineBytes = descriptor_.data() + kObjectInline;
      std::memcpy(inlineBytes, buffer_.data(), size_t(length_));
      std::memset(inlineBytes + length_, 0, size_t(inline_ - length_));
      allocated_ = inline_;
      flags_ &= ~uint32_t(kPageChanged);
    }
  } else if (flags_ & kPageChanged) {
    writeBack();
  }
  return failed_ ? -1 : 1;
}

int PageStream::close() {
  if (closed_) return closeResult_;
  int result = -1;
  if (open_) {
    result = flush();
    if (!external_ && !descriptor_.empty()) {
      putLe32(descriptor_.data() + kObjectLength, uint32_t(length_));
      putLe32(descriptor_.data() + kObjectAllocated, uint32_t(allocated_));
      if (length_ > inline_) putLe32(descriptor_.data() + kObjectInline, handle_);
    }
  }
  if (blb_ != platform::kNoHandle) {
    (void)platform::closeFile(blb_);
    blb_ = platform::kNoHandle;
  }
  buffer_.clear();
  buffer_.shrink_to_fit();
  closed_ = true;
  closeResult_ = result;
  return result;
}

std::string PageStream::externalPath(std::string_view strPath) {
  size_t separator = strPath.find_last_of("/\\");
  size_t dot = strPath.find_last_of('.');
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator))
    return std::string(strPath) + "." + kExternalExtension;
  return std::string(strPath.substr(0, dot + 1)) + kExternalExtension;
}

bool PageStream::openExternalFile() {
  if (blb_ != platform::kNoHandle) return true;
  PagedFile& file = table_.file();
  std::string path = externalPath(file.path());
  for (;;) {
    blb_ = platform::openFile(path, platform::kReadOnly | platform::kBinary);
    if (blb_ != platform::kNoHandle) return true;
    bool again = retry_ ? retry_(path.c_str()) : file.askRetry(path.c_str());
    if (!again) {
      // The file's fatal callback is told; by default it does not end the
      // process, and the read simply gives nothing.
      file.fatalError(kFatalMissingVolume);
      return false;
    }
  }
}

int32_t PageStream::readExternal(uint8_t* out, int32_t n) {
  if (externalPosition_ >= roundedLength_) return 0;
  int64_t want = std::min<int64_t>(n, roundedLength_ - externalPosition_);
  int32_t volumeWord = table_.file().volumeWord();
  if (volumeWord < 0 || volumeWord > kMaxVolumes) return 0;
  if (!openExternalFile()) return 0;
  if (volumeCheck_) volumeCheck_(*this);
  // The rounded length may run past the end of the file: stop at its end.
  int64_t fileLength = platform::fileLength(blb_);
  int64_t at = int64_t(externalOffset_) + externalPosition_;
  if (fileLength < 0 || at >= fileLength) return 0;
  want = std::min(want, fileLength - at);
  if (platform::readAt(blb_, out, size_t(want), at) != want) return 0;
  externalPosition_ += want;
  return int32_t(want);
}

}  // namespace veltra::storage
