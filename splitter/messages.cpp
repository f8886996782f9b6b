/*
 * Looks up fixed texts by number in one of two languages and prints the usage texts. Each language
 * has three pointer arrays tied together by one Table; message() picks the Table by its flag, then
 * the array by the range the index falls in, and subtracts that array's first index. Nothing is
 * allocated or changed at run time, so a returned pointer stays valid for the whole run and is not
 * the caller's to free. The usage texts stand apart from the tables and are in English whatever
 * the language chosen.
 */
#include "splitter/messages.h"


namespace veltra::splitter {
namespace {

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
// Rows pair with kEnglishTail by position alone, so an entry put in or taken out here must be
// matched there. The last two differ only in speaking of one set or of several.
constexpr const char* kRussianTail[4] = {
    "\xeb\xcf\xcd\xd0\xcc\xc5\xcb\xd4 \xd3\xcf\xda\xc4\xc1\xce \xd5\xd3\xd0\xc5\xdb\xce\xcf",  // Комплект создан успешно
    "\xf7\xc5\xd2\xd3\xc9\xd1 ",  // Версия
    "\xfa\xc1\xc4\xc1\xce\xce\xd9\xca \xcb\xcf\xcd\xd0\xcc\xc5\xcb\xd4 \xce\xc5 \xcd\xcf\xd6\xc5\xd4 "
    "\xc2\xd9\xd4\xd8 \xd3\xcf\xda\xc4\xc1\xce.",  // Заданный комплект не может быть создан.
    "\xfa\xc1\xc4\xc1\xce\xce\xd9\xc5 \xcb\xcf\xcd\xd0\xcc\xc5\xcb\xd4\xd9 \xce\xc5 \xcd\xcf\xc7\xd5"
    "\xd4 \xc2\xd9\xd4\xd8 \xd3\xcf\xda\xc4\xc1\xce\xd9.",  // Заданные комплекты не могут быть созданы.
};
// Rows 2, 3 and 4 take one %d, one %s and one %s, just as the Russian rows do, so the same
// arguments fit either language; change a conversion in both tables or in neither. Rows 6 and 10
// end with a space so that a count such as "1 of 3" can follow directly.
constexpr const char* kEnglishHead[11] = {
    "Veltra database splitter. ", "", "Warning: only %d bases will be built.",
    "Can't open source base %s", "Source base %s isn't ready to splitting.",
    "Collecting documents list...", "Building database : step ", "1 of 3", "2 of 3", "3 of 3",
    "Building indexes : step ",
};
// The last two rows share one text, yet both are needed: with one left out, index 43 would give a
// null pointer.
constexpr const char* kEnglishTail[4] = {
    "Splitting process finished successfully", "Version ", "Error: nonexistent segments selected.",
    "Error: nonexistent segments selected.",
};

// The two tables, whole: head (0..10), "k of 29" (11..39), tail (40..43).
struct Table {
  // The pointers carry no array length, so message() alone keeps the index within 11, 29 and 4
  // entries.
  const char* const* head;
  const char* const* steps;
  const char* const* tail;
};

// The space after \xda also ends the escape: a hex escape takes in every hex digit that follows,
// so "\xda29" would be read as one oversized character.
constexpr const char* kRussianSteps[29] = {  // "k из 29"
    "1 \xc9\xda 29",
    "2 \xc9\xda 29",
    "3 \xc9\xda 29",
    "4 \xc9\xda 29",
    "5 \xc9\xda 29",
    "6 \xc9\xda 29",
    "7 \xc9\xda 29",
    "8 \xc9\xda 29",
    "9 \xc9\xda 29",
    "10 \xc9\xda 29",
    "11 \xc9\xda 29",
    "12 \xc9\xda 29",
    "13 \xc9\xda 29",
    "14 \xc9\xda 29",
    "15 \xc9\xda 29",
    "16 \xc9\xda 29",
    "17 \xc9\xda 29",
    "18 \xc9\xda 29",
    "19 \xc9\xda 29",
    "20 \xc9\xda 29",
    "21 \xc9\xda 29",
    "22 \xc9\xda 29",
    "23 \xc9\xda 29",
    "24 \xc9\xda 29",
    "25 \xc9\xda 29",
    "26 \xc9\xda 29",
    "27 \xc9\xda 29",
    "28 \xc9\xda 29",
    "29 \xc9\xda 29",
};
// One entry too many does not compile, but one too few does and leaves a null pointer at the end.
constexpr const char* kEnglishSteps[29] = {
    "1 of 29",
    "2 of 29",
    "3 of 29",
    "4 of 29",
    "5 of 29",
    "6 of 29",
    "7 of 29",
    "8 of 29",
    "9 of 29",
    "10 of 29",
    "11 of 29",
    "12 of 29",
    "13 of 29",
    "14 of 29",
    "15 of 29",
    "16 of 29",
    "17 of 29",
    "18 of 29",
    "19 of 29",
    "20 of 29",
    "21 of 29",
    "22 of 29",
    "23 of 29",
    "24 of 29",
    "25 of 29",
    "26 of 29",
    "27 of 29",
    "28 of 29",
    "29 of 29",
};

constexpr Table kRussian{kRussianHead, kRussianSteps, kRussianTail};
constexpr Table kEnglish{kEnglishHead, kEnglishSteps, kEnglishTail};

}  // namespace

const char* message(int index, bool english) {
  // Indexes are signed, so both ends are checked; 44 would otherwise read t.tail[4], one past the
  // end.
  if (index < 0 || index >= kMessageCount) return nullptr;
  const Table& t = english ? kEnglish : kRussian;
  if (index <= 10) return t.head[index];
  // Step k has index k + 10: 11 gives steps[0], "1 of 29", and 39 gives steps[28], "29 of 29".
  if (index <= 39) return t.steps[index - 11];
  return t.tail[index - 40];
}

void printShortUsage(FILE* out) {
  std::fputs("Usage: vsplit [-?h] [-o <path>] [-f set_spec_file] basename\n", out);
}

// The option lines are kept in step by hand with the option string and the switch in
// readOptions().
void printLongUsage(FILE* out) {
  static constexpr const char* kLines[] = {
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
  // fputs takes the text as it stands, so a percent sign would need no doubling, and adds no
  // newline, so each line carries its own.
  for (const char* line : kLines) std::fputs(line, out);
}

}  // namespace veltra::splitter
