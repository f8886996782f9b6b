// The Writer behind writeBase(): the state one base's writing keeps, and
// the helpers its parts share. Each part lives in a file of its own: the
// texts (write_texts.cpp), the service documents an earlier build left
// (write_service_docs.cpp), the attributes in "Attrs" (write_attrs.cpp),
// the flat and record indexes (write_indexes.cpp), the classifier trees
// (write_trees.cpp), the objects of "Blob" (write_blobs.cpp) and the named
// streams of "Aux" (write_aux.cpp). Internal to the generator library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "distgen/base_writer.h"
#include "distgen/text.h"
#include "storage/base/database.h"
#include "storage/files/compression.h"

namespace veltra::distgen {

namespace st = veltra::storage;

// Little-endian numbers appended to a byte string.
void appendLe16(std::vector<uint8_t>& v, uint16_t x);
void appendLe32(std::vector<uint8_t>& v, uint32_t x);
// u32 DocIds; (u32 DocId, u32 sub-name) pairs.
std::vector<uint8_t> docIdBytes(const std::vector<DocId>& ids);
std::vector<uint8_t> refBytes(const std::vector<Ref>& refs);
// The BaseDate of a day number.
void putDate(uint8_t* p, int32_t day);

// A document's texts and attributes once its pages are written.
struct DocOut {
  std::vector<uint8_t> runs;
  std::vector<uint8_t> blocks;
  int32_t paragraphs = 0;
  int64_t textBytes = 0;
  std::vector<SubNameOut> subNames;
};

// A service document left by an earlier build.
struct ServiceOut {
  DocId id = 0;
  std::string name;        // cp866
  int attr1 = 0;           // 0 none, 1 without NUL, 2 with NUL
  DocOut out;
  std::map<int, std::vector<uint8_t>> extra;  // further attributes
};

// One key of a flat index and the data of its slot 0.
struct Posting {
  std::vector<uint8_t> key;
  std::vector<uint8_t> data;
};

class Writer {
 public:
  Writer(st::Database& db, const BasePlan& plan, const BaseOptions& options, const ProgressFn& progress)
      : db_(db), plan_(plan), options_(options), progress_(progress) {}

  int run(BaseSummary* summary, std::string* error);

 private:
  bool fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    return false;
  }
  void report(const char* stage, int64_t done, int64_t total) {
    if (!progress_) return;
    Progress p;
    p.stage = stage;
    p.done = done;
    p.total = total;
    p.textBytes = textBytes_;
    progress_(p);
  }

  bool writeTexts();
  bool writePages(const TextOut& text, DocOut& out, bool split);
  void consume(size_t index, TextOut& text);
  bool writeServiceDocs();
  void writeMenuSections();
  void writePublishedBy(DocId& next);
  void writePeriodDocs(DocId& next);
  void writeTopicDocs();
  void writeDictionaryIndex();
  void addService(DocId id, const std::string& name, int attr1, TextOut& text);
  bool writeAttrs();
  bool writeFlat(const char* name, std::vector<Posting>& postings);
  template <typename Make>
  bool writeFlatOf(const char* name, Make&& make);
  bool writeFlatIndexes();
  bool writeRecordIndexes();
  bool writeTree(const char* name, const Tree& tree, int valueSize);
  bool writeBlobs();
  bool writeAux();
  std::vector<uint8_t> docInfo(const DocPlan& d, const DocOut& o) const;
  std::vector<uint8_t> serviceInfo(const ServiceOut& s) const;
  std::vector<uint8_t> key(const st::Index& ix) const { return std::vector<uint8_t>(size_t(ix.keyLength()), 0); }

  st::Database& db_;
  const BasePlan& plan_;
  const BaseOptions& options_;
  const ProgressFn& progress_;
  std::string error_;
  std::vector<DocOut> docs_;
  std::vector<ServiceOut> services_;
  std::vector<std::vector<DocId>> context_;  // by context word id
  int64_t textBytes_ = 0;
  int32_t blobs_ = 0, externalBlobs_ = 0;
  int indexesDone_ = 0;
  st::Compressor compressor_;
};

}  // namespace veltra::distgen
