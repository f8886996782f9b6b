// Checking and recording build stamps in the module version registry.
//
// Both work on the registry's bytes in memory. The record chain is walked
// with a visited mark per offset, so a damaged chain (a cycle, a link out of
// the file or into the header) ends the walk instead of looping or reading
// past the data. The names walk moves forward by at least one byte per string
// and four per group, so it ends at the end of the data whatever the counts
// say. Recording builds the whole new registry in memory; the file is then
// replaced in one step (platform::replaceFile).
#include "support/version/version_registry.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "support/bytes.h"
#include "support/version/registry_path.h"

namespace veltra::support {
namespace {

const uint8_t* at(std::string_view s, size_t offset) {
  return reinterpret_cast<const uint8_t*>(s.data()) + offset;
}

// The NUL-terminated text at `offset`; nothing when no NUL ends it inside the data.
std::optional<std::string_view> textAt(std::string_view data, size_t offset) {
  if (offset >= data.size()) return std::nullopt;
  size_t end = data.find('\0', offset);
  if (end == std::string_view::npos) return std::nullopt;
  return data.substr(offset, end - offset);
}

struct ChainRecord {
  uint32_t offset = 0;
  uint32_t link = 0;
  int32_t module = 0;
  int32_t version = 0;
  int32_t kind = 0;
};

// Walks the record chain from the header. Calls `visit` for each record in
// chain order until it returns true (the walk stops there: result 1) or the
// chain ends (result 0); kVersionBadSignature for a broken chain.
template <typename Visit>
int walkChain(std::string_view data, Visit&& visit) {
  std::vector<bool> seen(data.size(), false);
  uint32_t link = le32(at(data, kRegistryFirstRecordOffset));
  while (link != 0) {
    if (link < uint32_t(kRegistryHeaderSize) || link > data.size() ||
        data.size() - link < size_t(kRecordTextOffset) || seen[link])
      return kVersionBadSignature;
    seen[link] = true;
    ChainRecord r;
    r.offset = link;
    r.link = le32(at(data, link + kRecordLinkOffset));
    r.module = les32(at(data, link + kRecordModuleOffset));
    r.version = les32(at(data, link + kRecordVersionOffset));
    r.kind = les32(at(data, link + kRecordKindOffset));
    if (visit(r)) return 1;
    link = r.link;
  }
  return 0;
}

bool isStampOf(const ChainRecord& r, const ModuleStamp& s) {
  return r.module == s.moduleNumber && r.version == s.moduleVersion && r.kind == kStampRecordKind;
}

// Signature, header and level, common to checking and recording.
int checkHeader(std::string_view data, int32_t moduleNumber, int32_t* level) {
  if (data.size() < 8 || std::memcmp(data.data(), kRegistrySignature, 8) != 0)
    return kVersionBadSignature;
  if (data.size() < size_t(kRegistryHeaderSize)) return kVersionBadSignature;
  const int32_t n = les32(at(data, kRegistryLevelOffset));
  if (level) *level = n;
  if (n < moduleNumber) return kVersionBadLevel;
  return kVersionOk;
}

void report(FILE* f, const char* format, std::string_view text) {
  if (f) std::fprintf(f, format, std::string(text).c_str());
}

// The names walk: kVersionOk when the module's name was found.
int walkNames(std::string_view data, const ModuleStamp& stamp) {
  const int64_t k = les32(at(data, kRegistryStrideOffset));
  const int64_t level = les32(at(data, kRegistryLevelOffset));
  int64_t count = int64_t(les32(at(data, kRegistryFirstGroupOffset))) * k;
  size_t pos = kRegistryHeaderSize;
  for (bool first = true;; first = false) {
    const int64_t target = first ? int64_t(stamp.moduleVersion) : k * stamp.moduleNumber;
    for (int64_t i = 0; i < count; ++i) {
      std::optional<std::string_view> s = textAt(data, pos);
      if (!s) return kVersionNoName;
      if (i == target) {
        if (level < count) {
          report(stamp.report, "\nExecutable module name - [ %s ].\n\n", *s);
          return kVersionOk;
        }
        report(stamp.report, "Distribute name - [ %s ].", *s);
      }
      pos += s->size() + 1;
    }
    if (pos > data.size() || data.size() - pos < 4) return kVersionNoName;
    count = int64_t(les32(at(data, pos))) * k;
    pos += 4;
  }
}

std::string stampRecord(const ModuleStamp& s, uint32_t link) {
  std::string r(kRecordTextOffset, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(r.data());
  putLe32(p + kRecordLinkOffset, link);
  putLe32(p + kRecordModuleOffset, uint32_t(s.moduleNumber));
  putLe32(p + kRecordVersionOffset, uint32_t(s.moduleVersion));
  putLe32(p + kRecordKindOffset, uint32_t(kStampRecordKind));
  // Texts end at their first NUL, as they would when read back.
  r += std::string_view(s.buildDate.c_str());
  r += '\0';
  r += std::string_view(s.buildTime.c_str());
  r += '\0';
  return r;
}

void putLink(std::string& data, size_t offset, uint32_t value) {
  putLe32(reinterpret_cast<uint8_t*>(data.data()) + offset, value);
}

}  // namespace

const char* versionResultText(int result) {
  switch (result) {
    case kVersionOk: return "accepted";
    case kVersionRecorded: return "stamp recorded; start the program again";
    case kVersionMissing: return "registry empty, record missing or names section too short";
    case kVersionCannotWrite: return "registry cannot be opened for writing";
    case kVersionCannotRead: return "registry cannot be opened for reading";
    case kVersionNoName: return "out of memory, empty registry, or module name missing";
    case kVersionBadLevel: return "registry level below the module number, or a missing argument";
    case kVersionBadSignature: return "not a version registry (signature, header or record chain)";
    case kVersionDateDiffers: return "build date differs";
    case kVersionTimeDiffers: return "build time differs";
    default: return "unknown version control error";
  }
}

ModuleStamp installerStamp() {
  ModuleStamp s;
  s.moduleNumber = 21;
  s.moduleVersion = 1;
  s.report = stdout;
  s.buildDate = "Jan 31 2002";
  s.buildTime = "12:27:06";
  return s;
}

int checkRegistry(std::string_view data, ModuleStamp& stamp) {
  if (data.empty()) return kVersionMissing;
  if (int r = checkHeader(data, stamp.moduleNumber, &stamp.registryLevel); r != kVersionOk)
    return r;
  try {
    ChainRecord found;
    int walk = walkChain(data, [&](const ChainRecord& r) {
      found = r;
      return isStampOf(r, stamp);
    });
    if (walk < 0) return walk;
    if (walk == 0) return kVersionMissing;

    int difference = kVersionOk;
    std::optional<std::string_view> date = textAt(data, found.offset + kRecordTextOffset);
    if (!date || *date != stamp.buildDate) {
      difference = kVersionDateDiffers;
    } else {
      std::optional<std::string_view> time =
          textAt(data, found.offset + kRecordTextOffset + date->size() + 1);
      if (!time || *time != stamp.buildTime) difference = kVersionTimeDiffers;
    }

    const int64_t k = les32(at(data, kRegistryStrideOffset));
    const int64_t g = les32(at(data, kRegistryFirstGroupOffset));
    if (g * k < k * stamp.moduleVersion) return kVersionMissing;
    if (int r = walkNames(data, stamp); r != kVersionOk) return r;
    return difference;
  } catch (const std::bad_alloc&) {
    return kVersionNoName;
  }
}

int recordInRegistry(std::string& data, const ModuleStamp& stamp) {
  if (data.empty()) return kVersionNoName;
  if (int r = checkHeader(data, stamp.moduleNumber, nullptr); r != kVersionOk) return r;
  try {
    std::vector<ChainRecord> chain;
    int walk = walkChain(data, [&](const ChainRecord& r) {
      chain.push_back(r);
      return false;
    });
    if (walk < 0) return walk;
    // Records whose fixed parts overlap cannot be changed one at a time
    // (a link written into one would change the other): such a chain is
    // damaged.
    std::vector<uint32_t> offsets;
    for (const ChainRecord& r : chain) offsets.push_back(r.offset);
    std::sort(offsets.begin(), offsets.end());
    for (size_t i = 1; i < offsets.size(); ++i)
      if (offsets[i] - offsets[i - 1] < uint32_t(kRecordTextOffset)) return kVersionBadSignature;

    std::string out = data;
    const std::string fresh = stampRecord(stamp, 0);
    if (out.size() + fresh.size() > size_t(INT32_MAX)) return kVersionNoName;

    auto match = std::find_if(chain.begin(), chain.end(),
                              [&](const ChainRecord& r) { return isStampOf(r, stamp); });
    if (match != chain.end()) {
      // A record's room reaches to the next record in the file, or to the end.
      size_t end = out.size();
      for (const ChainRecord& r : chain)
        if (r.offset > match->offset) end = std::min<size_t>(end, r.offset);
      const size_t room = end - match->offset;
      if (end == out.size() || room >= fresh.size()) {
        // In place; the link stays. At the end of the file the record may grow.
        std::string record = stampRecord(stamp, match->link);
        if (match->offset + record.size() > out.size()) out.resize(match->offset + record.size());
        out.replace(match->offset, record.size(), record);
        data.swap(out);
        return kVersionOk;
      }
      // Too short for the new stamp: remove it. The bytes after it move down
      // by its room; every link to a place after it moves with them (links of
      // 0 and links to earlier records stay), and the link that named it now
      // names the record that followed it.
      const uint32_t removed = match->offset;
      const uint32_t follower = match->link;
      auto shifted = [&](uint32_t link) -> uint32_t {
        if (link == removed) link = follower;
        return link > removed ? uint32_t(link - room) : link;
      };
      putLink(out, kRegistryFirstRecordOffset, shifted(le32(at(out, kRegistryFirstRecordOffset))));
      for (const ChainRecord& r : chain)
        if (r.offset != removed) putLink(out, r.offset + kRecordLinkOffset, shifted(r.link));
      out.erase(removed, room);
      std::vector<ChainRecord> rest;
      for (const ChainRecord& r : chain) {
        if (r.offset == removed) continue;
        ChainRecord moved = r;
        moved.offset = r.offset > removed ? uint32_t(r.offset - room) : r.offset;
        rest.push_back(moved);
      }
      chain.swap(rest);
    }

    // Append at the end of the file and link the chain's last record to it.
    const uint32_t offset = uint32_t(out.size());
    out += fresh;
    size_t linkAt = kRegistryFirstRecordOffset;
    if (!chain.empty()) linkAt = chain.back().offset + kRecordLinkOffset;
    putLink(out, linkAt, offset);
    data.swap(out);
    return kVersionOk;
  } catch (const std::bad_alloc&) {
    return kVersionNoName;
  }
}

int checkStamp(ModuleStamp& stamp, std::string_view executable, std::string_view registryPath) {
  if (registryPath.empty()) return kVersionBadLevel;
  auto checkFile = [&](const std::string& path) {
    std::string data;
    int r = platform::readWholeFile(path, data);
    if (r == -1) return int(kVersionCannotRead);
    if (r != 0) return int(kVersionNoName);
    return checkRegistry(data, stamp);
  };
  std::string path;
  int result = resolveRegistryPath(executable, registryPath, path);
  if (result == kVersionOk) result = checkFile(path);
  if (result == kVersionOk || !hasFolderPart(registryPath)) return result;
  const std::string beside = registryBesideExecutable(executable, registryPath);
  if (beside == path) return result;
  // The second place decides, unless there is no registry there at all: then
  // what was wrong with the first one is the better answer.
  const int second = checkFile(beside);
  return second == kVersionCannotRead ? result : second;
}

int recordStamp(ModuleStamp& stamp, std::string_view executable, std::string_view registryPath) {
  if (registryPath.empty()) return kVersionBadLevel;
  std::string path;
  if (int r = resolveRegistryPath(executable, registryPath, path); r != kVersionOk) return r;
  platform::Handle h = platform::openFile(path, platform::kReadWrite | platform::kCreate | platform::kBinary);
  if (h == platform::kNoHandle) return kVersionCannotWrite;
  platform::closeFile(h);
  std::string data;
  if (platform::readWholeFile(path, data) != 0) return kVersionNoName;
  if (data.empty()) {
    platform::removeFile(path);
    return kVersionNoName;
  }
  if (int r = recordInRegistry(data, stamp); r != kVersionOk) return r;
  if (platform::replaceFile(path, data.data(), data.size()) != 0) return kVersionCannotWrite;
  std::string written;
  if (platform::readWholeFile(path, written) != 0) return kVersionCannotRead;
  return checkRegistry(written, stamp);
}

int makeRegistry(const ModuleStamp& stamp, std::string_view moduleName, std::string& registry) {
  constexpr int32_t kLimit = 4095;
  if (stamp.moduleNumber < 0 || stamp.moduleNumber > kLimit || stamp.moduleVersion < 0 ||
      stamp.moduleVersion > kLimit)
    return kVersionBadLevel;
  const int32_t strings = std::max(stamp.moduleNumber, stamp.moduleVersion) + 1;
  std::string out(kRegistryHeaderSize, '\0');
  std::memcpy(out.data(), kRegistrySignature, 8);
  uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
  putLe32(p + kRegistryLevelOffset, uint32_t(stamp.moduleNumber));
  putLe32(p + kRegistryStrideOffset, 1);
  putLe32(p + kRegistryFirstGroupOffset, uint32_t(strings));
  const std::string_view name = moduleName.substr(0, moduleName.find('\0'));  // up to a NUL
  for (int32_t i = 0; i < strings; ++i) {
    if (i == stamp.moduleVersion) out.append(name);
    out += '\0';
  }
  out.append(4, '\0');  // the next group is empty
  const uint32_t first = uint32_t(out.size());
  putLink(out, kRegistryFirstRecordOffset, first);
  out += stampRecord(stamp, 0);
  registry.swap(out);
  return kVersionOk;
}

int writeRegistry(std::string_view path, const ModuleStamp& stamp, std::string_view moduleName) {
  std::string data;
  if (int r = makeRegistry(stamp, moduleName, data); r != kVersionOk) return r;
  return platform::replaceFile(path, data.data(), data.size()) == 0 ? kVersionOk
                                                                    : kVersionCannotWrite;
}

}  // namespace veltra::support
