// kx520ctl set, backup and restore against kx520-sim on a real wire (a veth pair between two
// network namespaces), including a power cut in the middle of a write.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"

namespace kx {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kCtl = std::string(KX_BIN_DIR) + "/kx520ctl";
const std::string kSim = std::string(KX_BIN_DIR) + "/kx520-sim";
const std::string kRoof = "name=roof,mac=02:4b:58:35:32:01,restart-ms=500";

struct Result {
  int exit = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class ConfigCliSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!NetnsPair::Available(&why)) GTEST_SKIP() << why;
    if (access(kCtl.c_str(), X_OK) != 0 || access(kSim.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "kx520ctl and kx520-sim must be built in " << KX_BIN_DIR;
    }
    pair_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(pair_->ok()) << pair_->error();
    char pattern[] = "/tmp/kx520ctl-config-system-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(Path("admin.pw")) << "admin\n";
    pw_ = "--password-file=" + Path("admin.pw");
  }
  void TearDown() override {
    pair_.reset();  // stops the programs still running
    if (!dir_.empty()) NetnsPair::Run({"rm", "-rf", dir_});
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // One simulated bridge; it prints one line once it listens.
  pid_t StartSim(const std::string& bridge, const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {kSim, "--interface", pair_->iface(NetnsPair::kB), "--bridge",
                                     bridge};
    argv.insert(argv.end(), more.begin(), more.end());
    const std::string out = Path("sim" + std::to_string(++sims_) + ".out");
    const pid_t pid = pair_->Start(NetnsPair::kB, argv, out, out + ".err");
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (LineCount(ReadFile(out)) < 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return pid;
  }

  Result Ctl(std::vector<std::string> args) {
    const std::string tag = "ctl" + std::to_string(++runs_);
    std::vector<std::string> argv = {kCtl, "-i", pair_->iface(NetnsPair::kA), pw_};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = pair_->Start(NetnsPair::kA, argv, Path(tag + ".out"), Path(tag + ".err"));
    Result r;
    const int status = pair_->Wait(pid, seconds(120));
    r.exit = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(Path(tag + ".out"));
    r.err = ReadFile(Path(tag + ".err"));
    return r;
  }

  Json Config(const std::string& bridge) {
    const Result r = Ctl({"--json", "config", bridge});
    EXPECT_EQ(r.exit, 0) << r.err;
    return r.exit == 0 ? Json::parse(r.out) : Json();
  }

  std::unique_ptr<NetnsPair> pair_;
  std::string dir_;
  std::string pw_;
  int runs_ = 0;
  int sims_ = 0;
};

TEST_F(ConfigCliSystemTest, SetBackupAndRestore) {
  const std::string log = Path("sim.log");
  StartSim(kRoof, {"--log", log});

  Result r = Ctl({"set", "roof", "--name", "garden", "--ssid", "Lab", "--ip", "10.0.0.9",
                  "--netmask", "255.255.255.0", "--gateway", "10.0.0.1"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("garden"), std::string::npos) << r.out;
  Json config = Config("garden");
  EXPECT_EQ(config["ssid"], "Lab");
  EXPECT_EQ(config["ip_address"], "10.0.0.9");

  const std::string backup = Path("garden.kxb");
  r = Ctl({"backup", "garden", backup});
  ASSERT_EQ(r.exit, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  ASSERT_EQ(Ctl({"set", "garden", "--name", "shed", "--dhcp"}).exit, 0);
  r = Ctl({"restore", "shed", backup, "--dry-run"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("shed"), std::string::npos) << r.out;
  EXPECT_EQ(Config("shed")["bridge_name"], "shed");
  r = Ctl({"restore", "shed", backup});
  ASSERT_EQ(r.exit, 0) << r.err;
  config = Config("garden");
  EXPECT_EQ(config["bridge_name"], "garden");
  EXPECT_EQ(config["ip_address"], "10.0.0.9");

  // A damaged backup is refused before anything is sent: the simulator hears nothing.
  std::string bytes = ReadFile(backup);
  bytes[300] = static_cast<char>(bytes[300] ^ 0x40);
  std::ofstream(Path("damaged.kxb"), std::ios::binary) << bytes;
  std::this_thread::sleep_for(milliseconds(300));  // the last close message is logged
  const std::size_t heard = LineCount(ReadFile(log));
  r = Ctl({"restore", "garden", Path("damaged.kxb")});
  EXPECT_EQ(r.exit, 6) << r.err;
  EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(LineCount(ReadFile(log)), heard);
}

TEST_F(ConfigCliSystemTest, PowerCutMidWriteLeavesTheStoredConfigurationAlone) {
  const std::vector<std::string> state = {"--state-dir", Path("state")};
  ASSERT_EQ(mkdir(Path("state").c_str(), 0700), 0);
  pid_t sim = StartSim(kRoof, state);
  ASSERT_EQ(Ctl({"set", "roof", "--name", "first"}).exit, 0);
  pair_->Stop(sim);

  // The bridge loses its power after the third piece of the next write.
  sim = StartSim(kRoof + ",mute-after-config-piece=3", state);
  const Result r = Ctl({"set", "first", "--name", "second"});
  EXPECT_EQ(r.exit, 10) << r.err;
  EXPECT_EQ(r.err.find("Not saved"), 0U) << r.err;
  EXPECT_NE(r.err.find("stopped answering while piece 4 of 8 was written"), std::string::npos)
      << r.err;
  pair_->Stop(sim);

  // Powered on again, it runs the configuration it had stored before the write.
  StartSim(kRoof, state);
  EXPECT_EQ(Config("first")["bridge_name"], "first");
}

}  // namespace
}  // namespace kx
