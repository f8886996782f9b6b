/*
 * Keeps the run log as plain text in which a line starting with the marker opens a run: starting a
 * run rewrites the whole file, cut at one of those lines, while later text is only appended.
 */
#include "wizard/install_log.h"

#include <ctime>
#include <vector>

#include "platform/file.h"

namespace veltra::wizard {
namespace {

std::string now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  char buf[64] = "";
  if (localtime_r(&t, &local)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

}  // namespace

bool beginRunLog(const std::string& path, const std::string& title) {
  std::string old;
  if (platform::isSymbolicLink(path)) return false;
  // A log that cannot be read counts as empty, so the new file holds this run alone.
  if (platform::fileExists(path) && platform::readWholeFile(path, old) != 0) old.clear();
  // The starts of the runs in the log: only the last kKeptRuns - 1 stay.
  std::vector<size_t> starts;
  for (size_t at = 0; at < old.size();) {
    if (old.compare(at, sizeof kRunMarker - 1, kRunMarker) == 0) starts.push_back(at);
    size_t end = old.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  size_t keepFrom = 0;
  // With kKeptRuns at 5 and seven runs found, index 7 - 4 = 3 keeps the last four, and the new run
  // makes five; with four or fewer nothing is cut.
  if (starts.size() >= size_t(kKeptRuns)) keepFrom = starts[starts.size() - size_t(kKeptRuns - 1)];
  std::string text = old.substr(keepFrom);
  // A marker counts only at the start of a line, so an unfinished last line is closed first.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += std::string(kRunMarker) + now() + " " + title + "\n";
  return platform::replaceFile(path, text.data(), text.size()) == 0;
}

bool addToRunLog(const std::string& path, const std::string& text) {
  platform::Handle h = platform::openFile(
      path, platform::kWriteOnly | platform::kAppend | platform::kCreate | platform::kNoFollow | platform::kBinary, 0600);
  if (h == platform::kNoHandle) return false;
  bool ok = platform::writeFile(h, text.data(), text.size()) == int64_t(text.size());
  return platform::closeFile(h) == 0 && ok;
}

}  // namespace veltra::wizard
