// The files of one base as an installation meets them in a folder.
//
// A base NAME consists of NAME.ndt, NAME.key and NAME.str, the volumes of
// those three (the same name with the last one or two characters of the
// extension changed, see storage::volumeName) and the external objects
// NAME.blb. When the split replaces an installed base it keeps the old
// files under backup names, the "." before the extension turned into "!"
// (NAME!ndt, NAME!key, NAME!str, NAME!blb, NAME!nd0, ...); the installer
// deletes them after a successful installation and turns them back into
// the base on a roll-back.
//
// Names are matched without regard to ASCII letter case, as the data
// folder may come from a case-blind medium. Only these names count: other
// files that start with NAME (the lock file NAME.LCK, a NAME.lst) are never
// listed here, so nothing here touches them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::wizard {

struct BaseFile {
  std::string path;       // the folder joined with the name as it is on disk
  std::string extension;  // the three characters after the "." or "!", as on disk
};

// Whether `extension` (three characters, any case) names a file of a base:
// ndt, key, str, blb, or a volume of one of the first three.
bool isBaseExtension(std::string_view extension);

// The base's own files NAME.xxx in `folder` (a system path), and its
// backups NAME!xxx. A folder that cannot be read lists nothing.
std::vector<BaseFile> baseFiles(const std::string& folder, const std::string& name);
std::vector<BaseFile> backupFiles(const std::string& folder, const std::string& name);

// The name a backup is restored to: the backup's path with the "!" turned
// into "." and the extension lower-cased (NAME!NDT -> NAME.ndt).
std::string restoredPath(const BaseFile& backup);

// The folder part of a target path (up to its last separator; "" for none)
// and its last component.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

}  // namespace veltra::wizard
