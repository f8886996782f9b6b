// Any bytes as the register of installed bases ("bases.org"). Reading never
// runs past the data; a write either fails and leaves the file as it was, or
// leaves a register in which the new record reads back as written while the
// header and every other record stay as they were.
//
// The first byte picks what is written: bits 0..4 the number of chosen
// blocks (past 20 they become the single "0"), bits 5..6 the base record's
// name (PRIMARY, LAW, law, a name of 8 characters).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "platform/file.h"
#include "wizard/base_register.h"

namespace {

using namespace veltra;
using namespace veltra::wizard;

const std::string& folder() { return veltra::fuzz::scratchFolder("register"); }

void put(const std::string& path, const std::string& bytes) {
  if (platform::replaceFile(path, bytes.data(), bytes.size()) != 0) __builtin_trap();
}

std::string get(const std::string& path) {
  std::string s;
  platform::readWholeFile(path, s);
  return s;
}

// The base records after the installed-set record, as the register gives them.
std::vector<std::string> baseRecords(const std::string& file, size_t start) {
  std::vector<std::string> out;
  for (size_t at = start; at + kBaseRecordSize <= file.size(); at += kBaseRecordSize)
    out.push_back(file.substr(at, kBaseRecordSize));
  return out;
}

size_t setSizeOf(const std::string& file) {
  if (file.size() < 516 || uint8_t(file[512]) != 0x34 || uint8_t(file[513]) != 0x12) return 0;
  return installedSetSize(uint16_t(uint8_t(file[514]) | (uint8_t(file[515]) << 8)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  // Short inputs stand for what follows a 512-byte header; the header's
  // bytes do not matter to the register.
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string file = (flags & 0x80) ? input : std::string(512, 'H') + input;
  const std::string path = folder() + "/bases.org";
  put(path, file);

  InstalledBaseRecord base;
  const int found = findBaseRecord(path, kPrimaryBaseName, base);
  if (found < -2 || found > 1) __builtin_trap();
  InstalledSetRecord set;
  const int read = readInstalledSet(path, set);
  if (read > 0 && (read < 17 || read > 1024)) __builtin_trap();
  if (read < -3) __builtin_trap();

  // An installed-set record.
  std::vector<int> ids;
  for (int i = 1; i <= (flags & 31); ++i) ids.push_back(i * 7 % 256);
  const InstalledSetRecord fresh = makeInstalledSet("NEWBASE", 3, ids);
  const int wroteSet = writeInstalledSet(path, fresh);
  std::string after = get(path);
  if (wroteSet != kRegisterFound) {
    if (after != file) __builtin_trap();
  } else {
    const size_t oldSet = setSizeOf(file);
    const std::vector<uint8_t> bytes = encodeInstalledSet(fresh);
    if (after.compare(0, 512, file, 0, 512) != 0) __builtin_trap();
    if (after.compare(512, bytes.size(), reinterpret_cast<const char*>(bytes.data()), bytes.size()) != 0)
      __builtin_trap();
    if (after.compare(512 + bytes.size(), std::string::npos, file, 512 + oldSet) != 0) __builtin_trap();
    InstalledSetRecord back;
    if (readInstalledSet(path, back) != int(bytes.size()) || back.segments != fresh.segments ||
        back.name != fresh.name || back.kind != fresh.kind)
      __builtin_trap();
  }

  // A base record.
  static const char* const kNames[] = {"PRIMARY", "LAW", "law", "LONGNAME"};
  InstalledBaseRecord record;
  record.name = kNames[(flags >> 5) & 3];
  record.strSize = 1;
  record.keySize = 2;
  record.ndtSize = int32_t(size);
  record.kind = 4;
  record.primaryValue = 5;
  const std::string before = after;
  const int wroteBase = writeBaseRecord(path, record);
  after = get(path);
  if (wroteBase != kRegisterFound) {
    if (after != before) __builtin_trap();
  } else {
    const size_t start = 512 + setSizeOf(before);
    if (after.compare(0, start, before, 0, start) != 0) __builtin_trap();
    const std::vector<std::string> old = baseRecords(before, start), now = baseRecords(after, start);
    if (now.size() != old.size() && now.size() != old.size() + 1) __builtin_trap();
    // An appended record replaces a partial one at the end; a record
    // replaced in place leaves the end as it was.
    if (now.size() == old.size() + 1 && (after.size() - start) % kBaseRecordSize != 0) __builtin_trap();
    if (now.size() == old.size() && after.size() != before.size()) __builtin_trap();
    size_t changed = 0;
    for (size_t i = 0; i < old.size(); ++i) changed += old[i] != now[i];
    if (changed > 1 || (changed == 1 && now.size() != old.size())) __builtin_trap();
    InstalledBaseRecord back;
    if (after.size() > 512 && (findBaseRecord(path, record.name, back) != kRegisterFound ||
                               back.ndtSize != record.ndtSize || back.kind != record.kind))
      __builtin_trap();
  }
  return 0;
}
