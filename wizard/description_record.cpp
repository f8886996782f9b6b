// The description record is read through the splitter's own parser, so a
// form the installer accepts is one the split accepts.
#include "wizard/description_record.h"

#include "platform/file.h"
#include "splitter/set_description.h"

namespace veltra::wizard {
namespace {

constexpr int kMaxSegment = 255;

}  // namespace

RecordRead parseDescriptionRecord(const std::string& text, LineForm& form) {
  form = LineForm{};
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t bar = line.find('|');
  if (bar == std::string::npos) return RecordRead::kDamaged;
  std::string described = line.substr(bar + 1);
  // A bare name: with an output folder set the parser refuses backslashes.
  splitter::SetDescription parsed;
  if (splitter::parseSetDescription(described, true, parsed) != 1) return RecordRead::kDamaged;
  const splitter::SplitSet& set = parsed.sets[0];
  if (set.isCd() || set.demo || !set.objects.empty() || set.items.empty()) return RecordRead::kDamaged;
  form.sizeKb = set.sizeKb;
  form.pack = set.pack != 0;
  form.missingOk = set.missingOk != 0;
  return RecordRead::kUsable;
}

RecordRead readDescriptionRecord(const std::string& setPath, LineForm& form) {
  form = LineForm{};
  const std::string path = setPath + kDescriptionExtension;
  if (!platform::fileExists(path)) return RecordRead::kMissing;
  // Only the first line counts; more than the longest description is never read.
  platform::Handle h = platform::openFile(path, platform::kReadOnly | platform::kBinary);
  if (h == platform::kNoHandle) return RecordRead::kDamaged;
  std::string text(splitter::kMaxDescriptionLength + 64, '\0');
  int64_t n = platform::readFile(h, text.data(), text.size());
  (void)platform::closeFile(h);
  if (n < 0) return RecordRead::kDamaged;
  text.resize(size_t(n));
  size_t end = text.find('\n');
  if (end == std::string::npos && text.size() > splitter::kMaxDescriptionLength) return RecordRead::kDamaged;
  return parseDescriptionRecord(text, form);
}

std::string descriptionLine(const LineForm& form, const std::string& targetPath, const std::vector<int>& segments) {
  if (targetPath.empty() || segments.empty()) return {};
  if (targetPath[0] == ';' || targetPath[0] == '{') return {};
  if (targetPath.back() == '*' || targetPath.back() == '?') return {};
  for (size_t i = 0; i < targetPath.size(); ++i) {
    char c = targetPath[i];
    if (c == '\n' || c == '\r' || c == '\0') return {};
    // The parser ends the name at a colon unless a backslash follows it.
    if (c == ':' && (i == 0 || i + 1 >= targetPath.size() || targetPath[i + 1] != '\\')) return {};
  }
  std::string line;
  if (form.sizeKb >= 1024) line += "{" + std::to_string(form.sizeKb) + "}";
  line += targetPath;
  line += "*";
  if (form.pack) line += "?";
  line += ":";
  if (form.missingOk) line += "#";
  for (int s : segments) {
    if (s < 1 || s > kMaxSegment) return {};
    line += " " + std::to_string(s);
  }
  if (line.size() > splitter::kMaxDescriptionLength) return {};
  return line;
}

}  // namespace veltra::wizard
