// Paths as the system writes them, turned into host paths.
//
// The system names files the way its users' machines do: backslashes,
// "..\", drive letters ("C:\BASES\LAW"), server shares ("\\srv\share") and
// the device "nul". hostPath() is the one place where such a name becomes a
// path this OS understands:
//   - every backslash becomes a slash;
//   - "nul" (any case) becomes /dev/null;
//   - a drive letter "X:" maps to the folder named by the environment
//     variable VELTRA_DRIVE_X (upper-case letter), or to "/" when it is unset;
//   - a share "\\srv\share\..." maps under VELTRA_SHARES (default "/"), as
//     "<VELTRA_SHARES>/srv/share/...";
//   - each component that does not exist with the given spelling is matched
//     against its folder's entries without regard to ASCII letter case, so a
//     distribution copied from case-blind media is found; components that do
//     not exist at all are kept as given (for files about to be created).
#pragma once

#include <string>
#include <string_view>

namespace veltra::platform {

std::string hostPath(std::string_view systemPath);

// The last component of a path written either way ("a\b/c.ndt" -> "c.ndt").
std::string_view baseName(std::string_view path);

// The path up to and including its last separator ("" when there is none).
std::string_view dirName(std::string_view path);

// Names matched without regard to case: only the ASCII letters fold; other
// bytes (code-page letters among them) stay as they are.
bool equalsNoCase(std::string_view a, std::string_view b);
bool lessNoCase(std::string_view a, std::string_view b);
inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
std::string lowerAscii(std::string_view s);
std::string upperAscii(std::string_view s);

}  // namespace veltra::platform
