// The wizard's sink: latest-value updates posted to the UI thread at a
// bounded rate, questions answered there while the worker waits, and the
// pause the core holds while it asks about cancelling.
#include "wizard/wizard_sink.h"

#include <algorithm>
#include <cctype>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/log/code_page.h"
#include "wizard/profile_file.h"
#include "wizard/wizard_paths.h"
#include "wizard/wizard_texts.h"

namespace veltra::wizard {
namespace {

// Workers store the newest status, position and free space under one mutex and mark them dirty;
// noteChange then leads, through a posted deliver or directly on the UI thread, to deliverNow,
// which takes the dirty values and passes them to the display. Values overwritten before a
// delivery are not shown. Questions travel by the same event loop, but their worker blocks on the
// condition variable that also ends pauses. Shutdown must come before destruction, so that blocked
// workers are released first.
constexpr size_t kDiskLabelLength = 32;


// The label of the disk that holds `path`, from the ".lst" profile file of
// the same name; empty when there is none.
std::string diskLabel(const std::string& path) {
  return readProfileString(withoutExtension(path) + ".lst", platform::upperAscii(platform::baseName(path)), "DISK", "",
                           kDiskLabelLength);
}

bool fileThere(const std::string& path) { return platform::fileExists(path); }

}  // namespace

WizardSink::WizardSink(EventLoop& loop, SinkDisplay& display)
    : ProgressSink(support::kKoi8r, support::kCp1251), loop_(loop), display_(display),
      token_(std::make_shared<int>(0)) {}

WizardSink::~WizardSink() {
  shutdown();
  loop_.killTimer(kUpdateTimer);
}

// The UI thread never blocks here, because resume() would then have no thread left to call it. The
// wait releases the mutex, so resume() and shutdown() can change the flags it tests.
bool WizardSink::waitIfPaused() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!loop_.onUiThread() && paused_ && !shutdown_) {
    ++waiting_;
    changed_.wait(lock, [this] { return !paused_ || shutdown_; });
    --waiting_;
  }
  return !shutdown_;
}

void WizardSink::showLine(const char* text, int /*line*/) {
  if (!waitIfPaused()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = text ? text : "";
    statusDirty_ = true;
  }
  noteChange();
}

int WizardSink::setProgress(int percent) {
  // Only the upper end is capped: -5 is stored and returned as -5, though the bar treats it as 0.
  int stored = std::min(percent, 100);
  percent_ = stored;
  if (!waitIfPaused()) return stored;
  std::string freePath;
  bool measure = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With a band of 40..60, 50 percent gives 40 + 20 * 50 / 100 = 50.
    const int onBar = bandFrom_ + (bandTo_ - bandFrom_) * std::max(stored, 0) / 100;
    shownPercent_ = std::max(shownPercent_, onBar);
    position_ = shownPercent_;
    positionDirty_ = true;
    Clock::time_point now = Clock::now();
    // The first check after a path is set ignores the interval, as freeChecked_ is still false.
    if (!freePath_.empty() && (!freeChecked_ || now - lastFreeCheck_ >= std::chrono::milliseconds(kFreeSpaceMs))) {
      freeChecked_ = true;
      lastFreeCheck_ = now;
      freePath = freePath_;
      measure = true;
    }
  }
  // The disk is queried with the mutex released, so a slow drive does not hold up the UI thread. A
  // negative result keeps the previous figure.
  if (measure) {
    int64_t bytes = platform::freeDiskSpace(freePath);
    if (bytes >= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      freeMb_ = int(std::min<int64_t>(bytes / (1024 * 1024), INT32_MAX));
      freeDirty_ = true;
    }
  }
  noteChange();
  return stored;
}

void WizardSink::startProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  bandFrom_ = 0;
  bandTo_ = 100;
  shownPercent_ = 0;
}

void WizardSink::setProgressBand(int from, int to) {
  std::lock_guard<std::mutex> lock(mutex_);
  bandFrom_ = std::clamp(from, 0, 100);
  // The lower bound is the already clamped start, so a band of 30..20 becomes 30..30 and the bar
  // stands still at 30.
  bandTo_ = std::clamp(to, bandFrom_, 100);
}

// shownPercent_ stays untouched, so a large count given here does not hold the bar up for later
// percentages.
void WizardSink::setPosition(int position) {
  if (!waitIfPaused()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    position_ = position;
    positionDirty_ = true;
  }
  noteChange();
}

void WizardSink::setFreeSpacePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  freePath_ = path;
  freeChecked_ = false;
}

void WizardSink::noteChange() {
  // On the UI thread (the sets are being opened) the change shows at once.
  if (loop_.onUiThread()) {
    deliverNow();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An update already on its way will read the values just stored, so a second post would add
    // nothing.
    if (pending_ || shutdown_) return;
    pending_ = true;
  }
  std::weak_ptr<int> alive = token_;
  loop_.post([this, alive] {
    if (!alive.expired()) deliver();
  });
}

// pending_ stays set while the timer runs, which keeps workers from posting again until deliverNow
// clears it.
void WizardSink::deliver() {
  Clock::time_point due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due = lastDelivered_ + std::chrono::milliseconds(kMinUpdateMs);
  }
  Clock::time_point now = Clock::now();
  if (now >= due) {
    deliverNow();
    return;
  }
  // The cast drops fractions of a millisecond, so one is added to avoid firing early: 29.6 ms left
  // gives 30.
  int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
  std::weak_ptr<int> alive = token_;
  loop_.startTimer(kUpdateTimer, wait, [this, alive] {
    if (alive.expired()) return;
    loop_.killTimer(kUpdateTimer);
    deliverNow();
  });
}

void WizardSink::deliverNow() {
  std::string status;
  int position = 0;
  int freeMb = 0;
  bool showStatus = false, showPosition = false, showFree = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = false;
    lastDelivered_ = Clock::now();
    if (shutdown_) return;
    // Each swap takes the dirty flag and leaves false behind, so a change made after the lock is
    // released counts as new. The display is called without the mutex, which it could otherwise
    // deadlock on by calling back into the sink.
    std::swap(showStatus, statusDirty_);
    std::swap(showPosition, positionDirty_);
    std::swap(showFree, freeDirty_);
    status = status_;
    position = position_;
    freeMb = freeMb_;
  }
  if (showStatus) display_.showStatus(status);
  if (showPosition) display_.showProgressPosition(position);
  if (showFree) display_.showFreeSpace(freeMb);
}

void WizardSink::flush() {
  loop_.killTimer(kUpdateTimer);
  deliverNow();
}

void WizardSink::pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = true;
}

void WizardSink::resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

bool WizardSink::paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

int WizardSink::waitingWorkers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void WizardSink::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
    paused_ = false;
  }
  changed_.notify_all();
}

// Returns 0 to go on and 1 to stop. The ticket tells the waiting worker that an answer has arrived
// for its question and not just for an earlier one.
int WizardSink::ask(const char* text) {
  std::string question = text ? text : "";
  if (loop_.onUiThread()) return questionOnUiThread(question);
  if (!waitIfPaused()) return 1;
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket = ++questionsAsked_;
  }
  std::weak_ptr<int> alive = token_;
  loop_.post([this, alive, question, ticket] {
    if (alive.expired()) return;
    int answer = questionOnUiThread(question);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (questionsAnswered_ < ticket) {
        questionsAnswered_ = ticket;
        answer_ = answer;
      }
    }
    changed_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  changed_.wait(lock, [&] { return questionsAnswered_ >= ticket || shutdown_; });
  --waiting_;
  // An answer that arrived before the worker woke still counts, even if shutdown came meanwhile.
  return questionsAnswered_ >= ticket ? answer_ : 1;
}

int WizardSink::questionOnUiThread(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock ends with this block, since the modal question may stay open long while workers
    // need the mutex.
    if (shutdown_) return 1;
  }
  return runQuestion(text);
}

void WizardSink::beepTwice() {
  WizardUi& ui = display_.ui();
  ui.beep(1000, 200);
  ui.beep(0, 100);
  ui.beep(1000, 200);
}

int WizardSink::runQuestion(const std::string& text) {
  WizardUi& ui = display_.ui();
  beepTwice();
  const std::string caption = wizard::text(kTextQuestionCaption);
  if (text.empty() || text[0] != '<') {
    Answer a = ui.ask(text, caption, Buttons::kYesNo, Icon::kQuestion, false);
    return a == Answer::kYes ? 0 : 1;
  }
  // "<path>": the file must appear.
  std::string path = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
  std::string label = diskLabel(path);
  std::string prompt = label.empty() ? formatText(kTextInsertFile, path) : formatText(kTextInsertDisk, label);
  // Only OK with the file present, or a confirmed cancel, leaves the loop. OK without the file
  // beeps and asks again; declining to cancel asks again silently.
  for (;;) {
    Answer a = ui.ask(prompt, caption, Buttons::kOkCancel, Icon::kInformation, false);
    if (a == Answer::kOk) {
      if (fileThere(path)) return 0;
      beepTwice();
      continue;
    }
    Answer stop = ui.ask(wizard::text(kTextCancelQuestion), caption, Buttons::kYesNo, Icon::kQuestion, true);
    if (stop == Answer::kYes) return 1;
  }
}

}  // namespace veltra::wizard
