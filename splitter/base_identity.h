// Whether two base names are one base on disk. A split must never write or
// delete a file of the base it reads, nor build two targets into the same
// files (the second would overwrite the first while it is open), whatever
// spelling, letter case, symbolic link or ".." leads to them.
//
// A base is named by its path without extension (a host path); its files
// are NAME.ndt, NAME.key, NAME.str and NAME.blb. Two names of files are the
// same file when:
//   - both files exist and they are one file (device and number, so a link
//     or a second hard link counts);
//   - neither exists, and they would be made in the same folder (by its
//     device and number) under names equal without regard to ASCII letter
//     case, as the system's names are matched (platform/path.h); when the
//     folder is missing too, when their host paths are equal so.
// A name of an existing file and a name of a missing one are never the
// same: the path layer finds an existing file under any letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::splitter {

// The files of the base named `stem` (a path without extension).
std::vector<std::string> baseFilePaths(std::string_view stem);

// Whether the bases named `a` and `b` have a file in common.
bool basesShareAFile(std::string_view a, std::string_view b);

// A base's name from the path of one of its files: the path less its
// extension ("/d/LAW.NDT" -> "/d/LAW"); the path itself when it has none.
std::string baseStem(std::string_view filePath);

}  // namespace veltra::splitter
