// The order of a split: options, description, the targets' files checked
// and locked, log, source checks, targets, document lists, indexes,
// finishing. Every exit after the description was parsed releases it; every
// exit after the log was opened closes the log; every exit after the source
// was attached closes the source record; target files are closed on every
// exit (a target left by a failure carries no "Ready", so it cannot pass
// for a finished base); the locks go last.
#include "splitter/split_main.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/system.h"
#include "splitter/base_backup.h"
#include "splitter/base_identity.h"
#include "splitter/finishing.h"
#include "splitter/index_split.h"
#include "splitter/messages.h"
#include "splitter/options.h"
#include "splitter/set_description.h"
#include "splitter/source_checks.h"
#include "splitter/split_run.h"
#include "splitter/target_lock.h"
#include "storage/base/database.h"
#include "storage/base/ready_state.h"
#include "storage/files/page_stream.h"
#include "storage/files/paged_file.h"
#include "storage/files/paged_file_format.h"
#include "support/console/console_sink.h"
#include "support/console/progress_sink.h"
#include "support/log/code_page.h"
#include "writer/writer_error.h"

namespace veltra::splitter {
namespace {

constexpr size_t kMaxTargetPath = 1023;
// Pages cached per file of a source base opened here (as the installer does).
constexpr int kSourceCachePages = 1000;

// The wizard's question before a whole-set copy of a packed set (cp1251):
// "Распаковать данные в процессе установки ?..." with the packed size, the
// unpacked size and the free space, in MB.
constexpr const char kUnpackQuestion[] =
    "\xd0\xe0\xf1\xef\xe0\xea\xee\xe2\xe0\xf2\xfc \xe4\xe0\xed\xed\xfb\xe5 \xe2 \xef\xf0\xee\xf6\xe5\xf1\xf1"
    "\xe5 \xf3\xf1\xf2\xe0\xed\xee\xe2\xea\xe8 ?\n\n\xd3\xef\xe0\xea\xee\xe2\xe0\xed\xed\xfb\xe9 \xea\xee\xec"
    "\xef\xeb\xe5\xea\xf2:\t%d \xcc\xe1\n\xd0\xe0\xf1\xef\xe0\xea\xee\xe2\xe0\xed\xed\xfb\xe9 \xea\xee\xec\xef"
    "\xeb\xe5\xea\xf2:\t%d \xcc\xe1\n\xcd\xe0 \xe4\xe8\xf1\xea\xe5 \xf1\xe2\xee\xe1\xee\xe4\xed\xee:\t%d \xcc"
    "\xe1\n\n\xcf\xf0\xe8\xec\xe5\xf7\xe0\xed\xe8\xe5: \xcf\xe0\xea\xe5\xf2\xed\xee\xe5 \xef\xee\xef\xee\xeb"
    "\xed\xe5\xed\xe8\xe5 \xea \xf3\xef\xe0\xea\xee\xe2\xe0\xed\xed\xee\xe9 \xe1\xe0\xe7\xe5 \xed\xe5\xef\xf0"
    "\xe8\xec\xe5\xed\xe8\xec\xee.";

// Maps a parser error to the entry's printed text and result.
int reportParseError(int code, FILE* out) {
  switch (code) {
    case 0:
      std::fputs("Error: Nothing to do\n", out);
      return kNoSetFile;
    case kDuplicateName:
      std::fputs("Error: a few resultanted bases equally by name.\n", out);
      return kDuplicateTargets;
    case kPathInNames:
      std::fputs("Error:\tpathed symbols in names for resultanted base, but\n", out);
      break;
    case kBadCdSubfiles:
      std::fputs("Error:\tNot define segments in first CD subfile, but\n", out);
      break;
    case kBadSegment:
      std::fputs("Error:\tBad segment number, but\n", out);
      break;
    case kSizeTooSmall:
      std::fputs("Error:\tTriming -> Size < 1Mb, but\n", out);
      break;
    case kTooLong:
      std::fprintf(out, "Error: set description is longer than %zu characters.\n",
                   kMaxDescriptionLength);
      return kBadDescription;
    case kEmptyLine:
      std::fputs("Error: a line of the set description has no base name or no items.\n", out);
      return kBadDescription;
    default:
      std::fprintf(out, "Error: bad set description (%d).\n", code);
      return kBadDescription;
  }
  std::fputs("\toutputed path - specified!\n", out);
  return kBadDescription;
}

// Formats one of the KOI8-R messages with a text argument (at most 127
// characters).
std::string formatMessage(int index, bool english, const std::string& arg) {
  const char* fmt = message(index, english);
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt ? fmt : "%s", arg.c_str());
  return buf;
}

std::string timeText() { return platform::dateText(platform::localTimeNow()); }

// The name of an open base: its first open file's path less the extension;
// empty when none is open.
std::string openBaseStem(storage::Database& base) {
  for (storage::PagedFile* f : {base.textFile(), base.keyFile(), base.streamFile()})
    if (f && f->isOpen()) return baseStem(f->path());
  return {};
}

// Closes every file of an existing base (and its volumes) with deletion;
// its external objects go with it. false when something could not be
// deleted.
bool deleteBaseFiles(storage::Database& base) {
  bool ok = true;
  std::string blb;
  if (base.streamFile() && base.streamFile()->isOpen())
    blb = storage::PageStream::externalPath(base.streamFile()->path());
  for (storage::PagedFile* f : {base.textFile(), base.keyFile(), base.streamFile()})
    if (f && f->isOpen() && f->close(true) != 0) ok = false;
  if (!blb.empty() && platform::fileExists(blb) && !platform::removeFile(blb)) ok = false;
  return ok;
}

// Writes the result file: "0\n", which the installer reads as success. 0,
// or the system's error number.
int writeResultFile(const std::string& path) {
  const platform::Handle h =
      platform::openFile(path, platform::kWriteOnly | platform::kCreate | platform::kTruncate | platform::kBinary, 0600);
  if (h == platform::kNoHandle) return platform::lastError();
  int error = 0;
  const int64_t written = platform::writeFile(h, "0\n", 2);
  if (written != 2) error = written < 0 ? platform::lastError() : ENOSPC;
  if (platform::closeFile(h) != 0 && error == 0) error = platform::lastError();
  return error;
}

// Copies a plain file byte for byte (the external objects of a base).
bool copyPlainFile(const std::string& from, const std::string& to) {
  const platform::Handle in = platform::openFile(from, platform::kReadOnly | platform::kBinary);
  if (in == platform::kNoHandle) return false;
  const platform::Handle out =
      platform::createNewFile(to, platform::kWriteOnly | platform::kBinary, platform::kBaseFileMode);
  bool ok = out != platform::kNoHandle;
  std::vector<uint8_t> buffer(size_t(1) << 20);
  while (ok) {
    const int64_t n = platform::readFile(in, buffer.data(), buffer.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (platform::writeFile(out, buffer.data(), size_t(n)) != n) ok = false;
  }
  platform::closeFile(in);
  if (out != platform::kNoHandle && platform::closeFile(out) != 0) ok = false;
  if (!ok) platform::removeFile(to);
  return ok;
}

// One call of the entry: the run it makes and what it opens, released in
// reverse on every exit.
class SplitEntry {
 public:
  SplitEntry(const SplitRequest& request, support::ProgressSink* sink)
      : request_(request),
        sink_(sink),
        replaced_(request.replaced),
        out_(request.out ? request.out : stdout),
        err_(request.err ? request.err : stderr) {}

  ~SplitEntry() {
    closeTargets();
    closeSource(source_);
    openedSource_.reset();
    run_.log.close();
  }

  int run() {
    // Options. The reader takes the arguments after a program's name.
    std::vector<std::string> args;
    args.reserve(request_.arguments.size() + 1);
    args.emplace_back("vsplit");
    for (const std::string& a : request_.arguments) args.push_back(a);
    int r = readOptions(args, run_.settings, out_, err_);
    if (r == 1) return kSplitOk;
    if (r < 0) return r;
    const SplitSettings& s = run_.settings;

    // The description: the argument after the source base name; without
    // one, what the set file held.
    std::string text;
    if (s.nextArg + 1 < int(args.size()))
      text = args[size_t(s.nextArg) + 1];
    else
      text = s.setFileText;
    SetDescription& description = run_.description;
    int lines = parseSetDescription(text, !s.outputDir.empty(), description);
    if (lines <= 0) return reportParseError(lines, out_);
    run_.results.assign(description.sets.size(), TargetResult{});
    // A target's path: the output folder and the name, or the name itself
    // (then a path as the user's machines write it), in host form.
    for (const std::string& name : description.names)
      run_.paths.push_back(s.outputDir.empty() ? platform::hostPath(name) : s.outputDir + name);
    // Nothing is written before the targets are known to be bases of their
    // own, and this split the only one writing them.
    if (int c = checkTargetFiles(); c != kSplitOk) return c;
    if (int c = lockTargets(); c != kSplitOk) return c;
    SplitLog& log = run_.log;

    // Without a caller's sink the split shows its own screen. It is made
    // once the command line has been accepted, so that usage texts and
    // description errors print on a plain terminal.
    if (!sink_) {
      ownSink_ = std::make_unique<support::ConsoleSink>(support::kKoi8r, support::kCp866);
      sink_ = ownSink_.get();
      sink_->beginStage(message(0, s.english));
    }
    run_.progress.start(sink_, s.english, request_.stop);
    run_.progress.plan(description);
    run_.finish = request_.finish;
    SplitProgress& progress = run_.progress;

    // The log. One that cannot be made only leaves the split without it.
    (void)log.open(s.logFile, request_.appendLog);
    log.printf("Veltra database splitter.\nStarted %s\n", timeText().c_str());

    // A "*" line needs the finishing step; without one nothing is touched.
    if (!run_.finish && !request_.wholeSet &&
        std::any_of(description.sets.begin(), description.sets.end(),
                    [](const SplitSet& set) { return set.buildMenu != 0; })) {
      static constexpr char kNoStep[] =
          "Error: a line marked \"*\" needs the service documents step, and none was given.\n";
      log.printf("%s", kNoStep);
      std::fputs(kNoStep, out_);
      return kNoFinishStep;
    }

    // The source base: the caller's, or opened here by its name.
    storage::Database* db = request_.source;
    if (!db) {
      openedSource_ = storage::Database::open(s.sourceName, platform::kReadOnly, kSourceCachePages,
                                              kSourceCachePages, kSourceCachePages, sink_);
      db = openedSource_.get();
    }
    if (const support::Status attached = attachSource(db, source_); !attached) {
      std::string text3 = formatMessage(3, s.english, s.sourceName);
      progress.showText(text3.c_str());
      log.printf("%s\n", text3.c_str());
      log.failure(attached);
      return kBadDescription;
    }
    if (const int32_t missing = checkUtilities(source_); missing != 0) {
      std::string text4 = formatMessage(4, s.english, s.sourceName);
      progress.showText(text4.c_str());
      log.printf("%s\n", text4.c_str());
      log.printf("At least the following utilities must be applied to the base:\n");
      if (const auto names = storage::readyNames(missing)) {
        for (const char* p = names->c_str(); *p; p += std::strlen(p) + 1)
          log.printf("%s\n", support::recode(support::kCp1251, support::kKoi8r, p).c_str());
      }
      return kSourceNotReady;
    }

    // Whole-set mode.
    if (request_.wholeSet) return wholeSet(*db);

    // Segments.
    if (!checkSegments(source_, description, run_.plans, log)) {
      progress.showMessage(lines > 1 ? 43 : 42);
      return kCannotCreate;
    }

    // The targets.
    if (int c = createTargets(); c != kSplitOk) return c;

    // The document lists.
    const int collected = collectDocLists(progress, source_, description, run_.plans, log);
    if (collected == kListsNoAttrs) {
      std::fputs("Nothing to do...\n", out_);
      return kRuntimeError;
    }
    if (collected == kListsStopped) return stopped();
    if (collected != kListsOk) return runtimeError();
    {
      std::vector<int64_t> documents;
      for (const TargetPlan& plan : run_.plans) documents.push_back(plan.docs.count());
      progress.plan(description, documents);
    }

    // The indexes.
    std::vector<writer::TargetBase*> targets;
    for (auto& t : targets_) targets.push_back(t.get());
    AuxRecord aux;
    for (int i = 0; i < kSplitIndexCount; ++i) {
      int result;
      progress.beginIndex(i);
      try {
        result = splitIndex(run_, splitIndexName(i), i, targets, source_.base, aux);
      } catch (const std::bad_alloc&) {
        log.failure(writer::writerError(writer::kErrNoMemory));
        result = kPassFailed;
      }
      if (result == kPassStopped || (result == kPassOk && progress.stopRequested())) return stopped();
      if (result != kPassOk) return runtimeError();
    }
    aux.paths.clear();

    // Finishing begins.
    progress.showMessage(40);
    progress.indexesDone();
    uint8_t stamp[kStampLength] = {};
    if (!writer::getTargetValue(source_.base.key, kStampValueName, stamp, kStampLength)) makeStamp(stamp);
    // Without the second handle the finishing texts go nowhere; the split
    // goes on.
    (void)log.reopenForAppend();

    // Each target, the stop request looked at before each.
    int finished = kFinishOk;
    std::vector<std::string> finishedKeys;
    for (size_t i = 0; i < targets_.size(); ++i) {
      if (progress.stopRequested()) return stoppedWhileFinishing(finishedKeys);
      finishedKeys.push_back(targets_[i]->key.path);
      if (finishTarget(run_, i, *targets_[i], source_.base.ready, stamp) != kFinishOk) finished = kFinishFailed;
      targets_[i].reset();
    }
    if (progress.stopRequested()) return stoppedWhileFinishing(finishedKeys);
    targets_.clear();

    // The end.
    run_.plans.clear();
    closeSource(source_);
    if (finished != kFinishOk) {
      log.printf("Finished %s\n", timeText().c_str());
      return runtimeError();
    }
    // The targets are complete; the split has succeeded only once its
    // caller can learn so from the result file.
    if (const int error = s.resultFile.empty() ? 0 : writeResultFile(s.resultFile); error != 0) {
      const std::string why = platform::errorText(error);
      log.printf("Can't write the result file %s: %s\n", s.resultFile.c_str(), why.c_str());
      log.printf("Finished %s\n", timeText().c_str());
      std::fprintf(out_, "Can't write the result file %s\n", s.resultFile.c_str());
      std::fprintf(out_, "The system reported: %s\n", why.c_str());
      return kRuntimeError;
    }
    log.printf("Finished %s\n", timeText().c_str());
    progress.done();
    return keptBackups_ ? kSplitOkWithBackups : kSplitOk;
  }

 private:
  // The lines whose targets this split writes: every line, or in whole-set
  // mode the first.
  size_t writtenTargets() const { return request_.wholeSet ? 1 : run_.paths.size(); }

  // The source base's name: its open files', or the name it is opened by.
  std::string sourceStem() const {
    std::string stem = request_.source ? openBaseStem(*request_.source) : std::string();
    return stem.empty() ? baseStem(run_.settings.sourceName) : stem;
  }

  // A target that is the source base would be deleted as "the base at the
  // target path" and then read while it is written; two targets that are
  // one base would overwrite each other; a replaced base that is the source
  // would be renamed away. Each is refused before anything is touched.
  int checkTargetFiles() {
    const std::string source = sourceStem();
    for (size_t i = 0; i < writtenTargets(); ++i) {
      const std::string& path = run_.paths[i];
      if (basesShareAFile(path, source)) {
        std::fprintf(out_, "Error: the target base %s is the source base %s.\n", path.c_str(), source.c_str());
        return kTargetIsSource;
      }
      for (size_t j = 0; j < i; ++j) {
        if (basesShareAFile(path, run_.paths[j])) {
          std::fprintf(out_, "Error: the target bases %s and %s are the same files.\n", run_.paths[j].c_str(),
                       path.c_str());
          return kTargetsOverlap;
        }
      }
    }
    if (request_.replaced) {
      const std::string replaced = openBaseStem(*request_.replaced);
      if (!replaced.empty() && basesShareAFile(replaced, source)) {
        std::fprintf(out_, "Error: the base to replace %s is the source base.\n", replaced.c_str());
        return kTargetIsSource;
      }
    }
    return kSplitOk;
  }

  // Locks every base the split will write or rename, before any of them is
  // touched; held until the entry returns.
  int lockTargets() {
    std::vector<std::string> stems(run_.paths.begin(), run_.paths.begin() + std::ptrdiff_t(writtenTargets()));
    if (request_.replaced) {
      const std::string replaced = openBaseStem(*request_.replaced);
      if (!replaced.empty() &&
          std::none_of(stems.begin(), stems.end(), [&](const std::string& t) { return basesShareAFile(t, replaced); }))
        stems.push_back(replaced);
    }
    for (const std::string& stem : stems) {
      TargetLock lock;
      const TargetLock::Outcome taken = lock.take(stem);
      if (taken == TargetLock::kBusy) {
        std::fprintf(out_, "Error: the base %s is being written by another split.\n", stem.c_str());
        return kTargetBusy;
      }
      // A link in the lock file's place is never followed: the base is not
      // written.
      if (taken == TargetLock::kNoLock && platform::isSymbolicLink(stem + kTargetLockSuffix)) {
        std::fprintf(out_, "Error: the lock file %s%s is a symbolic link.\n", stem.c_str(), kTargetLockSuffix);
        return kCannotCreate;
      }
      // A lock that cannot be had here leaves the base to its own files:
      // where the lock file cannot be made, neither can they.
      if (taken == TargetLock::kTaken) locks_.push_back(std::move(lock));
    }
    return kSplitOk;
  }

  // Keeps the replaced base under backup names (it is the caller's to
  // delete or restore). kSplitOk, or kCannotCreate after saying why.
  int keepReplacedBase() {
    storage::Database& old = *replaced_;
    replaced_ = nullptr;
    const support::Status kept = keepAsBackup(old);
    if (!kept) {
      run_.log.failure(kept);
      std::fprintf(out_, "Can't keep the replaced base as a backup\n");
      std::fprintf(out_, "The system reported: %.*s", int(kept.text().size()), kept.text().data());
      return kCannotCreate;
    }
    keptBackups_ = true;
    return kSplitOk;
  }

  int runtimeError() {
    std::fputs("Runtime error. All target bases is corrupted and unusable.\n", out_);
    // What failed, with the file and the system's own word, when known; the
    // log is named only when there is one to read.
    const std::string& why = run_.log.lastFailure();
    if (!why.empty()) std::fprintf(out_, "%s%s", why.c_str(), why.back() == '\n' ? "" : "\n");
    if (run_.log.isOpen() && run_.settings.logFile != "/dev/null")
      std::fprintf(out_, "See log file %s for details.\n", run_.settings.logFile.c_str());
    return kRuntimeError;
  }

  // A stop was requested: the targets are closed without "Ready".
  int stopped() {
    run_.log.printf("Stopped on request: the target bases are not finished.\n");
    return kSplitStopped;
  }

  // A stop between the finishing of two targets: the targets already
  // finished lose their "Ready" again, the others are closed without it.
  int stoppedWhileFinishing(const std::vector<std::string>& finishedKeys) {
    for (const std::string& key : finishedKeys)
      if (!withdrawReady(key)) run_.log.printf("Can't take \"Ready\" back from %s\n", key.c_str());
    return stopped();
  }

  // Closes the targets still open (a failed split): their files are
  // consistent but carry no "Ready". The split has failed already; what
  // their closing says is not reported over the first failure.
  void closeTargets() {
    for (auto it = targets_.rbegin(); it != targets_.rend(); ++it)
      if (*it) (void)writer::closeTargetBase(**it, false);
    targets_.clear();
  }

  int createTargets() {
    const SetDescription& description = run_.description;
    // One background thread writes for all the targets; should none be
    // had, each target makes its own (or fails for want of memory).
    std::shared_ptr<writer::WriteThread> writes;
    try {
      writes = std::make_shared<writer::WriteThread>();
    } catch (const std::bad_alloc&) {
    }
    for (size_t i = 0; i < description.sets.size(); ++i) {
      const std::string& path = run_.paths[i];
      const SplitSet& set = description.sets[i];
      // The base this target replaces goes first: the caller's for the
      // first target, kept under backup names, else one found at the
      // target's path, deleted.
      bool deleted = true;
      if (replaced_) {
        if (const int c = keepReplacedBase(); c != kSplitOk) {
          closeTargets();
          return c;
        }
      } else if (path.size() <= kMaxTargetPath &&
                 (platform::fileExists(path + ".ndt") || platform::fileExists(path + ".key") ||
                  platform::fileExists(path + ".str"))) {
        auto old = storage::Database::open(path, platform::kReadOnly, 0, 0, -1, nullptr);
        deleted = deleteBaseFiles(*old);
      }
      // What is left of the old base is overwritten where the new one has
      // files; the log keeps the trace.
      if (!deleted) run_.log.printf("Can't delete every file of the base the target %s replaces\n", path.c_str());
      auto target = std::make_unique<writer::TargetBase>();
      support::Status created;
      if (path.size() <= kMaxTargetPath) created = writer::createTargetBase(path, *target, writes);
      if (path.size() > kMaxTargetPath || !created) {
        const int error = errno;
        run_.log.failure(created);
        closeTargets();
        std::fprintf(out_, "Can't create the base %s\n", path.c_str());
        std::fprintf(out_, "The system reported: %s\n",
                     path.size() > kMaxTargetPath ? std::strerror(ENAMETOOLONG) : std::strerror(error));
        return kCannotCreate;
      }
      if (set.sizeKb >= 1024) {
        for (writer::TargetFile* f : {&target->ndt, &target->key, &target->str}) {
          // The volume of a paged file holds at most 2 GB.
          int64_t pages = int64_t(set.sizeKb) * 1024 / writer::pageSize(*f);
          pages = std::min<int64_t>(pages, INT32_MAX / writer::pageSize(*f));
          if (const support::Status sized = writer::setTargetVolumeSize(*f, uint32_t(pages)); !sized) {
            run_.log.failure(sized);
            targets_.push_back(std::move(target));
            closeTargets();
            std::fprintf(out_, "Can't create the base %s\n", path.c_str());
            std::fprintf(out_, "The system reported: %s\n", std::strerror(EINVAL));
            return kCannotCreate;
          }
        }
      }
      targets_.push_back(std::move(target));
    }
    return kSplitOk;
  }

  // A file of the whole-set copy failed: the log and the output name it
  // with the system's word. Only a full disk is -65 (the installer's "no
  // free space" text); any other cause is a runtime error.
  int copyFailure(const std::string& from, const std::string& to, int error) {
    const std::string why = error != 0 ? platform::errorText(error) : std::string("unknown cause");
    run_.log.printf("Can't copy %s to %s: %s\n", from.c_str(), to.c_str(), why.c_str());
    std::fprintf(out_, "Can't copy %s to %s\nThe system reported: %s\n", from.c_str(), to.c_str(), why.c_str());
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? kWholeSetCopyFailed : kRuntimeError;
  }

  // Whole-set mode: the source base is copied whole to the first target's
  // path, packed or unpacked, and made valid once every file is complete.
  int wholeSet(storage::Database& db) {
    const SetDescription& description = run_.description;
    closeSource(source_);
    if (!db.keyFile() || !db.streamFile() || !db.textFile()) return kWholeSetNoSource;
    storage::PagedFile* files[3] = {db.textFile(), db.keyFile(), db.streamFile()};
    static constexpr const char* kExtensions[3] = {".ndt", ".key", ".str"};
    bool packed = false;
    for (storage::PagedFile* f : files) packed = packed || f->isPacked();

    bool unpack = false;
    if (!description.sets[0].pack && packed) {
      int64_t packedKb = 0, unpackedKb = 0;
      for (storage::PagedFile* f : files) packedKb += f->sizeInKb(false), unpackedKb += f->sizeInKb(true);
      if (storage::Database* old = replaced_) {
        for (storage::PagedFile* f : {old->textFile(), old->keyFile(), old->streamFile()}) {
          if (f && f->isOpen()) packedKb -= f->sizeInKb(false), unpackedKb -= f->sizeInKb(true);
        }
      }
      const int64_t freeBytes = platform::freeDiskSpace(".");
      char question[512];
      std::snprintf(question, sizeof question, kUnpackQuestion, int(packedKb / 1024), int(unpackedKb / 1024),
                    int(freeBytes < 0 ? 0 : freeBytes / (1024 * 1024)));
      const std::string shown = support::recode(support::kCp1251, sink_->displayCharset(), question);
      unpack = sink_->ask(shown.c_str()) == 0;
    }

    // The replaced base is kept under backup names before the copy takes
    // its place.
    if (replaced_) {
      if (const int c = keepReplacedBase(); c != kSplitOk) return c;
    }
    const std::string& path = run_.paths[0];
    std::unique_ptr<storage::PagedFile> copies[3];
    int result = kWholeSetOk;
    // Each file's copy its share of the progress by its size.
    double sizes[3], all = 0;
    for (int i = 0; i < 3; ++i) all += sizes[i] = std::max(1.0, double(files[i]->sizeInKb(unpack)));
    double from = 0;
    for (int i = 0; i < 3 && result == kWholeSetOk; ++i) {
      if (run_.progress.stopRequested()) {
        run_.log.printf("Stopped on request: the copy is not complete.\n");
        result = kWholeSetStopped;
        break;
      }
      run_.progress.beginShare(from, from + sizes[i] / all);
      from += sizes[i] / all;
      support::ProgressSink* own = files[i]->sink();
      files[i]->setSink(run_.progress.stageSink());
      errno = 0;
      copies[i] = files[i]->copyTo(path + kExtensions[i], storage::kDefaultMaxVolumeSize,
                                   unpack && files[i]->isPacked());
      const int copyError = errno;
      files[i]->setSink(own);
      if (!copies[i] && run_.progress.stopRequested()) {
        run_.log.printf("Stopped on request: the copy is not complete.\n");
        result = kWholeSetStopped;
      } else if (!copies[i]) {
        result = copyFailure(files[i]->path(), path + kExtensions[i], copyError);
      }
    }
    // The external objects travel with the base.
    const std::string blb = storage::PageStream::externalPath(files[2]->path());
    if (result == kWholeSetOk && platform::fileExists(blb)) {
      errno = 0;
      const std::string to = storage::PageStream::externalPath(path + kExtensions[2]);
      if (!copyPlainFile(blb, to)) result = copyFailure(blb, to, errno);
    }
    // Only a complete copy becomes a valid base, and only once its bytes
    // are on the disk; the mark that makes it valid goes there too.
    if (result == kWholeSetOk && !syncBaseFiles(path, run_.log)) result = kWholeSetCopyFailed;
    for (auto& c : copies) {
      if (!c) continue;
      if (result == kWholeSetOk) c->setMagic(storage::kMagicValid);
      if (c->close() != 0 && result == kWholeSetOk) result = kWholeSetCopyFailed;
    }
    if (result == kWholeSetOk && !syncBaseFiles(path, run_.log)) result = kWholeSetCopyFailed;
    run_.log.printf("Finished %s\n", timeText().c_str());
    if (result == kWholeSetOk) run_.progress.done();
    return result == kWholeSetOk && keptBackups_ ? kSplitOkWithBackups : result;
  }

  const SplitRequest& request_;
  support::ProgressSink* sink_;
  std::unique_ptr<support::ProgressSink> ownSink_;
  std::unique_ptr<storage::Database> openedSource_;
  storage::Database* replaced_;  // until the first target is created
  bool keptBackups_ = false;     // the replaced base's files were renamed to backups
  // Declared before everything the split writes, so that they go last.
  std::vector<TargetLock> locks_;
  SplitRun run_;
  SourceRecord source_;
  std::vector<std::unique_ptr<writer::TargetBase>> targets_;
  FILE* out_;
  FILE* err_;
};

}  // namespace

SplitResult split(const SplitRequest& request, support::ProgressSink* sink) {
  SplitEntry entry(request, sink);
  return SplitResult(entry.run());
}

int splitMain(int argc, char** argv, support::ProgressSink* sink, FinishStep finish) {
  SplitRequest request;
  for (int i = 1; i < argc; ++i) request.arguments.emplace_back(argv[i] ? argv[i] : "");
  request.finish = std::move(finish);
  return split(request, sink);
}

}  // namespace veltra::splitter
