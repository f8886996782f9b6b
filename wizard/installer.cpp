// The wizard dialog's logic: start-up, the search of the distribution, the
// set tree and the choice of blocks, help, cancel and tear-down.
//
// Invariants kept here:
//  - items_ mirrors what the face was told: every change of an item's text
//    or image goes through setItem(), so the two never differ;
//  - current_ is the set whose root carries image 1 or 4; every other root
//    carries image 0;
//  - while a refused toggle is shown (refusing_), toggles and Next are
//    ignored; the refusal ends on its one-shot timer by undoing the toggle
//    and restoring what the set's root and lines showed before it;
//  - posted calls and timers hold a weak token and do nothing once the
//    installer is gone.
#include "wizard/installer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/version/version_control.h"
#include "wizard/base_files.h"
#include "wizard/profile_file.h"
#include "wizard/wizard_paths.h"
#include "wizard/wizard_texts.h"

namespace veltra::wizard {
namespace {

constexpr size_t kSourceLength = 1024;

// The folder above `folder`, with its trailing separator ("" = the current
// folder, the parent of a relative one-part folder).
std::string parentPrefix(std::string folder) {
  while (folder.size() > 1 && isPathSeparator(folder.back())) folder.pop_back();
  size_t cut = folder.find_last_of("\\/");
  if (cut == std::string::npos) return hasDriveLetter(folder) ? folder + "\\" : std::string();
  return folder.substr(0, cut + 1);
}

int megabytes(int64_t bytes) { return bytes < 0 ? 0 : int(std::min<int64_t>(bytes / (1024 * 1024), INT32_MAX)); }

}  // namespace

Installer::Installer(EventLoop& loop, WizardUi& ui, InstallerOptions options)
    : loop_(loop), ui_(ui), options_(std::move(options)), token_(std::make_shared<int>(0)) {
  if (!options_.freeSpace) options_.freeSpace = [](const std::string& path) { return platform::freeDiskSpace(path); };
  if (!options_.monotonicMs)
    options_.monotonicMs = [] {
      using namespace std::chrono;
      return int64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
  sink_ = std::make_unique<WizardSink>(loop_, static_cast<SinkDisplay&>(*this));
}

Installer::~Installer() {
  token_.reset();
  loop_.killTimer(kSearchTimer);
  loop_.killTimer(kRefusalTimer);
  // The threads end first (a stopped split returns at its next progress
  // step; open questions are answered "stop"), then the run is settled.
  if (sink_) sink_->shutdown();
  if (lockWait_) lockWait_->stop();
  lockWait_.reset();
  if (worker_) {
    worker_->stop();
    worker_->join();
  }
  worker_.reset();
  settleRun();
  sets_.clear();
  installedBase_.reset();
  sink_.reset();
}

void Installer::post(std::function<void()> call) {
  std::weak_ptr<int> alive = token_;
  loop_.post([alive, call = std::move(call)] {
    if (!alive.expired()) call();
  });
}

std::string Installer::workstationPath(const std::string& name) const { return upperFolder_ + name; }

// ---------------------------------------------------------------------------
// Start-up

void Installer::start() {
  const std::string& program = options_.programPath;
  size_t cut = program.find_last_of("\\/");
  if (cut == std::string::npos) {
    outcome_ = Outcome::kBadFolder;
    failureText_ = program;
    ui_.ask(program, kBadFolderCaption, Buttons::kOk, Icon::kStop, false);
    finish(kFinishFailed);
    return;
  }
  programFolder_ = program.substr(0, cut == 0 ? 1 : cut);
  // The folder the program would make its current one: it must be a folder
  // that can be entered.
  if (!platform::isDirectory(programFolder_) || !platform::canEnter(programFolder_)) {
    outcome_ = Outcome::kBadFolder;
    failureText_ = program;
    ui_.ask(program, kCantChangeFolderCaption, Buttons::kOk, Icon::kStop, false);
    finish(kFinishFailed);
    return;
  }
  upperFolder_ = parentPrefix(programFolder_);
  // The workstation's paths are made absolute once, here: the journal must
  // name the same files for a start from any other current folder.
  auto relative = [](const std::string& path) {
    return path.empty() || (!isPathSeparator(path[0]) && !hasDriveLetter(path));
  };
  if (relative(upperFolder_) || relative(programFolder_)) {
    std::string current = platform::currentFolder();
    if (!current.empty() && current.back() != '/') current += '/';
    if (relative(upperFolder_)) upperFolder_ = current + upperFolder_;
    if (relative(programFolder_)) programFolder_ = current + programFolder_;
  }
  if (!checkVersion()) return;

  setInfoLine(kLineSet, "");
  setInfoLine(kLineSpace, formatText(kTextSpaceNeededText, text(kTextUnknown)));
  setInfoLine(kLineFree, formatText(kTextFreeSpace, megabytes(options_.freeSpace(programFolder_))));
  setNextEnabled(false);
  ui_.setProgressRange(0, 100);
  setHelp(kHelpStart);
  sink_->beginStage("");
  setStatus(text(kTextStarting));

  std::string failure;
  if (!readWorkstation(&failure)) {
    fail(failure, outcome_);
    return;
  }
  setTreeEnabled(false);
  ui_.showProgress(false);
  ui_.setNextDefault();
  std::weak_ptr<int> alive = token_;
  loop_.startTimer(kSearchTimer, kStartDelayMs, [this, alive] {
    if (!alive.expired()) onSearchTimer();
  });
}

bool Installer::checkVersion() {
  support::ModuleStamp stamp = support::installerStamp();
  std::string program = options_.programPath;
  std::string line = options_.commandLine;
  std::vector<char*> argv{program.data()};
  if (!line.empty()) argv.push_back(line.data());
  argv.push_back(nullptr);
  int argc = int(argv.size()) - 1;
  int result = support::versionControl(argc, argv.data(), stamp);
  if (result == support::kVersionOk) return true;
  if (result == support::kVersionRecorded) {
    outcome_ = Outcome::kRestart;
    failureText_ = kReExecuteText;
    ui_.ask(kReExecuteText, kReExecuteCaption, Buttons::kOk, Icon::kNone, false);
    finish(kFinishRestart);
    return false;
  }
  outcome_ = Outcome::kBadModule;
  failureText_ = joinPath(programFolder_, kBadModuleName);
  ui_.ask(failureText_, kBadModuleCaption, Buttons::kOk, Icon::kStop, false);
  finish(kFinishFailed);
  return false;
}

bool Installer::readWorkstation(std::string* failure) {
  std::string ini = workstationPath("veltra.ini");
  // A folder in its place opens, but is no initialisation file.
  platform::Handle h = platform::isDirectory(ini) ? platform::kNoHandle
                                                  : platform::openFile(ini, platform::kReadOnly | platform::kBinary);
  if (h == platform::kNoHandle) {
    *failure = text(kTextNoIni);
    outcome_ = Outcome::kNoIni;
    return false;
  }
  (void)platform::closeFile(h);
  if (!recoverUnfinishedRun(failure)) return false;
  std::string source = readProfileString(ini, "Setup", "Source", "", kSourceLength);
  // The distribution folder is relative to the program's folder, as the
  // program's current folder would make it.
  if (!source.empty() && !isPathSeparator(source[0]) && !hasDriveLetter(source)) source = joinPath(programFolder_, source);
  plan_ = SearchPlan(source);

  std::string reg = workstationPath("bases.org");
  if (findBaseRecord(reg, kPrimaryBaseName, primary_) != kRegisterFound) {
    *failure = kRegisterDamaged;
    outcome_ = Outcome::kRegisterDamaged;
    return false;
  }
  InstalledSetRecord record;
  if (readInstalledSet(reg, record) > 0) {
    // The recorded name becomes a path in the data folder: it must stay a
    // plain file name there.
    if (!usableBaseName(record.name)) {
      *failure = kRegisterDamaged;
      outcome_ = Outcome::kRegisterDamaged;
      return false;
    }
    installed_ = std::move(record);
    installedFrom_ = readProfileString(ini, "Setup", kInstalledFromKey, "", kSourceLength);
  }
  return true;
}

WorkstationFiles Installer::workstationFiles() const {
  return WorkstationFiles{workstationPath("veltra.ini"), workstationPath("bases.org"), workstationPath(kJournalName)};
}

// One installer at a time; the journal of a run that ended without
// finishing is carried out: a committed run is completed, any other rolled
// back, and the result is checked on the files before the start says what
// it did. Temporary files that killed processes left go too. Without the
// lock file (a read-only workstation) nothing is known of other
// installers, and a journal is left alone.
bool Installer::recoverUnfinishedRun(std::string* failure) {
  switch (installerLock_.take(workstationPath(kInstallerLockName))) {
    case InstallerLock::kBusy:
      *failure = kInstallerBusy;
      outcome_ = Outcome::kBusy;
      return false;
    case InstallerLock::kUnavailable:
      return true;
    case InstallerLock::kTaken:
      break;
  }
  (void)removeLeftovers(upperFolder_, {workstationPath("Data"), workstationPath("DATA")});
  const WorkstationFiles files = workstationFiles();
  InstallJournal journal;
  int read = readJournal(files.journal, journal);
  if (read == kJournalMissing) return true;
  if (read != kJournalRead || !journalBelongsHere(journal) || !carryOut(files, journal)) {
    *failure = kRecoveryFailed;
    outcome_ = Outcome::kRecoveryFailed;
    return false;
  }
  recoveryNote_ = journal.state == InstallJournal::State::kCommitted ? kRecoveredForward : kRecoveredBack;
  setStatus(recoveryNote_);
  return true;
}

// A journal only ever names files of this workstation: a base in its data
// folder, by an absolute path, and that base's lock file. One that names
// anything else (a relative path, edited, or copied from another
// workstation) is not carried out, so that it can never make a start
// delete or rename files elsewhere, nor report a roll-back of files it
// never found.
bool Installer::journalBelongsHere(const InstallJournal& journal) const {
  const std::string& target = journal.target;
  if (target.empty() || target[0] != '/' || !usableBaseName(nameOf(target))) return false;
  if (!journal.lockFile.empty() && journal.lockFile != lockFilePath(target)) return false;
  std::string folder = folderOf(target);
  while (folder.size() > 1 && isPathSeparator(folder.back())) folder.pop_back();
  platform::FileIdentity there;
  const bool exists = platform::fileIdentity(folder, there);
  for (const char* name : {"Data", "DATA"}) {
    const std::string data = platform::hostPath(workstationPath(name));
    platform::FileIdentity id;
    if (folder == data || (exists && platform::fileIdentity(data, id) && id == there)) return true;
  }
  return false;
}

void Installer::fail(const std::string& message, Outcome outcome) {
  outcome_ = outcome;
  failureText_ = message;
  beepTwice();
  ui_.ask(message, text(kTextCritical), Buttons::kOk, Icon::kStop, false);
  finish(kFinishFailed);
}

void Installer::finish(int result) {
  if (finished_) return;
  finished_ = result;
  loop_.killTimer(kSearchTimer);
  loop_.killTimer(kRefusalTimer);
  refusing_ = false;
  ui_.finish(result);
}

void Installer::beepTwice() {
  ui_.beep(1000, 200);
  ui_.beep(0, 100);
  ui_.beep(1000, 200);
}

// ---------------------------------------------------------------------------
// The search

void Installer::onSearchTimer() {
  if (elapsed_ != 0) {
    // The tick only brings the counter up to date: the time is the
    // monotonic clock's, not a count of ticks (a tick comes late or not at
    // all while the loop is busy, and the first one comes 10 s in).
    elapsed_ = std::max(1, runSeconds());
    return;
  }
  loop_.killTimer(kSearchTimer);
  sink_->showLine(text(kTextSearching), 0);
  post([this] { search(); });
}

void Installer::search() {
  if (finished_) return;
  ui_.clearTree();
  items_.clear();
  itemOrder_.clear();
  selected_ = -1;
  current_ = -1;
  sets_.clear();

  std::string folder = plan_.searchFolder();
  FolderSearch found = searchFolder(folder, sets_, sink_.get(), [this](int number) {
    addSetItems(number);
    sink_->showLine(text(kTextPreparing), 0);
  });

  std::vector<int> remaining;
  for (int number : found.numbers) {
    SetEntry* set = sets_.at(number);
    if (installed_ && !matchInstalledSet(*set, *installed_)) {
      removeSetItems(number);
      sets_.remove(number);
      continue;
    }
    remaining.push_back(number);
    const std::vector<BlockEntry>& blocks = set->blocks();
    for (size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i].hasRecord)
        setItemImage(number * 1000 + int(i) + 1, blocks[i].chosen ? TreeImage::kBlockOn : TreeImage::kBlockOff);
  }

  if (installed_ && remaining.size() > 1 && !installedFrom_.empty()) {
    // Several sets hold the recorded blocks: the one the base came from
    // is offered first (the others follow it in the tree, in their order).
    auto from = std::find_if(remaining.begin(), remaining.end(), [this](int number) {
      return platform::equalsNoCase(platform::baseName(sets_.at(number)->path()), installedFrom_);
    });
    if (from != remaining.begin() && from != remaining.end()) {
      std::rotate(remaining.begin(), from, from + 1);
      for (size_t i = 1; i < remaining.size(); ++i) {
        removeSetItems(remaining[i]);
        addSetItems(remaining[i]);
      }
    }
  }
  if (!remaining.empty()) {
    setsFolder_ = folder;
    plan_.found();
    int first = remaining.front();
    selectItem(first * 1000);
    if (!installed_ || options_.chooseOnUpdate) {
      setTreeEnabled(true);
      setNextEnabled(true);
    } else if (recordCoversSet(*sets_.at(first), *installed_)) {
      ui_.showProgress(false);
      setNextEnabled(true);
      ui_.setNextDefault();
      setTreeEnabled(false);
    } else {
      setStatus(text(kTextAnalysing));
      onNext();
    }
    return;
  }
  if (plan_.nextRetry()) {
    post([this] { search(); });
    return;
  }
  noSetFound(found.setsRead);
}

void Installer::noSetFound(int setsRead) {
  beepTwice();
  const char* message = text(setsRead == 0 ? kTextNoDistribution : kTextNothingToUpdate);
  for (;;) {
    if (!ui_.attention(message)) {
      outcome_ = setsRead == 0 ? Outcome::kNoDistribution : Outcome::kNothingToUpdate;
      failureText_ = message;
      finish(kFinishFailed);
      return;
    }
    std::optional<std::string> folder = ui_.chooseFolder(text(kTextSelectFolder));
    if (!folder || folder->empty()) continue;  // no folder chosen: the dialog comes back
    plan_.choose(*folder);
    post([this] { search(); });
    return;
  }
}

void Installer::addSetItems(int number) {
  SetEntry* set = sets_.at(number);
  if (!set) return;
  int root = number * 1000;
  items_[root] = TreeItem{root, -1, set->title(), TreeImage::kSet};
  itemOrder_.push_back(root);
  ui_.addTreeItem(root, -1, set->title(), TreeImage::kSet);
  const std::vector<BlockEntry>& blocks = set->blocks();
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (!blocks[i].hasRecord) continue;
    int data = root + int(i) + 1;
    TreeImage image = blocks[i].chosen ? TreeImage::kBlockOn : TreeImage::kBlockOff;
    items_[data] = TreeItem{data, root, blocks[i].title, image};
    itemOrder_.push_back(data);
    ui_.addTreeItem(data, root, blocks[i].title, image);
  }
}

void Installer::removeSetItems(int number) {
  int root = number * 1000;
  if (!items_.count(root)) return;
  ui_.removeTreeItem(root);
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->first / 1000 == number)
      it = items_.erase(it);
    else
      ++it;
  }
  std::erase_if(itemOrder_, [number](int data) { return data / 1000 == number; });
  if (selected_ / 1000 == number) selected_ = -1;
  if (current_ == number) current_ = -1;
}

// ---------------------------------------------------------------------------
// Selection

void Installer::selectItem(int data) {
  selected_ = items_.count(data) ? data : -1;
  ui_.selectTreeItem(selected_);
  if (selected_ >= 0) handleSelection(selected_);
}

void Installer::onSelectionChanged(int data) {
  if (finished_ || prepared_) return;
  if (!items_.count(data)) {
    selected_ = -1;
    return;
  }
  selected_ = data;
  handleSelection(data);
}

void Installer::handleSelection(int data) {
  int number = data / 1000;
  SetEntry* set = sets_.at(number);
  if (!set) return;
  bool changed = number != current_;
  if (changed && current_ >= 0) setItemImage(current_ * 1000, TreeImage::kSet);
  current_ = number;
  setItemImage(number * 1000, set->allChosen() ? TreeImage::kSetAll : TreeImage::kSetSome);
  setStatus(text(data % 1000 != 0 ? kTextChooseBlocks : kTextChooseSet));
  if (firstSelection_) {
    firstSelection_ = false;
    openInstalledBase();
  }
  refreshSpaceLine(*set, installedMb_);
  if (changed) {
    sourceBaseName_ = set->path();
    setInfoLine(kLineSet, formatText(kTextWillInstall, set->title()));
  }
}

void Installer::openInstalledBase() {
  installedBase_.reset();
  installedBaseFound_ = false;
  installedMb_ = 0;
  if (!installed_) return;
  std::string path = workstationPath("Data\\" + installed_->name);
  int64_t bytes = 0;
  for (const char* ext : {".ndt", ".key", ".str"}) {
    int64_t size = platform::fileSize(path + ext);
    if (size < 0) return;  // a file is missing: no installed base
    bytes += size;
  }
  installedMb_ = megabytes(bytes);
  installedBaseFound_ = true;
  std::unique_ptr<storage::Database> base = storage::Database::open(path, platform::kReadOnly);
  if (base && base->check() == 1) installedBase_ = std::move(base);
}

void Installer::refreshSpaceLine(SetEntry& set, int installedMb) {
  if (set.tally().deselected > 0)
    setInfoLine(kLineSpace, formatText(kTextSpaceNeededText, text(kTextUnknown)));
  else
    setInfoLine(kLineSpace, spaceNeededText(set.size(), installedMb));
}

// ---------------------------------------------------------------------------
// Toggles

void Installer::onToggle(int data, bool fromKeyboard) {
  if (finished_ || refusing_ || !firstPress_) return;
  const TreeItem* item = treeItem(data);
  if (!item || (item->image != TreeImage::kBlockOff && item->image != TreeImage::kBlockOn)) return;
  int number = data / 1000;
  size_t index = size_t(data % 1000 - 1);
  SetEntry* set = sets_.at(number);
  if (!set || index >= set->blocks().size()) return;
  if (number != current_) selectItem(data);

  int root = number * 1000;
  Refusal before;
  before.data = data;
  before.fromKeyboard = fromKeyboard;
  before.rootText = items_[root].text;
  before.rootImage = items_[root].image;
  before.setLine = infoLine(kLineSet);
  before.spaceLine = infoLine(kLineSpace);
  before.nextEnabled = nextEnabled_;

  BlockEntry& block = set->blocks()[index];
  block.chosen = !block.chosen;
  setItemImage(data, block.chosen ? TreeImage::kBlockOn : TreeImage::kBlockOff);

  BlockTally tally = set->tally();
  if (tally.deselected > 0) {
    setItemImage(root, TreeImage::kSetSome);
    setInfoLine(kLineSpace, formatText(kTextSpaceNeededText, text(kTextUnknown)));
  } else {
    setItemImage(root, TreeImage::kSetAll);
    setInfoLine(kLineSpace, spaceNeededText(set->size()));
  }

  bool present = tally.chosen > 0 && set->filesPresent();
  if (present) {
    const Combination* combination = set->findCombination(tally.weightSum);
    std::string title = combination ? combination->title : std::string(text(kTextNoSuchSet));
    setItem(root, title, items_[root].image);
    setInfoLine(kLineSet, formatText(kTextWillInstall, title));
    setNextEnabled(combination != nullptr);
    return;
  }

  // Refused: nothing chosen, or the set's files are not all here.
  setNextEnabled(false);
  selected_ = -1;
  ui_.selectTreeItem(-1);
  beepTwice();
  setStatus(text(tally.chosen == 0 ? kTextSetEmpty : kTextMultiDisk));
  refusing_ = true;
  refusal_ = std::move(before);
  std::weak_ptr<int> alive = token_;
  loop_.startTimer(kRefusalTimer, kRefusalMs, [this, alive] {
    if (!alive.expired()) endRefusal();
  });
}

void Installer::endRefusal() {
  loop_.killTimer(kRefusalTimer);
  if (!refusing_) return;
  refusing_ = false;
  ui_.beep(1000, 500);
  setStatus(text(kTextChooseSet));
  Refusal r = std::move(refusal_);
  int number = r.data / 1000;
  size_t index = size_t(r.data % 1000 - 1);
  SetEntry* set = sets_.at(number);
  if (!set || index >= set->blocks().size() || !items_.count(r.data)) return;
  BlockEntry& block = set->blocks()[index];
  block.chosen = !block.chosen;
  setItemImage(r.data, block.chosen ? TreeImage::kBlockOn : TreeImage::kBlockOff);
  // Back to what the set showed before the toggle (its combination, lines
  // and Next), so a refusal never leaves Next enabled on a choice that
  // names no combination.
  // The user may have moved on meanwhile (the arrow keys select another
  // item): that selection stays, and a set that is no longer the current
  // one keeps image 0 and leaves the lines to the current set.
  bool sameSet = current_ == number;
  setItem(number * 1000, r.rootText, sameSet ? r.rootImage : TreeImage::kSet);
  if (sameSet) {
    setInfoLine(kLineSet, r.setLine);
    setInfoLine(kLineSpace, r.spaceLine);
  }
  if (r.fromKeyboard && selected_ < 0) selectItem(r.data);
  setNextEnabled(r.nextEnabled);
}

// ---------------------------------------------------------------------------
// Buttons

void Installer::onHelp() {
  if (finished_ || firstSelection_ || helpContext_ == -1) return;
  ui_.showHelp(joinPath(programFolder_, kHelpFileName), helpContext_);
}

// ---------------------------------------------------------------------------
// The dialog's state

void Installer::showStatus(const std::string& message) { setStatus(message); }

void Installer::showProgressPosition(int position) { ui_.setProgress(position); }

void Installer::showFreeSpace(int mib) { setInfoLine(kLineFree, formatText(kTextFreeSpace, mib)); }

void Installer::setStatus(const std::string& message) {
  status_ = message;
  ui_.setStatus(message);
}

void Installer::setInfoLine(int control, const std::string& message) {
  lines_[control] = message;
  ui_.setInfoLine(control, message);
}

std::string Installer::infoLine(int control) const {
  auto it = lines_.find(control);
  return it == lines_.end() ? std::string() : it->second;
}

void Installer::setItem(int data, const std::string& itemText, TreeImage image) {
  auto it = items_.find(data);
  if (it == items_.end()) return;
  if (it->second.text == itemText && it->second.image == image) return;
  it->second.text = itemText;
  it->second.image = image;
  ui_.setTreeItem(data, itemText, image);
}

void Installer::setItemImage(int data, TreeImage image) {
  auto it = items_.find(data);
  if (it != items_.end()) setItem(data, it->second.text, image);
}

void Installer::setNextEnabled(bool enabled) {
  nextEnabled_ = enabled;
  ui_.enableNext(enabled);
}

void Installer::setTreeEnabled(bool enabled) {
  treeEnabled_ = enabled;
  ui_.enableTree(enabled);
}

void Installer::setHelp(int context) {
  helpContext_ = context;
  ui_.setHelpContext(context);
}

std::vector<Installer::TreeItem> Installer::treeItems() const {
  std::vector<TreeItem> out;
  for (int data : itemOrder_) out.push_back(items_.at(data));
  return out;
}

const Installer::TreeItem* Installer::treeItem(int data) const {
  auto it = items_.find(data);
  return it == items_.end() ? nullptr : &it->second;
}

}  // namespace veltra::wizard
