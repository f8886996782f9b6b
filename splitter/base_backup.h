// The base a split replaces is kept for its caller, not deleted.
//
// Its files are closed and each is renamed to its backup name: the "."
// before the extension becomes "!" (NAME.ndt -> NAME!ndt, NAME.key ->
// NAME!key, NAME.str -> NAME!str, NAME.blb -> NAME!blb, the volume
// NAME.nd0 -> NAME!nd0, ...). Backups of the same name that an earlier run
// left are deleted first, so that the backups are exactly the replaced
// base. The caller (the installer) deletes the backups once the split has
// succeeded and renames them back when it failed, was stopped or was
// killed: until then the installed base is never lost.
//
// Every file of the base in its folder counts, found by listing the folder
// (names matched without regard to ASCII letter case): the three files,
// every volume file of each, and the external objects. Other files that
// start with the name (the installer's lock file NAME.LCK) are left alone.
#pragma once

#include <string>
#include <string_view>

#include "storage/files/base_file_names.h"
#include "support/status.h"

namespace veltra::storage {
class Database;
}

namespace veltra::splitter {

using storage::backupName;

// Closes the files of `base` and renames them (with the volumes and the
// external objects of the base) to their backup names. On a failure the
// files already renamed get their names back and the status names the file
// and the system's error (a line of the log, ending with a line feed); the
// base object is the caller's either way. A
// base without an open file has nothing to keep.
[[nodiscard]] support::Status keepAsBackup(storage::Database& base);

}  // namespace veltra::splitter
