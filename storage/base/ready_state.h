// The processing state of a base: a bit set stored as the named value
// "Ready" (4 bytes) in the `.key` header. Each bit names a processing step
// applied to the base; each operation code requires some bits and sets and
// clears others.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltra::storage {

constexpr const char kReadyValueName[] = "Ready";

// The bits.
constexpr int32_t kReadyCreated = 0x001;
constexpr int32_t kReadyContextIndexed = 0x002;
constexpr int32_t kReadyMainMenu = 0x004;
constexpr int32_t kReadyAttributesCorrected = 0x008;
constexpr int32_t kReadyOptimized = 0x010;

// The operation the splitter applies to a target after building its menu.
constexpr int kReadyOpMainMenu = 3;

struct ReadyOperation {
  int16_t code;
  int32_t required;
  int32_t set;
  int32_t cleared;
};

// The row of `code`, or nullptr when the table has none.
const ReadyOperation* readyOperation(int code);

// The required bits of `code` that `state` lacks; -1 for a code without a row.
int32_t readyRequiredMissing(int code, int32_t state);

// The names (cp1251) of the set bits as consecutive NUL-terminated strings
// followed by one more NUL; none when a set bit has no name.
std::optional<std::string> readyNames(int32_t bits);

// The state after applying the row of `code` (unchanged without a row).
int32_t applyReadyOperation(int code, int32_t state);

}  // namespace veltra::storage
