// Profile files: the installer's "..\veltra.ini" and the NAME.lst files of
// multi-disk distributions, read and written the way the Windows profile
// functions treat them.
//
// A line whose first non-blank character is '[' and which holds a ']' opens
// a section; its name is what lies between the '[' and the last ']'. A line
// with '=' (not a comment: its first non-blank character is not ';') is a key
// of the section above it; name and value are what lie before and after the
// first '='. Names and values lose the blanks around them (space, tab, CR,
// VT, FF); a value wholly enclosed in a pair of double (or single) quotes
// loses them. Section and key names compare without regard to ASCII letter
// case; the first matching section, and in it the first matching key, counts.
// Values are kept byte for byte in whatever code page they were written
// (cp1251, cp866): nothing here converts or interprets them. Any bytes parse:
// NUL bytes, a missing final newline, a "[" without "]" (read as an ordinary
// line) and lines of any length.
//
// Writing keeps every other line, its bytes and its order: an existing key's
// line keeps its text up to the '=' and the blanks after it and gets the new
// value; a new key goes after the last non-blank line of its section; a new
// section goes at the end of the file, after a blank line. New lines end the
// way the file's first line does (CRLF for a new file). A write replaces the
// file atomically (platform::replaceFile), so there is no profile cache to
// flush: the write with all arguments empty that the Windows functions need
// succeeds and does nothing here. Names holding line breaks, NUL, '=' or ']' (or
// starting a comment or section), and values holding line breaks or NUL, are
// refused: they would change what other lines mean.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::wizard {

// A profile file's bytes, parsed on demand.
class ProfileText {
 public:
  ProfileText() = default;
  explicit ProfileText(std::string bytes) : bytes_(std::move(bytes)) {}

  const std::string& bytes() const { return bytes_; }

  // The value of `key` in `section`, quotes removed; nothing when absent.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // Section names in file order (duplicates kept), and the key names of the
  // first section called `section`.
  std::vector<std::string> sections() const;
  std::vector<std::string> keys(std::string_view section) const;

  // Sets `key` in `section` to `value`; false (bytes unchanged) for a name or
  // value that cannot be written safely.
  [[nodiscard]] bool setValue(std::string_view section, std::string_view key, std::string_view value);

 private:
  std::string bytes_;
};

// Reads [section] key of the profile file at `path` (a system path); a missing
// or unreadable file, section or key gives `defaultValue`. The result is cut
// to `maxLength` bytes.
std::string readProfileString(std::string_view path, std::string_view section, std::string_view key,
                              std::string_view defaultValue, size_t maxLength);

// Writes [section] key = value into the profile file at `path`, creating the
// file when it is missing. false when the value cannot be written safely,
// when an existing file cannot be read, or when the file cannot be replaced;
// the file is then as it was.
[[nodiscard]] bool writeProfileString(std::string_view path, std::string_view section,
                                      std::string_view key, std::string_view value);

}  // namespace veltra::wizard
