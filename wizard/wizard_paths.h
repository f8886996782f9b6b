// Paths as the wizard builds them from the folders it is given (system
// paths, backslashes or this host's slashes), and the listing of a folder.
//
// listFiles gives the files of one folder whose names end in a given
// extension, found without regard to letter case (a distribution copied from
// case-blind media may say "VMOS.NDT"); the paths returned are the folder
// joined with each file's own name, sorted by name without regard to case,
// so that every run lists a folder the same way. A folder that cannot be
// read lists nothing.
#pragma once

#include <string>
#include <vector>

namespace veltra::wizard {

std::vector<std::string> listFiles(const std::string& folder, const std::string& extension);

// Joins a folder and a name with one backslash between them (none added
// after an empty folder, none doubled after a folder ending in a separator).
std::string joinPath(const std::string& folder, const std::string& name);

// The path without the extension of its last component ("a.b\\c.ndt" ->
// "a.b\\c").
std::string withoutExtension(const std::string& path);

bool isPathSeparator(char c);  // '\\' or '/'

// The path written with backslashes only, runs of separators after its
// first two characters made one ("/tmp//x/" -> "\\tmp\\x\\"), as the
// splitter's argument normalisation leaves a path unchanged.
std::string systemForm(const std::string& path);
// systemForm() with the "." and ".." components taken out as far as the
// path itself tells ("\\ws\\BIN\\..\\veltra4x\\" -> "\\ws\\veltra4x"), without a
// trailing separator (unless the path is a root).
std::string plainFolder(const std::string& path);
// "X:" at the start of a path.
bool hasDriveLetter(const std::string& path);

}  // namespace veltra::wizard
