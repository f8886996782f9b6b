// Bulk building of an "Attrs"-like index with its data, against inserting
// the same keys one by one through the general B-tree, against SQLite
// building an index over the same keys, and against a plain sequential
// write of as many bytes, all in the same run.
//
//   bench_index-build [--quick] [--keys N] [--one-by-one N] [--dir D] [--ours-only]
//
// Keys: (DocId, tag) pairs of an "Attrs" index in its order (by tag, then
// DocId), N of them (5,000,000; 300,000 with --quick), each with its data:
// mostly a few bytes (inline in the key), many short records, some longer
// ones and a few page runs, taken from consecutive bytes of a source buffer
// as a copied source index delivers them.
//   - ours: a new target base, every object stored (storeBytes) and every
//     key added (addKey), the tree built (finishIndex) and the base closed;
//     the bytes written are the sizes of the resulting .key and .str files
//     (the spill file is not counted: it is written, read back and deleted
//     within the time measured);
//   - sequential: a plain write of that many bytes in 1 MB calls;
//   - one by one: the same keys with their data through Index::write of the
//     general engine, in key order, on a new base; with more keys than
//     --one-by-one (1,000,000; 100,000 with --quick) the first that many are
//     inserted and the time is scaled linearly to N (an underestimate: the
//     tree only gets deeper), and the output says so;
//   - SQLite: a table (doc, tag, data) filled with the same rows (not
//     timed), then CREATE INDEX on (tag, doc) timed; journal and syncs off.
// Ours and the plain write are timed twice: until the last write returns
// (the bytes are in the page cache) and until the files are synced to
// disk. "Bytes written per second" is taken with the bytes on the disk:
// vs_sequential_write compares the synced times; vs_sequential_write_cached
// the page-cache times, where the plain write is a kernel copy from one hot
// buffer and ours also builds every page in memory. Every side runs 5
// rounds (3 with --quick) and the best counts: on a shared machine single
// rounds of either vary by a fifth. The last line is one JSON object; vs_one_by_one
// and vs_sqlite are their time over ours, vs_sequential_write* ours over the
// plain write's. --ours-only stops after ours and the plain write (for
// profiling).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/base/database.h"
#include "support/bytes.h"
#include "support/status.h"
#include "writer/index_writer.h"
#include "writer/object_store.h"
#include "writer/target_base.h"
#include "writer/writer_error.h"

namespace {

using namespace veltra;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct Workload {
  int64_t keys = 0;
  std::vector<int32_t> doc;
  std::vector<uint16_t> tag;
  std::vector<uint32_t> length;  // data length of each key
  std::vector<uint32_t> offset;  // where its bytes start in `bytes`
  std::vector<uint8_t> bytes;    // random bytes the data is taken from
};

Workload makeWorkload(int64_t n) {
  Workload w;
  w.keys = n;
  w.doc.resize(size_t(n));
  w.tag.resize(size_t(n));
  w.length.resize(size_t(n));
  w.offset.resize(size_t(n));
  w.bytes.resize(1 << 22);
  std::mt19937 rng(42);
  for (auto& b : w.bytes) b = uint8_t(rng());
  // 25 tags, the documents of each in ascending order: the index order.
  const int tags = 25;
  const int64_t perTag = (n + tags - 1) / tags;
  int64_t i = 0;
  for (int t = 1; t <= tags && i < n; ++t)
    for (int64_t d = 0; d < perTag && i < n; ++d, ++i) {
      w.doc[size_t(i)] = int32_t(100000 + d * 3);
      w.tag[size_t(i)] = uint16_t(t);
    }
  size_t at = 0;
  for (int64_t k = 0; k < n; ++k) {
    const uint32_t r = rng() % 10000;
    uint32_t len;
    if (r < 6000)
      len = rng() % 5;  // inline
    else if (r < 9700)
      len = 5 + rng() % 60;  // short record
    else if (r < 9995)
      len = 65 + rng() % 1500;  // longer record
    else
      len = 4092 + rng() % 12000;  // page run
    w.length[size_t(k)] = len;
    // The data comes in the order it is stored, as it does when a source
    // index is copied: from consecutive bytes of the source buffer.
    if (at + len > w.bytes.size()) at = 0;
    w.offset[size_t(k)] = at;
    at += len;
  }
  return w;
}

void fail(const char* what, const support::Status& why = {}) {
  std::fprintf(stderr, "bench_index-build: %s failed (%.*s)\n", what, int(why.text().size()), why.text().data());
  std::exit(1);
}

// Ends the program when a writer step failed.
void check(const support::Status& s, const char* what) {
  if (!s.ok()) fail(what, s);
}

// Ours: the bytes written (the .key and .str files).
uint64_t buildOurs(const Workload& w, const std::string& stem, double* elapsed, double* synced) {
  const auto start = Clock::now();
  writer::TargetBase base;
  check(writer::createTargetBase(stem, base), "createTargetBase");
  auto ix = writer::createIndex(base, "Attrs");
  check(ix.status(), "createIndex");
  std::vector<uint8_t> key(size_t(ix->keySize));
  uint8_t* slot = writer::keySlot(*ix, key.data(), 0);
  for (int64_t i = 0; i < w.keys; ++i) {
    putLe32(key.data(), uint32_t(w.doc[size_t(i)]));
    putLe16(key.data() + 4, w.tag[size_t(i)]);
    check(writer::storeBytes(base, w.bytes.data() + w.offset[size_t(i)], int32_t(w.length[size_t(i)]),
                             ix->inlineSize, ix->granule, slot),
          "storeBytes");
    check(writer::addKey(*ix, key.data()), "addKey");
  }
  const double adding = seconds(start);
  check(writer::finishIndex(*ix), "finishIndex");
  const double building = seconds(start) - adding;
  writer::setReady(base, 1);
  check(writer::closeTargetBase(base, true), "closeTargetBase");
  *elapsed = seconds(start);
  // Then the files go to disk.
  for (const char* ext : {".key", ".str", ".ndt"}) {
    const platform::Handle h = platform::openFile(stem + ext, platform::kReadOnly);
    if (h == platform::kNoHandle || platform::syncFile(h) != 0) fail("sync");
    platform::closeFile(h);
  }
  *synced = seconds(start);
  std::fprintf(stderr, "ours: adding %.3f s, building %.3f s, closing %.3f s, syncing %.3f s\n", adding, building,
               *elapsed - adding - building, *synced - *elapsed);
  return uint64_t(platform::fileSize(stem + ".key") + platform::fileSize(stem + ".str"));
}

double sequentialWrite(const std::string& path, uint64_t bytes, double* synced = nullptr) {
  std::vector<uint8_t> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 131);
  const auto start = Clock::now();
  const platform::Handle h =
      platform::openFile(path, platform::kWriteOnly | platform::kCreate | platform::kTruncate | platform::kBinary, 0600);
  if (h == platform::kNoHandle) fail("sequential write");
  for (uint64_t done = 0; done < bytes;) {
    const size_t n = size_t(std::min<uint64_t>(chunk.size(), bytes - done));
    if (platform::writeFile(h, chunk.data(), n) != int64_t(n)) fail("sequential write");
    done += n;
  }
  const double written = seconds(start);
  if (synced) {
    if (platform::syncFile(h) != 0) fail("sync");
    *synced = seconds(start);
  }
  platform::closeFile(h);
  return written;
}

double oneByOne(const Workload& w, int64_t count, const std::string& stem) {
  const auto start = Clock::now();
  auto db = storage::Database::open(stem, platform::kReadWrite | storage::kCreateBase);
  storage::Index* ix = db->index("Attrs");
  if (!ix) fail("Database::open");
  std::vector<uint8_t> key(size_t(ix->entryLength()), 0);
  for (int64_t i = 0; i < count; ++i) {
    putLe32(key.data(), uint32_t(w.doc[size_t(i)]));
    putLe16(key.data() + 4, w.tag[size_t(i)]);
    const int32_t n = int32_t(w.length[size_t(i)]);
    if (ix->write(key.data(), w.bytes.data() + w.offset[size_t(i)], n, 0) != n) fail("Index::write");
  }
  if (db->close() != 0) fail("Database::close");
  return seconds(start);
}

void sql(sqlite3* db, const char* text) {
  char* error = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "bench_index-build: sqlite: %s: %s\n", text, error ? error : "?");
    std::exit(1);
  }
}

double sqliteIndex(const Workload& w, const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("sqlite3_open");
  sql(db, "PRAGMA journal_mode=OFF");
  sql(db, "PRAGMA synchronous=OFF");
  sql(db, "PRAGMA cache_size=-262144");  // 256 MB
  sql(db, "CREATE TABLE attrs(doc INTEGER, tag INTEGER, data BLOB)");
  sql(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO attrs VALUES(?, ?, ?)", -1, &insert, nullptr);
  for (int64_t i = 0; i < w.keys; ++i) {
    sqlite3_bind_int(insert, 1, w.doc[size_t(i)]);
    sqlite3_bind_int(insert, 2, w.tag[size_t(i)]);
    sqlite3_bind_blob(insert, 3, w.bytes.data() + w.offset[size_t(i)], int(w.length[size_t(i)]), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) fail("sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sql(db, "COMMIT");
  const auto start = Clock::now();
  sql(db, "CREATE INDEX attrs_key ON attrs(tag, doc)");
  const double t = seconds(start);
  sqlite3_close(db);
  return t;
}

void removeBase(const std::string& stem) {
  for (const char* ext : {".ndt", ".key", ".str"}) std::filesystem::remove(stem + ext);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int64_t keys = 0;
  int64_t oneByOneKeys = 0;
  std::string dir;
  bool oursOnly = false;  // for profiling
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") quick = true;
    else if (a == "--keys" && i + 1 < argc) keys = std::atoll(argv[++i]);
    else if (a == "--one-by-one" && i + 1 < argc) oneByOneKeys = std::atoll(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--ours-only") oursOnly = true;
    else {
      std::fprintf(stderr, "usage: bench_index-build [--quick] [--keys N] [--one-by-one N] [--dir D]\n");
      return 2;
    }
  }
  if (keys <= 0) keys = quick ? 300000 : 5000000;
  if (oneByOneKeys <= 0) oneByOneKeys = quick ? 100000 : 1000000;
  oneByOneKeys = std::min(oneByOneKeys, keys);
  std::filesystem::path root = dir.empty() ? std::filesystem::temp_directory_path() / "veltra-bench-index-build"
                                           : std::filesystem::path(dir);
  std::filesystem::create_directories(root);
  const std::string stem = (root / "target").string();
  const std::string plain = (root / "plain.bin").string();

  const Workload w = makeWorkload(keys);

  // Ours and the plain write alternate; the best of each counts. Each is
  // timed twice: until its last write returns (the bytes are in the page
  // cache) and until its files are synced to disk.
  const int rounds = quick ? 3 : 5;
  double ours = 1e30, oursSynced = 1e30, sequential = 1e30, sequentialSynced = 1e30;
  // Writing into pages the kernel has just freed is much cheaper than into
  // pages it must find first; so that both sides meet the same state, each
  // measurement follows a write and removal of a file larger than what it
  // writes (ours: the files, the spill file and the pages freed in between).
  uint64_t bytes = uint64_t(keys) * 120 + (64 << 20);
  for (int r = 0; r < rounds; ++r) {
    double t = 0, ts = 0;
    (void)sequentialWrite(plain, bytes * 3 / 2);
    std::filesystem::remove(plain);
    bytes = buildOurs(w, stem, &t, &ts);
    ours = std::min(ours, t);
    oursSynced = std::min(oursSynced, ts);
    removeBase(stem);
    (void)sequentialWrite(plain, bytes * 3 / 2);
    std::filesystem::remove(plain);
    t = sequentialWrite(plain, bytes, &ts);
    sequential = std::min(sequential, t);
    sequentialSynced = std::min(sequentialSynced, ts);
    std::filesystem::remove(plain);
  }
  std::fprintf(stderr, "ours: %.3f s (%.3f s synced) for %lld keys, %.1f MB; plain write %.3f s (%.3f s synced)\n",
               ours, oursSynced, static_cast<long long>(keys), double(bytes) / 1048576.0, sequential,
               sequentialSynced);
  if (oursOnly) return 0;

  // The peers get the same rounds and the same statistic, the best.
  double measured = 1e30;
  for (int r = 0; r < rounds; ++r) {
    measured = std::min(measured, oneByOne(w, oneByOneKeys, stem));
    removeBase(stem);
  }
  const double oneByOneScaled = measured * double(keys) / double(oneByOneKeys);
  std::fprintf(stderr, "one by one: %.3f s for %lld keys%s\n", measured, static_cast<long long>(oneByOneKeys),
               oneByOneKeys < keys ? " (scaled linearly)" : "");

  const std::string sqlitePath = (root / "attrs.sqlite").string();
  double lite = 1e30;
  for (int r = 0; r < rounds; ++r) {
    std::filesystem::remove(sqlitePath);
    lite = std::min(lite, sqliteIndex(w, sqlitePath));
    std::filesystem::remove(sqlitePath);
  }
  std::fprintf(stderr, "sqlite create index: %.3f s\n", lite);
  if (dir.empty()) std::filesystem::remove_all(root);

  const auto mbps = [](uint64_t b, double s) { return s > 0 ? double(b) / 1048576.0 / s : 0.0; };
  std::printf(
      "{\"keys\":%lld,\"bytes_written\":%llu,\"ours_s\":%.3f,\"ours_synced_s\":%.3f,\"ours_mb_per_s\":%.1f,"
      "\"sequential_write_s\":%.3f,\"sequential_write_synced_s\":%.3f,\"sequential_mb_per_s\":%.1f,"
      "\"one_by_one_measured_keys\":%lld,\"one_by_one_measured_s\":%.3f,\"one_by_one_s\":%.3f,"
      "\"one_by_one_scaled_linearly\":%s,\"sqlite_create_index_s\":%.3f,"
      "\"vs_one_by_one\":%.2f,\"vs_sqlite\":%.2f,\"vs_sequential_write\":%.2f,"
      "\"vs_sequential_write_cached\":%.2f}\n",
      static_cast<long long>(keys), static_cast<unsigned long long>(bytes), ours, oursSynced,
      mbps(bytes, oursSynced), sequential, sequentialSynced, mbps(bytes, sequentialSynced),
      static_cast<long long>(oneByOneKeys), measured, oneByOneScaled, oneByOneKeys < keys ? "true" : "false", lite,
      oneByOneScaled / ours, lite / ours, oursSynced / sequentialSynced, ours / sequential);
  return 0;
}
