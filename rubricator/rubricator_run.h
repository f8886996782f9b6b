// RubricatorRun: the state of one rubricator run, shared by the driver and
// every building step.
//
// Identifiers: 1..99 are the fixed service documents, 100..99,999 the
// service documents generated during a run (numbered from nextServiceId()),
// 100,000 and above the content documents. A run deletes every document
// below 100,000 before it writes anything, so each id it gives out is free.
//
// Ownership: the base and the sink are borrowed; the run owns its sets, maps,
// the header record and the current document writer. One run at a time, on
// one thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rubricator/rubricator_texts.h"
#include "storage/base/database.h"
#include "storage/collections/ordered_map.h"
#include "storage/collections/ordered_set.h"
#include "storage/documents/document_format.h"
#include "storage/documents/document_writer.h"

namespace veltra::support {
class ProgressSink;
}

namespace veltra::rubricator {

using storage::BaseDate;
using storage::BaseTime;
using storage::Database;
using storage::DocId;
using storage::DocumentWriter;

// Fixed service documents.
constexpr DocId kMainMenuDoc = 1;
constexpr DocId kNewDocumentsDoc = 3;
constexpr DocId kCalendarTopicDoc = 6;
constexpr DocId kBusinessTopicDoc = 7;
constexpr DocId kUserTopicDoc = 8;
constexpr DocId kPublishedByDoc = 14;
constexpr DocId kDictionaryDoc = 15;
constexpr DocId kFirstGeneratedDoc = 100;
constexpr DocId kFirstContentDoc = storage::kFirstContentDoc;  // 100,000
// Content documents with a role of their own.
constexpr DocId kUnscannedDoc = 100100;    // never scanned for segments
constexpr DocId kWebListDoc = 100104;      // the web list, never scanned either
constexpr DocId kNotInDictionary = 3849999;

// Attributes the rubricator reads and writes.
constexpr int kAttrName = 1;
constexpr int kAttrDocInfo = storage::kAttrHeader;     // 9
constexpr int kAttrSubNameList = storage::kAttrSubNames;  // 11
constexpr int kAttrSegmentList = storage::kAttrSegments;  // 15

// DocInfo (attribute 9, 128 bytes) fields the driver reads.
constexpr int kDocInfoSize = storage::kDocumentHeaderSize;
constexpr int kInfoTextBytes = 75;  // u32
constexpr int kInfoSummed = 101;    // u16, summed into the header record
constexpr int kInfoWeight = 103;    // i16
constexpr int kInfoFlags = 105;     // u8
constexpr int kInfoWebMark = 106;   // u8, bit 0
constexpr uint8_t kFlagCounted = 0x80;
constexpr uint8_t kFlagMenu = 0x40;

// Segments whose documents are dictionary entries.
constexpr uint16_t kDictionarySegmentA = 33;
constexpr uint16_t kDictionarySegmentB = 34;

// The weight of a document that is not in docWeights.
constexpr int32_t kDefaultWeight = 4096;

// Results of the building steps inside a run.
enum StepResult : int {
  kStepOk = 0,
  kStepFailed = 1,
  // The base is damaged in a way that leaves nothing sound to build: the
  // run stops (the error is logged where it was found).
  kStepAbort = -1,
};

// A target of a link: a document and a sub-position in it.
struct Reference {
  DocId doc = 0;
  uint32_t sub = 0;
  friend bool operator==(const Reference&, const Reference&) = default;
  friend bool operator<(const Reference& a, const Reference& b) {
    return a.doc != b.doc ? a.doc < b.doc : a.sub < b.sub;
  }
};
// References in ascending order, each once.
using ReferenceList = std::vector<Reference>;

// Sorts and removes repeats.
void normalize(ReferenceList& list);
// The references of `a` that are also in `b` (both normalized).
ReferenceList intersect(const ReferenceList& a, const ReferenceList& b);
// Adds the references of `b` to `a` (both normalized).
void unite(ReferenceList& a, const ReferenceList& b);
// Reads a stream of 8-byte references (u32 DocId, u32 sub-position).
ReferenceList referencesOf(const std::vector<uint8_t>& bytes);

// Texts compared without regard to case: ASCII A-Z and the cp866 capitals
// А-П and Р-Я fold to their small letters.
struct FoldedLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using PathRefs = std::map<std::string, ReferenceList, FoldedLess>;

// A period of the new documents menu, both days included.
struct HotPeriod {
  BaseDate from;
  BaseDate till;
};

struct RubricatorRun {
  RubricatorRun(Database& db, support::ProgressSink* progress, bool inEnglish);
  RubricatorRun(const RubricatorRun&) = delete;
  RubricatorRun& operator=(const RubricatorRun&) = delete;

  // Shows a step text on the sink's first line and the percentage.
  void showStep(const std::string& text, int percent);
  void setProgress(int percent);
  void clearSink();

  // The weight by which lists are ordered (kDefaultWeight when unknown).
  int32_t weightOf(DocId doc);

  Database* base;
  support::ProgressSink* sink;
  bool english;
  RubricatorTexts texts;
  BaseDate runDate;
  BaseTime runTime;
  std::array<uint8_t, storage::base_record::kSize> headerRecord{};
  // Failures that did not stop the run (a step's, or a service document
  // that could not be finished), each already logged.
  int failures = 0;
  void countFailure(bool ok) {
    if (!ok) ++failures;
  }
  storage::IdMap docWeights;  // DocId -> signed 16-bit weight
  storage::IdSet menuDocs;
  storage::IdSet dictionaryDocs;
  uint16_t dictionarySegment = 0;
  storage::IdSet temporaryDocs;
  PathRefs pathRefs;
  std::vector<HotPeriod> hotPeriods;
  // The document being written by the list writer and the new documents
  // menu.
  std::unique_ptr<DocumentWriter> writer;
};

// The next free generated DocId. Process-wide: it starts at 100 and is not
// reset between runs.
int32_t& nextServiceId();

// Reads the whole named stream `name` of "Aux". 1 read, 0 absent, -1 when it
// reads short.
int readAuxStream(Database& db, std::string_view name, std::vector<uint8_t>& out);

}  // namespace veltra::rubricator
