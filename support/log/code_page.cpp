// Placeholder until the conversion tables land: copies text unchanged.
#include "support/log/code_page.h"

#include <cstring>

namespace veltra::support {

const uint8_t* conversionTable(int, int) { return nullptr; }

char* recodeText(int, int, char* dest, const char* src) {
  if (!dest) return nullptr;
  if (src && src != dest) std::memmove(dest, src, std::strlen(src) + 1);
  return dest;
}

std::string recode(int, int, std::string_view text) { return std::string(text); }
std::string toUtf8(int, std::string_view text) { return std::string(text); }

}  // namespace veltra::support
