// Helpers of the installer tests: a generated distribution of three small
// sets (made once per test program and only read), a fresh workstation per
// test (program folder, veltra.ini, bases.org, version.rps, Data/), copies of
// sets whose "Aux" streams a test rewrites, and an installer driven through
// the scripted face and a drivable loop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "distgen/generator.h"
#include "platform/file.h"
#include "platform/path.h"
#include "storage/base/database.h"
#include "support/aux_records.h"
#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/log/code_page.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/version/version_registry.h"
#include "wizard/base_register.h"
#include "wizard/event_loop.h"
#include "wizard/installer.h"
#include "wizard/wizard_texts.h"

namespace veltra::test {

namespace fs = std::filesystem;

// Three generated sets of 40 documents, each with 12 blocks.
inline const distgen::DistributionSummary& generatedDistribution() {
  static TempDir dir;
  static distgen::DistributionSummary summary;
  static bool made = false;
  if (!made) {
    made = true;
    distgen::DistributionOptions o;
    o.outDir = dir.file("dist");
    o.docs = 40;
    o.sets = 3;
    o.threads = 1;
    std::string error;
    if (distgen::generateDistribution(o, nullptr, &summary, &error) != distgen::kMkOk)
      ADD_FAILURE() << "generating the distribution: " << error;
  }
  return summary;
}

// Copies a set's files (path without extension) into `folder`, under the
// same name or `name`; the new path without extension.
inline std::string copySet(const std::string& path, const std::string& folder, std::string name = {}) {
  fs::create_directories(folder);
  if (name.empty()) name = fs::path(path).filename().string();
  std::string to = folder + "/" + name;
  for (const char* ext : {".ndt", ".key", ".str", ".blb"}) {
    std::error_code ec;
    if (fs::exists(path + ext)) fs::copy_file(path + ext, to + ext, fs::copy_options::overwrite_existing, ec);
  }
  return to;
}

// Replaces named streams of "Aux" in the base at `path`.
inline void rewriteAux(const std::string& path, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& streams) {
  auto db = storage::Database::open(path, platform::kReadWrite);
  ASSERT_EQ(db->check(), 1);
  for (const auto& [name, bytes] : streams)
    ASSERT_EQ(db->storeNamedStream(name, bytes.data(), int32_t(bytes.size())), int32_t(bytes.size())) << name;
  ASSERT_EQ(db->close(), 0);
}

// "Here" of the given ids; "Base" with a title record and one record per id
// (title "Block N", weight N); "Comp" records (lower, upper, title, target).
inline std::vector<uint8_t> hereStream(const std::vector<int>& ids) {
  std::vector<uint8_t> out(ids.size() * 2);
  for (size_t i = 0; i < ids.size(); ++i) putLe16(out.data() + 2 * i, uint16_t(ids[i]));
  return out;
}
inline std::vector<uint8_t> baseStream(const std::vector<int>& ids, const std::string& setTitle = "Set") {
  std::vector<uint8_t> out;
  auto add = [&](int id, const std::string& title, int weight) {
    std::vector<uint8_t> r = baseRecordBytes(blockRecord(uint16_t(id), title, uint16_t(weight)));
    out.insert(out.end(), r.begin(), r.end());
  };
  add(0, setTitle, 0);
  for (int id : ids) add(id, "Block " + std::to_string(id), id);
  return out;
}
struct CompSpec {
  int32_t lower, upper;
  std::string title, target;
};
// The texts are copied whole, as a damaged stream may hold them: a long one
// runs past its field's width.
inline std::vector<uint8_t> compStream(const std::vector<CompSpec>& comps) {
  namespace f = storage::comp_record;
  std::vector<uint8_t> out;
  for (const CompSpec& c : comps) {
    std::vector<uint8_t> r(f::kSize, 0);
    putLe32(r.data() + f::kLower, uint32_t(c.lower));
    putLe32(r.data() + f::kUpper, uint32_t(c.upper));
    std::copy(c.title.begin(), c.title.end(), r.begin() + f::kTitle);
    std::copy(c.target.begin(), c.target.end(), r.begin() + f::kTarget);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// A workstation: DIR/prog/vinstall is the program; DIR/veltra.ini,
// DIR/bases.org (the generated one: PRIMARY, no installed set),
// DIR/version.rps (accepting the installer's stamp) and DIR/Data/.
class Workstation {
 public:
  explicit Workstation(const std::string& source) {
    fs::create_directories(dir_.file("prog"));
    fs::create_directories(dir_.file("Data"));
    setSource(source);
    fs::copy_file(generatedDistribution().registerPath, registerPath());
    support::ModuleStamp stamp = support::installerStamp();
    stamp.report = nullptr;
    EXPECT_EQ(support::writeRegistry(versionPath(), stamp, "VINSTALL"), 0);
  }

  void setSource(const std::string& source) {
    writeFile(iniPath(), "[Setup]\r\nSource=" + source + "\r\n[Environment]\r\nData=\\Data\r\n");
  }
  void recordInstalledSet(const std::string& name, const std::vector<int>& ids) {
    ASSERT_EQ(wizard::writeInstalledSet(registerPath(), wizard::makeInstalledSet(name, 1, ids)),
              wizard::kRegisterFound);
  }

  std::string program() const { return dir_.file("prog/vinstall"); }
  std::string programFolder() const { return dir_.file("prog"); }
  std::string iniPath() const { return dir_.file("veltra.ini"); }
  std::string registerPath() const { return dir_.file("bases.org"); }
  std::string versionPath() const { return dir_.file("version.rps"); }
  std::string dataFolder() const { return dir_.file("Data"); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
};

// The installer over a workstation, the scripted face and a loop whose
// timers the test fires.
class InstallerTest : public ::testing::Test {
 protected:
  using TreeImage = wizard::TreeImage;

  // The installer goes first: its threads may still write to the split's
  // output file, which is a member declared after it.
  ~InstallerTest() override { installer.reset(); }

  const distgen::DistributionSummary& dist() { return generatedDistribution(); }

  // Starts the installer; unless the start failed, runs the first tick of
  // timer 1105 and the search it posts. `adjust` may change the options.
  void startAndSearch(Workstation& w, const std::string& commandLine = "",
                      const std::function<void(wizard::InstallerOptions&)>& adjust = {}) {
    wizard::InstallerOptions options;
    options.programPath = w.program();
    options.commandLine = commandLine;
    options.lockPollMs = 20;
    options.splitOutput = splitOutput();
    if (adjust) adjust(options);
    installer = std::make_unique<wizard::Installer>(loop, ui, options);
    installer->start();
    if (ui.result) return;
    EXPECT_TRUE(loop.fireTimer(wizard::Installer::kSearchTimer));
    loop.processPending();
  }
  // Runs posted calls (and the sink's held-back update) until `done` holds;
  // false when it does not within `seconds`.
  bool runUntil(const std::function<bool()>& done, int seconds = 120) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (loop.processPending() == 0) {
        (void)loop.fireTimer(wizard::WizardSink::kUpdateTimer);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return true;
  }
  // The split's own texts go to a scratch file, not into the test's output.
  FILE* splitOutput() {
    if (!splitOutput_) splitOutput_.reset(std::tmpfile());
    return splitOutput_.get();
  }

  // Shows the end of a refused toggle.
  void endRefusal() {
    EXPECT_TRUE(loop.fireTimer(wizard::Installer::kRefusalTimer));
    loop.processPending();
  }

  // The number the installer gave the generated set `index` (the search
  // lists sets by file name), or -1.
  int setNumber(size_t index) {
    std::string name = fs::path(dist().sets[index].path).filename().string();
    for (int n : installer->sets().numbers())
      if (platform::baseName(installer->sets().at(n)->path()) == name) return n;
    return -1;
  }

  static std::string cp1251(const std::string& cp866) {
    return support::recode(support::kCp866, support::kCp1251, cp866);
  }
  static std::string text(int id) { return wizard::text(id); }

  wizard::QueueLoop loop;
  ScriptedUi ui;
  std::unique_ptr<wizard::Installer> installer;

 private:
  struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<FILE, FileCloser> splitOutput_;
};

// The files of a folder with their bytes (a snapshot to compare).
inline std::map<std::string, std::string> folderBytes(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file()) out[e.path().filename().string()] = readFile(e.path().string());
  return out;
}

}  // namespace veltra::test
