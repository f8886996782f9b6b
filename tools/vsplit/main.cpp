// vsplit: builds target bases from a source base and a set description.
//   vsplit [options] SOURCE DESCRIPTION      (vsplit -h lists the options)
// The exit status is the splitter's result modulo 256 (-3 exits with 253).
// Targets marked "*" get their service documents from the rubricator.
// --help (as -h) and --version answer on standard output with exit 0; any
// other word beginning with "--" is a usage error (exit 2).
#include <csignal>
#include <cstdio>
#include <string>

#include "rubricator/rubricator.h"
#include "splitter/messages.h"
#include "splitter/split_main.h"
#include "tools/common/command_line.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      veltra::splitter::printLongUsage(stdout);
      return 0;
    }
    if (a == "--version") return veltra::tools::printVersion("vsplit");
    if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
      std::fprintf(stderr, "vsplit: unknown option %s\n", a.c_str());
      veltra::splitter::printShortUsage(stderr);
      return veltra::tools::kExitUsageError;
    }
  }
  // A file that would pass the size limit of the process fails its write,
  // which the split reports (result -11, the file and the system's error in
  // the log), instead of ending the program with a signal mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
  const veltra::splitter::FinishStep rubricator = [](veltra::storage::Database& base,
                                                     veltra::support::ProgressSink* sink, FILE* log) {
    return veltra::rubricator::buildRubricator(base, sink, false, true, 0, false, log);
  };
  const int result = veltra::splitter::splitMain(argc, argv, nullptr, rubricator);
  return result & 0xFF;
}
