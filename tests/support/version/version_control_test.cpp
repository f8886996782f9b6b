/*
 * Drives versionControl with an argument list and registries on disk, and compares its result, the
 * text it reports and the arguments it leaves. A test writes a registry made by RegistrySpec into
 * a temporary program tree, calls run(), then looks at the report or reads the file back.
 * Resolving a registry's path against the executable's is tested apart, on strings alone. The
 * fixture starts with no registry on disk, and its report grows from run to run until
 * clearReport() replaces the capture.
 */
#include "support/version/version_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "registry_builder.h"
#include "support/capture_file.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/version/registry_path.h"

namespace veltra::support {
namespace {

using test::RegistrySpec;

TEST(RegistryPath, Resolution) {
  struct Case {
    const char* executable;
    const char* registry;
    int result;
    const char* path;
  } cases[] = {
      {"C:\\VELTRA\\BIN\\vsetup.exe", "..\\version.rps", 0, "C:\\VELTRA\\version.rps"},
      {"C:\\VELTRA\\BIN\\vsetup.exe", "..\\..\\version.rps", 0, "C:\\version.rps"},
      {"C:\\VELTRA\\BIN\\vsetup.exe", "..\\..\\..\\version.rps", kVersionMissing, ""},
      {"C:\\VELTRA\\BIN\\vsetup.exe", ".\\version.rps", 0, "C:\\VELTRA\\BIN\\version.rps"},
      {"C:\\VELTRA\\BIN\\vsetup.exe", "version.rps", 0, "C:\\VELTRA\\BIN\\version.rps"},
      {"C:\\VELTRA\\BIN\\vsetup.exe", "..\\REG\\v.rps", 0, "C:\\VELTRA\\REG\\v.rps"},
      {"C:\\VELTRA\\BIN\\vsetup.exe", "\\REG\\v.rps", 0, "\\REG\\v.rps"},
      {"C:\\VELTRA\\BIN\\vsetup.exe", "D:v.rps", 0, "D:v.rps"},
      {"/opt/veltra/bin/vsetup", "..\\version.rps", 0, "/opt/veltra/version.rps"},
      {"/opt/veltra/bin/vsetup", "../x.rps", 0, "/opt/veltra/x.rps"},
      {"/opt/veltra/bin/vsetup", "..\\..\\..\\x.rps", 0, "/x.rps"},
      {"/opt/veltra/bin/vsetup", "..\\..\\..\\..\\x.rps", kVersionMissing, ""},
      {"/opt/veltra/bin/vsetup", "/etc/x.rps", 0, "/etc/x.rps"},
      {"vsetup", "..\\version.rps", 0, "..\\version.rps"},
      {"bin\\vsetup", "..\\version.rps", 0, "version.rps"},
      {"bin\\vsetup", "..\\..\\version.rps", kVersionMissing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.executable) + " " + c.registry);
    std::string out;
    EXPECT_EQ(resolveRegistryPath(c.executable, c.registry, out), c.result);
    // The path is compared on success only; what a failed call leaves in out is not part of the
    // contract tested here.
    if (c.result == 0) {
      EXPECT_EQ(out, c.path);
    }
  }
}

// A program folder <tmp>/prog/bin with the registry beside it in <tmp>/prog.
class VersionControl : public ::testing::Test {
 protected:
  // Only the folders are made. The program itself is not created: exe_ serves as argv[0], from
  // which the default registries are located.
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("prog/bin"));
    exe_ = dir_.file("prog/bin/vsetup");
    parentRegistry_ = dir_.file("prog/version.rps");
    ownRegistry_ = dir_.file("prog/bin/version.rps");
  }
  static void put(const std::string& path, const std::string& bytes) { test::writeFile(path, bytes); }
  static std::string get(const std::string& path) { return test::readFile(path); }
  // Runs versionControl with these arguments after the program path.
  int run(std::vector<std::string> args) {
    // argv will point into these strings, so the program path goes in first: an insert after the
    // pointers are taken could move the strings and leave them dangling.
    args.insert(args.begin(), exe_);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // versionControl lowers argc when it takes an option out: {"-v"} goes in as 2 and comes back
    // as 1.
    int argc = int(args.size());
    ModuleStamp stamp = installerStamp();
    stamp.report = out_->get();
    int r = versionControl(argc, argv.data(), stamp);
    // Copied as strings, since the pointers lose their targets when args goes away at the return.
    left_.assign(argv.begin(), argv.begin() + argc);
    return r;
  }
  std::string report() const { return out_->text(); }
  void clearReport() { out_ = std::make_unique<test::CaptureFile>(); }

  test::TempDir dir_;
  std::unique_ptr<test::CaptureFile> out_ = std::make_unique<test::CaptureFile>();
  std::string exe_, parentRegistry_, ownRegistry_;
  std::vector<std::string> left_;
};

// Both names come from RegistrySpec's default names section: entry 1 of the first group for
// version 1, entry 21 of the second for module 21.
constexpr char kNames[] = "Distribute name - [ Veltra ].\nExecutable module name - [ vsetup ].\n\n";
constexpr char kTimeReport[] = "\a Unknown <TIME> in Executable module !\n\n";

RegistrySpec laterTime() {
  RegistrySpec s;
  s.records[0].time = "12:27:07";
  return s;
}

TEST_F(VersionControl, ChecksTheParentRegistryByDefault) {
  put(parentRegistry_, RegistrySpec{}.build());
  EXPECT_EQ(run({}), kVersionOk);
  EXPECT_EQ(report(), kNames);
  EXPECT_EQ(run({"-v"}), kVersionOk);
  EXPECT_EQ(left_.size(), 1u);  // the option is taken out
}

TEST_F(VersionControl, FallsBackToTheProgramFolder) {
  put(ownRegistry_, RegistrySpec{}.build());
  EXPECT_EQ(run({}), kVersionOk);
  std::filesystem::remove(ownRegistry_);
  // Neither folder holds a registry now. The expected text still opens with kNames because the
  // capture keeps the first run's report; this run adds only the error.
  EXPECT_EQ(run({}), kVersionCannotRead);
  EXPECT_EQ(report(), std::string(kNames) + "\aVersion control:\n\n\t ERROR: number -4.\n\n");
}

// One second off in the parent's registry: refused with the TIME report,
// whether or not the program folder holds a registry too.
TEST_F(VersionControl, TimeOneSecondLater) {
  put(parentRegistry_, laterTime().build());
  EXPECT_EQ(run({}), kVersionTimeDiffers);
  EXPECT_EQ(report(), std::string(kNames) + kTimeReport);
  // The parent's refusal does not end the default check: the program folder's registry is tried
  // next and here refuses as well.
  put(ownRegistry_, laterTime().build());
  EXPECT_EQ(run({}), kVersionTimeDiffers);
  // A good registry in the program folder decides.
  put(ownRegistry_, RegistrySpec{}.build());
  EXPECT_EQ(run({}), kVersionOk);
}

TEST_F(VersionControl, OptionsNameTheirRegistry) {
  const std::string other = dir_.file("other.rps");
  // The default registry is good and the named one is a second off, so the result tells which of
  // the two was read.
  put(parentRegistry_, RegistrySpec{}.build());
  put(other, laterTime().build());
  EXPECT_EQ(run({"keep", "-V:" + other, "also"}), kVersionTimeDiffers);
  EXPECT_EQ(left_, (std::vector<std::string>{exe_, "keep", "also"}));
  EXPECT_EQ(run({"/v-"}), kVersionOk);  // holds '-', 'v' second: the default registry
  EXPECT_EQ(run({"-q"}), kVersionOk);   // unknown: the default check
  EXPECT_EQ(run({"-v:"}), kVersionBadLevel);
  RegistrySpec bad;
  bad.signature = "nothing!";
  put(other, bad.build());
  // The runs above left text in the capture. The signature fails before the names are reported, so
  // the error stands alone.
  clearReport();
  EXPECT_EQ(run({"-v:" + other}), kVersionBadSignature);
  EXPECT_EQ(report(), "\aVersion control:\n\n\t ERROR: number -7.\n\n");
}

TEST_F(VersionControl, RecordsWithZ) {
  RegistrySpec none;
  none.records.clear();
  put(parentRegistry_, none.build());
  const size_t before = get(parentRegistry_).size();
  EXPECT_EQ(run({"-z"}), kVersionRecorded);
  // 16 bytes of fields, 12 for the date with its NUL and 9 for the time with its NUL make 37.
  EXPECT_EQ(get(parentRegistry_).size(), before + 37);
  // Taken from prog/bin, this path is the parent registry again; the record is already there, so
  // the file must not grow.
  EXPECT_EQ(run({"-Z:..\\version.rps"}), kVersionRecorded);
  EXPECT_EQ(get(parentRegistry_).size(), before + 37);
  EXPECT_EQ(run({}), kVersionOk);
}

TEST_F(VersionControl, RecordingFailures) {
  // No registry: created, found empty, deleted again.
  EXPECT_EQ(run({"-z"}), kVersionNoName);
  EXPECT_FALSE(std::filesystem::exists(parentRegistry_));
  EXPECT_EQ(report(), "\aVersion control:\n\n\t ERROR: number -5.\n\n");
  // A folder that does not exist cannot take one.
  EXPECT_EQ(run({"-z:" + dir_.file("none/version.rps")}), kVersionCannotWrite);
  // A damaged registry stays as it was.
  std::string damaged = RegistrySpec{}.build();
  // Byte 12 holds the offset of the first record, and 3 lies inside the 24-byte header.
  test::putAt(damaged, 12, 3);
  put(parentRegistry_, damaged);
  EXPECT_EQ(run({"-z"}), kVersionBadSignature);
  EXPECT_EQ(get(parentRegistry_), damaged);
  // The check after recording decides: a names section without the module.
  RegistrySpec unnamed;
  // Only the group of two names is left, so module 21 has no entry.
  unnamed.names.pop_back();
  put(parentRegistry_, unnamed.build());
  EXPECT_EQ(run({"-z"}), kVersionNoName);
}

TEST_F(VersionControl, MissingProgramPath) {
  int argc = 0;
  ModuleStamp stamp = installerStamp();
  stamp.report = nullptr;
  EXPECT_EQ(versionControl(argc, nullptr, stamp), kVersionBadLevel);
}

TEST_F(VersionControl, FreshRegistryFile) {
  ModuleStamp stamp = installerStamp();
  ASSERT_EQ(writeRegistry(parentRegistry_, stamp, "vsetup"), kVersionOk);
  EXPECT_EQ(run({}), kVersionOk);
  // A fresh registry has no distribution name to report, which leaves an empty first line.
  EXPECT_EQ(report(), "\nExecutable module name - [ vsetup ].\n\n");
  EXPECT_EQ(writeRegistry(dir_.file("none/version.rps"), stamp, "vsetup"), kVersionCannotWrite);
}

}  // namespace
}  // namespace veltra::support
