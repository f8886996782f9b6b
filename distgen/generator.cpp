/*
 * Creates one base from a plan, or a whole output folder holding several of them. For a base, the
 * options become a plan, a new database is opened, the plan is written into it and the database is
 * closed before its files are measured. For a folder, the arguments and the target are checked
 * first, then come the directories, the initialisation file and the register, then the bases one
 * after another, and last the installer's files, which need the finished summaries. The first
 * failure ends the work with its code.
 */
#include "distgen/generator.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include "distgen/base_writer.h"
#include "distgen/install_files.h"
#include "distgen/plan.h"
#include "platform/file.h"
#include "storage/base/database.h"
#include "support/bytes.h"

namespace veltra::distgen {

namespace {

// Succeeds only if the full size was written and the close succeeded too. The close stands first
// in the final test, so the handle is released even after a short write.
bool writeWhole(const std::string& path, const void* data, size_t size) {
  platform::Handle h = platform::openFile(path, platform::kWriteOnly | platform::kCreate | platform::kTruncate |
                                                    platform::kBinary, 0644);
  if (h == platform::kNoHandle) return false;
  bool ok = platform::writeFile(h, data, size) == int64_t(size);
  return platform::closeFile(h) == 0 && ok;
}

// A negative result from fileSize counts as 0, so it cannot lower the sum of the four sizes.
int64_t sizeOr0(const std::string& path) {
  int64_t s = platform::fileSize(path);
  return s > 0 ? s : 0;
}

}  // namespace

int generateBase(const std::string& path, const BaseOptions& options, const ProgressFn& progress,
                 BaseSummary* summary, std::string* error) {
  std::string name = path;
  std::string_view base = name;
  // The dot is looked for only after the last separator, so a dot in a folder name is left alone:
  // for "v1.2/SET.ndt" the last part has 7 characters with the dot at 3, and 4 are cut, leaving
  // "v1.2/SET".
  if (size_t slash = base.find_last_of("/\\"); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  if (size_t dot = base.rfind('.'); dot != std::string_view::npos) name.resize(name.size() - (base.size() - dot));
  if (options.docs <= 0 || options.docs > kMaxDocs) {
    if (error) *error = "the number of documents must be between 1 and " + std::to_string(kMaxDocs);
    return kMkBadArguments;
  }
  // All four names are tested before the database is opened, because a single leftover file is
  // enough to refuse the path.
  for (const char* ext : {".ndt", ".key", ".str", ".blb"}) {
    if (platform::fileExists(name + ext)) {
      if (error) *error = name + ext + " already exists";
      return kMkOutputNotEmpty;
    }
  }
  BasePlan plan = makePlan(options);
  std::unique_ptr<storage::Database> db = storage::Database::open(
      name, platform::kReadWrite | storage::kCreateBase, options.keyCache, options.streamCache, options.textCache);
  if (!db->check()) {
    if (error) *error = "cannot create the base " + name + " (" + platform::errorText(platform::lastError()) + ")";
    return kMkCannotCreate;
  }
  int rc = writeBase(*db, plan, options, progress, summary, error);
  // The close runs whatever writeBase returned, but its failure is reported only after a
  // successful write, so an earlier error text and code are kept.
  if (db->close() != 0 && rc == kMkOk) {
    if (error) *error = "the base " + name + " could not be closed cleanly";
    rc = kMkWriteFailed;
  }
  if (summary) {
    summary->path = name;
    summary->fileBytes = 0;
    // Measured after the close, when the database has finished with its files. This part of the
    // summary is filled in even when writing failed.
    for (const char* ext : {".ndt", ".key", ".str", ".blb"}) summary->fileBytes += sizeOr0(name + ext);
  }
  return rc;
}

// The register of installed bases of a workstation where nothing is
// installed yet: a 512-byte header, no installed-set record, and the
// PRIMARY record that the wizard requires.
std::vector<uint8_t> freshRegister() {
  std::vector<uint8_t> reg(512, 0);
  const char header[] = "Veltra register of installed bases\r\n\x1a";
  // The length leaves out the literal's closing NUL; the rest of the 512 bytes stays zero from the
  // constructor.
  std::memcpy(reg.data(), header, sizeof(header) - 1);
  std::vector<uint8_t> primary(28, 0);
  // The name fills bytes 2 to 8 and byte 9 stays zero; the numbers follow from offset 10. With the
  // header the register is 540 bytes long.
  std::memcpy(primary.data() + 2, "PRIMARY", 7);
  putLe32(primary.data() + 10, 0xFFFFFFFFu);  // no such base files
  putLe32(primary.data() + 14, 0xFFFFFFFFu);
  putLe32(primary.data() + 18, 0xFFFFFFFFu);
  putLe16(primary.data() + 22, 1);            // kind of installation: local
  putLe16(primary.data() + 24, 0);
  reg.insert(reg.end(), primary.begin(), primary.end());
  return reg;
}

int generateDistribution(const DistributionOptions& options, const ProgressFn& progress,
                         DistributionSummary* summary, std::string* error) {
  auto failWith = [&](int code, const std::string& text) {
    if (error) *error = text;
    return code;
  };
  if (options.outDir.empty()) return failWith(kMkBadArguments, "no output folder given");
  if (options.docs <= 0 || options.docs > kMaxDocs)
    return failWith(kMkBadArguments, "the number of documents must be between 1 and " + std::to_string(kMaxDocs));
  if (options.sets <= 0 || options.sets > kMaxSets)
    return failWith(kMkBadArguments, "the number of sets must be between 1 and " + std::to_string(kMaxSets));

  namespace fs = std::filesystem;
  std::error_code ec;
  // Made absolute because this path goes into the initialisation file as Source, which must not
  // depend on the current folder.
  fs::path root = fs::absolute(fs::path(options.outDir), ec);
  if (ec) return failWith(kMkCannotCreate, "bad output folder " + options.outDir);
  root = root.lexically_normal();
  if (!root.has_filename()) root = root.parent_path();  // "DIR/"
  if (fs::exists(root, ec)) {
    if (!fs::is_directory(root, ec)) return failWith(kMkOutputNotEmpty, root.string() + " exists and is not a folder");
    // An iterator that cannot be opened equals the end iterator, so an unreadable folder looks
    // empty here; the test of ec that follows tells the two apart.
    if (fs::directory_iterator(root, ec) != fs::directory_iterator())
      return failWith(kMkOutputNotEmpty, root.string() + " is not empty");
    if (ec) return failWith(kMkCannotCreate, root.string() + " cannot be read: " + ec.message());
  } else if (!fs::create_directories(root, ec) || ec) {
    return failWith(kMkCannotCreate, "cannot create " + root.string() + (ec ? ": " + ec.message() : ""));
  }
  const fs::path distribution = root / "veltra4x";
  const fs::path data = distribution / "data";
  const fs::path install = root / "Data";
  // The order matters: create_directory makes one level only, so the distribution folder must
  // exist before its data folder.
  for (const fs::path& p : {distribution, data, install}) {
    if (!fs::create_directory(p, ec) || ec)
      return failWith(kMkCannotCreate, "cannot create " + p.string() + (ec ? ": " + ec.message() : ""));
  }
  DistributionSummary local;
  DistributionSummary& out = summary ? *summary : local;
  // Clears whatever the caller's summary held, since sets are appended below. Failures before this
  // point leave it untouched.
  out = DistributionSummary{};
  out.root = root.string();
  out.distribution = distribution.string();
  out.dataFolder = data.string();
  out.installFolder = install.string();
  out.iniPath = (root / "veltra.ini").string();
  out.registerPath = (root / "bases.org").string();

  // The initialisation file and the register first: a workstation that is
  // ready for the wizard, even while the sets are still being written.
  std::string ini = "[Setup]\r\nSource=" + distribution.string() + "\r\n\r\n[Environment]\r\nData=\\Data\r\n";
  if (!writeWhole(out.iniPath, ini.data(), ini.size()))
    return failWith(kMkCannotCreate, "cannot write " + out.iniPath);
  std::vector<uint8_t> reg = freshRegister();
  if (!writeWhole(out.registerPath, reg.data(), reg.size()))
    return failWith(kMkCannotCreate, "cannot write " + out.registerPath);

  for (int k = 0; k < options.sets; ++k) {
    BaseOptions bo;
    // The sets share seed and size; setIndex is what makes them differ.
    bo.seed = options.seed;
    bo.docs = options.docs;
    bo.setIndex = k;
    bo.threads = options.threads;
    ProgressFn setProgress;
    if (progress) {
      // A base's writer knows nothing of the other sets, so its reports carry the defaults 0 and
      // 1; the copy gets the real position, for the third of four sets set = 2 and sets = 4.
      // Without a callback setProgress stays empty and no reports are made.
      setProgress = [&, k](const Progress& p) {
        Progress q = p;
        q.set = k;
        q.sets = options.sets;
        progress(q);
      };
    }
    BaseSummary s;
    int rc = generateBase((data / setFileName(k)).string(), bo, setProgress, &s, error);
    // Finished sets stay on disk and in the summary. A repeated call needs another or an emptied
    // folder, as this one is no longer empty.
    if (rc != kMkOk) return rc;
    out.sets.push_back(std::move(s));
  }
  return writeInstallerFiles(out.root, out.sets, error);
}

}  // namespace veltra::distgen
