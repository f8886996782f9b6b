// The register is a few kilobytes: each operation reads it whole, finds its
// places with sizes checked against the data, and a write assembles the new
// file from slices of the old one before replacing it in one step.
#include "wizard/base_register.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"
#include "platform/path.h"
#include "support/bytes.h"

namespace veltra::wizard {
namespace {

// Offsets from the start of the installed-set record, whose marker is at 0; the segment slots
// begin after the fixed 17 bytes.
constexpr size_t kSetCountOffset = 2;
constexpr size_t kSetNameOffset = 4;
constexpr size_t kSetNameSize = 9;
constexpr size_t kSetKindOffset = 13;
constexpr size_t kSetFlagOffset = 15;
// 3639 entries take 65519 bytes; one more would make 65537, which wraps to a size of 1.
constexpr size_t kMaxEncodedSegments = 3639;  // 17 + 18 * n stays below 65536

// Offsets inside one 28-byte base record. The name runs right up to the first size at 10, so a
// name of 8 characters has no room for a terminator.
constexpr size_t kBaseZeroOffset = 0;
constexpr size_t kBaseNameOffset = 2;
constexpr size_t kBaseStrOffset = 10;
constexpr size_t kBaseKeyOffset = 14;
constexpr size_t kBaseNdtOffset = 18;
constexpr size_t kBaseKindOffset = 22;
constexpr size_t kBasePrimaryValueOffset = 24;

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Text of at most `size` bytes, ending at its first NUL.
std::string fieldText(const uint8_t* p, size_t size) {
  const auto* c = reinterpret_cast<const char*>(p);
  // The length is bounded by the field, since a full base name is followed directly by the size
  // fields and not by a NUL.
  return std::string(c, strnlen(c, size));
}

// Writes no terminator or padding: the target must already be zeroed, or a short text would be
// followed by old bytes.
void putText(uint8_t* p, std::string_view text, size_t maxLength) {
  const size_t n = std::min(text.size(), maxLength);
  std::memcpy(p, text.data(), n);
}

// Where the parts of a register lie.
struct Layout {
  size_t setSize = 0;       // 0 when no installed-set record is marked
  bool hasSet = false;
  size_t basesStart = kRegisterHeaderSize;
  size_t baseCount = 0;     // whole 28-byte records
};

// kRegisterFound with the layout, or kRegisterTooShort. `minimum` is the
// shortest acceptable file: 513 for reading, 512 for writing.
int layoutOf(const std::string& file, size_t minimum, Layout& l) {
  // Both minimums in use are at least the header size, which keeps the subtractions below from
  // wrapping around.
  if (file.size() < minimum) return kRegisterTooShort;
  const uint8_t* p = bytesOf(file);
  if (file.size() >= kRegisterHeaderSize + 2 && le16(p + kRegisterHeaderSize) == kInstalledSetMarker) {
    l.hasSet = true;
    // When the file ends inside the count, the fixed size stands in for it; as at most 3 bytes
    // follow the header, the next check then answers kRegisterTooShort.
    l.setSize = file.size() >= kRegisterHeaderSize + 4
                    ? installedSetSize(le16(p + kRegisterHeaderSize + kSetCountOffset))
                    : kInstalledSetFixedSize;  // the count itself is cut off
    if (l.setSize > file.size() - kRegisterHeaderSize) return kRegisterTooShort;
  }
  l.basesStart = kRegisterHeaderSize + l.setSize;
  // The division drops a partial record: 60 bytes after the set record give 2 records and 4 bytes
  // left over.
  l.baseCount = (file.size() - l.basesStart) / kBaseRecordSize;
  return kRegisterFound;
}

int readRegister(std::string_view path, std::string& file) {
  return platform::readWholeFile(path, file) == 0 ? kRegisterFound : kRegisterCannotOpen;
}

int replaceRegister(std::string_view path, const std::string& file) {
  return platform::replaceFile(path, file.data(), file.size()) == 0 ? kRegisterFound
                                                                    : kRegisterCannotOpen;
}

}  // namespace

// The sum is made in size_t and then wrapped: m = 2 gives 35, m = 112 gives 1025, and m = 7280
// gives 65537, which becomes 1.
size_t installedSetSize(uint16_t m) { return (kInstalledSetFixedSize + 9 * size_t(m)) % 65536; }

InstalledSetRecord makeInstalledSet(std::string_view name, uint16_t kind,
                                    const std::vector<int>& segmentIds) {
  InstalledSetRecord r;
  r.name = std::string(name.substr(0, kSetNameSize - 1));
  r.kind = kind;
  r.flag = 1;
  // Exactly 20 ids are still listed one by one. An empty list adds no entries, so the record is
  // encoded as the bare 17 bytes.
  if (segmentIds.size() > kMaxRecordedSegments) {
    r.segments.push_back(kAllSegmentsEntry);
  } else {
    for (int id : segmentIds) r.segments.push_back(std::to_string(id));
  }
  return r;
}

std::vector<uint8_t> encodeInstalledSet(const InstalledSetRecord& record) {
  const size_t n = std::min(record.segments.size(), kMaxEncodedSegments);
  const uint16_t m = uint16_t(2 * n);
  // The zero fill supplies the terminators and the filler. Two entries give m = 4 and 53 bytes:
  // texts at 17 and 26, then zeros from 35 to the end.
  std::vector<uint8_t> out(installedSetSize(m), 0);
  uint8_t* p = out.data();
  putLe16(p, kInstalledSetMarker);
  putLe16(p + kSetCountOffset, m);
  putText(p + kSetNameOffset, record.name, kSetNameSize - 1);
  putLe16(p + kSetKindOffset, record.kind);
  putLe16(p + kSetFlagOffset, record.flag);
  for (size_t i = 0; i < n; ++i)
    putText(p + kInstalledSetFixedSize + i * kSegmentSlotSize, record.segments[i], kSegmentSlotSize - 1);
  return out;
}

bool decodeInstalledSet(const uint8_t* data, size_t size, InstalledSetRecord& record) {
  // This must come before the count is read from offset 2.
  if (size < kInstalledSetFixedSize) return false;
  const uint16_t m = le16(data + kSetCountOffset);
  const size_t total = installedSetSize(m);
  // A wrapped size can be smaller than the fixed part, and the subtraction below relies on that
  // being refused.
  if (total < kInstalledSetFixedSize || total > size) return false;
  // Decoding goes into a local record, so the caller's record is untouched when the answer is
  // false.
  InstalledSetRecord r;
  r.name = fieldText(data + kSetNameOffset, kSetNameSize);
  r.kind = le16(data + kSetKindOffset);
  r.flag = le16(data + kSetFlagOffset);
  // Only the first half of the m slots holds texts. The second bound matters when the size has
  // wrapped: m = 7284 gives 37 bytes, room for 2 slots and not 3642.
  const size_t n = std::min<size_t>(m / 2, (total - kInstalledSetFixedSize) / kSegmentSlotSize);
  for (size_t i = 0; i < n; ++i)
    r.segments.push_back(fieldText(data + kInstalledSetFixedSize + i * kSegmentSlotSize, kSegmentSlotSize));
  record = std::move(r);
  return true;
}

std::array<uint8_t, kBaseRecordSize> encodeBaseRecord(const InstalledBaseRecord& record) {
  std::array<uint8_t, kBaseRecordSize> out{};
  uint8_t* p = out.data();
  putLe16(p + kBaseZeroOffset, 0);
  putText(p + kBaseNameOffset, record.name, kBaseNameSize);
  // A size of -1 is stored as 0xFFFFFFFF, and the signed read in decodeBaseRecord turns it back
  // into -1.
  putLe32(p + kBaseStrOffset, uint32_t(record.strSize));
  putLe32(p + kBaseKeyOffset, uint32_t(record.keySize));
  putLe32(p + kBaseNdtOffset, uint32_t(record.ndtSize));
  putLe16(p + kBaseKindOffset, record.kind);
  putLe16(p + kBasePrimaryValueOffset, record.primaryValue);
  return out;
}

InstalledBaseRecord decodeBaseRecord(const uint8_t* data) {
  InstalledBaseRecord r;
  r.name = fieldText(data + kBaseNameOffset, kBaseNameSize);
  r.strSize = les32(data + kBaseStrOffset);
  r.keySize = les32(data + kBaseKeyOffset);
  r.ndtSize = les32(data + kBaseNdtOffset);
  r.kind = le16(data + kBaseKindOffset);
  r.primaryValue = le16(data + kBasePrimaryValueOffset);
  return r;
}

bool sameBaseName(std::string_view a, std::string_view b) {
  // Without a NUL, find gives npos, the largest value, so the other two limits decide. LAWBOOKS1
  // and LAWBOOKS2 therefore count as the same base.
  a = a.substr(0, std::min({a.find('\0'), a.size(), kBaseNameSize}));
  b = b.substr(0, std::min({b.find('\0'), b.size(), kBaseNameSize}));
  return platform::equalsNoCase(a, b);
}

std::string baseNameOf(std::string_view path) {
  std::string_view name = platform::baseName(path);
  // Only the last dot counts: "A.B.NDT" gives "A.B".
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

int findBaseRecord(std::string_view registerPath, std::string_view name, InstalledBaseRecord& record) {
  std::string file;
  if (int r = readRegister(registerPath, file); r != kRegisterFound) return r;
  Layout l;
  if (int r = layoutOf(file, kRegisterHeaderSize + 1, l); r != kRegisterFound) return r;
  const std::string wanted = baseNameOf(name);
  // The first match wins if a name occurs twice; `record` is changed only on a match.
  for (size_t i = 0; i < l.baseCount; ++i) {
    const uint8_t* p = bytesOf(file) + l.basesStart + i * kBaseRecordSize;
    InstalledBaseRecord candidate = decodeBaseRecord(p);
    if (sameBaseName(candidate.name, wanted)) {
      record = std::move(candidate);
      return kRegisterFound;
    }
  }
  return kRegisterNotFound;
}

int readInstalledSet(std::string_view registerPath, InstalledSetRecord& record) {
  std::string file;
  if (int r = readRegister(registerPath, file); r != kRegisterFound) return r;
  Layout l;
  if (int r = layoutOf(file, kRegisterHeaderSize + 1, l); r != kRegisterFound) return r;
  if (!l.hasSet || l.setSize < kInstalledSetFixedSize || l.setSize > kInstalledSetBufferSize)
    return kRegisterNoRecord;
  if (!decodeInstalledSet(bytesOf(file) + kRegisterHeaderSize, l.setSize, record))
    return kRegisterNoRecord;
  // The size is at least 17 here, so it cannot be confused with kRegisterFound, which is 1.
  return int(l.setSize);
}

int writeInstalledSet(std::string_view registerPath, const InstalledSetRecord& record) {
  std::string file;
  if (int r = readRegister(registerPath, file); r != kRegisterFound) return r;
  Layout l;
  if (int r = layoutOf(file, kRegisterHeaderSize, l); r != kRegisterFound) return r;
  const std::vector<uint8_t> bytes = encodeInstalledSet(record);
  std::string out = file.substr(0, kRegisterHeaderSize);
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Skips the old record, or nothing when setSize is 0, and keeps the rest byte for byte.
  // Replacing a 35-byte record by one of 53 bytes moves the base records from 547 to 565.
  out.append(file, kRegisterHeaderSize + l.setSize);
  return replaceRegister(registerPath, out);
}

int writeBaseRecord(std::string_view registerPath, const InstalledBaseRecord& record) {
  std::string file;
  if (int r = readRegister(registerPath, file); r != kRegisterFound) return r;
  Layout l;
  if (int r = layoutOf(file, kRegisterHeaderSize, l); r != kRegisterFound) return r;
  const auto bytes = encodeBaseRecord(record);
  const char* raw = reinterpret_cast<const char*>(bytes.data());
  const size_t end = l.basesStart + l.baseCount * kBaseRecordSize;  // after the last whole record
  for (size_t offset = l.basesStart; offset < end; offset += kBaseRecordSize) {
    if (sameBaseName(decodeBaseRecord(bytesOf(file) + offset).name, record.name)) {
      // The lengths are equal, so the other records and any partial tail keep their places. Only
      // the first record of that name is replaced.
      file.replace(offset, kBaseRecordSize, raw, kBaseRecordSize);
      return replaceRegister(registerPath, file);
    }
  }
  file.resize(end);  // a partial record at the end is no record: the new one takes its place
  file.append(raw, kBaseRecordSize);
  return replaceRegister(registerPath, file);
}

InstalledBaseRecord makeBaseRecord(std::string_view ndtPath, uint16_t kind) {
  // A length that cannot be read counts like a file that cannot be opened. The limit is applied in
  // 64 bits, before the cast, so that a huge file does not come out negative.
  auto sizeOf = [](const std::string& path) -> int32_t {
    platform::Handle h = platform::openFile(path, platform::kReadOnly | platform::kBinary);
    if (h == platform::kNoHandle) return -1;
    const int64_t n = platform::fileLength(h);
    platform::closeFile(h);
    if (n < 0) return -1;
    return int32_t(std::min<int64_t>(n, INT32_MAX));
  };
  std::string stem(ndtPath);
  const std::string_view file = platform::baseName(ndtPath);
  // The dot is sought in the file name alone, so one in a folder name is not taken for an
  // extension. "..\DATA\LAW.NDT" loses its last 4 characters.
  if (size_t dot = file.rfind('.'); dot != std::string_view::npos)
    stem.resize(stem.size() - (file.size() - dot));
  // primaryValue is not set here and stays 0 in the result.
  InstalledBaseRecord r;
  r.name = baseNameOf(ndtPath).substr(0, kBaseNameSize);
  r.strSize = sizeOf(stem + ".STR");
  r.keySize = sizeOf(stem + ".KEY");
  r.ndtSize = sizeOf(std::string(ndtPath));
  r.kind = kind;
  return r;
}

}  // namespace veltra::wizard
