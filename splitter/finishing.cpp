// Target finishing.
//
// A target marked "*" is settled (table, named values and headers on disk)
// but its files stay open: the base object takes them over from the
// writer's transfer requests, so the rubricator works on exactly the bytes
// the split wrote. The base is released (every file flushed and closed)
// before any file is packed, and packing opens each file on its own.
#include "splitter/finishing.h"

#include <cstring>
#include <memory>

#include "platform/file.h"
#include "platform/system.h"
#include "rubricator/rubricator.h"
#include "splitter/index_split.h"
#include "storage/base/database.h"
#include "storage/base/ready_state.h"
#include "storage/files/page_io.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"
#include "support/console/progress_sink.h"
#include "writer/split_log.h"

namespace veltra::splitter {
namespace {

int defaultMenuBuilder(storage::Database& base, support::ProgressSink* sink, FILE* logStream) {
  return rubricator::buildRubricator(base, sink, false, true, 0, false, logStream);
}

MenuBuilder gMenuBuilder = defaultMenuBuilder;

// Sizes in KB of a written file as the split left it: its next page number
// (page count and the header page) in pages of its size.
int sizeKb(const writer::TargetFile& f) {
  const int64_t next = int64_t(writer::pageCount(f)) + 1;
  const int64_t kb = next * writer::pageSize(f) / 1024;
  return int(std::min<int64_t>(kb, INT32_MAX));
}

}  // namespace

void setMenuBuilder(MenuBuilder builder) { gMenuBuilder = builder ? builder : defaultMenuBuilder; }
MenuBuilder menuBuilder() { return gMenuBuilder; }

void makeStamp(uint8_t stamp[kStampLength]) {
  const platform::LocalTime t = platform::localTimeNow();
  putLe16(stamp, uint16_t(t.year));
  stamp[2] = uint8_t(t.day);
  stamp[3] = uint8_t(t.month);
  stamp[4] = uint8_t(t.hour);
  stamp[5] = uint8_t(t.minute);
  stamp[6] = uint8_t(t.second);
  stamp[7] = 0;
}

int packFile(const std::string& path, support::ProgressSink* sink, FILE* /*logStream*/) {
  writer::logf("\nPack %s... ", path.c_str());
  storage::PagedFile file(path, platform::kReadWrite, storage::kDefaultMaxVolumeSize);
  if (!file.isOpen() || !file.isValid()) {
    writer::logf("Error !!!");
    file.discard();
    return kFinishFailed;
  }
  // A packed file is a single file: one split over volumes stays as it is.
  const int32_t w = file.volumeWord();
  const int64_t perVolume = w >= 64 ? int64_t(w) : int64_t(file.maxVolumeSize() / uint32_t(file.pageSize()));
  if ((w >= 1 && w < 64) || perVolume <= 0 || int64_t(file.pageCount()) >= perVolume) {
    writer::logf("Skipped: the file is split over volumes.");
    return file.close() == 0 ? kFinishOk : kFinishFailed;
  }
  file.setSink(sink);
  if (file.pack(file.pageCount()) != 0) {
    writer::logf("Error !!!");
    file.discard();
    return kFinishFailed;
  }
  if (file.close() != 0) {
    writer::logf("Error !!!");
    return kFinishFailed;
  }
  writer::logf("Ok");
  return kFinishOk;
}

int addMenu(writer::TargetBase& target, support::ProgressSink* sink, const std::string& /*name*/, FILE* logStream,
            bool pack) {
  storage::PageIoRequest* key = writer::targetRequest(target.key);
  storage::PageIoRequest* str = writer::targetRequest(target.str);
  storage::PageIoRequest* ndt = writer::targetRequest(target.ndt);
  std::unique_ptr<storage::Database> base;
  if (key && str && ndt) base = storage::Database::attach(*key, *str, *ndt, sink);
  if (!base || base->check() != 1) {
    if (sink) (void)sink->ask("Error ?");
    writer::logf("The target base cannot be opened again (check %d).\n", base ? base->lastCheck() : -1);
    return kFinishFailed;
  }
  storage::Database* previous = sink ? sink->sourceBase : nullptr;
  if (sink) sink->sourceBase = base.get();
  int result = kFinishOk;
  writer::logf("Add Menu... ");
  if (gMenuBuilder(*base, sink, logStream) == 0) {
    writer::logf("Ok.\n");
  } else {
    writer::logf("Error !!!\n");
    result = kFinishFailed;
  }
  if (base->applyReady(kMenuReadyOperation) < 0) result = kFinishFailed;
  if (sink) sink->sourceBase = previous;

  const std::string strPath = base->streamFile() ? base->streamFile()->path() : std::string();
  const std::string keyPath = base->keyFile() ? base->keyFile()->path() : std::string();
  // Releasing the base writes its table, descriptors and caches back.
  if (base->close() != 0) {
    writer::logf("Error writing the target base.\n");
    result = kFinishFailed;
  }
  base.reset();
  if (pack && result == kFinishOk) {
    if (packFile(strPath, sink, logStream) != kFinishOk) result = kFinishFailed;
    if (packFile(keyPath, sink, logStream) != kFinishOk) result = kFinishFailed;
  }
  return result;
}

int finishTarget(writer::TargetBase& target, const SplitSet& set, DocList& list, support::ProgressSink* sink,
                 const std::string& name, uint32_t sourceReady, const uint8_t stamp[kStampLength], FILE* logStream) {
  int result = kFinishOk;
  if (support::Status s = writer::setTargetValue(target.key, kStampValueName, stamp, kStampLength); !s) {
    reportFailure(s);
    result = kFinishFailed;
  }
  writer::setReady(target, targetReady(sourceReady));
  const std::string volume1 = set.demo ? storage::volumeName(target.ndt.path, 1) : std::string();
  const int keyKb = sizeKb(target.key);
  const int strKb = sizeKb(target.str);
  const int ndtKb = int(int64_t(writer::pageCount(target.ndt) + 1) * writer::pageSize(target.ndt) / 1024);

  if (set.buildMenu) {
    if (support::Status s = writer::settleTargetBase(target, true); !s) {
      reportFailure(s);
      result = kFinishFailed;
    } else if (addMenu(target, sink, name, logStream, set.pack != 0) != kFinishOk) {
      result = kFinishFailed;
    }
  }
  if (support::Status s = writer::closeTargetBase(target, true); !s) {
    reportFailure(s);
    result = kFinishFailed;
  }

  list = DocList{};
  if (!volume1.empty() && platform::fileExists(volume1)) (void)platform::removeFile(volume1);

  const int64_t blbKb = set.blobBytes / 1024;
  if (set.blobBytes > 0)
    writer::logf("Make base [%s](key:%dKb.+str:%dKb.+ndt:%dKb.+blb:%dKb.= %dKb.)\n", name.c_str(), keyKb, strKb,
                 ndtKb, int(blbKb), int(keyKb + strKb + ndtKb + blbKb));
  else
    writer::logf("Make base [%s](key:%dKb.+str:%dKb.+ndt:%dKb.= %dKb.)\n", name.c_str(), keyKb, strKb, ndtKb,
                 keyKb + strKb + ndtKb);
  return result;
}

}  // namespace veltra::splitter
