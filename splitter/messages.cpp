#include "splitter/messages.h"

#include <array>
#include <string>

namespace veltra::splitter {
namespace {

bool gEnglish = false;

// KOI8-R bytes; the Russian text is in the comment.
constexpr const char* kRussianHead[11] = {
    "\xf3\xcf\xda\xc4\xc1\xce\xc9\xc5 \xcb\xcf\xcd\xd0\xcc\xc5\xcb\xd4\xc1 \xd3\xc9\xd3\xd4\xc5"
    "\xcd\xd9 \xf7\xe5\xec\xf4\xf2\xe1 ",  // Создание комплекта системы ВЕЛТРА
    "",
    "\xf7\xce\xc9\xcd\xc1\xce\xc9\xc5: \xc2\xd5\xc4\xc5\xd4 \xd3\xcf\xda\xc4\xc1\xce\xcf \xd4\xcf"
    "\xcc\xd8\xcb\xcf %d \xc2\xc1\xda.",  // Внимание: будет создано только %d баз.
    "\xee\xc5 \xd5\xc4\xc1\xc5\xd4\xd3\xd1 \xcf\xd4\xcb\xd2\xd9\xd4\xd8 \xc9\xd3\xc8\xcf\xc4\xce"
    "\xd5\xc0 \xc2\xc1\xda\xd5 %s.",  // Не удается открыть исходную базу %s.
    "\xe2\xc1\xda\xc1 %s \xce\xc5 \xd0\xd2\xcf\xdb\xcc\xc1 \xce\xc5\xcf\xc2\xc8\xcf\xc4\xc9\xcd\xcf"
    "\xca \xcf\xc2\xd2\xc1\xc2\xcf\xd4\xcb\xc9.",  // База %s не прошла необходимой обработки.
    "\xf3\xcf\xda\xc4\xc1\xce\xc9\xc5 \xd3\xd0\xc9\xd3\xcb\xc1 \xc4\xcf\xcb\xd5\xcd\xc5\xce\xd4\xcf"
    "\xd7 \xce\xcf\xd7\xcf\xca \xc2\xc1\xda\xd9...",  // Создание списка документов новой базы...
    "\xf3\xcf\xda\xc4\xc1\xce\xc9\xc5 \xc2\xc1\xda\xd9 \xc4\xc1\xce\xce\xd9\xc8 : \xdb\xc1\xc7 ",  // Создание базы данных : шаг
    "1 \xc9\xda 3",  // 1 из 3
    "2 \xc9\xda 3",
    "3 \xc9\xda 3",
    "\xf0\xcf\xd3\xd4\xd2\xcf\xc5\xce\xc9\xc5 \xd0\xcf\xc9\xd3\xcb\xcf\xd7\xd9\xc8 \xc9\xce\xc4\xc5"
    "\xcb\xd3\xcf\xd7 : \xdb\xc1\xc7 ",  // Построение поисковых индексов : шаг
};
constexpr const char* kRussianTail[4] = {
    "\xeb\xcf\xcd\xd0\xcc\xc5\xcb\xd4 \xd3\xcf\xda\xc4\xc1\xce \xd5\xd3\xd0\xc5\xdb\xce\xcf",  // Комплект создан успешно
    "\xf7\xc5\xd2\xd3\xc9\xd1 ",  // Версия
    "\xfa\xc1\xc4\xc1\xce\xce\xd9\xca \xcb\xcf\xcd\xd0\xcc\xc5\xcb\xd4 \xce\xc5 \xcd\xcf\xd6\xc5\xd4 "
    "\xc2\xd9\xd4\xd8 \xd3\xcf\xda\xc4\xc1\xce.",  // Заданный комплект не может быть создан.
    "\xfa\xc1\xc4\xc1\xce\xce\xd9\xc5 \xcb\xcf\xcd\xd0\xcc\xc5\xcb\xd4\xd9 \xce\xc5 \xcd\xcf\xc7\xd5"
    "\xd4 \xc2\xd9\xd4\xd8 \xd3\xcf\xda\xc4\xc1\xce\xd9.",  // Заданные комплекты не могут быть созданы.
};
constexpr const char* kEnglishHead[11] = {
    "Veltra database splitter. ", "", "Warning: only %d bases will be built.",
    "Can't open source base %s", "Source base %s isn't ready to splitting.",
    "Collecting documents list...", "Building database : step ", "1 of 3", "2 of 3", "3 of 3",
    "Building indexes : step ",
};
constexpr const char* kEnglishTail[4] = {
    "Splitting process finished successfully", "Version ", "Error: nonexistent segments selected.",
    "Error: nonexistent segments selected.",
};

struct Table {
  std::array<std::string, kMessageCount> text;
};

Table build(const char* const* head, const char* const* tail, const char* of) {
  Table t;
  for (int i = 0; i < 11; ++i) t.text[i] = head[i];
  for (int k = 1; k <= 29; ++k) t.text[10 + k] = std::to_string(k) + of;
  for (int i = 0; i < 4; ++i) t.text[40 + i] = tail[i];
  return t;
}

const Table& russian() {
  static const Table t = build(kRussianHead, kRussianTail, " \xc9\xda 29");  // " из 29"
  return t;
}
const Table& english() {
  static const Table t = build(kEnglishHead, kEnglishTail, " of 29");
  return t;
}

}  // namespace

void useEnglishMessages(bool english) { gEnglish = english; }
bool englishMessages() { return gEnglish; }

const char* message(int index, bool english) {
  if (index < 0 || index >= kMessageCount) return nullptr;
  return (english ? splitter::english() : russian()).text[size_t(index)].c_str();
}

const char* message(int index) { return message(index, gEnglish); }

void printShortUsage(FILE* out) {
  std::fputs("Usage: vsplit [-?h] [-o <path>] [-f set_spec_file] basename\n", out);
}

void printLongUsage(FILE* out) {
  static const char* const kLines[] = {
      "Usage: vsplit [options] basename\n",
      "Valid options are:\n",
      "\t-? or -h for help;\n",
      "\t-e to use messages in English (default is Russian)\n",
      "\t-o <path> to specify output bases path\n",
      "\t-f <filename> to specify set description filename\n",
      "\t-l <filename> to specify log filename\n",
      "\t-r <filename> to specify result filename\n",
      "\t-d <0..3> to specify debug info logging level\n\n",
      "Set description file format:\n",
      "[{Size in Kbytes} or {CD} or {CD+}]name:seg1 [seg2[S] [seg3[T] [...]]\n",
      "   or: {CD+}name:seg1 [seg2[S] [seg3[T][...]] [<[PIC] [RTF] [XLS]]\n",
      "   or: {CD+}name:seg1 [seg2[S] [seg3[T][...]] [<ObjDocID_1 [ObjDocID_2][...]]\n",
      "For Demo base:\n",
      "{CD}name:&DocID_1 [DocID_2][...] [<ObjDocID_1 [ObjDocID_2][...]]\n",
      "where name is the output base name,\n",
      "      seg1...segN is the segment numbres included in set.\n",
      "\nNote: if set size in Kbytes specified,\n\tSecond subFiles - ignore.\n",
      "Note: if set description filename not specified,\n\tstandart input is assumed.\n",
      "Note: Result file, if specified, contains '0' as success flag.\n",
  };
  for (const char* line : kLines) std::fputs(line, out);
}

}  // namespace veltra::splitter
