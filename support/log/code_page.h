// Conversion of Russian text between the four single-byte Cyrillic code
// pages the system meets: cp866 (inside the bases, on the console), cp1251
// (the window), KOI8-R (most stored messages) and Mac Cyrillic.
//
// Conversion is a byte-for-byte table lookup; 0x00-0x7F pass unchanged
// except for the few positions the tables document. There are two numberings
// of code pages, both part of the interface: `Charset` for recodeText and
// `LogCharset` for the Logger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::support {

enum Charset : int { kKoi8r = 0, kCp866 = 1, kCp1251 = 2, kMacCyrillic = 3 };

// The 256-byte table from one code page to another, or nullptr for the same
// page (no conversion) or a number outside 0..3.
const uint8_t* conversionTable(int from, int to);

// The 256-byte table that maps every byte to itself.
const uint8_t* identityTable();

// Converts the NUL-terminated `src` into `dest` and returns `dest`.
// A null `dest` returns null; a null `src` converts `dest` in place; with
// from == to (or an unknown page) the text is copied unchanged. `dest` must
// hold strlen(src) + 1 bytes.
char* recodeText(int from, int to, char* dest, const char* src);

// The same for std::string (embedded NULs are converted too).
std::string recode(int from, int to, std::string_view text);

// Turns single-byte Cyrillic text into UTF-8 for a terminal or a report
// (box drawing and signs become their own Unicode characters; the unassigned
// cp1251 0x98 becomes U+FFFD). An unknown page copies the text unchanged.
std::string toUtf8(int from, std::string_view text);

}  // namespace veltra::support
