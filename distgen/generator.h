// The generator library: realistic source bases and whole distribution
// folders, for tests, benchmarks and demonstrations (no real distribution
// data is ever used); tools/vmkdist is its command-line front end.
//
// A generated base is written with the engine's general classes (Database,
// Index, ClassifierIndex, PagedFile) in the forms the splitter, the
// rubricator and the installer wizard read: documents from DocId 100000 up
// with headers, packed texts, runs, blocks, segments and sub-names; all
// thirty indexes; the named streams of "Aux"; objects of "Blob" inline and
// in a `.blb` file; "Ready" and the stamp "HSTS". tools/vmkdist/README.md
// says what a base holds and why.
//
// Everything derives from the seed: the same options give the same bytes.
// Results are integer codes (kMkOk or a negative kMk... code); `error`
// receives a text for the user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltra::distgen {

enum MkResult : int {
  kMkOk = 0,
  kMkBadArguments = -1,    // zero documents, too many sets, ...
  kMkOutputNotEmpty = -2,  // the output folder exists and holds something
  kMkCannotCreate = -3,    // a folder or file cannot be created
  kMkWriteFailed = -4,     // the engine refused a write
};

struct BaseOptions {
  uint64_t seed = 1;
  int32_t docs = 300;        // content documents
  int setIndex = 0;          // which composition of segments (region) the set has
  int threads = 2;           // text packing threads
  // Page cache sizes for writing (pages of 512, 2048 and 4096 bytes).
  int textCache = 64;
  int keyCache = 16384;
  int streamCache = 16384;
};

struct Progress {
  int set = 0;               // 0-based
  int sets = 1;
  const char* stage = "";    // "texts", "indexes", ...
  int64_t done = 0;
  int64_t total = 0;
  int64_t textBytes = 0;     // paragraph text written so far in this set
};
using ProgressFn = std::function<void(const Progress&)>;

struct BaseSummary {
  std::string path;          // without extension
  std::string title;         // cp866
  int32_t documents = 0;     // content documents
  int32_t serviceDocuments = 0;
  int32_t firstDoc = 0;
  int32_t lastDoc = 0;
  int64_t textBytes = 0;     // paragraph text of the content documents
  int64_t fileBytes = 0;     // the four files on disk
  int32_t blobs = 0;
  int32_t externalBlobs = 0;
  std::vector<uint16_t> segments;
};

// Writes one source base at `path` (extension ignored), which must not exist.
int generateBase(const std::string& path, const BaseOptions& options, const ProgressFn& progress,
                 BaseSummary* summary, std::string* error);

struct DistributionOptions {
  std::string outDir;
  uint64_t seed = 1;
  int32_t docs = 300;        // content documents per set
  int sets = 1;
  int threads = 2;
};

struct DistributionSummary {
  std::string root;          // the output folder
  std::string distribution;  // the distribution folder ([Setup] Source)
  std::string dataFolder;    // where the sets lie (distribution + "/data")
  std::string iniPath;
  std::string registerPath;
  std::string installFolder; // the empty folder installations go to
  std::vector<BaseSummary> sets;
};

// Writes a whole distribution folder (layout in README.md):
//   DIR/veltra.ini, DIR/bases.org, DIR/Data/ (empty), DIR/veltra4x/data/SET.*
int generateDistribution(const DistributionOptions& options, const ProgressFn& progress,
                         DistributionSummary* summary, std::string* error);

// The most sets and documents a distribution may ask for.
constexpr int kMaxSets = 64;
constexpr int32_t kMaxDocs = 5000000;

}  // namespace veltra::distgen
