// A set's description record, and the description line the installer hands
// the splitter.
//
// The record is the first line of the file SET.set beside the set's
// SET.ndt (plain text, at most 4095 bytes, a CR before the LF harmless):
//
//   NAME|LINE        e.g.  VMOS|{65536}VMOS?:1 2 3 4 5 6 7 8 33 34 40
//
// NAME names the set for people and is not used. LINE, the text after the
// first "|", is a set description line for the set itself, as the splitter
// reads it, with a bare name (no folder). Of LINE the installer keeps only
// its form: the size form "{KB}" (targets in volumes of that size), the
// mark "?" (pack the target) and the flag "#" (segments the source lacks
// are tolerated). The name, the mark "*" and the segments of the line that
// runs are always the installer's own (the target path, the chosen
// blocks), so nothing read from a distribution can send the target
// elsewhere. A LINE the splitter refuses, of more than one target, of a CD
// or demo form, or with an object list is damaged. A set without the file
// takes the plain form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltra::wizard {

constexpr char kDescriptionExtension[] = ".set";

struct LineForm {
  uint32_t sizeKb = 0;     // 0 plain; else volumes of this many KB (1024 or more)
  bool pack = false;       // mark "?"
  bool missingOk = false;  // flag "#"
};

enum class RecordRead { kMissing, kUsable, kDamaged };

// Reads the record of the set whose base is `setPath` (without extension);
// `form` is the plain form unless the record is usable.
RecordRead readDescriptionRecord(const std::string& setPath, LineForm& form);

// Parses a record's text (the whole file); kMissing is never returned.
RecordRead parseDescriptionRecord(const std::string& text, LineForm& form);

// The line that installs `segments` (1..255 each, at least one) into the
// target base at `targetPath` (a path without extension):
//   [{KB}]<targetPath>*[?]:[#] s1 s2 ...
// Empty when the path cannot stand in a line (a colon that is not a drive's
// "X:\", a line break, ";" or "{" at its start, a trailing "*" or "?") or a
// segment is out of range.
std::string descriptionLine(const LineForm& form, const std::string& targetPath, const std::vector<int>& segments);

}  // namespace veltra::wizard
