// version.rps and the sets' description records.
#include "distgen/install_files.h"

#include "platform/file.h"
#include "platform/path.h"
#include "support/version/version_registry.h"

namespace veltra::distgen {

// Stops at the first file that cannot be written, leaving those before it in place. It needs
// summaries of finished bases, as it uses their path and segments.
int writeInstallerFiles(const std::string& root, const std::vector<BaseSummary>& sets, std::string* error) {
  support::ModuleStamp stamp = support::installerStamp();
  stamp.report = nullptr;
  const std::string registry = root + "/version.rps";
  if (support::writeRegistry(registry, stamp, kInstallerModuleName) != support::kVersionOk) {
    if (error) *error = "cannot write " + registry;
    return kMkCannotCreate;
  }
  for (const BaseSummary& set : sets) {
    const std::string name(platform::baseName(set.path));
    // For a path ending in "VSET70" with segments 3 and 12 the record is "VSET70|VSET70: 3 12" and
    // a line end; without segments nothing follows the colon.
    std::string record = name + "|" + name + ":";
    for (uint16_t segment : set.segments) record += " " + std::to_string(segment);
    record += "\r\n";
    // The path carries no extension, so the record lands beside the base's own files.
    const std::string path = set.path + ".set";
    if (platform::replaceFile(path, record.data(), record.size()) != 0) {
      if (error) *error = "cannot write " + path;
      return kMkCannotCreate;
    }
  }
  return kMkOk;
}

}  // namespace veltra::distgen
