// The files of a generated distribution that only the installer reads:
//   DIR/version.rps        the module version registry beside veltra.ini,
//                          holding the installer's build stamp, so that
//                          every generated workstation lets it start;
//   .../data/SET.set       each set's description record: "SET|SET:ids",
//                          the plain form of a line over all its blocks
//                          (wizard/description_record.h reads it).
// Neither changes a byte of the bases.
#pragma once

#include <string>
#include <vector>

#include "distgen/generator.h"

namespace veltra::distgen {

// The module name under which the installer's stamp is recorded.
constexpr char kInstallerModuleName[] = "VINSTALL";

// Writes both kinds of files for the distribution at `root` (veltra.ini's
// folder) with the given sets. kMkOk or kMkCannotCreate with `error`.
int writeInstallerFiles(const std::string& root, const std::vector<BaseSummary>& sets, std::string* error);

}  // namespace veltra::distgen
