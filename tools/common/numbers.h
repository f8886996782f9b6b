// Command-line numbers: a decimal count of at most nine digits, no sign.
#pragma once

#include <string>

namespace veltra::tools {

inline bool parseNumber(const std::string& text, int& out) {
  if (text.empty() || text.size() > 9) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace veltra::tools
