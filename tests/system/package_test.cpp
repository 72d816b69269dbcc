// The Debian package as a packager and a user meet it. It is built with cpack from a release
// build (the folder KX_PACKAGE_BUILD_DIR names, by default the release preset's; scripts/test.sh
// builds it first), as a package is built from one:
//   - a packager's checks: lintian finds no error and no warning, appstreamcli accepts the
//     AppStream metadata and desktop-file-validate the desktop entry, the programs' symbols
//     are in the separate -dbgsym package;
//   - a user's: installed with dpkg, an ordinary user's kx520ctl finds the bridges of kx520-sim
//     on a private wire (the package gave it raw network access), the packet analyser decodes
//     a capture with the installed dissector and no -X option, kx520ctl set leaves the current
//     folder as it was (the key format goes to the state folder, and only when asked), and the
//     purge leaves no file behind.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim_ctl_fixture.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string kPackage = "kx520-utility";
const std::string kInstalledCtl = "/usr/bin/kx520ctl";
const std::string kMetainfo = "/usr/share/metainfo/invalid.kx520_utility.kx520_util.metainfo.xml";
const std::string kDesktopEntry = "/usr/share/applications/kx520-util.desktop";
// What the package puts on the machine (kx520-util and its files only in a build with the
// window, the manual pages only in a build that had help2man).
const std::vector<std::string> kInstalledFiles = {
    "/usr/bin/kx520ctl",
    "/usr/bin/kx520-sim",
    "/usr/share/doc/kx520-utility/copyright",
    "/usr/share/doc/kx520-utility/changelog.gz",
    "/usr/share/kx520/message.txt",
    "/usr/share/bash-completion/completions/kx520ctl",
    "/usr/share/zsh/vendor-completions/_kx520ctl",
    "/usr/share/fish/vendor_completions.d/kx520ctl.fish",
};
const std::vector<std::string> kWindowFiles = {
    "/usr/bin/kx520-util",
    kDesktopEntry,
    "/usr/share/icons/hicolor/48x48/apps/kx520-util.png",
    kMetainfo,
};
// The user "nobody", with no supplementary groups and no capabilities of its own.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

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

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// True when dpkg holds the package in any state but "not installed" (files or configuration).
bool PackageKnown() {
  std::string status;
  NetnsPair::Run({"dpkg-query", "-W", "-f=${db:Status-Abbrev}", kPackage}, &status);
  return status.size() >= 2 && status[1] != 'n';
}

// Where the packet analyser loads global Lua plugins from, as tshark itself says; "" when it
// does not say.
std::string GlobalLuaPluginFolder() {
  std::string folders;
  NetnsPair::Run({"tshark", "-G", "folders"}, &folders);
  const std::string label = "Global Lua Plugins:";
  const std::size_t at = folders.find(label);
  if (at == std::string::npos) return "";
  std::size_t start = folders.find_first_not_of(" \t", at + label.size());
  const std::size_t end = folders.find('\n', start);
  if (start == std::string::npos) return "";
  return folders.substr(start, end == std::string::npos ? end : end - start);
}

// The release build to pack, or "" (and `why`) when there is none.
std::string PackageBuildDir(std::string& why) {
  const char* named = std::getenv("KX_PACKAGE_BUILD_DIR");
  const std::string dir =
      named != nullptr && *named != '\0' ? named : std::string(KX_SOURCE_DIR) + "/build/release";
  if (access((dir + "/CPackConfig.cmake").c_str(), R_OK) == 0) return dir;
  why = "no release build to pack in " + dir +
        ": build one with `cmake --preset release && cmake --build --preset release --target "
        "package_files` (scripts/test.sh does), or name another in KX_PACKAGE_BUILD_DIR";
  return "";
}

// Builds the package from `buildDir` into `outDir`; the path of the .deb ("" and a failure
// when cpack wrote none).
std::string BuildPackage(const std::string& buildDir, const std::string& outDir) {
  std::string output;
  const int code = Shell(
      "cpack -G DEB --config " + Quoted(buildDir + "/CPackConfig.cmake") + " -B " + Quoted(outDir),
      &output);
  EXPECT_EQ(code, 0) << output;
  for (const auto& entry : fs::directory_iterator(outDir)) {
    if (entry.path().extension() == ".deb") return entry.path().string();
  }
  ADD_FAILURE() << "cpack wrote no .deb file:\n" << output;
  return "";
}

// The names, sizes and modification times in `folder` (not below it).
std::map<std::string, std::string> Listing(const std::string& folder) {
  std::map<std::string, std::string> listing;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    listing[entry.path().filename().string()] = std::to_string(info.st_size) + " " +
                                                std::to_string(info.st_mtim.tv_sec) + "." +
                                                std::to_string(info.st_mtim.tv_nsec);
  }
  return listing;
}

// The packager's side: no root needed, nothing installed.
class PackageLintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "appstreamcli",
                             "desktop-file-validate"}) {
      if (FindOnPath(tool, "/usr/sbin:/sbin").empty())
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    }
    std::string why;
    buildDir_ = PackageBuildDir(why);
    if (buildDir_.empty()) GTEST_SKIP() << why;
    std::string pattern = "/tmp/kx520-package-lint-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string buildDir_;
  std::string dir_;
};

TEST_F(PackageLintTest, LintianFindsNothingAndTheDesktopMetadataValidates) {
  std::cout << "packing " << buildDir_ << "\n";
  const std::string deb = BuildPackage(buildDir_, dir_ + "/deb");
  ASSERT_FALSE(deb.empty());

  // No error and no warning (informational tags aside).
  std::string lint;
  const int lintCode = Shell("lintian --fail-on error,warning " + Quoted(deb), &lint);
  EXPECT_EQ(lintCode, 0) << lint;
  for (const char* severity : {"E: ", "W: "}) {
    EXPECT_FALSE(Contains("\n" + lint, std::string("\n") + severity)) << lint;
  }

  // The symbols of the stripped programs are in the -dbgsym package.
  bool debugPackage = false;
  for (const auto& entry : fs::directory_iterator(dir_ + "/deb")) {
    if (entry.path().extension() != ".ddeb") continue;
    debugPackage = true;
    std::string contents;
    ASSERT_EQ(Shell("dpkg-deb -c " + Quoted(entry.path().string()), &contents), 0) << contents;
    EXPECT_TRUE(Contains(contents, "./usr/lib/debug/.build-id/")) << contents;
  }
  EXPECT_TRUE(debugPackage) << "no -dbgsym package beside " << deb;

  std::string output;
  const std::string root = dir_ + "/root";
  ASSERT_EQ(Shell("dpkg-deb -x " + Quoted(deb) + " " + Quoted(root), &output), 0) << output;
  for (const std::string& file : kInstalledFiles)
    EXPECT_TRUE(Exists(root + file)) << file;
  if (const std::string plugins = GlobalLuaPluginFolder(); !plugins.empty()) {
    EXPECT_TRUE(Exists(root + plugins + "/kx520.lua")) << plugins;
  }
  if (!Exists(buildDir_ + "/bin/kx520-util")) return;  // a build without the window
  for (const std::string& file : kWindowFiles)
    EXPECT_TRUE(Exists(root + file)) << file;
  // --no-net: the screenshots' addresses are not fetched.
  output.clear();
  EXPECT_EQ(Shell("appstreamcli validate --no-net " + Quoted(root + kMetainfo), &output), 0)
      << output;
  output.clear();
  EXPECT_EQ(Shell("appstreamcli validate-tree --no-net " + Quoted(root), &output), 0) << output;
  output.clear();
  EXPECT_EQ(Shell("desktop-file-validate " + Quoted(root + kDesktopEntry), &output), 0) << output;
  EXPECT_EQ(output, "");
}

// The user's side: the package installed on this machine, used, and purged.
class PackageTest : public SimCtlTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    for (const char* tool : {"cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "setpriv", "tshark"}) {
      if (FindOnPath(tool, "/usr/sbin:/sbin").empty())
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    }
    std::string why;
    buildDir_ = PackageBuildDir(why);
    if (buildDir_.empty()) GTEST_SKIP() << why;
    const std::string plugins = GlobalLuaPluginFolder();
    if (plugins.empty()) GTEST_SKIP() << "tshark -G folders names no global Lua plugin folder";
    dissector_ = plugins + "/kx520.lua";
    // Never touch an installation that is not the test's own.
    if (PackageKnown()) {
      GTEST_SKIP() << kPackage << " is already known to dpkg here; remove it to run this test";
    }
    for (const std::string& file : {kInstalledCtl, dissector_}) {
      if (Exists(file)) GTEST_SKIP() << file << " exists outside the package";
    }
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520-package-XXXXXX"));
    if (IsSkipped()) return;
    // The ordinary user reaches the copy of kx520ctl placed here.
    chmod(dir_.c_str(), 0755);
    // Where the packet analyser looks for a user's plugins: empty, so only installed ones count.
    fs::create_directories(Path("home"));
  }
  void TearDown() override {
    // Whatever failed, the machine keeps no trace of the package.
    if (installed_) {
      std::string output;
      EXPECT_EQ(Shell("dpkg --purge " + kPackage, &output), 0) << output;
    }
    SimCtlTest::TearDown();
  }

  Result RunAsNobody(std::vector<std::string> argv, const std::string& tag) {
    argv.insert(argv.begin(), kAsNobody.begin(), kAsNobody.end());
    return Finish(pair_->Start(NetnsPair::kA, argv, Path(tag + ".out"), Path(tag + ".err")), tag,
                  seconds(60));
  }
  // Runs the shell command `command` in namespace A, in the folder `cwd`, with HOME set to the
  // scratch folder's home/ and no XDG_STATE_HOME.
  Result RunIn(const std::string& cwd, const std::string& command, const std::string& tag) {
    const std::vector<std::string> argv = {
        "sh", "-c",
        "cd " + Quoted(cwd) + " && exec env -u XDG_STATE_HOME HOME=" + Quoted(Path("home")) + " " +
            command};
    return Finish(pair_->Start(NetnsPair::kA, argv, Path(tag + ".out"), Path(tag + ".err")), tag,
                  seconds(120));
  }
  // The bridge names the packet analyser decodes in `capture`, one a line; its exit code.
  int DecodedNames(const std::string& capture, std::string* names) {
    return Shell("env HOME=" + Quoted(Path("home")) + " tshark -n -r " + Quoted(capture) +
                     " -Y kx520.name -T fields -e kx520.name",
                 names);
  }

  std::string buildDir_;
  std::string dissector_;  // where the package must put the dissector
  bool installed_ = false;
};

TEST_F(PackageTest, InstalledPackageServesAnOrdinaryUserAndPurgeRemovesEverything) {
  const std::string ifA = pair_->iface(NetnsPair::kA);
  const std::string password = "Pw-package-7";
  StartSim({"--bridge", "name=roof,mac=02:4b:58:35:32:01,restart-ms=300,password=" + password,
            "--bridge", "name=attic,mac=02:4b:58:35:32:02"},
           Path("sim.out"),
           [](const std::string& out) { return Contains(out, "attic") && Contains(out, "roof"); });
  std::ofstream(Path("pw")) << password << "\n";

  // A capture of a search, which the packet analyser cannot decode yet.
  const Result captured =
      Finish(StartCtl({"--capture", Path("list.pcap"), "list"}, "capture"), "capture", seconds(60));
  ASSERT_EQ(captured.exit, 0) << captured.err;
  std::string names;
  EXPECT_NE(DecodedNames(Path("list.pcap"), &names), 0) << "decoded before the install:\n" << names;

  const std::string deb = BuildPackage(buildDir_, Path("deb"));
  ASSERT_FALSE(deb.empty());
  // The dependencies come from the shared libraries the programs link, plus setcap.
  std::string depends;
  ASSERT_EQ(NetnsPair::Run({"dpkg-deb", "-f", deb, "Depends"}, &depends), 0);
  EXPECT_TRUE(Contains(depends, "libpcap0.8")) << depends;
  EXPECT_TRUE(Contains(depends, "libcap2-bin")) << depends;

  std::string output;
  installed_ = true;  // from here on TearDown purges, even after a half-done install
  ASSERT_EQ(Shell("dpkg -i " + Quoted(deb), &output), 0) << output;
  std::vector<std::string> files = kInstalledFiles;
  if (Exists(buildDir_ + "/bin/kx520-util")) {
    files.insert(files.end(), kWindowFiles.begin(), kWindowFiles.end());
  }
  files.push_back(dissector_);
  for (const char* program : {"kx520ctl", "kx520-sim", "kx520-util"}) {
    if (Exists(buildDir_ + "/man/" + program + ".1.gz")) {
      files.push_back(std::string("/usr/share/man/man1/") + program + ".1.gz");
    }
  }
  for (const std::string& file : files)
    EXPECT_TRUE(Exists(file)) << file;

  // The installed dissector decodes the capture, with no -X option.
  names.clear();
  EXPECT_EQ(DecodedNames(Path("list.pcap"), &names), 0) << names;
  EXPECT_TRUE(Contains(names, "roof\n")) << names;
  EXPECT_TRUE(Contains(names, "attic\n")) << names;

  // As nobody, the installed tool finds both bridges: the package gave it raw network access.
  const Result listed = RunAsNobody({kInstalledCtl, "-i", ifA, "list"}, "installed");
  EXPECT_EQ(listed.exit, 0) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "roof")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "attic")) << listed.out;

  // A copy without the capability is refused for lack of permission (exit code 5).
  const std::string plain = Path("kx520ctl");
  ASSERT_EQ(Shell("cp " + kInstalledCtl + " " + Quoted(plain), &output), 0) << output;
  const Result refused = RunAsNobody({plain, "-i", ifA, "list"}, "plain");
  EXPECT_EQ(refused.exit, 5) << refused.out << refused.err;

  // set with WEP keys leaves the current folder as it was; asked to, it remembers the key
  // format in the state folder and says so.
  const std::string work = Path("work");
  fs::create_directories(work);
  std::ofstream(work + "/keys") << "0011223344\n5566778899\naabbccddee\nff00112233\n";
  const std::map<std::string, std::string> before = Listing(work);
  const std::string set = kInstalledCtl + " -i " + ifA + " --password-file " + Quoted(Path("pw")) +
                          " set roof --wep 64 --keys-file keys --default-key 1";
  const Result keysSet = RunIn(work, set, "set");
  EXPECT_EQ(keysSet.exit, 0) << keysSet.out << keysSet.err;
  EXPECT_EQ(Listing(work), before);
  EXPECT_FALSE(Exists(Path("home/.local"))) << "written without --remember-key-format";

  const std::string marker = Path("home/.local/state/kx520/WEP");
  const Result remembered = RunIn(work, set + " --remember-key-format", "remember");
  EXPECT_EQ(remembered.exit, 0) << remembered.out << remembered.err;
  EXPECT_EQ(Listing(work), before);
  EXPECT_EQ(ReadFile(marker), "0");
  EXPECT_TRUE(Contains(remembered.err, "remembered in " + marker)) << remembered.err;

  ASSERT_EQ(Shell("dpkg --purge " + kPackage, &output), 0) << output;
  installed_ = false;
  EXPECT_FALSE(PackageKnown()) << "dpkg still holds " << kPackage;
  for (const std::string& file : files)
    EXPECT_FALSE(Exists(file)) << file << " is left behind";
}

}  // namespace
}  // namespace kx
