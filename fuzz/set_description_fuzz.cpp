// Set descriptions come from the installer or a person's command line:
// whatever the text, the parser gives a result and keeps within its tables.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "splitter/set_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool outputDir = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  veltra::splitter::SetDescription d;
  int r = veltra::splitter::parseSetDescription(text, outputDir, d);
  if (r > 0) {
    if (d.sets.size() != size_t(r) || d.names.size() != size_t(r)) __builtin_trap();
    for (const auto& s : d.sets) {
      if (s.items.empty()) __builtin_trap();
      if (!s.demo)
        for (uint32_t seg : s.items)
          if (seg < 1 || seg > 255) __builtin_trap();
    }
  }
  return 0;
}
