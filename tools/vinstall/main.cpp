// vinstall: the unattended installer, the installer core with a terminal
// face. It runs the steps of the wizard's window: the start-up checks, the
// search of the distribution, the installed-set rules, the combination
// check, the free-space question, the lock and the wait, the split, and the
// completion or the roll-back.
//
//   vinstall [--program-folder DIR] [-v...|-z...] [--set NAME|N]
//            [--blocks ID,ID,...] [--yes] [--lock-wait SECONDS]
//
// -v and -z go to the module version check, as the window's do.
// Without --set it lists the sets and exits. The exit status tells how the
// run ended (kExit... below); the failure's text goes to standard error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/numbers.h"
#include "tools/common/stop_signals.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/log/code_page.h"
#include "tools/vinstall/terminal_ui.h"
#include "wizard/distribution_search.h"
#include "wizard/installer.h"
#include "wizard/wizard_texts.h"

namespace {

using namespace veltra;
using wizard::Outcome;

constexpr char kUsage[] =
    "usage: vinstall [--program-folder DIR] [-v...|-z...] [--set NAME|N] [--blocks ID,ID,...] [--yes]\n"
    "                [--lock-wait SECONDS]\n"
    "  Installs a set of the distribution that DIR\\..\\veltra.ini names (DIR: the\n"
    "  program's own folder unless given). Without --set it lists the sets.\n"
    "  -v[:FILE], -z[:FILE] check against, or record the build stamp in, the version registry\n"
    "  --set NAME|N       the set by its base name or its number in the list\n"
    "  --blocks ID,...    the blocks to install (default: all, or for an update\n"
    "                     those the register records)\n"
    "  --yes              answer every question so that the installation goes on\n"
    "  --lock-wait S      wait at most S seconds for workstations (default 180)\n"
    "  --help, --version  this text, the program's version\n";

// Exit statuses.
enum Exit : int {
  kExitOk = 0,
  kExitUsage = 2,
  kExitNoSuchChoice = 3,     // --set or --blocks names nothing of the distribution
  kExitBadCombination = 4,   // the chosen blocks give no combination (text 110)
  kExitBadFolder = 10,
  kExitBadModule = 11,
  kExitRestart = 12,
  kExitNoIni = 13,
  kExitRegisterDamaged = 14,
  kExitBusy = 15,
  kExitRecoveryFailed = 16,
  kExitNoDistribution = 17,
  kExitNothingToUpdate = 18,
  kExitNoSpace = 19,
  kExitLockNotReleased = 20,
  kExitFailed = 21,
  kExitCancelled = 22,
};

int exitFor(Outcome o) {
  switch (o) {
    case Outcome::kInstalled: return kExitOk;
    case Outcome::kCancelled: return kExitCancelled;
    case Outcome::kBadFolder: return kExitBadFolder;
    case Outcome::kBadModule: return kExitBadModule;
    case Outcome::kRestart: return kExitRestart;
    case Outcome::kNoIni: return kExitNoIni;
    case Outcome::kRegisterDamaged: return kExitRegisterDamaged;
    case Outcome::kBusy: return kExitBusy;
    case Outcome::kRecoveryFailed: return kExitRecoveryFailed;
    case Outcome::kNoDistribution: return kExitNoDistribution;
    case Outcome::kNothingToUpdate: return kExitNothingToUpdate;
    case Outcome::kNoSpace: return kExitNoSpace;
    case Outcome::kLockNotReleased: return kExitLockNotReleased;
    case Outcome::kFailed:
    case Outcome::kNone: break;
  }
  return kExitFailed;
}

std::string utf8(const std::string& cp1251) { return support::toUtf8(support::kCp1251, cp1251); }

struct Arguments {
  std::string programFolder;
  std::string versionOption;  // -v... or -z..., for the version check
  std::optional<std::string> set;
  std::optional<std::vector<int>> blocks;
  bool yes = false;
  int lockWait = 180;
};

using tools::parseNumber;

bool parseArguments(int argc, char** argv, Arguments& a) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--program-folder") {
      if (!value(a.programFolder) || a.programFolder.empty()) return false;
    } else if (arg == "--set") {
      if (!value(v) || v.empty()) return false;
      a.set = v;
    } else if (arg == "--blocks") {
      if (!value(v)) return false;
      std::vector<int> ids;
      size_t start = 0;
      for (;;) {
        size_t comma = v.find(',', start);
        int id = 0;
        if (!parseNumber(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start), id) ||
            id <= 0)
          return false;
        ids.push_back(id);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      a.blocks = ids;
    } else if (arg == "--yes") {
      a.yes = true;
    } else if (arg == "--lock-wait") {
      if (!value(v) || !parseNumber(v, a.lockWait)) return false;
    } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' && a.versionOption.empty()) {
      a.versionOption = arg;
    } else {
      return false;
    }
  }
  return !a.blocks || a.set;
}

// The sets on offer, in the order of the tree.
std::vector<int> setNumbers(wizard::Installer& installer) {
  std::vector<int> numbers;
  for (const auto& item : installer.treeItems())
    if (item.parent == -1) numbers.push_back(item.data / 1000);
  return numbers;
}

void listSets(wizard::Installer& installer) {
  std::vector<int> numbers = setNumbers(installer);
  std::printf("Sets in %s:\n", platform::hostPath(installer.setsFolder()).c_str());
  if (const auto& installed = installer.installedSet()) {
    std::printf("Installed: %s (blocks", installed->name.c_str());
    for (const std::string& s : installed->segments) std::printf(" %s", s.c_str());
    std::printf(")");
    if (!installer.installedFrom().empty()) std::printf(" from set %s", installer.installedFrom().c_str());
    std::printf("; only the sets that can update it are offered, with those blocks chosen.\n");
  }
  int n = 0;
  for (int number : numbers) {
    wizard::SetEntry* set = installer.sets().at(number);
    if (!set) continue;
    wizard::SetSize size = set->size();
    std::printf("\n%2d  %s  %s\n", ++n, std::string(platform::baseName(set->path())).c_str(),
                utf8(set->title()).c_str());
    if (size.packed)
      std::printf("    size: %lld MB packed, %lld MB unpacked\n", (long long)(size.diskKb / 1024),
                  (long long)(size.unpackedKb / 1024));
    else
      std::printf("    size: %lld MB\n", (long long)(size.diskKb / 1024));
    std::printf("    blocks (* chosen):   id  weight  title\n");
    for (const wizard::BlockEntry& b : set->blocks()) {
      if (!b.hasRecord) continue;
      std::printf("                      %c %3d  %6d  %s\n", b.chosen ? '*' : ' ', b.segment, b.weight,
                  utf8(b.title).c_str());
    }
    std::printf("    combinations by the weight sum of the chosen blocks:\n");
    for (const wizard::Combination& c : set->combinations())
      std::printf("      %6d..%-6d  %-16s -> base %s\n", c.lower, c.upper, utf8(c.title).c_str(),
                  c.targetUsable ? c.target.c_str() : "(unusable name)");
    std::printf("      every block: the whole set, copied as %s\n",
                std::string(platform::baseName(set->path())).substr(0, 8).c_str());
  }
}

// The set named by --set: its base name (any case) or its number in the list.
int findSet(wizard::Installer& installer, const std::string& wanted) {
  std::vector<int> numbers = setNumbers(installer);
  int index = 0;
  if (parseNumber(wanted, index)) return index >= 1 && size_t(index) <= numbers.size() ? numbers[size_t(index) - 1] : -1;
  for (int number : numbers)
    if (platform::equalsNoCase(platform::baseName(installer.sets().at(number)->path()), wanted)) return number;
  return -1;
}

// Toggles the blocks of the current set to the wanted ones, chosen ones
// first so the choice is never empty. False when a block is unknown.
bool chooseBlocks(wizard::Installer& installer, int number, const std::vector<int>& wanted) {
  wizard::SetEntry* set = installer.sets().at(number);
  std::set<int> want(wanted.begin(), wanted.end());
  for (int id : want) {
    bool known = false;
    for (const wizard::BlockEntry& b : set->blocks()) known |= b.hasRecord && b.segment == id;
    if (!known) return false;
  }
  for (bool turningOn : {true, false}) {
    const std::vector<wizard::BlockEntry>& blocks = set->blocks();
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (!blocks[i].hasRecord) continue;
      bool wantIt = want.count(blocks[i].segment) != 0;
      if (wantIt == turningOn && blocks[i].chosen != wantIt) installer.onToggle(number * 1000 + int(i) + 1, true);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A file size limit makes the split's writes fail with their error (and
  // the installation roll back) instead of ending the program mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return tools::printHelp(kUsage);
    if (std::strcmp(argv[i], "--version") == 0) return tools::printVersion("vinstall");
  }
  Arguments args;
  if (!parseArguments(argc, argv, args)) return tools::usageError("vinstall", {}, kUsage);
  std::string folder = args.programFolder;
  if (folder.empty()) folder = std::string(platform::dirName(platform::executablePath()));
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  if (folder.empty()) folder = ".";

  wizard::QueueLoop loop;
  tools::TerminalUi ui(loop, args.yes);
  wizard::InstallerOptions options;
  options.programPath = folder + "/vinstall";
  options.commandLine = args.versionOption;
  // Listing never starts an installation, and an update too installs only
  // the set that --set names among those offered (its blocks: --blocks, or
  // those the register records).
  options.chooseOnUpdate = true;
  options.lockWaitSeconds = args.lockWait;
  auto installer = std::make_unique<wizard::Installer>(loop, ui, options);
  ui.onInstalled = [&installer] { installer->onCancel(); };
  // SIGTERM, SIGINT and SIGHUP stop the run as Cancel answered Yes would:
  // the split stops, the workstation is rolled back, the exit status is
  // the cancel's. The stop runs on the loop, so it never meets the
  // installer half way through a step of its own.
  wizard::Installer* core = installer.get();
  tools::StopSignals stopSignals([&loop, core] { loop.post([core] { core->onStopRequest(); }); });

  int status = kExitOk;
  std::string message;
  installer->start();
  if (!installer->finished()) {
    // No window to show first: the search runs at once.
    (void)loop.fireTimer(wizard::Installer::kSearchTimer);
    loop.processPending();
  }
  if (tools::StopSignals::received()) installer->onStopRequest();
  if (!installer->finished() && !installer->nextPressed()) {
    if (!args.set) {
      listSets(*installer);
      installer.reset();
      ui.close();
      return kExitOk;
    }
    int number = findSet(*installer, *args.set);
    if (number < 0) {
      status = kExitNoSuchChoice;
      message = "vinstall: no set \"" + *args.set + "\" in the distribution\n";
    } else {
      installer->onSelectionChanged(number * 1000);
      if (args.blocks && !chooseBlocks(*installer, number, *args.blocks)) {
        status = kExitNoSuchChoice;
        message = "vinstall: a block of --blocks is not in the set\n";
      } else if (installer->refusing() || !installer->nextEnabled()) {
        status = kExitBadCombination;
        message = utf8(wizard::text(wizard::kTextBadCombination)) + "\n";
      } else {
        installer->onNext();
      }
    }
  }
  if (status == kExitOk) {
    if (!installer->finished()) loop.run();
    status = exitFor(installer->outcome());
    message.clear();
    // The failure's text, unless a box has shown it already.
    const std::string& failure = installer->failureText();
    bool shown = false;
    for (const std::string& t : ui.boxTexts()) shown |= t == failure;
    if (status != kExitOk && !failure.empty() && !shown) message = utf8(failure) + "\n";
  }
  installer.reset();  // the tear-down settles anything left
  ui.close();
  if (!message.empty()) std::fputs(message.c_str(), stderr);
  return status;
}
