// RubricatorTexts: the texts of one rubricator run, in English or Russian.
//
// Step texts go to the progress sink as stored: ASCII, or KOI8-R in Russian
// (the sink converts them for its display). Texts written into the base
// (document names, titles, link texts) are ASCII, or in Russian converted
// once, when the texts are made, from KOI8-R into cp866, the code page of
// the bases.
#pragma once

#include <array>
#include <string>

namespace veltra::rubricator {

// Categories of the new documents menu, in the order of their date indexes.
constexpr int kPeriodCategories = 5;

struct RubricatorTexts {
  // Progress sink texts.
  std::string title;
  std::string opening;      // opening the base
  std::string readingInfo;  // reading the document information
  std::string removing;     // removing old service documents
  std::string hotDates;     // hot dates
  std::string mainMenu;     // main menu
  std::string newDocsMenu;  // new documents menu
  std::string calendar;     // calendar
  std::string userMenu;     // user menu
  std::string dictionary;   // dictionary
  std::string closing;      // closing
  std::string webMarks;     // web marks

  // Texts written into the base.
  std::string documents;      // main menu, document 1
  std::string newDocuments;   // document 3
  std::string comments;       // section 4
  std::string forms;          // section 5
  std::string calendarTopic;  // topic 6
  std::string businessTopic;  // topic 7
  std::string userTopic;      // topic 8
  std::string projects;       // section 9
  std::string court;          // section 10
  std::string international;  // section 11
  std::string businessRefs;   // section 12
  std::string questions;      // section 13
  std::string publishedBy;    // document 14
  std::string noChanges;
  std::string periodStart;
  std::string periodEnd;
  std::array<std::string, kPeriodCategories> categories;
  std::string federal;
  std::string regional;
  std::string part;  // a printf format with one %d
};

// The texts of a run in the chosen language.
RubricatorTexts makeTexts(bool english);

// The line that names the system and its years in every header record
// (ASCII, the same in both languages, at most 74 characters).
inline constexpr char kBannerLine[] = "Veltra legal reference system (C) 1992-2026 Veltra Software";
static_assert(sizeof kBannerLine <= 75, "the banner field holds 75 bytes with the NUL");

}  // namespace veltra::rubricator
