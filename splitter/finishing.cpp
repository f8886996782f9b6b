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
#include "platform/path.h"
#include "platform/system.h"
#include "splitter/base_identity.h"
#include "splitter/split_run.h"
#include "storage/base/database.h"
#include "storage/base/ready_state.h"
#include "storage/files/base_file_names.h"
#include "storage/files/pack_file.h"
#include "storage/files/page_io.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"
#include "support/console/progress_sink.h"

namespace veltra::splitter {
namespace {

// Sizes in KB of a written file as the split left it: its next page number
// (page count and the header page) in pages of its size.
int sizeKb(const writer::TargetFile& f) {
  const int64_t next = int64_t(writer::pageCount(f)) + 1;
  const int64_t kb = next * writer::pageSize(f) / 1024;
  return int(std::min<int64_t>(kb, INT32_MAX));
}

// Makes one file durable: 0, or the system's error number.
int syncPath(const std::string& path) {
  const platform::Handle h = platform::openFile(path, platform::kReadOnly | platform::kBinary);
  if (h == platform::kNoHandle) return platform::lastError();
  int error = platform::syncFile(h) != 0 ? platform::lastError() : 0;
  if (platform::closeFile(h) != 0 && error == 0) error = platform::lastError();
  return error;
}

}  // namespace

bool syncBaseFiles(const std::string& stem, SplitLog& log) {
  std::string folder(platform::dirName(stem));
  if (folder.empty()) folder = ".";
  bool ok = true;
  for (const std::string& name : storage::baseFileNames(folder, platform::baseName(stem), '.')) {
    const std::string path = folder + "/" + name;
    if (const int error = syncPath(path); error != 0) {
      log.printf("Can't write %s to the disk: %s\n", path.c_str(), platform::errorText(error).c_str());
      ok = false;
    }
  }
  // The folder holds the names of the files (and of the packed ones that
  // replaced them).
  if (const int error = syncPath(folder); error != 0) {
    log.printf("Can't write the folder %s to the disk: %s\n", folder.c_str(), platform::errorText(error).c_str());
    ok = false;
  }
  return ok;
}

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

int packFile(const std::string& path, support::ProgressSink* sink, SplitLog& log) {
  log.printf("\nPack %s... ", path.c_str());
  const support::Status packed = storage::packFile(path, sink);
  if (packed) {
    log.printf("Ok");
    return kFinishOk;
  }
  // A packed file is a single file: one split over volumes stays as it is.
  if (packed.code() == storage::kPackFileSplit) {
    log.printf("Skipped: the file is split over volumes.");
    return kFinishOk;
  }
  if (packed.code() == storage::kPackFileStopped) {
    log.printf("Stopped.\n");
    return kFinishFailed;
  }
  log.printf("Error !!!\n%.*s\n", int(packed.text().size()), packed.text().data());
  return kFinishFailed;
}

int addMenu(SplitRun& run, size_t index, writer::TargetBase& target, bool pack) {
  SplitLog& log = run.log;
  // The steps below show their progress as their share of the split's,
  // and end early when a stop is requested.
  support::ProgressSink* sink = run.progress.stageSink();
  run.progress.beginMenu(index);
  storage::PageIoRequest* key = writer::targetRequest(target.key);
  storage::PageIoRequest* str = writer::targetRequest(target.str);
  storage::PageIoRequest* ndt = writer::targetRequest(target.ndt);
  std::unique_ptr<storage::Database> base;
  if (key && str && ndt) base = storage::Database::attach(*key, *str, *ndt, sink);
  if (!base || base->check() != 1) {
    if (sink) (void)sink->ask("Error ?");
    log.printf("The target base cannot be opened again (check %d).\n", base ? base->lastCheck() : -1);
    return kFinishFailed;
  }
  int result = kFinishOk;
  log.printf("Add Menu... ");
  if (run.finish && run.finish(*base, sink, log.stream()) == 0) {
    log.printf("Ok.\n");
  } else if (run.progress.stopRequested()) {
    log.printf("Stopped.\n");
    result = kFinishFailed;
  } else {
    log.printf("Error !!!\n");
    result = kFinishFailed;
  }

  const std::string strPath = base->streamFile() ? base->streamFile()->path() : std::string();
  const std::string keyPath = base->keyFile() ? base->keyFile()->path() : std::string();
  // Releasing the base writes its table, descriptors and caches back.
  if (base->close() != 0) {
    const int error = platform::lastError();
    log.printf("Error writing the target base %s: %s\n", baseStem(keyPath).c_str(),
               platform::errorText(error).c_str());
    result = kFinishFailed;
  }
  base.reset();
  if (pack && result == kFinishOk) {
    // Each file its share of the packing by its size.
    const double strKb = run.results[index].strKb, keyKb = run.results[index].keyKb;
    const double strShare = strKb + keyKb > 0 ? strKb / (strKb + keyKb) : 0.5;
    run.progress.beginPacking(index, 0, strShare);
    if (packFile(strPath, sink, log) != kFinishOk) result = kFinishFailed;
    run.progress.beginPacking(index, strShare, 1);
    if (run.progress.stopRequested() || packFile(keyPath, sink, log) != kFinishOk) result = kFinishFailed;
  }
  return result;
}

bool grantReady(const std::string& keyPath, uint32_t value, SplitLog& log) {
  storage::PagedFile key(keyPath, platform::kReadWrite);
  if (!key.isOpen() || !key.isValid()) {
    const int error = platform::lastError();
    log.printf("Can't write \"Ready\" to %s: %s\n", keyPath.c_str(),
               key.isOpen() ? "not a valid paged file" : platform::errorText(error).c_str());
    key.discard();
    return false;
  }
  uint8_t v[writer::kReadyValueLength];
  putLe32(v, value);
  if (key.setValue(writer::kReadyValueName, v, writer::kReadyValueLength) != 1) {
    log.printf("Can't write \"Ready\" to %s: no room in its header\n", keyPath.c_str());
    key.discard();
    return false;
  }
  if (key.close() != 0) {
    const int error = platform::lastError();
    log.printf("Can't write \"Ready\" to %s: %s\n", keyPath.c_str(), platform::errorText(error).c_str());
    return false;
  }
  return true;
}

bool withdrawReady(const std::string& keyPath) {
  storage::PagedFile key(keyPath, platform::kReadWrite);
  if (!key.isOpen() || !key.isValid()) {
    key.discard();
    return false;
  }
  (void)key.removeValue(writer::kReadyValueName);  // 0 when it has none: nothing to take back
  return key.close() == 0;
}

int finishTarget(SplitRun& run, size_t index, writer::TargetBase& target, uint32_t sourceReady,
                 const uint8_t stamp[kStampLength]) {
  const SplitSet& set = run.description.sets[index];
  const std::string& name = run.shownName(index);
  TargetResult& done = run.results[index];
  SplitLog& log = run.log;
  int result = kFinishOk;
  if (support::Status s = writer::setTargetValue(target.key, kStampValueName, stamp, kStampLength); !s) {
    log.failure(s);
    result = kFinishFailed;
  }
  uint32_t ready = targetReady(sourceReady);
  const std::string keyPath = target.key.path;
  const std::string volume1 = set.demo ? storage::volumeName(target.ndt.path, 1) : std::string();
  done.keyKb = sizeKb(target.key);
  done.strKb = sizeKb(target.str);
  done.ndtKb = sizeKb(target.ndt);

  if (set.buildMenu) {
    if (support::Status s = writer::settleTargetBase(target, false); !s) {
      log.failure(s);
      result = kFinishFailed;
    } else if (addMenu(run, index, target, set.pack != 0) != kFinishOk) {
      result = kFinishFailed;
    }
    ready = uint32_t(storage::applyReadyOperation(kMenuReadyOperation, int32_t(ready)));
  }
  if (support::Status s = writer::closeTargetBase(target, false); !s) {
    log.failure(s);
    result = kFinishFailed;
  }

  run.plans[index].docs = DocList{};
  // Volume 1 of a demo may hold a text the demo does not keep.
  if (!volume1.empty() && platform::fileExists(volume1) && !platform::removeFile(volume1)) {
    log.printf("Can't delete %s\n", volume1.c_str());
    result = kFinishFailed;
  }
  // Every step of the line succeeded: now, and only now, the target is
  // ready. "Ready" is written only over files that are on the disk, and is
  // on the disk itself before the split says the target is done.
  if (result == kFinishOk && !syncBaseFiles(baseStem(keyPath), log)) result = kFinishFailed;
  if (result == kFinishOk && !grantReady(keyPath, ready, log)) result = kFinishFailed;
  if (result == kFinishOk) {
    if (const int error = syncPath(keyPath); error != 0) {
      log.printf("Can't write %s to the disk: %s\n", keyPath.c_str(), platform::errorText(error).c_str());
      result = kFinishFailed;
    }
  }

  const int64_t blbKb = done.blobBytes / 1024;
  const int64_t total = int64_t(done.keyKb) + done.strKb + done.ndtKb + blbKb;
  if (done.blobBytes > 0)
    log.printf("Make base [%s](key:%dKb.+str:%dKb.+ndt:%dKb.+blb:%dKb.= %dKb.)\n", name.c_str(), done.keyKb,
               done.strKb, done.ndtKb, int(blbKb), int(total));
  else
    log.printf("Make base [%s](key:%dKb.+str:%dKb.+ndt:%dKb.= %dKb.)\n", name.c_str(), done.keyKb, done.strKb,
               done.ndtKb, int(total));
  return result;
}

}  // namespace veltra::splitter
