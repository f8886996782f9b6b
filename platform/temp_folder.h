// Private temporary folders: a new folder under a parent, its name the
// prefix and six random characters, made with mode 0700 so no other user
// can plant files in it. The caller removes it.
#pragma once

#include <string>
#include <string_view>

namespace veltra::platform {

// The folder made, as "parent/prefixXXXXXX"; empty when it cannot be made
// (errno kept for errorText). An empty parent means the system's temporary
// folder ($TMPDIR, else /tmp).
std::string makeTemporaryFolder(std::string_view parent, std::string_view prefix);

}  // namespace veltra::platform
