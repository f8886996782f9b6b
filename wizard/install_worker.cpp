// The installation thread: the split request as the installer makes it.
#include "wizard/install_worker.h"

#include <system_error>

#include "platform/file.h"
#include "rubricator/rubricator.h"
#include "splitter/split_main.h"
#include "storage/base/database.h"
#include "wizard/event_loop.h"
#include "wizard/wizard_sink.h"

namespace veltra::wizard {
namespace {

constexpr int kCachePages = 1000;

}  // namespace

InstallWorker::~InstallWorker() {
  // The thread must have ended before the members go: it uses them, and destroying a std::thread
  // that is still joinable ends the program.
  stop();
  join();
}

bool InstallWorker::start(WorkerJob job, Done done) {
  // The thread stays joinable after run() returns, so join() has to come before another start.
  if (thread_.joinable()) return false;
  job_ = std::move(job);
  done_ = std::move(done);
  // Cleared before the thread exists, so an earlier stop does not end this run and a later one is
  // not lost.
  stop_.clear();
  sink_.startProgress();
  sink_.setProgressBand(0, kSplitBarShare);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void InstallWorker::join() {
  if (thread_.joinable()) thread_.join();
}

void InstallWorker::run() {
  std::unique_ptr<storage::Database> replaced;
  if (!job_.replacedPath.empty()) {
    replaced = storage::Database::open(job_.replacedPath, platform::kReadOnly, kCachePages, kCachePages, kCachePages,
                                       &sink_);
    // An installed base that does not pass the check is dropped, and the split then runs with no
    // replaced base.
    if (replaced && replaced->check() != 1) replaced.reset();
  }
  splitter::SplitRequest request;
  request.arguments = {job_.sourcePath, job_.line};
  if (!job_.logPath.empty()) {
    request.arguments.insert(request.arguments.begin(), {"-l", job_.logPath});
    request.appendLog = true;
  }
  request.source = job_.source;
  request.replaced = replaced.get();
  request.wholeSet = job_.wholeSet;
  request.finish = [](storage::Database& base, support::ProgressSink* sink, FILE* log) {
    return rubricator::buildRubricator(base, sink, false, true, 0, false, log);
  };
  request.stop = &stop_;
  request.out = job_.output;
  int result = splitter::split(request, &sink_);
  if (replaced) (void)replaced->close();
  replaced.reset();
  // The posted call holds copies and a weak token rather than this, so it does nothing once the
  // worker is gone.
  std::weak_ptr<int> alive = token_;
  Done done = done_;
  loop_.post([alive, done, result] {
    if (!alive.expired()) done(result);
  });
}

}  // namespace veltra::wizard
