// Reading B-tree indexes of a base on disk: a full ordered walk and random
// point lookups, on an int32 index and an "Attrs"-like index, against
// SQLite reading the same rows from tables with an INTEGER PRIMARY KEY, all
// in the same run.
//
//   bench_index [--quick] [--keys N] [--lookups N] [--cache-kb N] [--dir D] [--ours-only]
//
// The data (built once, not timed):
//   - int32: N keys of the "Respondent" index (int32 keys, ascending with
//     random gaps), each with a 4-byte value in its slot;
//   - attrs: N keys of the "Attrs" index, (DocId, tag) pairs of 25 tags,
//     each with 0..4 bytes of data in its slot.
// Ours: one base written by the target writer's bulk builder (as the
// splitter writes a target), then opened read-only with the general engine
// (storage::Database, Index, IndexCursor) as the rubricator and the
// reference system's client open a base. SQLite: one database file with a
// table per index, (k INTEGER PRIMARY KEY, v BLOB), the same rows (the
// attrs key as tag << 32 | DocId, which orders as the index does; v the same
// bytes as the slot data), opened read-only.
// Both sides get the same page cache (--cache-kb, 2048 KB by default:
// 1024 pages of the .key file, SQLite's cache_size) and read their files
// through the system's page cache, warmed by one untimed walk each.
//
// Timed, best of 5 rounds (3 with --quick), each round alternating the
// sides:
//   - walk: every entry in key order, reading its key and its slot data
//     (ours: IndexCursor seek and next, the data inline in the entry;
//     SQLite: SELECT k, v FROM t ORDER BY k stepped through all rows);
//   - lookups: --lookups keys (N by default), all present, in a fixed random
//     order (ours: Index::findEntry, the entry copied into the caller's
//     buffer; SQLite: a prepared SELECT v FROM t WHERE
//     k = ? bound and stepped per key, inside one read transaction so that
//     it takes its file lock once, as our engine takes none).
// Both sides sum what they read into a checksum that must agree, so neither
// can skip work. N is 1,000,000 (200,000 with --quick). The last line is
// one JSON object: times in seconds, and the ratios SQLite time / our time
// (above 1: we are faster) per index kind and over both kinds, against the
// better of two SQLite configurations: the plain one above, and one tuned
// for reading as an expert would (PRAGMA mmap_size over the whole file,
// query_only); *_vs_sqlite_plain against the plain one alone. (A larger
// cache_size would give SQLite more memory than our side gets; page sizes
// other than the default were not tried.)
// --ours-only times our side alone (for profiling).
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
#include "storage/btree/index_cursor.h"
#include "support/bytes.h"
#include "writer/index_writer.h"
#include "writer/object_store.h"
#include "writer/target_base.h"
#include "writer/writer_error.h"

namespace {

using namespace veltra;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_index: %s failed\n", what);
  std::exit(1);
}

enum class Kind { kInt32, kAttrs };

struct Workload {
  Kind kind = Kind::kInt32;
  const char* label = "";
  const char* index = "";  // the index of the base
  const char* table = "";  // the SQLite table
  std::vector<int32_t> first;  // the int32 key, or the DocId
  std::vector<int16_t> tag;    // attrs: the tag
  std::vector<uint8_t> length;  // data length, 0..4
  std::vector<uint32_t> data;   // data bytes, little-endian, `length` of them
  std::vector<uint32_t> probe;  // key numbers in lookup order
};

// The SQLite key: the int32 itself, or tag << 32 | DocId (tag, then DocId).
int64_t liteKey(const Workload& w, size_t i) {
  if (w.kind == Kind::kInt32) return w.first[i];
  return int64_t(uint64_t(uint16_t(w.tag[i])) << 32 | uint32_t(w.first[i]));
}

// What both sides fold into their checksum for one row.
inline uint64_t fold(uint64_t sum, int64_t key, const uint8_t* data, int length) {
  uint32_t v = 0;
  for (int b = std::min(length, 4) - 1; b >= 0; --b) v = v << 8 | data[b];
  return sum * 31 + uint64_t(key) + v + uint64_t(length) * 977;
}

Workload makeWorkload(Kind kind, int64_t n, int64_t lookups, uint32_t seed) {
  Workload w;
  w.kind = kind;
  w.label = kind == Kind::kInt32 ? "int32" : "attrs";
  w.index = kind == Kind::kInt32 ? "Respondent" : "Attrs";
  w.table = kind == Kind::kInt32 ? "int32" : "attrs";
  std::mt19937 rng(seed);
  w.first.resize(size_t(n));
  w.length.resize(size_t(n));
  w.data.resize(size_t(n));
  if (kind == Kind::kInt32) {
    int32_t k = 1000;
    for (int64_t i = 0; i < n; ++i) {
      k += 1 + int32_t(rng() % 13);
      w.first[size_t(i)] = k;
      w.length[size_t(i)] = 4;
      w.data[size_t(i)] = rng();
    }
  } else {
    // 25 tags, the documents of each in ascending order: the index order.
    w.tag.resize(size_t(n));
    const int tags = 25;
    const int64_t perTag = (n + tags - 1) / tags;
    int64_t i = 0;
    for (int t = 1; t <= tags && i < n; ++t)
      for (int64_t d = 0; d < perTag && i < n; ++d, ++i) {
        w.first[size_t(i)] = int32_t(100000 + d * 3);
        w.tag[size_t(i)] = int16_t(t);
        w.length[size_t(i)] = uint8_t(rng() % 5);
        w.data[size_t(i)] = rng() & (w.length[size_t(i)] == 4 ? 0xFFFFFFFFu : (1u << 8 * w.length[size_t(i)]) - 1);
      }
  }
  std::vector<uint32_t> order(static_cast<size_t>(n));
  for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
  std::shuffle(order.begin(), order.end(), rng);
  w.probe.resize(size_t(lookups));
  for (int64_t j = 0; j < lookups; ++j) w.probe[size_t(j)] = order[size_t(j % n)];
  return w;
}

// The key part of entry i, zero beyond it.
void fillKey(const Workload& w, size_t i, uint8_t* key) {
  putLe32(key, uint32_t(w.first[i]));
  if (w.kind == Kind::kAttrs) putLe16(key + 4, uint16_t(w.tag[i]));
}

// ---- ours ------------------------------------------------------------------------

void buildOurs(const std::vector<Workload>& loads, const std::string& stem) {
  writer::TargetBase base;
  if (!writer::createTargetBase(stem, base)) fail("createTargetBase");
  for (const Workload& w : loads) {
    auto ix = writer::createIndex(base, w.index);
    if (!ix) fail("createIndex");
    std::vector<uint8_t> key(size_t(ix->keySize));
    uint8_t* slot = writer::keySlot(*ix, key.data(), 0);
    for (size_t i = 0; i < w.first.size(); ++i) {
      std::fill(key.begin(), key.end(), 0);
      fillKey(w, i, key.data());
      uint8_t bytes[4];
      putLe32(bytes, w.data[i]);
      if (!writer::storeBytes(base, bytes, w.length[i], ix->inlineSize, ix->granule, slot)) fail("storeBytes");
      if (!writer::addKey(*ix, key.data())) fail("addKey");
    }
    if (!writer::finishIndex(*ix)) fail("finishIndex");
  }
  writer::setReady(base, 1);
  if (!writer::closeTargetBase(base, true)) fail("closeTargetBase");
}

double walkOurs(storage::Index& ix, Kind kind, uint64_t* sum, int64_t* rows) {
  const auto start = Clock::now();
  const int slot = ix.slotOffset(0);
  const int inlineSize = ix.inlineSize();
  uint64_t h = 0;
  int64_t n = 0;
  storage::IndexCursor cursor(ix);
  int rc = cursor.seek(nullptr);
  if (rc != -1 && rc != 0) fail("IndexCursor::seek");
  while (!cursor.atEnd()) {
    const uint8_t* e = cursor.entry();
    const int64_t key = kind == Kind::kInt32 ? int64_t(les32(e)) : int64_t(uint64_t(le16(e + 4)) << 32 | le32(e));
    const int32_t length = les32(e + slot + storage::kObjectLength);
    if (length < 0 || length > inlineSize) fail("walk: data not inline");
    h = fold(h, key, e + slot + storage::kObjectInline, length);
    ++n;
    rc = cursor.next();
    if (rc != 0 && rc != 1) fail("IndexCursor::next");
  }
  *sum = h;
  *rows = n;
  return seconds(start);
}

double lookupOurs(storage::Index& ix, const Workload& w, uint64_t* sum) {
  const int slot = ix.slotOffset(0);
  uint8_t key[64] = {};
  std::vector<uint8_t> entry(size_t(ix.entryLength()));
  uint64_t h = 0;
  const auto start = Clock::now();
  for (const uint32_t i : w.probe) {
    fillKey(w, i, key);
    if (ix.findEntry(key, entry) != storage::kIndexFound) fail("Index::findEntry");
    const int32_t length = les32(entry.data() + slot + storage::kObjectLength);
    h = fold(h, liteKey(w, i), entry.data() + slot + storage::kObjectInline, length);
  }
  *sum = h;
  return seconds(start);
}

// ---- SQLite --------------------------------------------------------------------

void sql(sqlite3* db, const char* text) {
  char* error = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "bench_index: sqlite: %s: %s\n", text, error ? error : "?");
    std::exit(1);
  }
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& text) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bench_index: sqlite: %s: %s\n", text.c_str(), sqlite3_errmsg(db));
    std::exit(1);
  }
  return s;
}

void buildSqlite(const std::vector<Workload>& loads, const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("sqlite3_open");
  sql(db, "PRAGMA journal_mode=OFF");
  sql(db, "PRAGMA synchronous=OFF");
  for (const Workload& w : loads) {
    sql(db, ("CREATE TABLE " + std::string(w.table) + "(k INTEGER PRIMARY KEY, v BLOB)").c_str());
    sql(db, "BEGIN");
    sqlite3_stmt* insert = prepare(db, "INSERT INTO " + std::string(w.table) + " VALUES(?, ?)");
    for (size_t i = 0; i < w.first.size(); ++i) {
      uint8_t bytes[4];
      putLe32(bytes, w.data[i]);
      sqlite3_bind_int64(insert, 1, liteKey(w, i));
      sqlite3_bind_blob(insert, 2, bytes, w.length[i], SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) fail("sqlite insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sql(db, "COMMIT");
  }
  sqlite3_close(db);
}

double walkSqlite(sqlite3* db, const Workload& w, uint64_t* sum, int64_t* rows) {
  const auto start = Clock::now();
  sqlite3_stmt* s = prepare(db, "SELECT k, v FROM " + std::string(w.table) + " ORDER BY k");
  uint64_t h = 0;
  int64_t n = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const int64_t key = sqlite3_column_int64(s, 0);
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(s, 1));
    const int length = sqlite3_column_bytes(s, 1);
    h = fold(h, key, data, length);
    ++n;
  }
  if (rc != SQLITE_DONE) fail("sqlite walk");
  sqlite3_finalize(s);
  *sum = h;
  *rows = n;
  return seconds(start);
}

double lookupSqlite(sqlite3* db, const Workload& w, uint64_t* sum) {
  sqlite3_stmt* s = prepare(db, "SELECT v FROM " + std::string(w.table) + " WHERE k = ?1");
  uint64_t h = 0;
  const auto start = Clock::now();
  sql(db, "BEGIN");
  for (const uint32_t i : w.probe) {
    const int64_t key = liteKey(w, i);
    sqlite3_bind_int64(s, 1, key);
    if (sqlite3_step(s) != SQLITE_ROW) fail("sqlite lookup");
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(s, 0));
    h = fold(h, key, data, sqlite3_column_bytes(s, 0));
    sqlite3_reset(s);
  }
  sql(db, "COMMIT");
  const double t = seconds(start);
  sqlite3_finalize(s);
  *sum = h;
  return t;
}

// ---- the run ---------------------------------------------------------------------

struct Times {
  double walk = 1e30, walkLite = 1e30, lookup = 1e30, lookupLite = 1e30;
  // SQLite tuned for reading: the file mapped into memory, queries only.
  double walkMapped = 1e30, lookupMapped = 1e30;
  double bestWalkLite() const { return std::min(walkLite, walkMapped); }
  double bestLookupLite() const { return std::min(lookupLite, lookupMapped); }
};

void agree(uint64_t ours, uint64_t lite, const char* what) {
  if (ours != lite) {
    std::fprintf(stderr, "bench_index: %s: the checksums differ (%016llx, SQLite %016llx)\n", what,
                 static_cast<unsigned long long>(ours), static_cast<unsigned long long>(lite));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int64_t keys = 0;
  int64_t lookups = 0;
  int cacheKb = 2048;
  std::string dir;
  bool oursOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") quick = true;
    else if (a == "--keys" && i + 1 < argc) keys = std::atoll(argv[++i]);
    else if (a == "--lookups" && i + 1 < argc) lookups = std::atoll(argv[++i]);
    else if (a == "--cache-kb" && i + 1 < argc) cacheKb = std::atoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--ours-only") oursOnly = true;
    else {
      std::fprintf(stderr,
                   "usage: bench_index [--quick] [--keys N] [--lookups N] [--cache-kb N] [--dir D] [--ours-only]\n");
      return 2;
    }
  }
  if (keys <= 0) keys = quick ? 200000 : 1000000;
  if (lookups <= 0) lookups = keys;
  if (cacheKb < 64) cacheKb = 64;
  const int rounds = quick ? 3 : 5;
  const std::filesystem::path root =
      dir.empty() ? std::filesystem::temp_directory_path() / "veltra-bench-index" : std::filesystem::path(dir);
  std::filesystem::create_directories(root);
  const std::string stem = (root / "base").string();
  const std::string litePath = (root / "peer.sqlite").string();
  for (const char* ext : {".ndt", ".key", ".str"}) std::filesystem::remove(stem + ext);
  std::filesystem::remove(litePath);

  std::vector<Workload> loads;
  loads.push_back(makeWorkload(Kind::kInt32, keys, lookups, 42));
  loads.push_back(makeWorkload(Kind::kAttrs, keys, lookups, 43));

  auto start = Clock::now();
  buildOurs(loads, stem);
  std::fprintf(stderr, "ours built in %.2f s: .key %.1f MB\n", seconds(start),
               double(platform::fileSize(stem + ".key")) / 1048576.0);
  if (!oursOnly) {
    start = Clock::now();
    buildSqlite(loads, litePath);
    std::fprintf(stderr, "SQLite built in %.2f s: %.1f MB\n", seconds(start),
                 double(platform::fileSize(litePath)) / 1048576.0);
  }

  // The .key file's cache holds as many bytes as SQLite's.
  const int keyPages = cacheKb * 1024 / 2048;
  auto base = storage::Database::open(stem, platform::kReadOnly, keyPages, -1, -1);
  if (!base || base->check() != 1) fail("Database::open");
  sqlite3* lite = nullptr;
  sqlite3* mapped = nullptr;
  if (!oursOnly) {
    if (sqlite3_open_v2(litePath.c_str(), &lite, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail("sqlite3_open");
    sql(lite, ("PRAGMA cache_size=-" + std::to_string(cacheKb)).c_str());
    // The configuration an expert gives a read-only database: the whole
    // file mapped, no writes possible.
    if (sqlite3_open_v2(litePath.c_str(), &mapped, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      fail("sqlite3_open");
    sql(mapped, ("PRAGMA cache_size=-" + std::to_string(cacheKb)).c_str());
    sql(mapped, "PRAGMA mmap_size=4294967296");
    sql(mapped, "PRAGMA query_only=1");
  }

  std::vector<storage::Index*> indexes;
  for (const Workload& w : loads) {
    storage::Index* ix = base->index(w.index);
    if (!ix || ix->count() != keys) fail("Database::index");
    indexes.push_back(ix);
    // Warm the system's page cache for both sides, and check they agree.
    uint64_t ours = 0, peer = 0;
    int64_t rows = 0, liteRows = 0;
    (void)walkOurs(*ix, w.kind, &ours, &rows);
    if (rows != keys) fail("walk: wrong number of entries");
    if (lite) {
      (void)walkSqlite(lite, w, &peer, &liteRows);
      if (liteRows != keys) fail("sqlite walk: wrong number of rows");
      agree(ours, peer, "walk");
    }
  }

  std::vector<Times> best(loads.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < loads.size(); ++k) {
      const Workload& w = loads[k];
      Times& t = best[k];
      uint64_t ours = 0, peer = 0;
      int64_t rows = 0;
      t.walk = std::min(t.walk, walkOurs(*indexes[k], w.kind, &ours, &rows));
      if (lite) {
        t.walkLite = std::min(t.walkLite, walkSqlite(lite, w, &peer, &rows));
        agree(ours, peer, "walk");
      }
      if (mapped) {
        peer = 0;
        t.walkMapped = std::min(t.walkMapped, walkSqlite(mapped, w, &peer, &rows));
        agree(ours, peer, "walk");
      }
      t.lookup = std::min(t.lookup, lookupOurs(*indexes[k], w, &ours));
      if (lite) {
        t.lookupLite = std::min(t.lookupLite, lookupSqlite(lite, w, &peer));
        agree(ours, peer, "lookups");
      }
      if (mapped) {
        peer = 0;
        t.lookupMapped = std::min(t.lookupMapped, lookupSqlite(mapped, w, &peer));
        agree(ours, peer, "lookups");
      }
    }
  }
  if (lite) sqlite3_close(lite);
  if (mapped) sqlite3_close(mapped);
  indexes.clear();
  if (base->close() != 0) fail("Database::close");
  base.reset();
  if (dir.empty()) std::filesystem::remove_all(root);

  const auto ns = [](double s, int64_t n) { return s * 1e9 / double(n); };
  double walk = 0, walkLite = 0, lookup = 0, lookupLite = 0, walkBest = 0, lookupBest = 0;
  std::string json = "{\"keys\":" + std::to_string(keys) + ",\"lookups\":" + std::to_string(lookups) +
                     ",\"rounds\":" + std::to_string(rounds) + ",\"cache_kb\":" + std::to_string(cacheKb);
  char buffer[512];
  for (size_t k = 0; k < loads.size(); ++k) {
    const Times& t = best[k];
    const char* l = loads[k].label;
    std::fprintf(stderr, "%s walk: ours %.3f s (%.1f ns a key)", l, t.walk, ns(t.walk, keys));
    if (lite)
      std::fprintf(stderr, ", SQLite %.3f s (%.1f ns), mapped %.3f s (%.1f ns)", t.walkLite, ns(t.walkLite, keys),
                   t.walkMapped, ns(t.walkMapped, keys));
    std::fprintf(stderr, "\n%s lookups: ours %.3f s (%.0f ns a key)", l, t.lookup, ns(t.lookup, lookups));
    if (lite)
      std::fprintf(stderr, ", SQLite %.3f s (%.0f ns), mapped %.3f s (%.0f ns)", t.lookupLite,
                   ns(t.lookupLite, lookups), t.lookupMapped, ns(t.lookupMapped, lookups));
    std::fprintf(stderr, "\n");
    std::snprintf(buffer, sizeof buffer, ",\"%s_walk_s\":%.4f,\"%s_lookup_s\":%.4f", l, t.walk, l, t.lookup);
    json += buffer;
    if (lite) {
      std::snprintf(buffer, sizeof buffer,
                    ",\"%s_walk_sqlite_s\":%.4f,\"%s_lookup_sqlite_s\":%.4f,\"%s_walk_sqlite_mmap_s\":%.4f,"
                    "\"%s_lookup_sqlite_mmap_s\":%.4f,\"%s_walk_vs_sqlite\":%.2f,\"%s_lookup_vs_sqlite\":%.2f,"
                    "\"%s_walk_vs_sqlite_plain\":%.2f,\"%s_lookup_vs_sqlite_plain\":%.2f",
                    l, t.walkLite, l, t.lookupLite, l, t.walkMapped, l, t.lookupMapped, l, t.bestWalkLite() / t.walk,
                    l, t.bestLookupLite() / t.lookup, l, t.walkLite / t.walk, l, t.lookupLite / t.lookup);
      json += buffer;
    }
    walk += t.walk, walkLite += t.walkLite, lookup += t.lookup, lookupLite += t.lookupLite;
    walkBest += t.bestWalkLite(), lookupBest += t.bestLookupLite();
  }
  if (lite) {
    std::snprintf(buffer, sizeof buffer,
                  ",\"walk_vs_sqlite\":%.2f,\"lookup_vs_sqlite\":%.2f,\"walk_vs_sqlite_plain\":%.2f,"
                  "\"lookup_vs_sqlite_plain\":%.2f",
                  walkBest / walk, lookupBest / lookup, walkLite / walk, lookupLite / lookup);
    json += buffer;
  }
  std::printf("%s}\n", json.c_str());
  return 0;
}
