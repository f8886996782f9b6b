// Profile files are small: every call parses the whole text into lines
// (offsets into the bytes, nothing copied) and a write splices the one line
// it changes or adds, so every other byte stays where it was.
#include "wizard/profile_file.h"

#include "platform/file.h"
#include "platform/path.h"

namespace veltra::wizard {
namespace {

// '\n' is left out because parse has already cut the text at it. CR counts, so stray CRs around a
// name or value are trimmed off.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

enum class Kind { kOther, kSection, kKey };

// Offsets count from the start of the whole text and the two views point into it, so a Line is
// good only until those bytes change.
struct Line {
  size_t start = 0;       // first byte of the line
  size_t end = 0;         // end of its text (before CR LF or LF)
  size_t next = 0;        // first byte of the next line
  Kind kind = Kind::kOther;
  std::string_view name;  // section or key name, trimmed
  size_t valueStart = 0;  // key: after the '=' and the blanks that follow it
  std::string_view value; // key: value, trimmed
  bool blank = false;
};

// Each pass takes one line and moves pos to its next, so the lines cover the text without gaps.
// For "[a]\r\nx= 1\n" the first line has start 0, end 3, next 5; the second has start 5, end 9,
// next 10 and valueStart 8. Empty text gives no lines, and a final newline adds no empty one.
std::vector<Line> parse(std::string_view s) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < s.size()) {
    Line l;
    l.start = pos;
    size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) {
      l.end = l.next = s.size();
    } else {
      // Without nl > pos, an empty first line would look at a byte before the text.
      l.end = (nl > pos && s[nl - 1] == '\r') ? nl - 1 : nl;
      l.next = nl + 1;
    }
    pos = l.next;
    const std::string_view text = s.substr(l.start, l.end - l.start);
    const std::string_view body = trim(text);
    l.blank = body.empty();
    if (!body.empty() && body.front() == '[') {
      size_t close = body.rfind(']');
      if (close != std::string_view::npos && close > 0) {
        l.kind = Kind::kSection;
        l.name = trim(body.substr(1, close - 1));
        lines.push_back(l);
        continue;
      }
    }
    // A '[' line without ']' comes here too: "[x=1" is a key named "[x", while "=5" has no name
    // and stays kOther.
    if (!body.empty() && body.front() != ';') {
      size_t eq = text.find('=');
      if (eq != std::string_view::npos && !trim(text.substr(0, eq)).empty()) {
        l.kind = Kind::kKey;
        l.name = trim(text.substr(0, eq));
        size_t v = eq + 1;
        while (v < text.size() && isBlank(text[v])) ++v;
        // v counts from the start of the line, so l.start is added to get an offset in the whole
        // text. With nothing after the '=' the result equals l.end, and setValue then inserts
        // there.
        l.valueStart = l.start + v;
        l.value = trim(text.substr(v));
      }
    }
    lines.push_back(l);
  }
  return lines;
}

// The first section called `name`: its header's index and the index of the
// line after its last line; nothing when absent.
bool findSection(const std::vector<Line>& lines, std::string_view name, size_t& header, size_t& end) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Kind::kSection || !platform::equalsNoCase(lines[i].name, name)) continue;
    header = i;
    // The section runs to the next header of whatever name, or to lines.size(). A later section of
    // the same name is not joined to it.
    end = i + 1;
    while (end < lines.size() && lines[end].kind != Kind::kSection) ++end;
    return true;
  }
  return false;
}

// The result points into lines, so the caller must keep that vector alive while using it.
const Line* findKey(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  size_t header = 0, end = 0;
  if (!findSection(lines, section, header, end)) return nullptr;
  for (size_t i = header + 1; i < end; ++i)
    if (lines[i].kind == Kind::kKey && platform::equalsNoCase(lines[i].name, key)) return &lines[i];
  return nullptr;
}

std::string unquote(std::string_view v) {
  // The size test leaves a lone quote as it is. Just one pair comes off, so a doubly quoted value
  // keeps its inner quotes.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

bool hasAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

// The explicit length puts the NUL into the set; without it the view would end before the NUL.
const std::string_view kBreaks("\r\n\0", 3);

}  // namespace

std::optional<std::string> ProfileText::value(std::string_view section, std::string_view key) const {
  const std::vector<Line> lines = parse(bytes_);
  const Line* l = findKey(lines, trim(section), trim(key));
  if (!l) return std::nullopt;
  return unquote(l->value);
}

std::vector<std::string> ProfileText::sections() const {
  std::vector<std::string> out;
  for (const Line& l : parse(bytes_))
    if (l.kind == Kind::kSection) out.emplace_back(l.name);
  return out;
}

std::vector<std::string> ProfileText::keys(std::string_view section) const {
  std::vector<std::string> out;
  const std::vector<Line> lines = parse(bytes_);
  size_t header = 0, end = 0;
  if (!findSection(lines, trim(section), header, end)) return out;
  for (size_t i = header + 1; i < end; ++i)
    if (lines[i].kind == Kind::kKey) out.emplace_back(lines[i].name);
  return out;
}

// There are three cases: replace the value of a key that is found, add a line to an existing
// section, or append a new section. The refusals come before the first change to bytes_.
bool ProfileText::setValue(std::string_view section, std::string_view key, std::string_view value) {
  section = trim(section);
  key = trim(key);
  if (section.empty() || key.empty() || hasAny(section, kBreaks) || hasAny(key, kBreaks) ||
      hasAny(value, kBreaks) || hasAny(key, "=") || key.front() == '[' || key.front() == ';')
    return false;

  std::string eol = "\r\n";
  if (size_t nl = bytes_.find('\n'); nl != std::string::npos)
    eol = (nl > 0 && bytes_[nl - 1] == '\r') ? "\r\n" : "\n";

  const std::vector<Line> lines = parse(bytes_);
  if (const Line* l = findKey(lines, section, key)) {
    // The rest of the line goes, old quotes and trailing blanks included: "x= 1  " set to 22
    // becomes "x= 22". The offsets in lines are stale after this.
    bytes_.replace(l->valueStart, l->end - l->valueStart, value);
    return true;
  }
  const std::string keyLine = std::string(key) + "=" + std::string(value);
  size_t header = 0, end = 0;
  if (findSection(lines, section, header, end)) {
    // Starting at the header puts the first key of an empty section right below it. Blank lines
    // before the next header stay below the new key.
    size_t last = header;
    for (size_t i = header + 1; i < end; ++i)
      if (!lines[i].blank) last = i;
    const Line& after = lines[last];
    std::string insert = keyLine + eol;
    if (after.next == after.end) insert = eol + insert;  // the file ended without a newline
    bytes_.insert(after.next, insert);
    return true;
  }
  // Non-empty text parses to at least one line, so back() exists. Adding key y=2 in section b to
  // "[a]\nx=1" gives "[a]\nx=1\n\n[b]\ny=2\n".
  if (!bytes_.empty()) {
    if (bytes_.back() != '\n') bytes_ += eol;
    if (!lines.back().blank) bytes_ += eol;
  }
  bytes_ += "[" + std::string(section) + "]" + eol + keyLine + eol;
  return true;
}

std::string readProfileString(std::string_view path, std::string_view section, std::string_view key,
                              std::string_view defaultValue, size_t maxLength) {
  std::string bytes;
  std::string result(defaultValue);
  if (platform::readWholeFile(path, bytes) == 0) {
    if (std::optional<std::string> v = ProfileText(std::move(bytes)).value(section, key)) result = *v;
  }
  // The cut comes after the quotes are removed, and it applies to the default as well.
  if (result.size() > maxLength) result.resize(maxLength);
  return result;
}

bool writeProfileString(std::string_view path, std::string_view section, std::string_view key,
                        std::string_view value) {
  // The Windows functions' cache flush: every write here is already on disk.
  if (section.empty() && key.empty() && value.empty()) return true;
  std::string bytes;
  int r = platform::readWholeFile(path, bytes);
  // After -1 the write starts from empty text only if the path does not exist. Otherwise an
  // existing file that could not be read would be replaced by one holding the new key alone.
  if (r == -2 || (r == -1 && platform::fileExists(path))) return false;
  ProfileText text(std::move(bytes));
  if (!text.setValue(section, key, value)) return false;
  return platform::replaceFile(path, text.bytes().data(), text.bytes().size()) == 0;
}

}  // namespace veltra::wizard
