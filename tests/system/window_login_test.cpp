// kx520-util against kx520-sim on a real wire: the window (offscreen) in one network namespace,
// the simulator in the other, joined by a veth pair that carries nothing else. The window runs its
// unattended round trip: discovery, login, the Configuration page's bridge name, logout and the
// discovery that follows.
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"

namespace kx {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kUtil = std::string(KX_BIN_DIR) + "/kx520-util";
const std::string kSim = std::string(KX_BIN_DIR) + "/kx520-sim";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WindowSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!NetnsPair::Available(&why)) GTEST_SKIP() << why;
    if (access(kUtil.c_str(), X_OK) != 0 || access(kSim.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "kx520-util and kx520-sim must be built in " << KX_BIN_DIR;
    }
    pair_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(pair_->ok()) << pair_->error();
    char pattern[] = "/tmp/kx520-util-system-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The window needs no display, and its single-instance lock lives in this test's directory.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    pair_.reset();
    if (!dir_.empty()) NetnsPair::Run({"rm", "-rf", dir_});
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void StartSim(const std::string& bridge) {
    const std::string out = Path("sim.out");
    pair_->Start(NetnsPair::kB,
                 {kSim, "--interface", pair_->iface(NetnsPair::kB), "--bridge", bridge}, out,
                 out + ".err");
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (ReadFile(out).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  struct Result {
    int exit = -1;
    std::string out;
    std::string err;
  };
  Result RunWindow(const std::string& password, const std::vector<std::string>& more = {}) {
    std::ofstream(Path("pw")) << password << "\n";
    chmod(Path("pw").c_str(), 0600);
    std::vector<std::string> command = {kUtil,
                                        "-i",
                                        pair_->iface(NetnsPair::kA),
                                        "--check-login",
                                        Path("pw"),
                                        "--capture",
                                        Path("util.pcap")};
    command.insert(command.end(), more.begin(), more.end());
    const pid_t pid = pair_->Start(NetnsPair::kA, command, Path("util.out"), Path("util.err"));
    Result r;
    const int status = pair_->Wait(pid, seconds(60));
    r.exit = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(Path("util.out"));
    r.err = ReadFile(Path("util.err"));
    return r;
  }

  std::unique_ptr<NetnsPair> pair_;
  std::string dir_;
};

TEST_F(WindowSystemTest, DiscoversLogsInShowsTheBridgeNameAndLogsOut) {
  StartSim("name=Loading Bay,mac=02:4b:58:35:32:01,password=Bay-Pw-7");
  const Result r = RunWindow("Bay-Pw-7");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "bridge name: Loading Bay\nlogged out\n") << r.err;
  // The password appears nowhere in what the program printed, and without -v no diagnostics.
  EXPECT_EQ(r.out.find("Bay-Pw-7"), std::string::npos);
  EXPECT_EQ(r.err.find("Bay-Pw-7"), std::string::npos);
  EXPECT_EQ(r.err, "");

  // --capture kept what the window sent and what the bridge answered, in a private file.
  struct stat info {};
  ASSERT_EQ(stat(Path("util.pcap").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  char error[PCAP_ERRBUF_SIZE] = "";
  pcap_t* capture = pcap_open_offline(Path("util.pcap").c_str(), error);
  ASSERT_NE(capture, nullptr) << error;
  const MacAddress bridge{0x02, 0x4b, 0x58, 0x35, 0x32, 0x01};
  int fromBridge = 0;
  int toBridge = 0;
  pcap_pkthdr* header = nullptr;
  const unsigned char* bytes = nullptr;
  while (pcap_next_ex(capture, &header, &bytes) == 1) {
    if (header->caplen < 12) continue;
    if (std::equal(bridge.begin(), bridge.end(), bytes + 6)) ++fromBridge;
    if (std::equal(bridge.begin(), bridge.end(), bytes)) ++toBridge;
  }
  pcap_close(capture);
  EXPECT_GT(fromBridge, 0);
  EXPECT_GT(toBridge, 0);
}

// The window as a user starts it: its standard output stays empty while it searches; the
// diagnostic lines go to the standard error, and only with -v.
TEST_F(WindowSystemTest, DiagnosticsGoToTheStandardErrorOnlyWithV) {
  StartSim("name=Loading Bay,mac=02:4b:58:35:32:01");
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "-v" : "no -v");
    const std::string capture = Path(verbose ? "v.pcap" : "plain.pcap");
    std::vector<std::string> command = {kUtil, "-i", pair_->iface(NetnsPair::kA), "--capture",
                                        capture};
    if (verbose) command.emplace_back("-v");
    const pid_t pid = pair_->Start(NetnsPair::kA, command, Path("util.out"), Path("util.err"));
    // The first search has run once the bridge's answer is in the capture (a pcap file header is
    // 24 bytes, each frame record 16 bytes and the frame).
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (ReadFile(capture).size() < 24 + 2 * (16 + 60) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    const int status = pair_->Stop(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(Path("util.out")), "");
    const std::string err = ReadFile(Path("util.err"));
    const bool said =
        err.find("Adapter Names : " + pair_->iface(NetnsPair::kA)) != std::string::npos;
    EXPECT_EQ(said, verbose) << err;
  }
}

TEST_F(WindowSystemTest, WrongPasswordFailsWithTheWindowsMessage) {
  StartSim("name=Loading Bay,mac=02:4b:58:35:32:01,password=Bay-Pw-7");
  const Result r = RunWindow("not-it");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Invalid Password!!"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kx
