// What the fuzz targets share about files: a scratch folder of the process's
// own, removed with everything in it when the process ends normally, and
// whole-file reads and writes for the targets' base templates.
//
// The folder lies under $TMPDIR (else /dev/shm when it is there, else /tmp)
// and is made on first use. libFuzzer ends a run that finishes (-runs,
// -max_total_time, a merge) through exit(), so the folder goes then; a run
// stopped by a finding or a signal leaves it for the developer to look at.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/temp_folder.h"

namespace veltra::fuzz {

// The scratch folder "<tmp>/veltra-fuzz-<name>-XXXXXX" of this process (one
// per process: the first call's name names it).
inline const std::string& scratchFolder(const char* name) {
  // Kept alive until the exit handler has run.
  static const std::string* dir = new std::string([name] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : platform::isDirectory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string folder = platform::makeTemporaryFolder(base, std::string("veltra-fuzz-") + name + "-");
    if (folder.empty()) std::abort();
    return folder;
  }());
  static const bool cleanup = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
  }) == 0;
  (void)cleanup;
  return *dir;
}

inline std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

}  // namespace veltra::fuzz
