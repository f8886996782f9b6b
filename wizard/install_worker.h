// The installation thread: one split of the chosen set into the target
// base, with the wizard's sink, the rubricator as the finishing step of the
// "*" line, and a stop flag.
//
// For an update the thread opens the installed base read-only (the
// installer closed it for the lock test) and hands it to the split as the
// replaced base. The source base is the set's, opened by the installer on
// the UI thread; while the thread runs nothing else uses it. When the split
// returns, its result is posted to the UI thread (`done`), after the thread
// has let go of every base it opened. stop() asks the split to stop at its
// next progress step (it then returns -75); join() waits for the thread.
// The thread is never killed.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/console/stop_flag.h"

namespace veltra::storage {
class Database;
}

namespace veltra::wizard {

class EventLoop;
class WizardSink;

struct WorkerJob {
  std::string sourcePath;         // the set's base, without extension
  storage::Database* source = nullptr;
  std::string replacedPath;       // the installed base to replace, or empty
  bool wholeSet = false;
  std::string line;               // the description line
  FILE* output = nullptr;         // the split's own texts; null: standard output
  std::string logPath;            // the installation log the split adds to; empty: none
};

// The part of the progress bar the split takes; the installer's own steps
// after it (the journal, the register, the initialisation file, the
// backups) take the rest.
constexpr int kSplitBarShare = 98;

class InstallWorker {
 public:
  using Done = std::function<void(int result)>;

  InstallWorker(EventLoop& loop, WizardSink& sink) : loop_(loop), sink_(sink), token_(std::make_shared<int>(0)) {}
  ~InstallWorker();
  InstallWorker(const InstallWorker&) = delete;
  InstallWorker& operator=(const InstallWorker&) = delete;

  // Starts the thread (and a new run of the progress bar, the split's
  // part first); false when it cannot be made.
  [[nodiscard]] bool start(WorkerJob job, Done done);
  void stop() { stop_.raise(); }
  void join();
  bool running() const { return thread_.joinable(); }

 private:
  void run();

  EventLoop& loop_;
  WizardSink& sink_;
  std::shared_ptr<int> token_;
  WorkerJob job_;
  Done done_;
  support::StopFlag stop_;
  std::thread thread_;
};

}  // namespace veltra::wizard
