// Any bytes as a module version registry. Checking ends (no hang on link
// cycles or huge name counts) without reading outside the data; recording
// either refuses and leaves the bytes as they were, or gives a registry whose
// chain holds the stamp's record with the stamp's texts, which a check then
// finds (it may still miss the module's name). One input in eight also goes
// through the files: checkStamp, recordStamp, versionControl.
//
// The first byte picks the stamp: bit 0 a short time text (records shorter
// than 37 bytes), bit 1 module version 2, bit 2 module number 3, bit 3 the
// file round.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "fuzz/fuzz_files.h"
#include "platform/file.h"
#include "support/bytes.h"
#include "support/version/version_control.h"
#include "support/version/version_registry.h"

namespace {

using namespace veltra;
using namespace veltra::support;

FILE* sink() {
  static FILE* f = std::fopen("/dev/null", "w");
  return f;
}

// The scratch folder, with the program folder "bin" the stamp is checked from.
const std::string& folder() {
  static const std::string& dir = fuzz::scratchFolder("version");
  static const bool bin = platform::makeDirectory(dir + "/bin");
  (void)bin;
  return dir;
}

bool known(int r) {
  switch (r) {
    case kVersionOk: case kVersionMissing: case kVersionCannotWrite: case kVersionCannotRead:
    case kVersionNoName: case kVersionBadLevel: case kVersionBadSignature:
    case kVersionDateDiffers: case kVersionTimeDiffers:
      return true;
    default:
      return false;
  }
}

// Whether the chain of a registry reaches a stamp record of `s` with its texts.
bool chainHolds(const std::string& r, const ModuleStamp& s) {
  auto u32 = [&](size_t at) { return le32(reinterpret_cast<const uint8_t*>(r.data()) + at); };
  std::unordered_set<uint32_t> seen;
  for (uint32_t link = u32(12); link != 0; link = u32(link)) {
    if (link < 24 || size_t(link) + 16 > r.size() || !seen.insert(link).second) return false;
    if (int32_t(u32(link + 4)) == s.moduleNumber && int32_t(u32(link + 8)) == s.moduleVersion &&
        u32(link + 12) == 13) {
      const std::string expected = s.buildDate + '\0' + s.buildTime + '\0';
      if (r.compare(link + 16, expected.size(), expected) == 0) return true;
    }
  }
  return false;
}

void put(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void fileRound(const std::string& registry, ModuleStamp stamp) {
  const std::string exe = folder() + "/bin/vsetup";
  const std::string path = folder() + "/version.rps";
  put(path, registry);
  if (!known(checkStamp(stamp, exe, "..\\version.rps"))) __builtin_trap();
  const int recorded = recordStamp(stamp, exe, "..\\version.rps");
  if (!known(recorded)) __builtin_trap();
  std::string arg0 = exe, arg1 = "-v";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  int argc = 2;
  const int checked = versionControl(argc, argv, stamp);
  if (argc != 1 || !known(checked)) __builtin_trap();
  if (recorded == kVersionOk && checked != kVersionOk) __builtin_trap();
  std::filesystem::remove(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string registry(reinterpret_cast<const char*>(data + 1), size - 1);
  ModuleStamp stamp = installerStamp();
  stamp.report = sink();
  if (flags & 1) stamp.buildTime = "1:2";
  if (flags & 2) stamp.moduleVersion = 2;
  if (flags & 4) stamp.moduleNumber = 3;

  if (!known(checkRegistry(registry, stamp))) __builtin_trap();

  std::string recorded = registry;
  const int r = recordInRegistry(recorded, stamp);
  if (!known(r)) __builtin_trap();
  if (r != kVersionOk) {
    if (recorded != registry) __builtin_trap();
  } else {
    if (!chainHolds(recorded, stamp)) __builtin_trap();
    const int after = checkRegistry(recorded, stamp);
    if (after == kVersionBadSignature || after == kVersionBadLevel) __builtin_trap();
  }
  if (flags & 8) fileRound(registry, stamp);
  return 0;
}
