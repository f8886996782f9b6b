// PagedFile: one open paged base file (header page 0, fixed-size data pages
// numbered from 1), possibly split into volume files, possibly packed.
//
// Guarantees and ownership:
//  - The constructor never fails; isOpen() tells whether the file opened.
//    A file whose header is damaged (bad page size, named-value list or
//    volume table out of its page, packed offset table inconsistent with the
//    file) stays closed. Nothing read from disk is used before it is checked.
//  - While open, the header copy in memory is authoritative: page count,
//    free list and the named values change there and reach the disk when
//    the file is closed (or flushed) with the header dirty.
//  - The object owns its handles, its header buffer and, for packed files,
//    the offset table and the read work area. The progress sink, the volume
//    owner and the callbacks are borrowed / copied in.
//  - Result codes: page transfers give the volume number (>= 0) or -1; the
//    other operations give the codes listed with them. No exceptions.
//  - Used by one thread at a time; it takes no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/files/page_io.h"
#include "storage/files/paged_file_format.h"

namespace veltra::support {
class ProgressSink;
}

namespace veltra::storage {

struct PackState;

class PagedFile {
 public:
  // Opens an existing file with the runtime's open flags (binary is added).
  PagedFile(std::string_view path, int flags, uint32_t maxVolumeSize = kDefaultMaxVolumeSize);
  virtual ~PagedFile();
  PagedFile(const PagedFile&) = delete;
  PagedFile& operator=(const PagedFile&) = delete;

  // Open and the header carries the valid magic (-1968).
  virtual bool isValid() const;
  virtual bool isPacked() const;
  // The main file handle is valid.
  virtual bool isOpen() const;
  // (Re)creates the file empty with the given page size (512..32768, a power
  // of two); the header reaches the disk at close. 0 on success.
  [[nodiscard]] virtual int create(int pageSize);
  // One whole page; the volume number (>= 0) or -1. Page 0 is refused.
  [[nodiscard]] virtual int readPage(int32_t page, void* buffer);
  [[nodiscard]] virtual int writePage(int32_t page, const void* buffer);
  // A page from the free list (first in, first out) or a new one; -1 when
  // the head of the free list cannot be read.
  [[nodiscard]] virtual int32_t allocPage();
  // The first of n new consecutive pages (the free list is not used).
  [[nodiscard]] virtual int32_t allocPages(int32_t n);
  // Puts the page at the tail of the free list; 1, or 0 when a page of the
  // list could not be read or written (or the page number is out of range).
  [[nodiscard]] virtual int freePage(int32_t page);
  // Region locks on the main file and every open volume; 0, or 1 when the
  // file is not open.
  virtual int lock();
  virtual int unlock();

  // Writes back what is pending (cached pages, a dirty header) and keeps the
  // file open. 0, or -1 on a failed write.
  [[nodiscard]] virtual int flush();

  // Closes the file, writing the header when it is dirty. With deleteFiles
  // the main file and its volumes are deleted. 0 on success, -1 when a write
  // or deletion failed, -33 when asked to delete a file opened write-only.
  int close(bool deleteFiles = false);
  // Closes every handle without writing anything (a failed pack leaves the
  // file for its caller to delete).
  void discard();

  // Named values of the header page.
  // 1 when found (min(dstLen, value length) bytes copied), else 0.
  [[nodiscard]] int getValue(const char* name, void* dst, int dstLen) const;
  // 1 when stored (or unchanged), 0 when there is no room. An existing value
  // keeps its stored length; only that many bytes of src are used.
  int setValue(const char* name, const void* src, int len);
  // 1 when removed, 0 when absent.
  int removeValue(const char* name);
  // The stored length of a value, or -1 when absent.
  int valueLength(const char* name) const;
  struct NamedValue {
    std::string name;
    std::vector<uint8_t> value;
  };
  // Every named value in list order (empty while closed).
  std::vector<NamedValue> namedValues() const;

  // Size of the data in KB (packed: the packed body unless ignorePacking).
  int32_t sizeInKb(bool ignorePacking = false) const;

  // Packs the file in place (see packing.cpp). 0 done (or budget used up),
  // -1 on a failed transfer or reopen, -5 out of memory. A packed file gives
  // 0 at once.
  [[nodiscard]] int pack(int32_t pageBudget);
  // Writes the packed form of the file into `destination`, a new empty file
  // opened for reading and writing: the bytes pack() would leave in the
  // file, header page included, while this file stays as it is. 0; -1 when
  // refused as pack() refuses, or on a failed read or write (*systemError
  // then holds the system's error number, 0 when the file is shorter than
  // its page count says); -5 out of memory; -6 when the file's sink asked
  // for a stop (polled every few windows of pages).
  [[nodiscard]] int packTo(platform::Handle destination, int* systemError = nullptr);
  // Copies the file to destinationPath, unchanged or unpacked. The copy's
  // header carries kMagicCopying until its caller marks it valid. None on
  // failure (the partial destination is deleted), also when the sink asked
  // for a stop.
  [[nodiscard]] std::unique_ptr<PagedFile> copyTo(std::string_view destinationPath,
                                                  uint32_t maxVolumeSize = kDefaultMaxVolumeSize,
                                                  bool unpack = false);

  int pageSize() const { return pageSize_; }
  int32_t pageCount() const { return pageCount_; }
  int32_t freeListHead() const { return freeHead_; }
  int32_t freeListTail() const { return freeTail_; }
  int valueOffset() const { return valueOffset_; }
  const std::string& path() const { return io_.path; }
  int flags() const { return io_.flags; }
  uint32_t maxVolumeSize() const { return io_.maxVolumeSize; }
  int32_t volumeWord() const;

  // ---- volumes (the header's volume word and table; page_io.h) ----------
  // Pages per fixed-size volume (0 with an explicit table or while closed).
  int64_t pagesPerVolume() const;
  // The highest volume number the file's pages can reach: the table's size
  // with an explicit table, else the volume of the last page (at most 63).
  int lastVolume() const;
  // Whether every page lies in the file itself (no further volume).
  bool isSingleFile() const;
  // Entry `index` of an explicit volume table; {-1, -1} when there is none.
  VolumeEntry volumeEntry(int index) const;
  // The following change the header (it is written at close or flush) and
  // give 1, or 0 when refused: the file is closed or packed, or the values
  // are out of range; nothing changes then.
  // Fixed-size volumes of `pages` pages each (64 or more; at most 4 GB - 1 a
  // volume): the volume word becomes `pages`.
  int setVolumeSize(uint32_t pages);
  // An explicit volume table of entries.size() (1..18) well-formed entries
  // (see validVolumeTable).
  int setVolumeTable(std::span<const VolumeEntry> entries);
  // Changes entry `index` of the explicit table (the table stays well formed).
  int setVolumeEntry(int index, VolumeEntry entry);

  // ---- runs of pages, past any cache ------------------------------------
  // Where pages first..first + count - 1 lie when they are consecutive pages
  // of one volume: that volume opened (for writing: created when missing),
  // its handle (the file's; valid while the file is open) and the byte
  // offset of the run in it.
  struct RunPlace {
    int volume = -1;
    platform::Handle handle = platform::kNoHandle;
    int64_t offset = 0;
  };
  // 1 with `place` filled; 0 when the run crosses volumes (or the file is
  // packed); -1 when the run is out of range or its volume cannot be opened.
  [[nodiscard]] int locateRun(int32_t first, int32_t count, bool forWriting, RunPlace& place);
  // Reads a run into `buffer` (count pages) with one call when locateRun
  // places it, else page by page. It reads the disk, not a cache: a cached
  // file opened for writing writes its changed pages back first. As with
  // readPage, a page is read when at least one byte of it is in the file
  // (the rest reads as zeros). count, or -1.
  [[nodiscard]] int readPages(int32_t first, int32_t count, void* buffer);
  // The sequential read-window: reads at least `count` and at most `most`
  // pages from `first` into `buffer` (room for max(count, most) pages),
  // taking beyond the first `count` only pages of the file (up to its page
  // count) that lie in the same volume right behind them, so that the
  // whole window is one read and no further volume is opened for it. The
  // number of pages read (>= count), or -1 when the first `count` cannot be
  // read. Past any cache, as readPages.
  [[nodiscard]] int readWindow(int32_t first, int32_t count, int32_t most, void* buffer);
  // Writes a run from `buffer` with one call when locateRun places it, else
  // page by page. It writes the disk: pages a cache holds are not changed,
  // so it is meant for files without a cache (the target writer's). count,
  // or -1 (a part of the run may have been written). The page count is
  // left as it is.
  [[nodiscard]] int writePages(int32_t first, int32_t count, const void* buffer);
  // The header page as held in memory (empty while closed). Page count, free
  // list and named-value offset are stored into it at close or flush.
  std::span<const uint8_t> header() const { return header_; }
  bool headerDirty() const { return headerDirty_; }
  // The magic stored in the header page in memory.
  int32_t magic() const;
  // Replaces the magic (kMagicValid when a copy is complete); marks dirty.
  void setMagic(int32_t magic);
  // The status of the last fatal failure (-5), 0 when none.
  int lastError() const { return io_.lastError; }
  bool furtherVolumeOpened() const { return io_.furtherVolumeOpened; }

  void setSink(support::ProgressSink* sink) { io_.sink = sink; }
  support::ProgressSink* sink() const { return io_.sink; }
  void setOwner(VolumeOwner* owner) { io_.owner = owner; }
  VolumeOwner* owner() const { return io_.owner; }
  // The default fatal callback does not end the process: it only records
  // the status, and the transfer that met it fails.
  void setFatalErrorCallback(FatalErrorCallback callback);
  void setRetryCallback(RetryCallback callback);
  // Calls the fatal callback (and records the status).
  void fatalError(int status);
  // Asks the retry callback about `path`; false (give up) without one.
  bool askRetry(const char* path) const;

  // The transfer request of the open file, for a CachedPagedFile to take it
  // over (its adopting constructor takes the handles, after which this
  // object holds none and closing it writes nothing). None while closed.
  PageIoRequest* requestForAdoption() { return isOpen() ? &io_ : nullptr; }

  // Hands an already open handle of volume v (1..64) to the file, which then
  // owns it; false when the slot is taken or out of range (h is not closed).
  bool setVolumeHandle(int volume, platform::Handle h);
  platform::Handle volumeHandle(int volume) const;

 protected:
  // Adopts a file another layer has open (see CachedPagedFile's adopting
  // constructor): takes its path, flags, header and handles; the request's
  // handles are set to kNoHandle. Stays closed if the header is unusable.
  explicit PagedFile(PageIoRequest& adopted);

  // The plain transfer through the request, bypassing any cache.
  [[nodiscard]] int plainRead(int32_t page, void* buffer);
  [[nodiscard]] int plainWrite(int32_t page, const void* buffer);
  // Writes the header page when dirty (storing the live fields first).
  [[nodiscard]] int writeHeader();
  // Closes all handles and releases buffers, without writing anything.
  void releaseAll();
  // Hook for the cache: write back all dirty pages (called before close).
  virtual int writeBackAll() { return 0; }
  // A pack() that has not finished yet: the pages must not change meanwhile.
  bool packingUnderway() const { return packState_ != nullptr; }

  PageIoRequest io_;

 private:
  struct PackStateDeleter {
    void operator()(PackState* state) const;
  };

  bool openExisting();
  bool loadHeader(std::vector<uint8_t> header, int64_t fileLength, bool adopting);
  bool loadPackedTable(int64_t fileLength);
  void storeLiveFields();
  int findValue(const char* name, int* valueLength) const;  // record offset or -1
  int valueListEnd() const;
  // Appends a record to the named values of `header` (a copy of this file's
  // header page); 1, or 0 without room.
  int appendValue(uint8_t* header, const char* name, const void* src, int len) const;
  void showLine(const char* text, int charset);
  // Packing and copying (packing.cpp).
  [[nodiscard]] int startPacking(platform::Handle in, platform::Handle out);
  int packPages(int32_t budget);
  int finishPacking();
  int writePackedTail();
  bool fitsOneVolume(int64_t physicalPages, int64_t tableBytes) const;
  int copyBytes(PagedFile& dest);
  int copyPages(PagedFile& dest);

  std::vector<uint8_t> header_;
  int pageSize_ = 0;
  int valueOffset_ = kNamedValuesStart;
  int32_t pageCount_ = 0;
  int32_t freeHead_ = -1;
  int32_t freeTail_ = -1;
  bool headerDirty_ = false;
  bool packed_ = false;
  bool closed_ = false;
  std::vector<int32_t> packedTable_;
  std::vector<uint8_t> packedWork_;
  std::vector<uint8_t> scratch_;  // one page for the free list
  std::unique_ptr<PackState, PackStateDeleter> packState_;
  FatalErrorCallback fatal_;
  RetryCallback retry_;
};

}  // namespace veltra::storage
