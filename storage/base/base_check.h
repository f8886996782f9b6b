// A deep check of an open base, beyond the base object's own checks: every
// index tree is walked page by page and key by key, and every slot's data
// is followed into the `.str` allocation table.
//
// What it proves when it finds nothing:
//  - each index's pages hold valid node pages, its keys are in strictly
//    ascending order of the index's comparison, and the number of keys
//    equals the descriptor's count;
//  - no `.key` page belongs to two trees, to one tree twice, or to a tree
//    and the free list;
//  - every slot's length is sound; data longer than the inline bytes names
//    a record that exists and holds the data, or a chain long enough for it
//    that shares no page with another chain or with the table itself.
// The walk reads everything through the same checked code as any reader,
// so a damaged base gives problems, not a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/base/database.h"

namespace veltra::storage {

struct IndexStats {
  std::string name;
  int32_t keys = 0;      // descriptor's count
  int32_t walked = 0;    // keys met in the walk
  int height = 0;
  int32_t pages = 0;
  int32_t root = -1;
  int entryLength = 0;
  int32_t streams = 0;   // slots whose data lives in the .str file
};

struct BaseCheckReport {
  int checkCode = 0;     // the base object's check (0 usable)
  std::vector<IndexStats> indexes;
  std::vector<std::string> problems;
  int64_t problemCount = 0;  // may exceed the problems kept
  bool ok() const { return checkCode == 0 && problemCount == 0; }
};

// Walks the whole base. At most `keepProblems` problem texts are kept.
BaseCheckReport deepCheck(Database& db, size_t keepProblems = 50);

// Per-index figures only (no slot checks): keys, height, pages.
std::vector<IndexStats> indexStats(Database& db);

}  // namespace veltra::storage
