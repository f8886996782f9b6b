// Packing a paged file in place, and copying a paged file.
//
// Packed layout: the header page (with the empty named value "*PACKED*"),
// then every data page compressed on its own (zlib format, level 9) and
// stored back to back from byte pageSize, then the offset table T[0..n]
// (T[0] = pageSize, T[i] = end of item i). An item that would not come out
// shorter than a page is stored unchanged, so every item is 1..pageSize
// bytes long.
//
// Packing in place. Pages are read in windows, compressed in parallel (one
// compressor per thread) and their items appended, in page order, to an
// accumulator whose full physical pages are written out at once. While one
// window is being written the next one, already read, is being compressed.
//
// Why the write position never passes the read position: items 1..i occupy
// bytes pageSize .. T[i] - 1 and each item is at most one page, so
// T[i] <= (i + 1) * pageSize, the end of page i in the unpacked layout. A
// window of pages a..b is read wholly into memory before any item of it is
// written, and everything written for it ends at T[b] <= (b + 1) * pageSize,
// the first byte of page b + 1. Later windows start at or after that byte,
// and reading a window early (before the previous one is written) only
// widens the margin. So no byte is overwritten before it has been read.
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "platform/path.h"
#include "storage/files/compression.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"
#include "support/console/progress_sink.h"
#include "support/log/code_page.h"

namespace veltra::storage {

using platform::Handle;
using platform::kNoHandle;

namespace {

// Compresses a window of pages on all threads. The calling thread works as
// well; the others wait for the next window between runs.
class CompressPool {
 public:
  CompressPool() {
    unsigned n = std::thread::hardware_concurrency();
    n = std::clamp(n, 1u, 8u);
    compressors_.emplace_back(kZlibLevel);
    for (unsigned i = 1; i < n; ++i) {
      compressors_.emplace_back(kZlibLevel);
      try {
        workers_.emplace_back([this, i] { workerLoop(i); });
      } catch (const std::system_error&) {
        compressors_.pop_back();
        break;
      }
    }
  }

  ~CompressPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  bool ok() const {
    return std::all_of(compressors_.begin(), compressors_.end(), [](const Compressor& c) { return c.ok(); });
  }

  // Starts compressing a window on the other threads: page j of `in`
  // compresses into out + j * pageSize, and length[j] becomes its item
  // length (pageSize when the page is to be stored unchanged). finish()
  // lends the calling thread to the work and returns when all is done.
  void start(const uint8_t* in, uint8_t* out, uint32_t* length, int count, int pageSize) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      in_ = in;
      out_ = out;
      length_ = length;
      count_ = count;
      pageSize_ = pageSize;
      next_.store(0);
      busy_ = int(workers_.size());
      ++generation_;
    }
    start_.notify_all();
  }

  void finish() {
    work(compressors_[0]);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  void work(Compressor& c) {
    for (int j = next_.fetch_add(1); j < count_; j = next_.fetch_add(1)) {
      const uint8_t* page = in_ + size_t(j) * size_t(pageSize_);
      size_t n = c.compress(page, size_t(pageSize_), out_ + size_t(j) * size_t(pageSize_), size_t(pageSize_ - 1));
      length_[j] = n == 0 ? uint32_t(pageSize_) : uint32_t(n);
    }
  }

  void workerLoop(unsigned index) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        start_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      work(compressors_[index]);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
      }
      done_.notify_one();
    }
  }

  std::vector<Compressor> compressors_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const uint8_t* in_ = nullptr;
  uint8_t* out_ = nullptr;
  uint32_t* length_ = nullptr;
  int count_ = 0;
  int pageSize_ = 0;
  std::atomic<int> next_{0};
  int busy_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
};

constexpr size_t kWindowBytes = 2 << 20;

// The copy's progress line; the text is kept in cp1251.
constexpr const char kCopyingText[] = "\xCA\xEE\xEF\xE8\xF0\xF3\xE5\xF2\xF1\xFF \xF4\xE0\xE9\xEB %s";  // "Копируется файл %s"

}  // namespace

// Pages read at once and compressed on all threads.
struct PackWindow {
  std::vector<uint8_t> in;       // the unpacked pages
  std::vector<uint8_t> out;      // their compressed forms, one page-sized slot each
  std::vector<uint32_t> length;  // their item lengths
  int32_t first = 0;
  int count = 0;
};

struct PackState {
  Handle in = kNoHandle;             // the unpacked pages are read from here
  Handle out = kNoHandle;            // and their items written here (the same file when in place)
  int systemError = 0;               // of the failed read or write
  int32_t n = 0;                     // pages to pack (page changes are refused meanwhile)
  std::vector<int32_t> table;        // T[0..n]
  std::vector<uint8_t> accumulator;  // items not yet written, from accStart on
  int64_t accStart = 0;              // file offset of accumulator[0], a page boundary
  size_t accLength = 0;
  int32_t next = 1;                  // next page to read
  int lastPercent = 0;
  bool failed = false;
  int window = 1;                    // pages per window
  PackWindow windows[2];             // one being compressed while the other is written
  CompressPool pool;
};

void PagedFile::PackStateDeleter::operator()(PackState* state) const { delete state; }

// Checks that the file can be packed and sets up the packing state, with
// the pages read from `in` and the items written to `out` (set later when
// kNoHandle). 0, -1 refused, -5 out of memory.
int PagedFile::startPacking(Handle in, Handle out) {
  const int ps = pageSize_;
  const int32_t n = pageCount_;
  // Refuse what cannot be packed before anything is touched.
  const int64_t tableBytes = 4 * (int64_t(n) + 1);
  if (!fitsOneVolume(int64_t(n) + 1, tableBytes)) return -1;
  if (valueLength(kPackedValueName) < 0 && valueListEnd() + 2 + int(sizeof kPackedValueName) - 1 >= ps) return -1;
  // Cached pages not yet written must be on disk before the file is read
  // underneath the cache.
  if (writeBackAll() != 0) return -1;
  if (n > 0 && platform::fileLength(io_.handles[0]) <= int64_t(n) * ps) return -1;
  try {
    std::unique_ptr<PackState, PackStateDeleter> state(new PackState);
    if (!state->pool.ok()) return -5;
    state->in = in;
    state->out = out;
    state->n = n;
    state->table.assign(size_t(n) + 1, 0);
    state->table[0] = ps;
    state->accStart = ps;
    state->window = int(std::max<size_t>(16, kWindowBytes / size_t(ps)));
    state->accumulator.assign(size_t(state->window + 1) * size_t(ps), 0);
    for (PackWindow& w : state->windows) {
      w.in.assign(size_t(state->window) * size_t(ps), 0);
      w.out.assign(size_t(state->window) * size_t(ps), 0);
      w.length.assign(size_t(state->window), 0);
    }
    packState_ = std::move(state);
  } catch (const std::bad_alloc&) {
    return -5;
  }
  std::string line = "Packing " + io_.path;
  showLine(line.c_str(), io_.sink ? io_.sink->displayCharset() : 0);
  if (io_.sink) io_.sink->setProgress(0);
  return 0;
}

int PagedFile::pack(int32_t pageBudget) {
  if (!isOpen()) return -1;
  if (packed_) return 0;
  if (packState_ && packState_->failed) return -1;
  if (!packState_) {
    if (int r = startPacking(kNoHandle, kNoHandle); r != 0) return r;
    // The packed file is a single file, read and written through one handle.
    if ((io_.flags & platform::kAccessMask) != platform::kWriteOnly) {
      Handle h = platform::openFile(io_.path, platform::kReadWrite | platform::kBinary, 0664);
      if (h == kNoHandle) {
        std::fprintf(stderr, "Cannot create file %s.\n", io_.path.c_str());
        packState_.reset();
        return -1;
      }
      for (Handle& old : io_.handles) {
        if (old != kNoHandle) platform::closeFile(old);
        old = kNoHandle;
      }
      io_.handles[0] = h;
      io_.positions.fill(0);
    }
    packState_->in = packState_->out = io_.handles[0];
  }
  int result = packPages(pageBudget);
  if (result == 0 && packState_->next > packState_->n) result = finishPacking();
  if (result != 0 && packState_) packState_->failed = true;
  return result;
}

int PagedFile::packTo(Handle destination, int* systemError) {
  if (systemError) *systemError = 0;
  if (!isOpen() || packed_ || packingUnderway() || destination == kNoHandle) return -1;
  if (int r = startPacking(io_.handles[0], destination); r != 0) return r;
  // A few windows at a time, so that a stop asked for meanwhile is seen
  // within a fraction of a second.
  int result = 0;
  const int32_t chunk = packState_->window * 2;
  while (result == 0 && packState_->next <= packState_->n) {
    if (io_.sink && io_.sink->stopRequested()) {
      result = -6;
      break;
    }
    result = packPages(chunk);
  }
  if (result == 0) result = writePackedTail();
  std::vector<uint8_t> header;
  if (result == 0) {
    // The header page pack() leaves: the live fields and "*PACKED*".
    try {
      header = header_;
    } catch (const std::bad_alloc&) {
      result = -5;
    }
  }
  if (result == 0) {
    uint8_t* h = header.data();
    putLe16(h + kHeaderValueOffset, uint16_t(valueOffset_));
    putLe32(h + kHeaderPageCount, uint32_t(pageCount_));
    putLe32(h + kHeaderFreeHead, uint32_t(freeHead_));
    putLe32(h + kHeaderFreeTail, uint32_t(freeTail_));
    if (valueLength(kPackedValueName) < 0 && appendValue(h, kPackedValueName, nullptr, 0) != 1) result = -1;
    if (result == 0 && platform::writeAt(destination, h, header.size(), 0) != int64_t(header.size())) {
      packState_->systemError = platform::lastError();
      result = -1;
    }
  }
  if (systemError) *systemError = packState_->systemError;
  packState_.reset();
  io_.positions[0] = 0;
  return result;
}

int PagedFile::packPages(int32_t budget) {
  PackState& s = *packState_;
  const int ps = pageSize_;
  const int32_t n = s.n;
  int32_t left = budget;

  // Reads the next window wholly; it is written only after that (see above).
  auto readWindow = [&](PackWindow& w) {
    w.first = s.next;
    w.count = int(std::min<int64_t>({int64_t(s.window), int64_t(n) - s.next + 1, int64_t(left)}));
    const int64_t want = int64_t(w.count) * ps;
    const int64_t got = platform::readAt(s.in, w.in.data(), size_t(want), int64_t(w.first) * ps);
    if (got <= want - ps) {  // a page of the window is missing
      s.systemError = got < 0 ? platform::lastError() : 0;
      return false;
    }
    if (got < want) std::memset(w.in.data() + got, 0, size_t(want - got));
    io_.positions[0] = w.first + w.count;
    s.next += w.count;
    left -= w.count;
    return true;
  };
  // Appends the window's items in page order and writes every full page
  // they complete, with one write.
  auto writeWindow = [&](const PackWindow& w) {
    for (int j = 0; j < w.count; ++j) {
      const int32_t page = w.first + j;
      const uint32_t len = w.length[size_t(j)];
      const uint8_t* item = len == uint32_t(ps) ? w.in.data() + size_t(j) * ps : w.out.data() + size_t(j) * ps;
      std::memcpy(s.accumulator.data() + s.accLength, item, len);
      s.accLength += len;
      s.table[size_t(page)] = s.table[size_t(page) - 1] + int32_t(len);
      // The whole-number percentage, reported each time it changes.
      const int percent = int(int64_t(page) * 100 / n);
      if (percent != s.lastPercent) {
        s.lastPercent = percent;
        if (io_.sink) io_.sink->setProgress(percent);
      }
    }
    const size_t full = s.accLength / size_t(ps) * size_t(ps);
    if (full == 0) return true;
    if (platform::writeAt(s.out, s.accumulator.data(), full, s.accStart) != int64_t(full)) {
      s.systemError = platform::lastError();
      return false;
    }
    s.accLength -= full;
    std::memmove(s.accumulator.data(), s.accumulator.data() + full, s.accLength);
    s.accStart += int64_t(full);
    return true;
  };

  if (s.next > n || left <= 0) return 0;
  PackWindow* current = &s.windows[0];
  PackWindow* following = &s.windows[1];
  if (!readWindow(*current)) return -1;
  s.pool.start(current->in.data(), current->out.data(), current->length.data(), current->count, ps);
  s.pool.finish();
  for (;;) {
    // The other threads compress the following window while this one
    // writes the current one, then lends a hand.
    const bool more = s.next <= n && left > 0;
    if (more) {
      if (!readWindow(*following)) return -1;
      s.pool.start(following->in.data(), following->out.data(), following->length.data(), following->count, ps);
    }
    const bool written = writeWindow(*current);
    if (more) s.pool.finish();
    if (!written) return -1;
    if (!more) return 0;
    std::swap(current, following);
  }
}

// Writes what the accumulator still holds and the offset table behind the
// items, and cuts the file there. 0 or -1.
int PagedFile::writePackedTail() {
  PackState& s = *packState_;
  const int32_t n = s.n;
  const Handle h = s.out;
  const auto failed = [&s] {
    s.systemError = platform::lastError();
    return -1;
  };
  if (s.accLength > 0 &&
      platform::writeAt(h, s.accumulator.data(), s.accLength, s.accStart) != int64_t(s.accLength))
    return failed();
  const int64_t tableOffset = s.table[size_t(n)];
  const int64_t tableBytes = 4 * (int64_t(n) + 1);
  uint8_t chunk[16384];
  for (int64_t done = 0; done < tableBytes;) {
    const int64_t part = std::min<int64_t>(int64_t(sizeof chunk), tableBytes - done);
    for (int64_t i = 0; i < part; i += 4) putLe32(chunk + i, uint32_t(s.table[size_t((done + i) / 4)]));
    if (platform::writeAt(h, chunk, size_t(part), tableOffset + done) != part) return failed();
    done += part;
  }
  if (platform::resizeFile(h, tableOffset + tableBytes) != 0) return failed();
  return 0;
}

int PagedFile::finishPacking() {
  PackState& s = *packState_;
  const int ps = pageSize_;
  const int32_t n = s.n;
  if (writePackedTail() != 0) return -1;
  const int64_t tableBytes = 4 * (int64_t(n) + 1);
  try {
    packedWork_.assign(size_t(2 * ps), 0);
  } catch (const std::bad_alloc&) {
    return -5;
  }
  if (setValue(kPackedValueName, nullptr, 0) != 1) return -1;  // room was checked before packing
  packedTable_ = std::move(s.table);
  packState_.reset();
  packed_ = true;
  io_.flags |= kPackedOpenFlag;
  io_.packedTable = packedTable_.data();
  io_.packedTableBytes = uint32_t(tableBytes);
  io_.packedPageCount = n;
  io_.packedWork = packedWork_.data();
  io_.packedSlotBytes = 0;
  io_.positions[0] = 0;
  return 0;
}

std::unique_ptr<PagedFile> PagedFile::copyTo(std::string_view destinationPath, uint32_t maxVolumeSize, bool unpack) {
  if (!isOpen() || destinationPath.empty()) return nullptr;
  // Copying a file onto itself would delete it first.
  if (platform::hostPath(destinationPath) == platform::hostPath(io_.path)) return nullptr;
  const std::string dest(destinationPath);
  auto removeDestination = [&dest, maxVolumeSize] {
    PagedFile old(dest, platform::kReadWrite, maxVolumeSize);
    if (old.isOpen()) (void)old.close(true);
    if (platform::fileExists(dest)) (void)platform::removeFile(dest);
  };
  removeDestination();
  auto out = std::make_unique<PagedFile>(dest, platform::kReadWrite, maxVolumeSize);
  const int ps = pageSize_;
  if (out->create(ps) != 0) return nullptr;
  // The caller learns why from errno: the clean-up keeps the failure's.
  auto fail = [&]() -> std::unique_ptr<PagedFile> {
    const int error = errno;
    out->discard();
    removeDestination();
    errno = error;
    return nullptr;
  };

  // Pages still held by a cache go to disk first; the header is taken from
  // memory, where it is authoritative while the file is open.
  if (writeBackAll() != 0) return fail();
  std::vector<uint8_t> header = header_;
  {
    uint8_t* h = header.data();
    putLe16(h + kHeaderValueOffset, uint16_t(valueOffset_));
    putLe32(h + kHeaderPageCount, uint32_t(pageCount_));
    putLe32(h + kHeaderFreeHead, uint32_t(freeHead_));
    putLe32(h + kHeaderFreeTail, uint32_t(freeTail_));
    putLe32(h + kHeaderMagic, uint32_t(kMagicCopying));
    putLe32(h + kHeaderVolumeWord, uint32_t(INT32_MAX / ps));  // one volume
  }
  if (!out->loadHeader(std::move(header), 0, true)) return fail();
  const bool byPages = packed_ && unpack;
  if (byPages) (void)out->removeValue(kPackedValueName);
  if (out->writeHeader() != 0) return fail();

  char line[512];
  std::snprintf(line, sizeof line, kCopyingText, dest.c_str());
  showLine(line, support::kCp1251);
  if (io_.sink) io_.sink->setProgress(0);

  // A source in one volume whose pages also fit the copy's single volume is
  // copied byte for byte; anything else page by page.
  const bool oneVolume = isSingleFile() && (packed_ || int64_t(pageCount_) < int64_t(INT32_MAX / ps));
  const int result = (byPages || !oneVolume) ? copyPages(*out) : copyBytes(*out);
  if (result != 0) return fail();
  out->discard();

  auto copy = std::make_unique<PagedFile>(dest, platform::kReadWrite, maxVolumeSize);
  if (!copy->isOpen()) {
    copy.reset();
    removeDestination();
    return nullptr;
  }
  copy->setSink(io_.sink);
  return copy;
}

int PagedFile::copyBytes(PagedFile& dest) {
  const Handle from = io_.handles[0];
  const Handle to = dest.io_.handles[0];
  const int64_t length = platform::fileLength(from);
  if (length < 0) return -1;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(kWindowBytes);
  } catch (const std::bad_alloc&) {
    return -5;
  }
  const int64_t body = length - pageSize_;
  int lastPercent = 0;
  for (int64_t offset = pageSize_; offset < length;) {
    if (io_.sink && io_.sink->stopRequested()) return -1;
    const int64_t part = std::min<int64_t>(int64_t(buffer.size()), length - offset);
    if (platform::readAt(from, buffer.data(), size_t(part), offset) != part) return -1;
    if (platform::writeAt(to, buffer.data(), size_t(part), offset) != part) return -1;
    offset += part;
    const int percent = int((offset - pageSize_) * 100 / body);
    if (percent != lastPercent && io_.sink) io_.sink->setProgress(percent);
    lastPercent = percent;
  }
  return 0;
}

int PagedFile::copyPages(PagedFile& dest) {
  std::vector<uint8_t> page(size_t(pageSize_), 0);
  const int32_t n = pageCount_;
  int lastPercent = 0;
  for (int32_t p = 1; p <= n; ++p) {
    if (io_.sink && io_.sink->stopRequested()) return -1;
    if (readPage(p, page.data()) < 0) return -1;
    if (dest.writePage(p, page.data()) < 0) return -1;
    const int percent = int(int64_t(p) * 100 / n);
    if (percent != lastPercent) {
      lastPercent = percent;
      if (io_.sink) io_.sink->setProgress(percent);
    }
  }
  return 0;
}

}  // namespace veltra::storage
