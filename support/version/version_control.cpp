/*
 * Picks one action from the command line, checking or recording the module's stamp, and turns its
 * result into a return code and a printed report. The first matching option ends the scan, so
 * later ones stay in argv untouched. Without a report stream, failures are still returned but
 * nothing is printed.
 */
#include "support/version/version_control.h"

#include <cstring>
#include <string>

namespace veltra::support {
namespace {

void reportNumber(const ModuleStamp& stamp, int result) {
  if (stamp.report) std::fprintf(stamp.report, "\aVersion control:\n\n\t ERROR: number %d.\n\n", result);
}

// The registry named after the option's "x:", else the default one.
std::string registryOf(const char* arg) {
  // The first test keeps arg[2] from being read past the terminator. "-v:a.rps" yields "a.rps".
  if (arg[1] != '\0' && arg[2] == ':') return std::string(arg + 3);
  return kDefaultRegistryPath;
}

}  // namespace

void reportVersionFailure(const ModuleStamp& stamp, int result) {
  if (!stamp.report) return;
  if (result == kVersionTimeDiffers)
    std::fprintf(stamp.report, "\a Unknown <%s> in Executable module !\n\n", "TIME");
  else if (result == kVersionDateDiffers)
    std::fprintf(stamp.report, "\a Unknown <%s> in Executable module !\n\n", "DATE");
  else
    reportNumber(stamp, result);
}

int versionControl(int& argc, char** argv, ModuleStamp& stamp) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return kVersionBadLevel;
  const std::string executable = argv[0];
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    // An empty argument holds no dash, so arg[1] is not read for it.
    if (std::strchr(arg, '-') != nullptr && (arg[1] == 'v' || arg[1] == 'V')) {
      const std::string registry = registryOf(arg);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      // Keeps argv null-terminated at the reduced argc.
      argv[argc] = nullptr;
      int r = checkStamp(stamp, executable, registry);
      if (r != kVersionOk) reportVersionFailure(stamp, r);
      return r;
    }
    if (arg[0] == '-' && (arg[1] == 'z' || arg[1] == 'Z')) {
      int r = recordStamp(stamp, executable, registryOf(arg));
      if (r == kVersionOk) return kVersionRecorded;
      // Uses the plain number even for the time and date codes, unlike a failed check.
      reportNumber(stamp, r);
      return r;
    }
  }
  int r = checkStamp(stamp, executable, kDefaultRegistryPath);
  if (r != kVersionOk) reportVersionFailure(stamp, r);
  return r;
}

}  // namespace veltra::support
