// The document commands of vbase (docs, doc), kept apart from the index ones.
#pragma once

#include <string>
#include <vector>

namespace veltra::tools {

int documentsCommand(const std::string& command, const std::string& base, const std::vector<std::string>& args,
                     const std::string& paras, bool json);

}  // namespace veltra::tools
