// Packing and packed reads of paged base files, against plain zlib, cp and
// a pread loop on the same data in the same run.
//
//   bench_pack [--quick] [--mb N] [--dir D] [--keep]
//
// Builds a .key-like file (2048-byte pages of sorted fixed-length entries,
// as B-tree pages hold them) and a .str-like file (4096-byte pages of mixed
// records, id lists, text and a few incompressible blobs), N MB each (256,
// or 32 with --quick), and measures:
//   - our in-place packing (MB/s of unpacked input);
//   - zlib level 9 on one thread over the same pages, a fresh compress2 per
//     page and one stream reused with deflateReset (interleaved with our
//     packing in sixteen steps, so that all see the same machine load);
//   - cp of the same file;
//   - random page reads of the packed result: ours, and the same reads done
//     with pread + zlib inflate (reused stream);
//   - in-memory inflation of the packed items, ours and zlib's;
//   - page reads of the unpacked file through the page cache against a
//     plain pread loop over the same pages.
// Wall-clock figures are the measure; CPU-time figures (all threads of the
// process) and the load average are printed beside them, because on a
// loaded machine our threads may not get two cores. The last line is one
// JSON object.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/files/cached_paged_file.h"
#include "storage/files/compression.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"

namespace {

using namespace veltra;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// ---- test data ---------------------------------------------------------

void keyPage(uint8_t* p, int ps, uint64_t& key, std::mt19937& rng) {
  std::memset(p, 0, size_t(ps));
  constexpr int kEntry = 20;  // 8-byte key, document, data slot, flags
  const int count = (ps - 16) / kEntry - int(rng() % 8);
  putLe16(p, 1);
  putLe16(p + 2, uint16_t(count));
  putLe32(p + 4, rng() % 100000);
  putLe32(p + 8, rng() % 100000);
  for (int i = 0; i < count; ++i) {
    uint8_t* e = p + 16 + i * kEntry;
    key += 1 + rng() % (rng() % 16 == 0 ? 4000 : 40);
    putLe64(e, key);
    putLe32(e + 8, uint32_t(100000 + (key >> 3) % 5000000));
    putLe32(e + 12, rng() % 4 == 0 ? uint32_t((rng() % 60000) << 12 | (rng() % 30)) : 0);
    putLe32(e + 16, rng() % 3);
  }
}

const char* const kWords[] = {"\x8f\xae\xe1\xe2\xa0\xad\xae\xa2\xab\xa5\xad\xa8\xa5 ", "\xae ", "\xaf\xe0\xa0\xa2\xa8\xab\xa0\xe5 ",
                              "\xe4\xa5\xa4\xa5\xe0\xa0\xab\xec\xad\xae\xa3\xae ", "\xa7\xa0\xaa\xae\xad\xa0 ", "N ",
                              "\xe1\xe2\xa0\xe2\xec\xa8 ", "\xe0\xa5\xa4\xa0\xaa\xe6\xa8\xa8 ", "\xae\xe2 ", "2004 ",
                              "\xa3\xae\xa4\xa0 ", "\xe1\xe3\xa4\xa0 ", "\xe0\xa5\xe8\xa5\xad\xa8\xa5 ", "\xe2\xa0\xaa\xa6\xa5 "};

void strPage(uint8_t* p, int ps, uint32_t& doc, std::mt19937& rng) {
  std::memset(p, 0, size_t(ps));
  const unsigned kind = rng() % 100;
  if (kind < 4) {  // an already packed blob
    for (int i = 0; i < ps; ++i) p[i] = uint8_t(rng());
    return;
  }
  if (kind < 30) {  // a chain page of a document list
    for (int i = 0; i + 4 <= ps; i += 4) putLe32(p + i, doc += 1 + rng() % 9);
    return;
  }
  // A shared page of records: slot, length, data.
  int pos = 0, slot = 1;
  const int fill = ps - int(rng() % (ps / 4));
  while (pos + 64 < fill) {
    int length = 8 + int(rng() % 400);
    length = std::min(length, fill - pos - 4);
    putLe16(p + pos, uint16_t(slot++));
    putLe16(p + pos + 2, uint16_t(length));
    uint8_t* d = p + pos + 4;
    const unsigned what = rng() % 3;
    for (int i = 0; i < length;) {
      if (what == 0) {
        const char* w = kWords[rng() % (sizeof kWords / sizeof *kWords)];
        for (; *w && i < length; ++w) d[i++] = uint8_t(*w);
      } else if (what == 1 && i + 4 <= length) {
        putLe32(d + i, doc += 1 + rng() % 30);
        i += 4;
      } else {
        d[i++] = uint8_t(rng() % 64);
      }
    }
    pos += 4 + length;
  }
}

enum class Kind { kKey, kStr };

bool makeFile(const std::string& path, Kind kind, int ps, int32_t n) {
  storage::PagedFile f(path, platform::kReadWrite);
  if (f.create(ps) != 0 || f.allocPages(n) != 1) return false;
  std::mt19937 rng(kind == Kind::kKey ? 11 : 22);
  uint64_t key = 1000;
  uint32_t doc = 100000;
  std::vector<uint8_t> page(static_cast<size_t>(ps));
  for (int32_t p = 1; p <= n; ++p) {
    if (kind == Kind::kKey)
      keyPage(page.data(), ps, key, rng);
    else
      strPage(page.data(), ps, doc, rng);
    if (f.writePage(p, page.data()) < 0) return false;
  }
  return f.close() == 0;
}

bool copyFile(const std::string& from, const std::string& to) {
  std::string cmd = "cp '" + from + "' '" + to + "'";
  return std::system(cmd.c_str()) == 0;
}

// ---- zlib on one thread over the pages of a file ------------------------

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Spent {
  double wall = 0;
  double cpu = 0;
  void add(Clock::time_point wallFrom, double cpuFrom) {
    wall += seconds(wallFrom);
    cpu += cpuSeconds() - cpuFrom;
  }
};

// Pages first..first+count-1 compressed with zlib level 9 on this thread.
void zlibPack(platform::Handle h, int ps, int32_t first, int32_t count, bool reuse, Spent& spent, uint64_t& outBytes) {
  std::vector<uint8_t> in(size_t(256) * size_t(ps)), out(static_cast<size_t>(ps));
  z_stream z{};
  deflateInit(&z, 9);
  const auto wall = Clock::now();
  const double cpu = cpuSeconds();
  for (int32_t from = first; from < first + count; from += 256) {
    const int pages = std::min<int32_t>(256, first + count - from);
    platform::readAt(h, in.data(), size_t(pages) * ps, int64_t(from) * ps);
    for (int j = 0; j < pages; ++j) {
      const uint8_t* page = in.data() + size_t(j) * ps;
      uLongf length = uLongf(ps - 1);
      if (reuse) {
        deflateReset(&z);
        z.next_in = const_cast<Bytef*>(page);
        z.avail_in = uInt(ps);
        z.next_out = out.data();
        z.avail_out = uInt(ps - 1);
        length = deflate(&z, Z_FINISH) == Z_STREAM_END ? uLongf(z.total_out) : uLongf(ps);
      } else {
        if (compress2(out.data(), &length, page, uLong(ps), 9) != Z_OK) length = uLongf(ps);
      }
      outBytes += length;
    }
  }
  spent.add(wall, cpu);
  deflateEnd(&z);
}

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

// ---- packed reads -------------------------------------------------------

std::vector<int32_t> readTable(const std::string& path, int32_t n) {
  std::vector<uint8_t> bytes(4 * (size_t(n) + 1));
  platform::Handle h = platform::openFile(path, platform::kReadOnly);
  const int64_t length = platform::fileLength(h);
  platform::readAt(h, bytes.data(), bytes.size(), length - int64_t(bytes.size()));
  platform::closeFile(h);
  std::vector<int32_t> t(size_t(n) + 1);
  for (size_t i = 0; i < t.size(); ++i) t[i] = les32(&bytes[4 * i]);
  return t;
}

struct Timing {
  double ours = 0;
  double zlib = 0;
};

// The same random page reads of a packed file, through PagedFile and with
// pread + zlib inflate.
Timing packedReads(const std::string& path, int ps, int32_t n, const std::vector<int32_t>& order, uint64_t& check) {
  Timing t;
  std::vector<uint8_t> page(static_cast<size_t>(ps));
  {
    storage::PagedFile f(path, platform::kReadOnly);
    auto start = Clock::now();
    for (int32_t p : order) {
      if (f.readPage(p, page.data()) < 0) std::fprintf(stderr, "read of page %d failed\n", p);
      check += page[size_t(p) % size_t(ps)];
    }
    t.ours = seconds(start);
  }
  const auto table = readTable(path, n);
  platform::Handle h = platform::openFile(path, platform::kReadOnly);
  std::vector<uint8_t> item(static_cast<size_t>(ps));
  z_stream z{};
  inflateInit(&z);
  auto start = Clock::now();
  for (int32_t p : order) {
    const int32_t from = table[size_t(p) - 1], length = table[size_t(p)] - from;
    platform::readAt(h, item.data(), size_t(length), from);
    if (length == ps) {
      std::memcpy(page.data(), item.data(), size_t(ps));
    } else {
      inflateReset(&z);
      z.next_in = item.data();
      z.avail_in = uInt(length);
      z.next_out = page.data();
      z.avail_out = uInt(ps);
      if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::fprintf(stderr, "zlib inflate of page %d failed\n", p);
    }
    check -= page[size_t(p) % size_t(ps)];
  }
  t.zlib = seconds(start);
  inflateEnd(&z);
  platform::closeFile(h);
  return t;
}

// In-memory inflation of every compressed item of a packed file.
Timing inflateInMemory(const std::string& path, int ps, int32_t n) {
  Timing t;
  const auto table = readTable(path, n);
  std::vector<uint8_t> body(size_t(table.back()));
  platform::Handle h = platform::openFile(path, platform::kReadOnly);
  platform::readAt(h, body.data(), body.size(), 0);
  platform::closeFile(h);
  std::vector<uint8_t> page(static_cast<size_t>(ps));
  storage::Decompressor d;
  auto start = Clock::now();
  for (int32_t p = 1; p <= n; ++p) {
    const int32_t from = table[size_t(p) - 1], length = table[size_t(p)] - from;
    if (length < ps && d.decompress(&body[size_t(from)], size_t(length), page.data(), page.size()) != 0)
      std::fprintf(stderr, "inflate of page %d failed\n", p);
  }
  t.ours = seconds(start);
  z_stream z{};
  inflateInit(&z);
  start = Clock::now();
  for (int32_t p = 1; p <= n; ++p) {
    const int32_t from = table[size_t(p) - 1], length = table[size_t(p)] - from;
    if (length == ps) continue;
    inflateReset(&z);
    z.next_in = &body[size_t(from)];
    z.avail_in = uInt(length);
    z.next_out = page.data();
    z.avail_out = uInt(ps);
    inflate(&z, Z_FINISH);
  }
  t.zlib = seconds(start);
  inflateEnd(&z);
  return t;
}

// Page reads of an unpacked file: through the cache (capacity 50) and a
// plain pread loop, the same pages in the same order.
Timing cachedReads(const std::string& path, int ps, const std::vector<int32_t>& order, uint64_t& check) {
  Timing t;
  std::vector<uint8_t> page(static_cast<size_t>(ps));
  {
    storage::CachedPagedFile f(path, platform::kReadOnly, 50, 4);
    auto start = Clock::now();
    for (int32_t p : order) {
      if (f.readPage(p, page.data()) < 0) std::fprintf(stderr, "cached read of page %d failed\n", p);
      check += page[size_t(p) % size_t(ps)];
    }
    t.ours = seconds(start);
  }
  platform::Handle h = platform::openFile(path, platform::kReadOnly);
  auto start = Clock::now();
  for (int32_t p : order) {
    platform::readAt(h, page.data(), size_t(ps), int64_t(p) * ps);
    check -= page[size_t(p) % size_t(ps)];
  }
  t.zlib = seconds(start);
  platform::closeFile(h);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mb = 256;
  std::string dir;
  bool keep = false;  // leave the built files (b.key, b.str) in the folder
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick")
      mb = 32;
    else if (a == "--mb" && i + 1 < argc)
      mb = std::max<int64_t>(1, std::atoll(argv[++i]));
    else if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "usage: bench_pack [--quick] [--mb N] [--dir D] [--keep]\n");
      return 2;
    }
  }
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/veltra-bench-pack";
  }
  std::filesystem::create_directories(dir);
  const uint64_t bytes = uint64_t(mb) << 20;

  struct FileRun {
    const char* name = "";
    Kind kind = Kind::kKey;
    int ps = 0;
    double cpSeconds = 0, ratio = 0;
    Spent pack, fresh, reused;
    uint64_t zlibBytes = 0;
    int32_t n = 0;
  } runs[2];
  runs[0].name = "key", runs[0].kind = Kind::kKey, runs[0].ps = 2048;
  runs[1].name = "str", runs[1].kind = Kind::kStr, runs[1].ps = 4096;

  uint64_t check = 0;
  Timing reads{}, inflates{}, cached{};
  uint64_t readBytes = 0, inflateBytes = 0, cachedBytes = 0;
  for (FileRun& r : runs) {
    r.n = int32_t(bytes / uint64_t(r.ps));
    const std::string src = dir + "/b." + r.name, work = dir + "/w." + r.name, cp = dir + "/c." + r.name;
    std::fprintf(stderr, "%s: building %d pages of %d bytes\n", r.name, r.n, r.ps);
    if (!makeFile(src, r.kind, r.ps, r.n)) {
      std::fprintf(stderr, "cannot build %s\n", src.c_str());
      return 1;
    }
    auto start = Clock::now();
    if (!copyFile(src, cp)) return 1;
    r.cpSeconds = seconds(start);
    std::filesystem::remove(cp);

    if (!copyFile(src, work)) return 1;
    {
      // Packing in steps, each followed by zlib on the same pages, so that
      // all three see the same load on a shared machine.
      storage::PagedFile f(work, platform::kReadWrite);
      platform::Handle h = platform::openFile(src, platform::kReadOnly);
      const int32_t step = (r.n + 15) / 16;
      for (int32_t first = 1; first <= r.n; first += step) {
        const int32_t count = std::min(step, r.n - first + 1);
        auto wall = Clock::now();
        double cpu = cpuSeconds();
        const int result = f.pack(count);
        r.pack.add(wall, cpu);
        if (result != 0) {
          std::fprintf(stderr, "packing %s failed (%d)\n", work.c_str(), result);
          return 1;
        }
        zlibPack(h, r.ps, first, count, true, r.reused, r.zlibBytes);
        zlibPack(h, r.ps, first, count, false, r.fresh, r.zlibBytes);
      }
      platform::closeFile(h);
      if (!f.isPacked() || f.close() != 0) {
        std::fprintf(stderr, "packing %s did not finish\n", work.c_str());
        return 1;
      }
    }
    r.ratio = double(uint64_t(r.n) * uint64_t(r.ps)) / double(std::filesystem::file_size(work));
    std::fprintf(stderr,
                 "%s: ours %.2fs (cpu %.2fs), zlib fresh %.2fs (cpu %.2fs), zlib reused %.2fs (cpu %.2fs), cp %.2fs, "
                 "ratio %.2f\n",
                 r.name, r.pack.wall, r.pack.cpu, r.fresh.wall, r.fresh.cpu, r.reused.wall, r.reused.cpu, r.cpSeconds,
                 r.ratio);

    // Random reads of every page once, then of the unpacked file.
    std::vector<int32_t> order(static_cast<size_t>(r.n));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    Timing t = packedReads(work, r.ps, r.n, order, check);
    reads.ours += t.ours, reads.zlib += t.zlib;
    readBytes += uint64_t(r.n) * uint64_t(r.ps);
    t = inflateInMemory(work, r.ps, r.n);
    inflates.ours += t.ours, inflates.zlib += t.zlib;
    inflateBytes += uint64_t(r.n) * uint64_t(r.ps);
    t = cachedReads(src, r.ps, order, check);
    cached.ours += t.ours, cached.zlib += t.zlib;
    cachedBytes += uint64_t(r.n) * uint64_t(r.ps);
    if (!keep) std::filesystem::remove(src);
    std::filesystem::remove(work);
  }
  if (check != 0) std::fprintf(stderr, "page contents differ between the readers\n");

  auto mbps = [](uint64_t b, double s) { return s > 0 ? double(b) / 1048576.0 / s : 0.0; };
  const uint64_t total = bytes * 2;
  const double ours = runs[0].pack.wall + runs[1].pack.wall;
  const double fresh = runs[0].fresh.wall + runs[1].fresh.wall;
  const double reused = runs[0].reused.wall + runs[1].reused.wall;
  const double oursCpu = runs[0].pack.cpu + runs[1].pack.cpu;
  const double reusedCpu = runs[0].reused.cpu + runs[1].reused.cpu;
  const double cp = runs[0].cpSeconds + runs[1].cpSeconds;
  std::printf(
      "{\"file_mb\":%lld,\"threads\":%u,\"load_avg_1m\":%.1f,"
      "\"key_pack_mb_s\":%.1f,\"str_pack_mb_s\":%.1f,\"pack_mb_s\":%.1f,"
      "\"zlib_fresh_mb_s\":%.1f,\"zlib_reused_mb_s\":%.1f,\"cp_mb_s\":%.1f,"
      "\"key_ratio\":%.2f,\"str_ratio\":%.2f,"
      "\"key_vs_zlib_reused\":%.2f,\"str_vs_zlib_reused\":%.2f,\"vs_zlib_reused\":%.2f,\"vs_zlib_fresh\":%.2f,"
      "\"pack_cpu_mb_s\":%.1f,\"zlib_reused_cpu_mb_s\":%.1f,\"cpu_vs_zlib_reused\":%.2f,"
      "\"packed_read_mb_s\":%.1f,\"zlib_packed_read_mb_s\":%.1f,\"inflate_vs_zlib\":%.2f,"
      "\"inflate_mem_mb_s\":%.1f,\"zlib_inflate_mem_mb_s\":%.1f,\"inflate_mem_vs_zlib\":%.2f,"
      "\"cached_read_mb_s\":%.1f,\"pread_mb_s\":%.1f,\"read_vs_pread\":%.2f}\n",
      static_cast<long long>(mb), std::max(1u, std::thread::hardware_concurrency()), loadAverage(),
      mbps(bytes, runs[0].pack.wall), mbps(bytes, runs[1].pack.wall), mbps(total, ours), mbps(total, fresh),
      mbps(total, reused), mbps(total, cp), runs[0].ratio, runs[1].ratio, runs[0].reused.wall / runs[0].pack.wall,
      runs[1].reused.wall / runs[1].pack.wall, reused / ours, fresh / ours, mbps(total, oursCpu),
      mbps(total, reusedCpu), reusedCpu / oursCpu, mbps(readBytes, reads.ours), mbps(readBytes, reads.zlib),
      reads.zlib / reads.ours, mbps(inflateBytes, inflates.ours), mbps(inflateBytes, inflates.zlib),
      inflates.zlib / inflates.ours, mbps(cachedBytes, cached.ours), mbps(cachedBytes, cached.zlib),
      cached.ours / cached.zlib);
  return 0;
}
