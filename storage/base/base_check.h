// A deep check of an open base, beyond the base object's own checks: every
// index tree is walked page by page and key by key, and every slot's data
// is followed into the `.str` allocation table.
//
// What it proves when it finds nothing:
//  - each index's pages hold valid node pages, its keys are in strictly
//    ascending order of the index's comparison, and the number of keys
//    equals the descriptor's count;
//  - the .key header names every index of the catalogue;
//  - no `.key` page belongs to two trees, to one tree twice, or to a tree
//    and the free list, and every page belongs to a tree or the free list;
//  - every slot's length is sound; data longer than the inline bytes names
//    a record that exists and holds the data, or a chain long enough for it
//    that shares no page with another chain or with the table itself;
//  - every document's text is readable: its runs (attribute 13) lie inside
//    the `.ndt` file's pages, in the main file or in a volume file that
//    exists, and every page of them reads; no `.ndt` page serves two
//    documents, one document twice, or a document and the free list; its
//    blocks (attribute 14) lie inside its pages and each block's head
//    parses (method, text length, stored length fitting the block's pages).
//    The packed bytes are not inflated.
//
// A base whose layout drops a volume: a demo base keeps only its demo
// texts, in the main `.ndt` file, and the split deletes volume 1, which
// the `.ndt` volume table (one explicit entry) gives to the texts it does
// not keep. So a `.ndt` with an explicit table of exactly one entry whose
// volume 1 file is absent is taken for such a base: a content document
// (DocId 100000 or more) may lie in that volume and is not read, while a
// service document (below 100000), which the finishing step writes, must
// never lie there. Every other volume the texts reach must exist. A CD base
// with a single volume file missing looks the same and is judged the same.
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

// The documents' texts as the check found them.
struct TextStats {
  int32_t documents = 0;     // documents with a header or runs
  int64_t pagesRead = 0;     // `.ndt` pages of runs read
  int32_t blocks = 0;        // block heads that parsed
  int droppedVolume = 0;     // the volume the layout drops (1), 0 for none
  int32_t inDroppedVolume = 0;  // content documents lying in it, not read
};

struct BaseCheckReport {
  int checkCode = 0;     // the base object's check (0 usable)
  std::vector<IndexStats> indexes;
  TextStats texts;
  int32_t unreachablePages = 0;  // .key pages of no tree and not free
  std::vector<std::string> problems;
  int64_t problemCount = 0;  // may exceed the problems kept
  bool ok() const { return checkCode == 0 && problemCount == 0; }
};

// Walks the whole base, and with `withTexts` the documents' texts as well
// (a base whose "Attrs" holds tags 9, 13 and 14 that are not documents, as
// some fixtures do, is then damaged). At most `keepProblems` problem texts
// are kept.
BaseCheckReport deepCheck(Database& db, size_t keepProblems = 50, bool withTexts = false);

// Per-index figures only (no slot checks): keys, height, pages.
std::vector<IndexStats> indexStats(Database& db);

}  // namespace veltra::storage
