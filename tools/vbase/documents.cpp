#include "tools/vbase/documents.h"

#include <cstdio>

namespace veltra::tools {

int documentsCommand(const std::string& command, const std::string&, const std::vector<std::string>&,
                     const std::string&, bool) {
  std::fprintf(stderr, "vbase: '%s' is not available in this build\n", command.c_str());
  return 2;
}

}  // namespace veltra::tools
