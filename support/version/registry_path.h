// Where a registry named on the command line lies, relative to the program.
//
// Names are written the system's way, with backslashes; slashes count as
// separators too, so a program path from this host ("/opt/v/bin/vsetup")
// works the same. Against the folder of `executable`:
//   - a path that begins with a separator, or has ':' as its second
//     character, is used unchanged;
//   - ".\x" names x in the executable's folder;
//   - otherwise each leading "..\" moves one folder up from the executable's
//     folder and the rest is appended; climbing above the top (the drive, the
//     root, or the first folder of a relative program path) gives
//     kVersionMissing (-2);
//   - an executable path without any separator leaves the registry path as
//     it is, relative to the current folder.
// The result is a system path; files are reached through platform/path.h.
#pragma once

#include <string>
#include <string_view>

namespace veltra::support {

// 0 with the resolved path in `out`, or kVersionMissing.
[[nodiscard]] int resolveRegistryPath(std::string_view executable, std::string_view registryPath,
                                      std::string& out);

// The registry's file name alone, in the executable's folder (the place a
// failed check tries next).
std::string registryBesideExecutable(std::string_view executable, std::string_view registryPath);

// Whether the path names a folder part (holds a separator).
bool hasFolderPart(std::string_view path);

}  // namespace veltra::support
