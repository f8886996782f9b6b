// Any bytes as a profile file. Parsing, listing and reading never crash;
// a write either is refused and changes nothing, or makes the key read back
// as written (blanks and a pair of quotes aside) while every other key that
// could be read before reads the same after.
//
// Input: byte 0 picks the section and key (one of the file's own or a fixed
// pair), byte 1 the length of the value taken from the end of the input;
// the rest is the file. One input in sixteen also goes through a file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "fuzz/fuzz_files.h"
#include "wizard/profile_file.h"

namespace {

using namespace veltra::wizard;

const std::string& folder() { return veltra::fuzz::scratchFolder("profile"); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// What a value reads back as.
std::string readBack(std::string v) {
  while (!v.empty() && isBlank(v.front())) v.erase(v.begin());
  while (!v.empty() && isBlank(v.back())) v.pop_back();
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Every readable (section, key) and its value, by names without case.
std::map<std::pair<std::string, std::string>, std::string> readable(const ProfileText& t) {
  std::map<std::pair<std::string, std::string>, std::string> out;
  for (const std::string& s : t.sections())
    for (const std::string& k : t.keys(s)) {
      auto v = t.value(s, k);
      if (!v) __builtin_trap();
      out.emplace(std::make_pair(lower(s), lower(k)), *v);
    }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0];
  const size_t valueLength = std::min<size_t>(data[1], size - 2);
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2 - valueLength);
  const std::string value(reinterpret_cast<const char*>(data + size - valueLength), valueLength);

  ProfileText t(text);
  const auto before = readable(t);
  std::string section = "Environment", key = "Data";
  const auto sections = t.sections();
  if ((pick & 1) && !sections.empty()) {
    section = sections[(pick >> 1) % sections.size()];
    const auto keys = t.keys(section);
    if ((pick & 2) && !keys.empty()) key = keys[(pick >> 2) % keys.size()];
  }

  if (!t.setValue(section, key, value)) {
    if (t.bytes() != text) __builtin_trap();
  } else {
    auto v = t.value(section, key);
    if (!v || *v != readBack(value)) __builtin_trap();
    auto after = readable(t);
    const auto written = std::make_pair(lower(section), lower(key));
    for (const auto& [name, old] : before) {
      if (name == written) continue;
      auto it = after.find(name);
      if (it == after.end() || it->second != old) __builtin_trap();
    }
  }

  if ((pick & 0xF0) == 0xF0) {
    const std::string path = folder() + "/veltra.ini";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    if (writeProfileString(path, section, key, value)) {
      std::string back = readProfileString(path, section, key, "", 1 << 20);
      if (back != readBack(value).substr(0, 1 << 20)) __builtin_trap();
    }
    std::filesystem::remove(path);
  }
  return 0;
}
