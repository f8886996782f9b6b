// Texts inside a base are cp866. The generator's word lists are written in
// UTF-8 source; toCp866 turns them into the bytes a base stores.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::distgen {

// UTF-8 to cp866: Cyrillic letters (and Ё, ё, №) to their cp866 bytes,
// ASCII unchanged, guillemets to '"', dashes to '-', anything else to '?'.
std::string toCp866(std::string_view utf8);

// Case of one cp866 byte (Cyrillic and ASCII letters; others unchanged).
uint8_t upper866(uint8_t c);
uint8_t lower866(uint8_t c);
bool isLetter866(uint8_t c);
std::string upper866(std::string_view text);
std::string lower866(std::string_view text);
// The text with its first letter in upper case.
std::string capitalize866(std::string_view text);

// printf into a string (the generator's short texts and messages: at most
// 511 bytes are kept).
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace veltra::distgen
