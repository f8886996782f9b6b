/*
 * Keeps the table of operations on a base's state bits and answers questions about it. The
 * functions work on plain values: the caller reads the state, passes it in and stores the result,
 * as Database::applyReady() does. Testing the required bits and applying an operation are separate
 * calls, and applying does not test.
 */
#include "storage/base/ready_state.h"

namespace veltra::storage {
namespace {

// Columns are code, required, set and cleared bits. Codes have gaps (15, and 25 to 35), so a row
// is found by its code, not by position. Rows with nothing to set or clear, such as 12, only state
// a requirement.
constexpr ReadyOperation kOperations[] = {
    {0, 0, 0, 0},          {1, 0, 0x009, 0},          {2, 0x001, 0x002, 0x010},
    {3, 0x001, 0x004, 0x010}, {4, 0x001, 0x008, 0}, {5, 0x001, 0x010, 0},
    {6, 0x009, 0x020, 0},  {7, 0x029, 0x040, 0},      {8, 0x06B, 0x080, 0x004},
    {9, 0x001, 0x080, 0},  {10, 0x0EB, 0, 0x004},     {11, 0x06B, 0, 0x094},
    {12, 0x06F, 0, 0},     {13, 0x001, 0, 0},         {14, 0x001, 0, 0},
    {16, 0x06F, 0, 0},     {17, 0x005, 0, 0},         {18, 0x06F, 0, 0},
    {19, 0x005, 0, 0},     {20, 0x06F, 0, 0},         {21, 0x06F, 0, 0},
    {22, 0x009, 0x100, 0}, {23, 0x001, 0x200, 0},     {24, 0x26F, 0, 0},
    {36, 0x003, 0, 0x064},
};

struct ReadyName {
  int32_t bit;
  const char* name;  // cp1251
};

// The names are spelled as byte escapes so that they stay cp1251 whatever the encoding of the
// source.
constexpr ReadyName kNames[] = {
    {0x001, "\xd1\xee\xe7\xe4\xe0\xed\xe8\xe5 \xe1\xe0\xe7\xfb"},  // Создание базы
    {0x002, "\xca\xee\xed\xf2\xe5\xea\xf1\xf2\xed\xee\xe5 \xe8\xed\xe4\xe5\xea\xf1\xe8\xf0\xee\xe2"
            "\xe0\xed\xe8\xe5"},  // Контекстное индексирование
    {0x004, "\xd1\xee\xe7\xe4\xe0\xed\xe8\xe5 \xee\xf1\xed\xee\xe2\xed\xee\xe3\xee \xec\xe5\xed"
            "\xfe"},  // Создание основного меню
    {0x008, "\xca\xee\xf0\xf0\xe5\xea\xf6\xe8\xff \xe0\xf2\xf0\xe8\xe1\xf3\xf2\xee\xe2"},  // Коррекция атрибутов
    {0x010, "\xce\xef\xf2\xe8\xec\xe8\xe7\xe8\xf0\xee\xe2\xe0\xed\xe8\xe5"},  // Оптимизирование
    {0x020, "\xcf\xee\xeb\xed\xe0\xff \xf3\xf1\xf2\xe0\xed\xee\xe2\xea\xe0 \xf0\xe5\xe2\xe8\xe7\xe8"
            "\xe8"},  // Полная установка ревизии
    {0x040, "\xce\xf2\xed\xee\xf1\xe8\xf2\xe5\xeb\xfc\xed\xe0\xff \xf3\xf1\xf2\xe0\xed\xee\xe2\xea"
            "\xe0 \xf0\xe5\xe2\xe8\xe7\xe8\xe8"},  // Относительная установка ревизии
    {0x080, "\xd1\xe8\xed\xf5\xf0\xee\xed\xe8\xe7\xe0\xf2\xee\xf0"},  // Синхронизатор
    {0x100, "\xcf\xf0\xee\xe2\xe5\xf0\xea\xe0 \xf1\xee\xe2\xec\xe5\xf1\xf2\xe8\xec\xee\xf1\xf2\xe8 "
            "\xf0\xe5\xe3\xe8\xee\xed\xe0\xeb\xfc\xed\xee\xe9 \xe1\xe0\xe7\xfb"},  // Проверка совместимости региональной базы
    {0x200, "\xcf\xf0\xee\xe2\xe5\xf0\xea\xe0 \xe1\xe0\xe7 \xe4\xeb\xff \xf4\xe8\xed\xe0\xeb\xfc\xed"
            "\xee\xe9 \xe4\xe5\xeb\xfc\xf2\xfb"},  // Проверка баз для финальной дельты
};

}  // namespace

// The pointer is into a constant table and stays valid for the whole run.
const ReadyOperation* readyOperation(int code) {
  for (const ReadyOperation& op : kOperations)
    if (op.code == code) return &op;
  return nullptr;
}

int32_t readyRequiredMissing(int code, int32_t state) {
  const ReadyOperation* op = readyOperation(code);
  if (!op) return -1;
  // Code 8 requires 0x06B; with state 0x029 the result is 0x042, and 0 means nothing is missing.
  // The -1 for an unknown code has every bit set, so test for it before using the result as a
  // mask.
  return op->required & ~state;
}

std::optional<std::string> readyNames(int32_t bits) {
  std::string out;
  for (int b = 0; b < 32; ++b) {
    // Shifted as unsigned because bit 31 does not fit a signed shift.
    int32_t bit = int32_t(uint32_t(1) << b);
    if (!(bits & bit)) continue;
    const char* name = nullptr;
    for (const ReadyName& n : kNames)
      if (n.bit == bit) name = n.name;
    // One unnamed bit discards the names already collected.
    if (!name) return std::nullopt;
    out += name;
    out += '\0';
  }
  // Bits 0x005 give two names, lowest bit first, each with its NUL, then this one. No bits give a
  // single NUL.
  out += '\0';
  return out;
}

int32_t applyReadyOperation(int code, int32_t state) {
  const ReadyOperation* op = readyOperation(code);
  if (!op) return state;
  // Clearing comes last and would win over setting. Code 3 on 0x013 gives 0x017, then 0x007 once
  // 0x010 is cleared.
  return (state | op->set) & ~op->cleared;
}

}  // namespace veltra::storage
