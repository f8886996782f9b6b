// The order of a split: options, description, log, source checks, targets,
// indexes, finishing. Every exit after the description was parsed releases
// it; every exit after the log was opened closes the log.
#include "splitter/split_main.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"
#include "splitter/messages.h"
#include "splitter/options.h"
#include "splitter/set_description.h"
#include "support/console/console_sink.h"
#include "support/console/progress_sink.h"
#include "support/log/code_page.h"
#include "writer/split_log.h"

namespace veltra::splitter {
namespace {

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

// Formats one of the KOI8-R messages with a text argument.
std::string formatMessage(int index, const std::string& arg) {
  const char* fmt = message(index);
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt ? fmt : "%s", arg.c_str());
  return buf;
}

class SplitRun {
 public:
  SplitRun(support::ProgressSink* sink, FILE* out, FILE* err)
      : sink_(sink), out_(out ? out : stdout), err_(err ? err : stderr) {}

  ~SplitRun() {
    freeSetDescription();
    writer::closeLog();
  }

  int run(int argc, char** argv) {
    // 2. Options.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    int r = readOptions(args, out_, err_);
    if (r == 1) return kSplitOk;
    if (r < 0) return r;
    const SplitSettings& s = settings();

    // 3. The description: the argument after the source base name; without
    // one, what the set file held.
    std::string text;
    if (s.nextArg + 1 < int(args.size()))
      text = args[size_t(s.nextArg) + 1];
    else
      text = s.setFileText;
    int lines = parseSetDescription(text, !s.outputDir.empty(), currentDescription());
    if (lines <= 0) return reportParseError(lines, out_);

    // Without a caller's sink the split shows its own screen. It is made
    // once the command line has been accepted, so that usage texts and
    // description errors print on a plain terminal.
    if (!sink_) {
      ownSink_ = std::make_unique<support::ConsoleSink>(support::kKoi8r, support::kCp866);
      sink_ = ownSink_.get();
      sink_->beginStage(message(0));
    }

    // 4. The log.
    writer::openLog(s.logFile, false);
    writer::logf("Veltra database splitter.\nStarted %s\n",
                 platform::dateText(platform::localTimeNow()).c_str());

    // 5. The source base comes with the caller's sink.
    if (!sink_->sourceBase) {
      std::string text3 = formatMessage(3, s.sourceName);
      sink_->message(text3.c_str());
      writer::logf("%s\n", text3.c_str());
      return kBadDescription;
    }
    return kSplitOk;
  }

 private:
  support::ProgressSink* sink_;
  std::unique_ptr<support::ProgressSink> ownSink_;
  FILE* out_;
  FILE* err_;
};

}  // namespace

int splitMain(int argc, char** argv, support::ProgressSink* sink, FILE* out, FILE* err) {
  SplitRun run(sink, out, err);
  return run.run(argc, argv);
}

}  // namespace veltra::splitter
