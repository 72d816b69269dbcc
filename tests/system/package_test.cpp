// The Debian package: built with cpack from this build tree, installed with dpkg, used by an
// ordinary user against kx520-sim on a private wire (which works only because the package gives
// the installed kx520ctl raw network access), then purged without leaving a file behind.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim_ctl_fixture.h"

namespace kx {
namespace {

using std::chrono::seconds;

const std::string kPackage = "kx520-utility";
const std::string kBuildDir = std::string(KX_BIN_DIR) + "/..";
const std::string kInstalledCtl = "/usr/bin/kx520ctl";
// What the package puts on the machine (kx520-util and its files only in a build with the
// window, the manual pages only in a build that had help2man).
const std::vector<std::string> kInstalledFiles = {"/usr/bin/kx520ctl", "/usr/bin/kx520-sim"};
const std::vector<std::string> kWindowFiles = {
    "/usr/bin/kx520-util",
    "/usr/share/applications/kx520-util.desktop",
    "/usr/share/icons/hicolor/48x48/apps/kx520-util.png",
};
// The user "nobody", with no supplementary groups and no capabilities of its own.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  dirs += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string file = dirs.substr(start, end - start) + "/" + program;
    if (end > start && access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Runs a command through the shell (dpkg wants the system folders on PATH) with its standard
// error in `output`; its exit code.
int Shell(const std::string& command, std::string* output) {
  return NetnsPair::Run({"sh", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " 2>&1"},
                        output);
}

// True when dpkg holds the package in any state but "not installed" (files or configuration).
bool PackageKnown() {
  std::string status;
  NetnsPair::Run({"dpkg-query", "-W", "-f=${db:Status-Abbrev}", kPackage}, &status);
  return status.size() >= 2 && status[1] != 'n';
}

class PackageTest : public SimCtlTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    for (const char* tool : {"cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "setpriv"}) {
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    }
    if (access((kBuildDir + "/CPackConfig.cmake").c_str(), R_OK) != 0) {
      GTEST_SKIP() << "no CPackConfig.cmake in " << kBuildDir;
    }
    // Never touch an installation that is not the test's own.
    if (PackageKnown()) {
      GTEST_SKIP() << kPackage << " is already known to dpkg here; remove it to run this test";
    }
    if (Exists(kInstalledCtl)) GTEST_SKIP() << kInstalledCtl << " exists outside the package";
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520-package-XXXXXX"));
    if (IsSkipped()) return;
    // The ordinary user reaches the copy of kx520ctl placed here.
    chmod(dir_.c_str(), 0755);
  }
  void TearDown() override {
    // Whatever failed, the machine keeps no trace of the package.
    if (installed_) {
      std::string output;
      EXPECT_EQ(Shell("dpkg --purge " + kPackage, &output), 0) << output;
    }
    SimCtlTest::TearDown();
  }

  // Builds the package from this build tree into the scratch folder; its path.
  std::string BuildPackage() {
    std::string output;
    const int code = Shell(
        "cpack -G DEB --config '" + kBuildDir + "/CPackConfig.cmake' -B '" + Path("deb") + "'",
        &output);
    EXPECT_EQ(code, 0) << output;
    for (const auto& entry : std::filesystem::directory_iterator(Path("deb"))) {
      if (entry.path().extension() == ".deb") return entry.path().string();
    }
    ADD_FAILURE() << "cpack wrote no .deb file:\n" << output;
    return "";
  }

  Result RunAsNobody(std::vector<std::string> argv, const std::string& tag) {
    argv.insert(argv.begin(), kAsNobody.begin(), kAsNobody.end());
    return Finish(pair_->Start(NetnsPair::kA, argv, Path(tag + ".out"), Path(tag + ".err")), tag,
                  seconds(60));
  }

  bool installed_ = false;
};

TEST_F(PackageTest, InstalledToolFindsBridgesAsOrdinaryUserAndPurgeRemovesEverything) {
  const std::string deb = BuildPackage();
  ASSERT_FALSE(deb.empty());

  // The dependencies come from the shared libraries the programs link, plus setcap.
  std::string depends;
  ASSERT_EQ(NetnsPair::Run({"dpkg-deb", "-f", deb, "Depends"}, &depends), 0);
  EXPECT_NE(depends.find("libpcap0.8"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libcap2-bin"), std::string::npos) << depends;

  std::string output;
  installed_ = true;  // from here on TearDown purges, even after a half-done install
  ASSERT_EQ(Shell("dpkg -i '" + deb + "'", &output), 0) << output;
  std::vector<std::string> files = kInstalledFiles;
  if (Exists(kBuildDir + "/bin/kx520-util")) {
    files.insert(files.end(), kWindowFiles.begin(), kWindowFiles.end());
  }
  for (const char* program : {"kx520ctl", "kx520-sim", "kx520-util"}) {
    if (Exists(kBuildDir + "/man/" + program + ".1.gz")) {
      files.push_back(std::string("/usr/share/man/man1/") + program + ".1.gz");
    }
  }
  for (const std::string& file : files)
    EXPECT_TRUE(Exists(file)) << file;

  const std::string ifA = pair_->iface(NetnsPair::kA);
  StartSim({"--bridge", "name=roof,mac=02:4b:58:35:32:01", "--bridge",
            "name=attic,mac=02:4b:58:35:32:02"},
           Path("sim.out"), [](const std::string& out) {
             return out.find("attic") != std::string::npos && out.find("roof") != std::string::npos;
           });

  // As nobody, the installed tool finds both bridges: the package gave it raw network access.
  const Result listed = RunAsNobody({kInstalledCtl, "-i", ifA, "list"}, "installed");
  EXPECT_EQ(listed.exit, 0) << listed.err;
  EXPECT_NE(listed.out.find("roof"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("attic"), std::string::npos) << listed.out;

  // A copy without the capability is refused for lack of permission (exit code 5).
  const std::string plain = Path("kx520ctl");
  ASSERT_EQ(Shell("cp " + kInstalledCtl + " '" + plain + "'", &output), 0) << output;
  const Result refused = RunAsNobody({plain, "-i", ifA, "list"}, "plain");
  EXPECT_EQ(refused.exit, 5) << refused.out << refused.err;

  ASSERT_EQ(Shell("dpkg --purge " + kPackage, &output), 0) << output;
  installed_ = false;
  EXPECT_FALSE(PackageKnown()) << "dpkg still holds " << kPackage;
  for (const std::string& file : files)
    EXPECT_FALSE(Exists(file)) << file << " is left behind";
}

}  // namespace
}  // namespace kx
