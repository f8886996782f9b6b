// Reference conversions through the C library's iconv, for checking our own
// tables against the published code pages.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::test {

// iconv names of the pages, indexed by support::Charset.
inline const char* const kIconvNames[4] = {"KOI8-R", "CP866", "CP1251", "MACCYRILLIC"};

// Converts `in` completely from one iconv encoding to another; nullopt when
// any byte cannot be converted.
inline std::optional<std::string> iconvConvert(const char* from, const char* to, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(in.size() * 4 + 8, '\0');
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

// The Unicode character of one byte of a page, or nullopt if unassigned.
inline std::optional<char32_t> decodeByte(int page, uint8_t byte) {
  char c = static_cast<char>(byte);
  auto utf32 = iconvConvert(kIconvNames[page], "UTF-32LE", std::string_view(&c, 1));
  if (!utf32 || utf32->size() != 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(utf32->data());
  return static_cast<char32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
}

// The byte of a character in a page, or nullopt if the page lacks it.
inline std::optional<uint8_t> encodeChar(int page, char32_t ch) {
  char utf32[4] = {static_cast<char>(ch & 0xFF), static_cast<char>((ch >> 8) & 0xFF),
                   static_cast<char>((ch >> 16) & 0xFF), static_cast<char>((ch >> 24) & 0xFF)};
  auto out = iconvConvert("UTF-32LE", kIconvNames[page], std::string_view(utf32, 4));
  if (!out || out->size() != 1) return std::nullopt;
  return static_cast<uint8_t>((*out)[0]);
}

// UTF-8 text (as written in test sources) in one of the pages.
inline std::string inPage(int page, std::string_view utf8) {
  return iconvConvert("UTF-8", kIconvNames[page], utf8).value_or("<iconv failed>");
}

}  // namespace veltra::test
