// The splitter's two message tables (Russian by default, English with -e)
// and its usage texts.
//
// Messages are stored in KOI8-R, 44 of them, index 0..43; rows 11..39 are
// "k из 29" / "k of 29". They go to the log as stored and to the progress
// sink after conversion to the sink's display code page.
#pragma once

#include <cstdio>

namespace veltra::splitter {

constexpr int kMessageCount = 44;

// The text at `index` in the English or the Russian table, or nullptr
// outside 0..43.
const char* message(int index, bool english);

void printShortUsage(FILE* out);
void printLongUsage(FILE* out);

}  // namespace veltra::splitter
