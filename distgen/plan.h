// The plan of one generated source base: its segments, documents and their
// attributes, the seven classifier trees, the objects of "Blob" and the
// records of "Aux" — everything but the text bytes, which text.h makes per
// document from the document's own seed.
//
// The plan is made single-threaded from the seed; every later step reads
// it and writes files, so the same seed always gives the same base.
//
// Dates are day numbers, days since 1970-01-01; storage's calendar
// (storage/documents/base_date.h) turns them into BaseDates.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "distgen/generator.h"
#include "distgen/tree.h"
#include "storage/documents/base_date.h"

namespace veltra::distgen {

enum class Style : uint8_t {
  kLaw, kDecree, kAct, kLetter, kCourt, kComment, kForm, kProject, kTreaty, kReference, kQa,
  kDictionary, kOneLine, kWebList, kAbout,
};

// What a document is for the segment records of "Base".
enum class Special : uint8_t { kNone, kUserInfo, kCalendar, kBusiness, kWebList, kAbout };

struct DocPlan {
  DocId id = 0;
  Style style = Style::kLaw;
  Special special = Special::kNone;
  int kind = 0;                      // row of the kind table (DocKind leaf)
  int region = -1;                   // row of the region table, -1 for federal
  std::vector<uint16_t> segments;    // ascending
  int32_t textTarget = 0;            // bytes of paragraph text wanted
  int32_t articles = 0;              // sub-names (articles, or dictionary positions)
  int32_t adopted = 0;               // day numbers; 0 for none
  int32_t included = 0;
  int32_t registered = 0;
  int32_t abolished = 0;
  int32_t anonced = 0;
  int32_t lcontrol = 0;
  std::vector<int32_t> changed;
  int16_t status = 0;
  int16_t weight = 0;
  uint8_t flags = 0;                 // DocInfo byte 105
  uint16_t value101 = 0;
  std::string number;                // cp866, may be empty
  std::string rcode;
  std::string docName;               // the kind's name: "Федеральный закон"
  std::string heading;               // upper-case heading lines, '\n' between
  std::string title;                 // "О ..." (cp866)
  std::string fullName;              // attribute 1
  std::string shortName;             // DocInfo name (at most 74 bytes)
  std::string signer;                // signature lines, '\n' between
  int authority = -1;                // node of "Adopted"
  int territory = -1;
  int type = -1;
  int issue = -1;                    // node of "PublishedIn"
  std::vector<int> classes;          // nodes of "Class"
  std::vector<int> keywords;         // nodes of "KeyWord"
  std::vector<int32_t> keywordSubs;  // sub-name of each keyword reference
  std::vector<int> categories;       // rows of the category table
  std::vector<Ref> refsOut;          // documents this one refers to
  int32_t skippedRev = 0;            // revision that skipped it, 0 for none
  int32_t term = -1;                 // dictionary entry: row of the term pool
};

enum class BlobType : uint8_t { kPic, kRtf, kUrl, kMsg, kXls, kMp3 };

struct BlobPlan {
  int32_t id = 0;          // the object's DocId
  DocId owner = 0;
  BlobType type = BlobType::kPic;
  int32_t size = 0;        // bytes of the object, its 12-byte head included
  bool external = false;   // in the .blb file rather than the .str file
  std::vector<uint16_t> segments;
};

struct SegmentPlan {
  uint16_t id = 0;
  std::string title;       // cp866
  std::string title2;
  uint16_t weight = 0;
  DocId userTopic = 0;     // the topics and "Spla" value of its "Base" record
  DocId calendarTopic = 0;
  DocId businessTopic = 0;
  uint32_t spla = 0;
};

struct CompPlan {
  uint32_t lower = 0;
  uint32_t upper = 0;
  std::string title;       // cp866
  std::string title2;
  std::string target;      // base name, at most 8 characters
};

struct MenuPlan {
  std::string key;                 // "Docs", "Comm", ...
  std::vector<std::string> paths;  // "DocKind" paths (cp866)
};

struct BasePlan {
  uint64_t seed = 0;
  std::string fileName;            // the set's base name
  std::string setTitle;            // cp866
  std::string setTitle2;
  int32_t buildDay = 0;            // day number of the build
  std::vector<SegmentPlan> segments;  // ascending ids
  std::vector<DocPlan> docs;          // ascending DocIds, all >= 100000
  std::vector<BlobPlan> blobs;        // ascending ids
  std::vector<CompPlan> comps;
  std::vector<MenuPlan> menus;
  Tree territory, adopted, publishedIn, type, keyword, docKind, cls;
  std::vector<std::string> categoryNames;  // cp866
};

// The set compositions the generator knows: set k of a distribution.
std::string setFileName(int setIndex);

BasePlan makePlan(const BaseOptions& options);

}  // namespace veltra::distgen
