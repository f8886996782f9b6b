#include "splitter/base_identity.h"

#include "platform/file.h"
#include "platform/path.h"

namespace veltra::splitter {
namespace {

constexpr const char* kBaseExtensions[] = {".ndt", ".key", ".str", ".blb"};

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// What a file name stands for on disk (see the header): an existing file by
// its identity; a missing one by its folder's identity and its name folded
// to lower case, or by its whole host path so folded.
struct FileKey {
  bool exists = false;
  bool folderKnown = false;
  platform::FileIdentity id;
  std::string name;

  bool operator==(const FileKey&) const = default;
};

FileKey fileKey(std::string_view path) {
  FileKey key;
  const std::string host = platform::hostPath(path);
  if (platform::fileIdentity(host, key.id)) {
    key.exists = true;
    return key;
  }
  std::string folder(platform::dirName(host));
  if (folder.empty()) folder = ".";
  if (platform::fileIdentity(folder, key.id)) {
    key.folderKnown = true;
    key.name = lowerAscii(platform::baseName(host));
  } else {
    key.id = {};
    key.name = lowerAscii(host);
  }
  return key;
}

}  // namespace

std::vector<std::string> baseFilePaths(std::string_view stem) {
  std::vector<std::string> out;
  for (const char* ext : kBaseExtensions) out.push_back(std::string(stem) + ext);
  return out;
}

bool basesShareAFile(std::string_view a, std::string_view b) {
  std::vector<FileKey> keys;
  for (const std::string& f : baseFilePaths(a)) keys.push_back(fileKey(f));
  for (const std::string& f : baseFilePaths(b)) {
    const FileKey k = fileKey(f);
    for (const FileKey& other : keys)
      if (k == other) return true;
  }
  return false;
}

std::string baseStem(std::string_view filePath) {
  const std::string_view name = platform::baseName(filePath);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(filePath);
  return std::string(filePath.substr(0, filePath.size() - (name.size() - dot)));
}

}  // namespace veltra::splitter
