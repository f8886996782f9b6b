/*
 * Creates a uniquely named folder with mkdtemp, after settling the parent and dropping its
 * trailing slashes.
 */
#include "platform/temp_folder.h"

#include <stdlib.h>

#include <cstdlib>

namespace veltra::platform {

std::string makeTemporaryFolder(std::string_view parent, std::string_view prefix) {
  std::string folder(parent);
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp && *tmp ? tmp : "/tmp";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string name = folder + "/" + std::string(prefix) + "XXXXXX";
  // mkdtemp overwrites the six X characters in place, so name then holds the real path.
  if (::mkdtemp(name.data()) == nullptr) return {};
  return name;
}

}  // namespace veltra::platform
