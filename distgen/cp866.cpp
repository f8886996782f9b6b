/*
 * Converts UTF-8 to cp866 and changes letter case directly on cp866 bytes, by range arithmetic
 * with no tables and no locale. The string versions of the case functions go byte by byte through
 * the single-byte ones, and nothing here keeps state between calls.
 */
#include "distgen/cp866.h"

#include <cstdarg>
#include <cstdio>

namespace veltra::distgen {

std::string toCp866(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint8_t c = uint8_t(utf8[i]);
    uint32_t cp = c;
    int extra = 0;
    // The lead byte gives the top bits and the number of bytes to follow. For я (D1 8F) cp starts
    // as 0x11 with one byte to come, becomes 0x44F and is stored as 0xEF.
    if (c >= 0xF0) cp = c & 0x07, extra = 3;
    else if (c >= 0xE0) cp = c & 0x0F, extra = 2;
    else if (c >= 0xC0) cp = c & 0x1F, extra = 1;
    ++i;
    // The size test ends a sequence cut off by the end of the text without reading past it.
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (uint8_t(utf8[i]) & 0x3F);
    if (cp < 0x80) out.push_back(char(cp));
    else if (cp >= 0x410 && cp <= 0x43F) out.push_back(char(0x80 + (cp - 0x410)));
    else if (cp >= 0x440 && cp <= 0x44F) out.push_back(char(0xE0 + (cp - 0x440)));
    else if (cp == 0x401) out.push_back(char(0xF0));
    else if (cp == 0x451) out.push_back(char(0xF1));
    else if (cp == 0x2116) out.push_back(char(0xFC));  // №
    else if (cp == 0xAB || cp == 0xBB || cp == 0x201C || cp == 0x201D || cp == 0x201E) out.push_back('"');
    else if (cp == 0x2013 || cp == 0x2014) out.push_back('-');
    else out.push_back('?');
  }
  return out;
}

uint8_t upper866(uint8_t c) {
  if (c >= 'a' && c <= 'z') return uint8_t(c - 32);
  // Small Cyrillic letters lie in two blocks with a gap between them, the capitals in one run from
  // 0x80 to 0x9F, hence two offsets: 0xE0 - 0x50 = 0x90.
  if (c >= 0xA0 && c <= 0xAF) return uint8_t(c - 0x20);
  if (c >= 0xE0 && c <= 0xEF) return uint8_t(c - 0x50);
  if (c == 0xF1) return 0xF0;
  return c;
}

uint8_t lower866(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return uint8_t(c + 32);
  if (c >= 0x80 && c <= 0x8F) return uint8_t(c + 0x20);
  if (c >= 0x90 && c <= 0x9F) return uint8_t(c + 0x50);
  if (c == 0xF0) return 0xF1;
  return c;
}

bool isLetter866(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0x80 && c <= 0xAF) ||
         (c >= 0xE0 && c <= 0xF1);
}

std::string upper866(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(upper866(uint8_t(c)));
  return out;
}

std::string lower866(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(lower866(uint8_t(c)));
  return out;
}

std::string capitalize866(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Leading quotes, digits and spaces are passed over; a text without letters comes back
    // unchanged.
    if (isLetter866(uint8_t(c))) {
      c = char(upper866(uint8_t(c)));
      break;
    }
  }
  return out;
}

std::string fmt(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

}  // namespace veltra::distgen
