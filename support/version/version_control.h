// The start-up entry of the module version check.
//
// versionControl() looks through argv[1] onward for the first option it
// knows and acts on it:
//   - an argument that holds '-' and has 'v' or 'V' as its second character
//     checks the stamp against the registry named after "-v:" (when the third
//     character is ':'), else against "..\version.rps"; the argument is taken
//     out of argv (argc decreases); a failure is reported;
//   - an argument that begins with '-' and has 'z' or 'Z' as its second
//     character records the stamp in the registry named after "-z:", else in
//     "..\version.rps"; success gives kVersionRecorded (5), a failure is
//     reported as a plain error number;
//   - without either, the stamp is checked against "..\version.rps".
// argv[0] is the program's path, against whose folder registry paths are
// resolved. 0 means go on, 5 start again, anything else refuse to run. A
// missing program path or an empty name after "-v:" / "-z:" gives
// kVersionBadLevel (-6, a missing argument).
//
// Reports go to the stamp's report stream, byte for byte:
//   -33: "\a Unknown <TIME> in Executable module !\n\n"
//   -22: "\a Unknown <DATE> in Executable module !\n\n"
//   any other: "\aVersion control:\n\n\t ERROR: number %d.\n\n"
#pragma once

#include "support/version/version_registry.h"

namespace veltra::support {

[[nodiscard]] int versionControl(int& argc, char** argv, ModuleStamp& stamp);

// Writes the failure report of a check for `result` to the stamp's stream.
void reportVersionFailure(const ModuleStamp& stamp, int result);

}  // namespace veltra::support
