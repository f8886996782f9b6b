// Before anything is written: the source base is laid under the target
// writer's fast reading layer (attachSource), its processing state is
// checked against what the split needs (checkUtilities), and every segment a
// target asks for must exist in it (checkSegments). After the targets are
// created, collectDocLists reads the source "Attrs" index once and gives each
// target its DocList: the sorted ids of the content documents (100000 and
// up) that share a segment with the target (every such document for a demo
// target), with the class segment of each document when the target lays its
// texts out in sub-files.
//
// What these steps derive for a target is its TargetPlan: the segments it
// takes, a demo line's documents, and its DocList. The DocLists live from
// collectDocLists to the end of the split; they point into the SplitSets
// (class tables) and the plans (demo lists), which outlive them and do not
// move meanwhile.
#pragma once

#include <cstdint>
#include <vector>

#include "splitter/set_description.h"
#include "storage/base/database.h"
#include "support/status.h"
#include "writer/target_base.h"

namespace veltra::splitter {

class SplitLog;
class SplitProgress;

using storage::DocId;
using storage::kFirstContentDoc;
// The ReadyOperation of the split: what the source must have had applied.
constexpr int kSplitReadyOperation = 8;
constexpr int kDocListFirstCapacity = 262140;
constexpr int kDocListGrowth = 65535;
// openTable's cache flags for the source: read-ahead, one block step.
constexpr int kSourceCacheFlags = 0x18000;

struct DocList {
  std::vector<DocId> items;       // strictly ascending
  // With a class table, one entry per document of `items`:
  std::vector<uint8_t> classes;   // the class segment (0 for none / demo)
  std::vector<int64_t> layout;    // text layout scratch (documents pass)
  uint32_t sizeKb = 0;
  const CdTable* cdTable = nullptr;            // CD lines with marked segments
  const std::vector<DocId>* demoDocs = nullptr;  // demo lines: the demo documents
  DocId current = 0;              // the document being copied (documents pass)
  int demo = 0;

  // The ids of `items` as bits from `bitsFirst` on, made once the list is
  // complete (buildMembership) when they lie close enough together; empty
  // otherwise. The index passes test every entry of a key against it.
  std::vector<uint64_t> bits;
  uint32_t bitsFirst = 0;

  bool hasClassTable() const { return cdTable != nullptr || demoDocs != nullptr; }
  int32_t count() const { return int32_t(items.size()); }
  void buildMembership();
  bool member(uint32_t doc) const {
    const uint64_t at = uint64_t(doc) - bitsFirst;
    return at < uint64_t(bits.size()) * 64 && (bits[size_t(at >> 6)] >> (at & 63)) & 1;
  }
  // Binary search; the position of `doc` in items, or -1.
  int32_t find(DocId doc) const;
  bool contains(DocId doc) const { return find(doc) >= 0; }
};

// What the split derives for one target line.
struct TargetPlan {
  // The segments the target takes, ascending, each once: those of its line
  // that the source holds (a "#" line may name others); for a demo line the
  // source's "Here" list (a demo takes documents, not segments). They are
  // what the target's "Here" lists.
  std::vector<uint32_t> segments;
  std::vector<DocId> demoDocs;  // a demo line's documents, ascending
  DocList docs;
};

// The source as the writer reads it: `base` is laid over the files of an
// open Database (borrowed); its `ready` is the source's "Ready" value.
struct SourceRecord {
  writer::BaseFiles base;
  bool attached = false;
};

// Lays the record over the files of the open source base and loads the
// .str allocation table and "Ready". Fails when there is no base (with no
// text: the caller's message says it all) or the table or "Ready" cannot
// be read.
support::Status attachSource(storage::Database* source, SourceRecord& record);
void closeSource(SourceRecord& record);

// The required bits of the split's ReadyOperation that the source lacks; 0
// when none.
[[nodiscard]] int32_t checkUtilities(const SourceRecord& record);
// The "Ready" value every target receives: the source's, with the split's
// operation applied (bit 0x080 set, 0x004 cleared).
uint32_t targetReady(uint32_t sourceReady);

// Reads the source "Here" list and checks every target line against it
// (logging the first missing segment of a line), and makes one plan per
// line: its segments (a demo line's are the "Here" list) and a demo line's
// documents. false when a segment is missing (and the line is not "#"), or
// when the source has no readable "Aux" (the reason is logged: a damaged
// "Aux" with the index and page).
[[nodiscard]] bool checkSegments(SourceRecord& record, const SetDescription& description,
                                 std::vector<TargetPlan>& plans, SplitLog& log);

// The code of readHereList's failure when the source has no "Aux" index.
constexpr int kNoAuxIndex = 1;
// The segments the source holds ("Here"), ascending as stored; empty when
// the stream is missing. Fails when "Aux" is missing or cannot be read.
support::Status readHereList(writer::BaseFiles& source, std::vector<uint16_t>& here);

// The DocList of every plan (made by checkSegments): kListsOk,
// kListsNoAttrs when the source has no "Attrs" index, kListsFailed when it
// cannot be read (the reason is logged), kListsStopped when a stop was
// requested. A key whose data cannot be read is passed over.
enum DocListResult : int { kListsOk = 0, kListsNoAttrs = 1, kListsFailed = -1, kListsStopped = -2 };
[[nodiscard]] int collectDocLists(SplitProgress& progress, SourceRecord& record, const SetDescription& description,
                                  std::vector<TargetPlan>& plans, SplitLog& log);

// The class segment of a document for a target: the smallest segment both
// lists hold (both ascending), 0 when they share none.
uint16_t classSegment(const uint32_t* targetSegments, size_t targetCount, const uint8_t* docSegments,
                      size_t docCount);

}  // namespace veltra::splitter
