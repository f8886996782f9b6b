// Helpers of the split tests: generated source bases (made once per test
// program and shared), running the entry with a request that carries the
// source and the rubricator as the finishing step, and reading files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rubricator/rubricator.h"
#include "splitter/split_main.h"
#include "platform/file.h"
#include "storage/base/database.h"
#include "storage/files/paged_file.h"
#include "support/capture_file.h"
#include "support/console/progress_sink.h"
#include "support/recording_sink.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "distgen/generator.h"
#include "distgen/plan.h"

namespace veltra::test {

// A generated source base: path without extension, and what it holds.
struct SourceBase {
  std::string path;
  distgen::BaseSummary summary;
};

// The base of `docs` documents from `seed` (set composition `setIndex`),
// generated on first use into a folder that lives as long as the program.
inline const SourceBase& generatedSource(int32_t docs = 300, uint64_t seed = 11, int setIndex = 0) {
  static TempDir* dir = new TempDir();
  static std::map<std::string, std::unique_ptr<SourceBase>> bases;
  const std::string key = std::to_string(docs) + "-" + std::to_string(seed) + "-" + std::to_string(setIndex);
  auto& slot = bases[key];
  if (!slot) {
    slot = std::make_unique<SourceBase>();
    slot->path = dir->file("src" + key + "/" + distgen::setFileName(setIndex));
    std::filesystem::create_directories(dir->file("src" + key));
    distgen::BaseOptions o;
    o.seed = seed;
    o.docs = docs;
    o.setIndex = setIndex;
    o.threads = 1;
    std::string error;
    if (distgen::generateBase(slot->path, o, nullptr, &slot->summary, &error) != distgen::kMkOk) {
      ADD_FAILURE() << "generating the source base: " << error;
    }
  }
  return *slot;
}

// A private copy of the generated source in dir/src/SRC (without
// extension), free to be damaged or replaced.
inline std::string sourceCopy(const TempDir& dir) {
  const SourceBase& src = generatedSource();
  std::filesystem::create_directories(dir.file("src"));
  const std::string to = dir.file("src/SRC");
  for (const char* ext : {".ndt", ".key", ".str", ".blb"})
    if (std::filesystem::exists(src.path + ext)) std::filesystem::copy_file(src.path + ext, to + ext);
  return to;
}

// Whether the base at `target` carries "Ready" (it passes for finished).
inline bool hasReady(const std::string& target) {
  storage::PagedFile key(target + ".key", platform::kReadOnly);
  return key.isOpen() && key.valueLength("Ready") == 4;
}

struct SplitRunResult {
  int result = 0;
  std::string out;
  std::string err;
  std::string log;
};


// The rubricator as the step for "*" lines, as vsplit and the installer
// hand it in.
inline splitter::FinishStep rubricatorStep() {
  return [](storage::Database& base, support::ProgressSink* sink, FILE* log) {
    return rubricator::buildRubricator(base, sink, false, true, 0, false, log);
  };
}

// Runs the entry with `args` (the command line without the program's name)
// and the sink; `request` gives the rest (the rubricator is the finishing
// step unless it has one). The entry's output and error are captured.
inline SplitRunResult runEntry(std::vector<std::string> args, support::ProgressSink* sink,
                               splitter::SplitRequest request = {}) {
  request.arguments = std::move(args);
  if (!request.finish) request.finish = rubricatorStep();
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  request.out = out;
  request.err = err;
  SplitRunResult r;
  r.result = splitter::split(request, sink);
  r.out = slurp(out);
  r.err = slurp(err);
  std::fclose(out);
  std::fclose(err);
  return r;
}

// Splits `source` by `description` with the log in `dir`; the source base
// is opened read-only and handed over in the request, as the installer
// does. `request` carries whatever else a test asks for (a replaced base,
// the whole-set flag, a stop flag, another finishing step).
inline SplitRunResult split(const std::string& source, const std::string& description, const TempDir& dir,
                            std::vector<std::string> options = {}, RecordingSink* sink = nullptr,
                            splitter::SplitRequest request = {}) {
  RecordingSink own;
  if (!sink) sink = &own;
  auto db = storage::Database::open(source, 0, 1000, 1000, 1000, sink);
  request.source = db.get();
  const std::string log = dir.file("split.log");
  options.insert(options.begin(), {"-l", log});
  options.push_back(source);
  options.push_back(description);
  SplitRunResult r = runEntry(options, sink, std::move(request));
  r.log = readFile(log);
  return r;
}

}  // namespace veltra::test
