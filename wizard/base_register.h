// The register of installed bases ("..\bases.org").
//
// Layout (integers little-endian):
//   0    512 bytes  header, neither read nor written here
//   512  2          0x1234 when an installed-set record follows
//   512  17 + 9*m   InstalledSetRecord (m at its offset 2), only after the
//                   marker; its size is taken modulo 65536
//   then 28 * k     InstalledBaseRecord entries up to the end of the file
// A register of 512 bytes or less holds nothing: the reading operations call
// it too short; the writing ones refuse only a file shorter than 512 bytes.
//
// Every size read from the file is checked against the data: an installed-set
// record that runs past the end of the file makes every operation answer
// kRegisterTooShort; one that cannot be held in the wizard's 1024-byte buffer
// (m of 112 or more) or is shorter than its own 17 fixed bytes is not read
// (kRegisterNoRecord), though the base records behind it still are. Bytes
// after the last whole 28-byte base record are not a record: they are never
// matched, and a base record appended by writeBaseRecord() replaces them
// instead of landing after them out of step.
//
// Writes build the whole new register in memory and replace the file
// atomically (platform::replaceFile); the new bytes are exactly those that
// removing and inserting the installed-set record, or replacing and appending
// a base record, would leave. On failure the file is unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::wizard {

enum RegisterResult : int {
  kRegisterFound = 1,
  kRegisterNotFound = 0,
  kRegisterCannotOpen = -1,  // cannot be opened, read or replaced
  kRegisterTooShort = -2,
  kRegisterNoRecord = -3,
};

constexpr size_t kRegisterHeaderSize = 512;
constexpr uint16_t kInstalledSetMarker = 0x1234;
constexpr size_t kInstalledSetBufferSize = 1024;
constexpr size_t kInstalledSetFixedSize = 17;
constexpr size_t kSegmentSlotSize = 9;
constexpr size_t kBaseRecordSize = 28;
constexpr size_t kBaseNameSize = 8;
constexpr size_t kMaxRecordedSegments = 20;
constexpr char kAllSegmentsEntry[] = "0";  // more than 20 blocks: all of the set
constexpr char kPrimaryBaseName[] = "PRIMARY";

// InstalledSetRecord: marker (2), m (2) = twice the number of entries, name
// (9, zero-terminated), kind (2), 1 (2), then one 9-byte zero-terminated
// decimal text per segment, then as many bytes of filler (zeros when written).
struct InstalledSetRecord {
  std::string name;                   // the installed base, at most 8 characters
  uint16_t kind = 0;                  // copied from the PRIMARY base record
  uint16_t flag = 1;                  // offset 15
  std::vector<std::string> segments;  // decimal SegmentId texts, or the single "0"
};

// The record for a finished installation: m = 2 per id; more than 20 ids
// become the single entry "0". The name is cut to 8 characters.
InstalledSetRecord makeInstalledSet(std::string_view name, uint16_t kind,
                                    const std::vector<int>& segmentIds);
// The record's bytes (17 + 18 * entries). Names and entries are cut to 8
// bytes; entries past the 3639th (a record of 64 KiB or more) are dropped.
std::vector<uint8_t> encodeInstalledSet(const InstalledSetRecord& record);
// The size the register gives a record with this m: (17 + 9 * m) mod 65536.
size_t installedSetSize(uint16_t m);
// Reads a record from `size` bytes that start with the marker; false when
// the bytes are fewer than the record's size or its 17 fixed bytes.
bool decodeInstalledSet(const uint8_t* data, size_t size, InstalledSetRecord& record);

// InstalledBaseRecord: 0 (2), name (8, zero-padded, not terminated at 8),
// sizes of the ".STR", ".KEY" and ".NDT" files (4 each, -1 when a file cannot
// be opened), kind (2), the value copied from the PRIMARY record (2), filler (2).
struct InstalledBaseRecord {
  std::string name;  // at most 8 characters, as in the path
  int32_t strSize = -1;
  int32_t keySize = -1;
  int32_t ndtSize = -1;
  uint16_t kind = 0;
  uint16_t primaryValue = 0;  // offset 24
};

std::array<uint8_t, kBaseRecordSize> encodeBaseRecord(const InstalledBaseRecord& record);
InstalledBaseRecord decodeBaseRecord(const uint8_t* data);  // 28 bytes

// Whether two base names are the same: ASCII case-blind on the first 8
// characters, a name ending at its first NUL.
bool sameBaseName(std::string_view a, std::string_view b);
// A base's name from its path: the file name without folder and extension
// ("..\DATA\LAW.NDT" -> "LAW"); "PRIMARY" stays as it is.
std::string baseNameOf(std::string_view path);

// Finds the base record named like `name` (a name or a path). kRegisterFound
// with the record, kRegisterNotFound, or kRegisterCannotOpen /
// kRegisterTooShort.
[[nodiscard]] int findBaseRecord(std::string_view registerPath, std::string_view name,
                                 InstalledBaseRecord& record);
// Reads the installed-set record: its size in bytes (positive), or
// kRegisterCannotOpen, kRegisterTooShort, kRegisterNoRecord.
[[nodiscard]] int readInstalledSet(std::string_view registerPath, InstalledSetRecord& record);
// Puts `record` at offset 512 in place of any installed-set record there.
// kRegisterFound on success, or a negative code.
[[nodiscard]] int writeInstalledSet(std::string_view registerPath, const InstalledSetRecord& record);
// Replaces the base record of the same name, or appends `record`.
// kRegisterFound on success, or a negative code.
[[nodiscard]] int writeBaseRecord(std::string_view registerPath, const InstalledBaseRecord& record);
// A base record for the base whose ".NDT" file is `ndtPath` (a system path):
// its name, the sizes of its ".STR", ".KEY" and ".NDT" files, and `kind`.
// Sizes beyond what 31 bits hold are recorded as 0x7FFFFFFF.
InstalledBaseRecord makeBaseRecord(std::string_view ndtPath, uint16_t kind);

}  // namespace veltra::wizard
