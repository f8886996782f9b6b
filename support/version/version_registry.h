// The module version registry: which build of each program module may work
// with a distribution.
//
// A registry file ("..\version.rps" beside the program's folder by default)
// starts with a 24-byte header: the signature "VVCF2000", the registry level
// N, the offset of the first module record (0 for none), the names stride K
// and the size G of the first names group in units of K strings. The names
// section follows at offset 24: groups of NUL-terminated strings, the first
// of G * K strings, each later one of C * K strings where C is the int32 that
// follows the group before it. Module records lie wherever their links point:
// next-record offset (0 ends the chain), module number, module version,
// record kind (13 for build stamps), then the build date and time as
// NUL-terminated texts. A record ends where the next one in the file begins,
// or at the end of the file.
//
// checkStamp() accepts a build when the registry holds a stamp record for its
// module and version with the same date and time texts, and the names section
// names the module; it writes the names it meets to the stamp's report
// stream. recordStamp() writes the caller's stamp into the registry and then
// checks it. Every length, offset and link read from the file is checked
// before use: a link that leaves the file, points into the header or comes
// back to a record already visited ends the walk with kVersionBadSignature
// (the file is not a registry this program can trust), and nothing is then
// written. Recording also refuses, with the same code, a chain whose records
// lie less than 16 bytes apart: a link written into one would change the
// other. A new registry is built in memory and replaces the old one
// atomically, so a crash leaves the old file or the new one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace veltra::support {

enum VersionResult : int {
  kVersionOk = 0,
  kVersionRecorded = 5,        // versionControl(): stamp recorded, start again
  kVersionMissing = -2,        // registry empty, record missing, names section
                               // too short, or a path climbing above the top
  kVersionCannotWrite = -3,    // registry cannot be opened (or replaced) for writing
  kVersionCannotRead = -4,     // registry cannot be opened for reading
  kVersionNoName = -5,         // out of memory, empty registry when recording,
                               // or the module's name missing from the names
  kVersionBadLevel = -6,       // registry level below the module number, or a
                               // missing argument
  kVersionBadSignature = -7,   // wrong signature, a header cut short, or a
                               // broken record chain
  kVersionDateDiffers = -22,
  kVersionTimeDiffers = -33,
};

// A short English description of a result, for logs and tests.
const char* versionResultText(int result);

constexpr char kRegistrySignature[] = "VVCF2000";
constexpr int kRegistryHeaderSize = 24;
constexpr int kRegistryLevelOffset = 8;
constexpr int kRegistryFirstRecordOffset = 12;
constexpr int kRegistryStrideOffset = 16;
constexpr int kRegistryFirstGroupOffset = 20;
constexpr int kRecordLinkOffset = 0;
constexpr int kRecordModuleOffset = 4;
constexpr int kRecordVersionOffset = 8;
constexpr int kRecordKindOffset = 12;
constexpr int kRecordTextOffset = 16;
constexpr int32_t kStampRecordKind = 13;
constexpr char kDefaultRegistryPath[] = "..\\version.rps";

// The caller's description of itself.
struct ModuleStamp {
  int32_t moduleNumber = 0;
  int32_t moduleVersion = 0;
  FILE* report = stdout;    // where names and failures are written; null: nowhere
  std::string buildDate;    // "Jan 31 2002": the compiler's date text
  std::string buildTime;    // "12:27:06": the compiler's time text
  int32_t registryLevel = 0;  // set from the registry during a check
};

// The installer's own stamp: module 21, version 1, built "Jan 31 2002"
// "12:27:06" (a fixed stamp, not this build's compile time), reporting to the
// standard output stream.
ModuleStamp installerStamp();

// Checks `stamp` against the registry named by `registryPath`, resolved
// against the folder of `executable` (see registry_path.h). When that fails
// and the path holds a folder part, the file of the same name in the
// executable's own folder is checked instead and its result is the result;
// only when that file cannot be opened either does the first failure stand.
[[nodiscard]] int checkStamp(ModuleStamp& stamp, std::string_view executable,
                             std::string_view registryPath);

// Records `stamp` in the registry (resolved as above, no second place): an
// existing stamp record of the module and version is overwritten in place
// when its room allows, else removed; a new record goes at the end of the
// file. The registry is then checked and that result returned (0 on success).
[[nodiscard]] int recordStamp(ModuleStamp& stamp, std::string_view executable,
                              std::string_view registryPath);

// The same two on a registry's bytes, without files: checkRegistry() writes
// to the stamp's report stream like checkStamp(); recordInRegistry() changes
// `registry` only when it returns 0 (and does not check it afterwards).
[[nodiscard]] int checkRegistry(std::string_view registry, ModuleStamp& stamp);
[[nodiscard]] int recordInRegistry(std::string& registry, const ModuleStamp& stamp);

// A fresh registry that accepts `stamp`: level = the module number, stride 1,
// one names group whose string at the module version's position is
// `moduleName`, one stamp record. Numbers outside 0..4095 give
// kVersionBadLevel (nothing is built).
[[nodiscard]] int makeRegistry(const ModuleStamp& stamp, std::string_view moduleName,
                               std::string& registry);
// makeRegistry() written to `path` (a system path, used as given);
// kVersionCannotWrite when the file cannot be written.
[[nodiscard]] int writeRegistry(std::string_view path, const ModuleStamp& stamp,
                                std::string_view moduleName);

}  // namespace veltra::support
