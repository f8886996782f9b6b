#include "support/version/registry_path.h"

#include "platform/path.h"
#include "support/version/version_registry.h"

namespace veltra::support {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the part of a folder that "..\" cannot climb: a drive with its
// separator ("C:\"), the leading separators of a rooted path ("/", "\\"),
// nothing for a relative one.
size_t rootLength(std::string_view dir) {
  size_t n = 0;
  if (dir.size() >= 2 && dir[1] == ':') n = 2;
  while (n < dir.size() && isSeparator(dir[n])) ++n;
  return n;
}

}  // namespace

bool hasFolderPart(std::string_view path) {
  return path.find_first_of("\\/") != std::string_view::npos;
}

int resolveRegistryPath(std::string_view executable, std::string_view registryPath,
                        std::string& out) {
  if ((!registryPath.empty() && isSeparator(registryPath[0])) ||
      (registryPath.size() >= 2 && registryPath[1] == ':')) {
    out.assign(registryPath);
    return kVersionOk;
  }
  std::string dir(platform::dirName(executable));
  if (dir.empty()) {  // no folder known: relative to the current one
    out.assign(registryPath);
    return kVersionOk;
  }
  std::string_view rest = registryPath;
  if (rest.size() >= 2 && rest[0] == '.' && isSeparator(rest[1])) {
    out = dir + std::string(rest.substr(2));
    return kVersionOk;
  }
  const size_t root = rootLength(dir);
  while (rest.size() >= 3 && rest[0] == '.' && rest[1] == '.' && isSeparator(rest[2])) {
    if (dir.size() <= root) return kVersionMissing;
    dir.pop_back();  // the separator that ends the folder
    size_t p = dir.find_last_of("\\/");
    dir.resize(p == std::string::npos || p + 1 < root ? root : p + 1);
    rest.remove_prefix(3);
  }
  out = dir + std::string(rest);
  return kVersionOk;
}

std::string registryBesideExecutable(std::string_view executable, std::string_view registryPath) {
  return std::string(platform::dirName(executable)) + std::string(platform::baseName(registryPath));
}

}  // namespace veltra::support
