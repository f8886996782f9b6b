// The files of one base in a folder, by name.
//
// A base NAME consists of NAME.ndt, NAME.key and NAME.str, the volumes of
// those three (see volumeName) and the external objects NAME.blb. A base an
// update replaces is kept under backup names, the "." before the extension
// turned into "!" (NAME!ndt, NAME!key, NAME!str, NAME!blb, NAME!nd1, ...),
// until its caller deletes the backups or turns them back into the base.
//
// Names match without regard to ASCII letter case, as a data folder may
// come from a case-blind medium. Only these names count: other files that
// start with NAME (a lock file NAME.LCK, a NAME.lst) are never listed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::storage {

// Whether `extension` (three characters, any case) names a file of a base:
// ndt, key, str, blb, or a volume of one of the first three.
bool isBaseExtension(std::string_view extension);

// The entries of `folder` (a system path) named `name`, then `separator`
// ('.' for the base's own files, '!' for its backups), then a base
// extension, as they are written on disk, in name order. A folder that
// cannot be read lists nothing.
std::vector<std::string> baseFileNames(const std::string& folder, std::string_view name, char separator);

// A file's backup name: its path with the "." before the extension turned
// into "!"; the path itself when it has no extension.
std::string backupName(std::string_view path);

// The name a backup is restored to: the "!" turned back into "." and the
// extension lower-cased (NAME!NDT -> NAME.ndt); the path itself when it is
// not a backup name.
std::string restoredName(std::string_view backupPath);

}  // namespace veltra::storage
