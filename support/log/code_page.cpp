// Code-page conversion by table lookup. The tables are constant data
// (code_page_tables.h), so they are usable from any static initialiser.
#include "support/log/code_page.h"

#include <array>
#include <cstring>

#include "support/log/code_page_tables.h"

namespace veltra::support {
namespace {

namespace t = code_page_tables;

constexpr std::array<uint8_t, 256> makeIdentity() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return table;
}

constexpr std::array<uint8_t, 256> kIdentity = makeIdentity();

// [from Charset][to Charset]; the diagonal needs no conversion.
constexpr const uint8_t* kConversionMatrix[4][4] = {
    {nullptr, t::kKoi8rToCp866, t::kKoi8rToCp1251, t::kKoi8rToMac},
    {t::kCp866ToKoi8r, nullptr, t::kCp866ToCp1251, t::kCp866ToMac},
    {t::kCp1251ToKoi8r, t::kCp1251ToCp866, nullptr, t::kCp1251ToMac},
    {t::kMacToKoi8r, t::kMacToCp866, t::kMacToCp1251, nullptr},
};

// Indexed by Charset, so the order must match that enum; each table starts at byte 0x80.
constexpr const char16_t* kUpperHalf[4] = {t::kKoi8rUpper, t::kCp866Upper, t::kCp1251Upper,
                                           t::kMacUpper};

// Guards the array lookups below, which have no bounds check of their own.
bool validCharset(int c) { return c >= kKoi8r && c <= kMacCyrillic; }

// Encodes one UTF-16 unit in one to three bytes, without joining surrogate pairs. U+0410 becomes
// D0 90.
void appendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

// Logger uses this table when source and output pages are equal, where conversionTable would give
// nullptr.
const uint8_t* identityTable() { return kIdentity.data(); }

const uint8_t* conversionTable(int from, int to) {
  if (!validCharset(from) || !validCharset(to)) return nullptr;
  return kConversionMatrix[from][to];
}

char* recodeText(int from, int to, char* dest, const char* src) {
  if (!dest) return nullptr;
  if (!src) src = dest;
  const uint8_t* table = conversionTable(from, to);
  // Measured before anything is written, because an overlapping `dest` may overwrite the
  // terminator of `src`.
  size_t length = std::strlen(src);
  if (!table) {
    // The buffers may overlap here too, hence memmove; the extra byte carries the terminator.
    if (src != dest) std::memmove(dest, src, length + 1);
    return dest;
  }
  // Walk backwards when `dest` starts inside `src`, so no byte is overwritten
  // before it is read.
  if (dest > src && dest <= src + length) {
    // Safe to write first: `dest` lies after `src`, so this position is past the source text.
    dest[length] = '\0';
    for (size_t i = length; i-- > 0;) dest[i] = static_cast<char>(table[static_cast<uint8_t>(src[i])]);
  } else {
    for (size_t i = 0; i < length; ++i) dest[i] = static_cast<char>(table[static_cast<uint8_t>(src[i])]);
    // Written last: with `dest` one byte before `src`, this position holds the last source byte,
    // which the loop must read first.
    dest[length] = '\0';
  }
  return dest;
}

std::string recode(int from, int to, std::string_view text) {
  std::string out(text);
  // Without a table, for equal or unknown pages, the plain copy is returned.
  if (const uint8_t* table = conversionTable(from, to)) {
    for (char& c : out) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
  }
  return out;
}

std::string toUtf8(int from, std::string_view text) {
  if (!validCharset(from)) return std::string(text);
  const char16_t* upper = kUpperHalf[from];
  std::string out;
  // Two bytes cover a Cyrillic letter; text rich in three-byte signs, such as box drawing, makes
  // the string grow further.
  out.reserve(text.size() * 2);
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    // The lower half maps to itself; 0x80 maps to entry 0 of the upper table.
    appendUtf8(out, b < 0x80 ? static_cast<char16_t>(b) : upper[b - 0x80]);
  }
  return out;
}

}  // namespace veltra::support
