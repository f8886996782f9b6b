#include "splitter/set_description.h"

#include <algorithm>
#include <cstring>

namespace veltra::splitter {
namespace {

constexpr size_t kMaxSegmentDigits = 3;   // 1..255, taken modulo 256
constexpr size_t kMaxDocIdDigits = 8;
constexpr size_t kMaxMarkedSegments = 254;  // bytes 1..254 of the sub-file table
constexpr size_t kTSegmentsAt = 256;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The keyword's document id when an object keyword starts at s[j], else 0.
int32_t keywordAt(std::string_view s, size_t j) {
  if (j + 3 > s.size()) return 0;
  for (const ObjectKeyword& k : kObjectKeywords)
    if (std::memcmp(s.data() + j, k.name, 3) == 0) return k.docId;
  return 0;
}

bool tokenStartsAt(std::string_view s, size_t j) {
  return j < s.size() && ((s[j] >= '1' && s[j] <= '9') || keywordAt(s, j) != 0);
}

// The separator of a line: the first ':' that is not the first character and
// is not followed by a backslash (a drive letter belongs to the name).
size_t findSeparator(std::string_view line) {
  for (size_t i = 1; i < line.size(); ++i)
    if (line[i] == ':' && (i + 1 >= line.size() || line[i + 1] != '\\')) return i;
  return std::string_view::npos;
}

// Size between "{" and "}": decimal digits only, anything else counts as 0.
uint32_t parseSize(std::string_view digits) {
  if (digits.empty()) return 0;
  uint64_t v = 0;
  for (char c : digits) {
    if (!isDigit(c)) return 0;
    v = v * 10 + uint64_t(c - '0');
    if (v > 0xFFFFFFFFull / 1024) return uint32_t(0xFFFFFFFFull / 1024);  // huge: clamp
  }
  return uint32_t(v);
}

// Under an output folder a target's name is a bare file name: one that
// names a folder ("." or ".."), or holds a separator or a drive's colon,
// would reach outside the folder, whichever way the description came (the
// command line is normalised, a set file is not).
bool isBareName(std::string_view name) {
  return name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

class LineParser {
 public:
  LineParser(std::string_view line, bool outputDirSet) : line_(line), outputDirSet_(outputDirSet) {}

  // Parses one target line into `set` and `name`; 1 for a target, 0 for a
  // line to ignore, or a ParseError.
  int parse(SplitSet& set, std::string& name, int& textPasses) {
    if (line_.empty() || line_[0] == ';') return 0;
    size_t sep = findSeparator(line_);
    if (sep == std::string_view::npos) return 0;
    std::string_view n = line_.substr(0, sep);

    // Marks: "*" builds the service documents, "?" packs; either order.
    if (!n.empty() && n.back() == '?') {
      set.pack = 1;
      n.remove_suffix(1);
      if (!n.empty() && n.back() == '*') {
        set.buildMenu = 1;
        n.remove_suffix(1);
      }
    } else if (!n.empty() && n.back() == '*') {
      set.buildMenu = 1;
      n.remove_suffix(1);
      if (!n.empty() && n.back() == '?') {
        set.pack = 1;
        n.remove_suffix(1);
      }
    }

    // Prefix: {CD}, {CD+} or {size in KB}.
    if (!n.empty() && n[0] == '{') {
      size_t close = n.find('}');
      if (close == std::string_view::npos) return kDuplicateName;
      std::string_view inside = n.substr(1, close - 1);
      if (inside.size() >= 2 && inside[0] == 'C' && inside[1] == 'D') {
        set.sizeKb = 1;
        set.cdPlus = (inside.size() >= 3 && inside[2] == '+') ? 1 : 0;
        set.cdTable.emplace();
        set.cdTable->fill(0);
        textPasses = 2;
      } else {
        set.sizeKb = parseSize(inside);
        if (set.sizeKb < 1024) return kSizeTooSmall;
      }
      n.remove_prefix(close + 1);
    }
    if (n.empty()) return kEmptyLine;
    if (outputDirSet_ && !isBareName(n)) return kPathInNames;
    name.assign(n);

    size_t j = sep + 1;
    if (j < line_.size() && line_[j] == '#') {
      set.missingOk = 1;
      ++j;
    } else if (j < line_.size() && line_[j] == '&') {
      set.demo = 1;
      ++j;
    }
    int r = parseItems(set, j);
    if (r < 0) return r;
    return finishLine(set);
  }

 private:
  int parseItems(SplitSet& set, size_t j) {
    const std::string_view s = line_;
    bool inObjects = false;
    while (j < s.size()) {
      char c = s[j];
      if (c == ';') break;  // the rest of the line is a comment
      if (c == '<' && !inObjects && tokenStartsAt(s, j + 1) &&
          (set.demo || (set.cdPlus && !set.items.empty()))) {
        inObjects = true;
        ++j;
        continue;
      }
      if (c >= '1' && c <= '9') {
        size_t start = j;
        while (j < s.size() && isDigit(s[j])) ++j;
        std::string_view digits = s.substr(start, j - start);
        int r = number(set, digits, inObjects, j);
        if (r < 0) return r;
        continue;
      }
      if (int32_t kw = keywordAt(s, j)) {
        j += 3;
        if (inObjects) {
          set.objects.push_back(uint32_t(kw));
        } else if (set.demo) {
          set.items.push_back(uint32_t(kw));
        } else {
          return kBadSegment;  // a keyword in a segment list
        }
        continue;
      }
      ++j;  // every other character separates, "0" included
    }
    return 0;
  }

  int number(SplitSet& set, std::string_view digits, bool inObjects, size_t& j) {
    const std::string_view s = line_;
    if (inObjects || set.demo) {
      if (digits.size() > kMaxDocIdDigits) return kBadSegment;
      uint32_t v = 0;
      for (char c : digits) v = v * 10 + uint32_t(c - '0');
      if (v == 0) return kBadSegment;
      (inObjects ? set.objects : set.items).push_back(v);
      return 0;
    }
    if (digits.size() > kMaxSegmentDigits) return kBadSegment;
    uint32_t v = 0;
    for (char c : digits) v = v * 10 + uint32_t(c - '0');
    v %= 256;
    if (v == 0) return kBadSegment;
    set.items.push_back(v);
    if (set.cdTable && j < s.size() && (s[j] == 'S' || s[j] == 'T')) {
      (s[j] == 'S' ? sSegments_ : tSegments_).push_back(uint8_t(v));
      ++j;
    }
    return 0;
  }

  int finishLine(SplitSet& set) {
    if (set.items.empty()) return kEmptyLine;
    if (set.cdTable && !set.demo) {
      size_t marked = sSegments_.size() + tSegments_.size();
      if (marked == set.items.size()) return kBadCdSubfiles;  // first sub-file empty
      if (!tSegments_.empty() && sSegments_.empty()) return kBadCdSubfiles;
      if (marked == 0) {
        set.cdTable.reset();
      } else {
        if (marked > kMaxMarkedSegments) return kBadCdSubfiles;
        CdTable& t = *set.cdTable;
        t[0] = uint8_t(marked);
        size_t k = 1;
        for (uint8_t seg : sSegments_) t[k++] = seg;
        for (uint8_t seg : tSegments_) t[k++] = seg;
        t[255] = uint8_t(tSegments_.size());
        for (size_t i = 0; i < tSegments_.size(); ++i) t[kTSegmentsAt + i] = tSegments_[i];
      }
    }
    return 1;
  }

  std::string_view line_;
  bool outputDirSet_;
  std::vector<uint8_t> sSegments_;
  std::vector<uint8_t> tSegments_;
};

}  // namespace

int parseSetDescription(std::string_view text, bool outputDirSet, SetDescription& out) {
  out = SetDescription();
  // The text is a C string: it ends at its first NUL.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() > kMaxDescriptionLength) return kTooLong;
  if (outputDirSet && text.find('\\') != std::string_view::npos) return kPathInNames;

  SetDescription d;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;

    SplitSet set;
    std::string name;
    int r = LineParser(line, outputDirSet).parse(set, name, d.textPasses);
    if (r < 0) return r;
    if (r == 0) continue;
    if (std::find(d.names.begin(), d.names.end(), name) != d.names.end()) return kDuplicateName;
    d.names.push_back(std::move(name));
    d.sets.push_back(std::move(set));
  }

  for (SplitSet& s : d.sets) {
    s.kind = 3;
    s.itemSize = s.demo ? 4 : 2;
    std::sort(s.items.begin(), s.items.end());
    std::sort(s.objects.begin(), s.objects.end());
  }
  int count = int(d.sets.size());
  out = std::move(d);
  return count;
}

}  // namespace veltra::splitter
