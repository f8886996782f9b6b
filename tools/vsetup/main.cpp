// vsetup: the installer with its window, the installer core behind the
// Qt dialog. One window per program folder: a second start brings the first
// window to the front and ends.
//
//   vsetup [--program-folder DIR] [-v...|-z...]
//          [--set NAME|N [--blocks ID,ID,...] [--yes]] [--lock-wait SECONDS]
//          [--measure-startup]
//
// DIR is the program's folder (default: the folder of this program); the
// workstation's veltra.ini, bases.org and version.rps lie beside it. -v and
// -z go to the module version check. --set makes the choice in the window
// (the set, its blocks) and presses Next; --yes answers every question so
// that the installation goes on and closes the window after success.
// --measure-startup prints the seconds from the process's start until the
// window shows the filled tree, and ends. With VSETUP_STEP_FILE set in the
// environment, the window's steps are appended to that file as they come
// ("choice" once the tree is filled, "installed" once the run completed),
// for scripts that drive the window from outside.
//
// Without a display (DISPLAY and WAYLAND_DISPLAY unset, and no Qt platform
// that needs none, such as offscreen) it says so, names vinstall for an
// unattended installation and exits 1; --help and --version need no display.
//
// Exit status: 0 installed, or closed before anything was installed; 1 the
// dialog ended with a failure or a cancel; 2 a bad command line; 3 --set or
// --blocks names nothing of the distribution; 4 the blocks give no
// combination.
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/numbers.h"
#include "tools/common/stop_signals.h"
#include "platform/path.h"
#include "platform/system.h"
#include "tools/vsetup/window_driver.h"
#include "wizard/installer.h"
#include "wizard/window/qt_event_loop.h"
#include "wizard/window/russian_locale.h"
#include "wizard/window/single_instance.h"
#include "wizard/window/wizard_window.h"

namespace {

using namespace veltra;

constexpr char kUsage[] =
    "usage: vsetup [--program-folder DIR] [-v...|-z...] [--set NAME|N [--blocks ID,ID,...] [--yes]]\n"
    "              [--lock-wait SECONDS] [--measure-startup]\n"
    "  The installer's window for the workstation beside DIR (default: this\n"
    "  program's folder).\n"
    "  --set NAME|N       choose the set (base name or number) and press Next\n"
    "  --blocks ID,...    the blocks to install (default: as the window offers)\n"
    "  --yes              answer every question so that the installation goes on\n"
    "                     and close the window after it\n"
    "  --lock-wait S      wait at most S seconds for workstations (default 180)\n"
    "  --measure-startup  print the seconds until the window shows the sets, and end\n"
    "  --help, --version  this text, the program's version\n"
    "  Without a display, vinstall installs unattended.\n";

enum Exit : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

struct Arguments {
  std::string programFolder;
  std::string versionOption;  // -v... or -z..., for the version check
  std::optional<std::string> set;
  std::optional<std::vector<int>> blocks;
  bool yes = false;
  int lockWait = 180;
  bool measureStartup = false;
};

using tools::parseNumber;

bool parseBlocks(const std::string& text, std::vector<int>& ids) {
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    int id = 0;
    if (!parseNumber(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), id) || id <= 0)
      return false;
    ids.push_back(id);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool parseArguments(const std::vector<std::string>& argv, Arguments& a) {
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argv.size()) return false;
      out = argv[++i];
      return !out.empty();
    };
    std::string v;
    if (arg == "--program-folder") {
      if (!value(a.programFolder)) return false;
    } else if (arg == "--set") {
      if (!value(v)) return false;
      a.set = v;
    } else if (arg == "--blocks") {
      std::vector<int> ids;
      if (!value(v) || !parseBlocks(v, ids)) return false;
      a.blocks = ids;
    } else if (arg == "--yes") {
      a.yes = true;
    } else if (arg == "--lock-wait") {
      if (!value(v) || !parseNumber(v, a.lockWait)) return false;
    } else if (arg == "--measure-startup") {
      a.measureStartup = true;
    } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' && a.versionOption.empty()) {
      a.versionOption = arg;
    } else {
      return false;
    }
  }
  return !a.blocks || a.set;
}

// Seconds since this process started (the kernel's start time, so the
// loading of the libraries counts too); -1 when unknown.
double secondsSinceProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Fields 3..21, then 22: the start time in clock ticks after boot.
  for (int n = 3; n <= 21; ++n)
    if (!(fields >> field)) return -1;
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return -1;
  long perSecond = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (perSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - double(ticks) / double(perSecond);
}

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Whether the window has somewhere to show: the Qt platform chosen by
// -platform or QT_QPA_PLATFORM (a ';' list: the first that works) finds
// its display, or is one that needs none (offscreen, minimal, vnc, ...).
bool displayAvailable(int argc, char** argv) {
  std::string platforms;
  if (const char* env = std::getenv("QT_QPA_PLATFORM")) platforms = env;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) platforms = argv[i + 1];
  if (platforms.empty()) return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY");
  size_t start = 0;
  for (;;) {
    size_t end = platforms.find(';', start);
    std::string name = platforms.substr(start, end == std::string::npos ? std::string::npos : end - start);
    name = name.substr(0, name.find(':'));  // "xcb:option=..."
    if (name == "xcb") {
      if (envSet("DISPLAY")) return true;
    } else if (name.rfind("wayland", 0) == 0) {
      if (envSet("WAYLAND_DISPLAY")) return true;
    } else if (!name.empty()) {
      return true;
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

constexpr char kNoDisplay[] =
    "vsetup: no display to show the installer's window on (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM);\n"
    "        for an unattended installation use vinstall (vinstall --help)\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so they work without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return tools::printHelp(kUsage);
    if (std::strcmp(argv[i], "--version") == 0) return tools::printVersion("vsetup");
  }
  if (!displayAvailable(argc, argv)) {
    // Qt's own options would have been taken out by Qt; without a display
    // none of them matters, so a line that is wrong is still told apart.
    Arguments checked;
    if (!parseArguments(std::vector<std::string>(argv, argv + argc), checked))
      return tools::usageError("vsetup", {}, kUsage);
    std::fputs(kNoDisplay, stderr);
    return kExitFailed;
  }
  window::prepareRussianLocale();
  QApplication app(argc, argv);  // takes Qt's own options (-platform, ...)
  window::installRussianTexts();
  Arguments args;
  std::vector<std::string> arguments;
  for (const QString& a : QCoreApplication::arguments()) arguments.push_back(a.toStdString());
  if (!parseArguments(arguments, args)) return tools::usageError("vsetup", {}, kUsage);

  std::string folder = args.programFolder;
  if (folder.empty()) folder = std::string(platform::dirName(platform::executablePath()));
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  if (folder.empty()) folder = ".";

  window::SingleInstance single(QString::fromStdString(folder));
  if (!args.measureStartup && single.anotherRuns()) return kExitOk;

  window::QtEventLoop loop;
  window::WizardWindow dialog;
  dialog.setAnswerYes(args.yes);
  wizard::InstallerOptions options;
  options.programPath = folder + "/vsetup";
  options.commandLine = args.versionOption;
  // A choice of blocks given on the command line applies to an update too.
  options.chooseOnUpdate = args.blocks.has_value();
  options.lockWaitSeconds = args.lockWait;
  auto core = std::make_unique<wizard::Installer>(loop, dialog, options);
  dialog.setCore(core.get());
  // SIGTERM, SIGINT and SIGHUP: Cancel answered Yes (the run stops and is
  // rolled back), handled on the window's thread.
  wizard::Installer* stopped = core.get();
  tools::StopSignals stopSignals([&loop, stopped] { loop.post([stopped] { stopped->onStopRequest(); }); });
  QObject::connect(&single, &window::SingleInstance::activationRequested, &dialog,
                   [&dialog] { dialog.bringToFront(); });

  auto noteStep = [](const char* step) {
    const QByteArray path = qgetenv("VSETUP_STEP_FILE");
    if (path.isEmpty()) return;
    if (std::FILE* f = std::fopen(path.constData(), "a")) {
      std::fprintf(f, "%s\n", step);
      std::fclose(f);
    }
  };

  int choiceStatus = kExitOk;
  dialog.onFinish = [](int result) { QCoreApplication::exit(result); };
  dialog.onTreeFilled = [&] {
    if (args.measureStartup) {
      dialog.repaint();
      std::printf("%.3f\n", secondsSinceProcessStart());
      std::fflush(stdout);
      QCoreApplication::exit(0);
      return;
    }
    noteStep("choice");
    if (!args.set || core->finished()) return;
    window::DriveResult r = window::driveChoice(dialog, *core, *args.set, args.blocks);
    if (r != window::kDriven) {
      choiceStatus = r;
      std::fputs(r == window::kNoSuchChoice ? "vsetup: --set or --blocks names nothing of the distribution\n"
                                            : "vsetup: the chosen blocks give no combination\n",
                 stderr);
      QCoreApplication::exit(r);
    }
  };
  dialog.onInstalled = [&] {
    noteStep("installed");
    if (args.yes) dialog.cancelButton()->click();  // "Exit"
  };

  core->start();
  if (tools::StopSignals::received()) core->onStopRequest();
  if (!core->finished()) {
    dialog.show();
    // The search starts as soon as the window is on screen.
    QTimer::singleShot(0, &dialog, [&loop] { (void)loop.fireNow(wizard::Installer::kSearchTimer); });
    (void)QApplication::exec();
  }
  bool installed = core->outcome() == wizard::Outcome::kInstalled;
  bool closedQuietly = core->outcome() == wizard::Outcome::kNone && dialog.result().value_or(0) == 0;
  core.reset();  // the tear-down settles anything left
  if (choiceStatus != kExitOk) return choiceStatus;
  return installed || closedQuietly ? kExitOk : kExitFailed;
}
