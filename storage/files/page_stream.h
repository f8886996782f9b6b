// PageStream: a seekable byte stream over one object of a page allocation
// table, or over raw bytes of the base's external `.blb` file.
//
// The object is described by a descriptor its owner keeps in its own record
// (little-endian):
//   0  i32  length of the object in bytes
//   4  i32  allocated record size
//   8  K    the object's bytes when length <= K, else (first 4 bytes) the
//           object's handle in the allocation table
// Short objects live inline, medium ones in a shared-page record, long ones
// in a page chain; the stream moves an object between these forms as it
// grows and shrinks. A record's size is the length rounded up to the
// owner's granularity G (at most pageSize - 1); a record that would reach
// pageSize - 4 bytes becomes a chain.
//
// Only the object page under the position is held in memory (a record is
// page 0). Changes reach the table when the position leaves that page, at
// flush() and at close(); close() (or the destructor) also stores length,
// allocated size and inline bytes or handle into the descriptor, which the
// owner then writes back. A derived stream whose descriptor lives in its own
// members must call close() in its destructor.
//
// External mode (a "Blob" reference): the object's 8 data bytes are a byte
// offset and a length in `<base>.blb` beside the `.str` file. They are the
// object's data, so they sit inline when K >= 8 and in a record of the
// table otherwise (a "Blob" slot has K = 4): both writers and this reader
// take them from wherever the descriptor's length puts them. Reads run up
// to the length rounded up to the `.str` page size, but never past the real
// end of the `.blb` file (its blocks are rounded to 2048 bytes only, so the
// last object may end before the rounded length). External streams are
// read-only and leave their descriptor untouched.
//
// A descriptor that cannot be right (negative length, a missing handle, a
// record handle with more bytes than a record can hold, a chain shorter than
// the length or a length needing more pages than the file has, a handle the
// table refuses) leaves the stream not open: its length reads as 0, reads
// and writes give 0 and the descriptor is not touched. So the length of an
// open stream that is not external never exceeds what the `.str` file holds.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "storage/files/object_descriptor.h"
#include "storage/files/page_allocation_table.h"
#include "storage/files/page_io.h"
#include "storage/files/stream.h"

namespace veltra::storage {

constexpr int kHandleSize = 4;

// External reference: the object's data when it names bytes of the `.blb`.
constexpr int kExternalOffset = 0;  // i32 byte offset in the `.blb`
constexpr int kExternalLength = 4;  // i32 byte length
constexpr int kExternalReferenceSize = 8;
constexpr const char kExternalExtension[] = "blb";

class PageStream : public Stream {
 public:
  // Called before every external read, so that the base object can make
  // sure its companion files are on the right volume.
  using VolumeCheck = std::function<void(PageStream&)>;

  // Opens the object described by `descriptor` (8 + inlineSize bytes; an
  // empty span means no descriptor: the stream starts empty and its object
  // is reached through handle() afterwards). The table is borrowed.
  PageStream(PageAllocationTable& table, std::span<uint8_t> descriptor, int inlineSize, int granularity,
             bool external = false);
  // Calls close().
  ~PageStream() override;
  PageStream(const PageStream&) = delete;
  PageStream& operator=(const PageStream&) = delete;

  // Opened from a sound descriptor and not yet closed.
  bool isOpen() const { return open_ && !closed_; }

  int32_t read(void* buffer, int32_t n) override;
  // n, or 0 when the stream is not open (or external). Failed transfers
  // are not reported here but by flush() and close().
  int32_t write(const void* data, int32_t n) override;
  int32_t seek(int32_t offset) override;
  int32_t truncate() override;
  int32_t tell() const override;
  int32_t length() const override { return length_; }

  // Writes the page under the position back. 1, or -1 when this or an
  // earlier write-back of the stream failed.
  [[nodiscard]] int flush();
  // Flushes and stores the descriptor. 1, or -1 as for flush(); a stream
  // that never opened gives -1 too. Later calls give the same result.
  [[nodiscard]] int close();

  ObjectHandle handle() const { return handle_; }
  int32_t allocatedSize() const { return allocated_; }
  bool isExternal() const { return external_; }
  // The object was written or truncated.
  bool changed() const { return (flags_ & kObjectChanged) != 0; }

  // Asked when `<base>.blb` cannot be opened; without one the file's own
  // retry callback is asked, and without that the read gives up.
  void setRetryCallback(RetryCallback callback) { retry_ = std::move(callback); }
  void setVolumeCheck(VolumeCheck check) { volumeCheck_ = std::move(check); }
  void setOwnerCookie(void* cookie) { cookie_ = cookie; }
  void* ownerCookie() const { return cookie_; }
  PageAllocationTable& table() { return table_; }

  // The `.blb` path of a base, from its `.str` path (extension replaced).
  static std::string externalPath(std::string_view strPath);

 private:
  enum : uint32_t { kPageChanged = 1, kObjectChanged = 2 };

  void openNormal();
  void openExternal();
  // Record size for the current length (the page size for a chain).
  int32_t recordLength() const;
  // Loads object page n into the buffer (zeros where there is no data).
  void loadPage(int32_t n);
  // Makes the buffer hold the page under the position.
  void syncPage();
  void writeBack();
  // Page n of the chain, walking on from the last page used.
  int32_t chainPageAt(int32_t n, bool extend);
  void forgetChainPosition() { cursorIndex_ = -1, cursorPage_ = 0; }
  int32_t readExternal(uint8_t* out, int32_t n);
  bool openExternalFile();

  PageAllocationTable& table_;
  std::span<uint8_t> descriptor_;
  int inline_ = 0;
  int granularity_ = 1;
  int pageSize_ = 0;
  uint32_t flags_ = 0;
  ObjectHandle handle_ = 0;
  int32_t length_ = 0;
  int32_t allocated_ = 0;
  int32_t position_ = 0;
  int32_t bufferPage_ = 0;  // the object page the buffer holds
  std::vector<uint8_t> buffer_;
  int32_t cursorIndex_ = -1;  // last chain page used: its index and number
  int32_t cursorPage_ = 0;
  bool open_ = false;
  bool closed_ = false;
  bool failed_ = false;  // a write-back failed
  int closeResult_ = -1;

  bool external_ = false;
  int32_t externalOffset_ = 0;
  int64_t roundedLength_ = 0;
  int64_t externalPosition_ = 0;
  platform::Handle blb_ = platform::kNoHandle;
  RetryCallback retry_;
  VolumeCheck volumeCheck_;
  void* cookie_ = nullptr;
};

}  // namespace veltra::storage
