// kx520ctl upgrade against kx520-sim over a veth pair: a chunk refused on the way is sent again
// from the first byte, and the bridge's flash ends byte-identical to the image; a file that is not
// an image is refused before anything goes on the wire.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/product_identity.h"
#include "sim/factory_defaults.h"
#include "support/netns.h"

namespace kx {
namespace {

const std::string kCtl = std::string(KX_BIN_DIR) + "/kx520ctl";
const std::string kSim = std::string(KX_BIN_DIR) + "/kx520-sim";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpgradeSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!NetnsPair::Available(&why)) GTEST_SKIP() << why;
    if (access(kCtl.c_str(), X_OK) != 0 || access(kSim.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "kx520ctl and kx520-sim must be built in " << KX_BIN_DIR;
    }
    pair_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(pair_->ok()) << pair_->error();
    char pattern[] = "/tmp/kx520-upgrade-system-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(Path("admin.pw")) << "admin\n";
    std::filesystem::create_directories(Path("state"));
  }
  void TearDown() override {
    pair_.reset();
    if (!dir_.empty()) NetnsPair::Run({"rm", "-rf", dir_});
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void WriteImage(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  void StartSim(const std::string& bridge) {
    const std::vector<std::string> argv = {
        kSim,          "--interface", pair_->iface(NetnsPair::kB),
        "--bridge",    bridge,        "--state-dir",
        Path("state"), "--log",       Path("sim.log")};
    const std::string out = Path("sim.out");
    pair_->Start(NetnsPair::kB, argv, out, out + ".err");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadFile(out).find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  struct Result {
    int exit = -1;
    std::string out;
    std::string err;
  };
  Result Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kCtl, "-i", pair_->iface(NetnsPair::kA), "--password-file",
                                     Path("admin.pw")};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = pair_->Start(NetnsPair::kA, argv, Path("ctl.out"), Path("ctl.err"));
    Result r;
    const int status = pair_->Wait(pid, std::chrono::seconds(120));
    r.exit = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(Path("ctl.out"));
    r.err = ReadFile(Path("ctl.err"));
    return r;
  }

  // The flash image the simulator keeps in its state folder.
  std::string StoredImage() {
    for (const auto& entry : std::filesystem::directory_iterator(Path("state"))) {
      if (entry.path().extension() == ".image") return ReadFile(entry.path().string());
    }
    return {};
  }

  std::unique_ptr<NetnsPair> pair_;
  std::string dir_;
};

TEST_F(UpgradeSystemTest, RefusedSecondChunkIsSentAgainFromTheFirstByte) {
  StartSim("name=roof,mac=02:4b:58:35:32:01,restart-ms=500,refuse-image-chunk=2");
  const std::vector<std::uint8_t> image =
      sim::BuildImage(40960, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
  WriteImage("new.bin", image);

  const Result r = Ctl({"upgrade", "roof", Path("new.bin"), "--yes"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // Two chunks of the first attempt, then all three of the second; progress lines on a pipe.
  EXPECT_NE(r.out.find("upgrade: 40% 16384/40960 bytes\nupgrade: 40% 16384/40960 bytes\n"
                       "upgrade: 80% 32768/40960 bytes\nupgrade: 100% 40960/40960 bytes\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("installed: 1.4.2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("running:   9.9.9"), std::string::npos) << r.out;

  pair_.reset();  // the simulator saves its state when it stops
  const std::string flash = StoredImage();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

TEST_F(UpgradeSystemTest, FileForAnotherProductIsRefusedBeforeAnythingIsSent) {
  StartSim("name=roof,mac=02:4b:58:35:32:01");
  WriteImage("other.bin", sim::BuildImage(4000, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor,
                                          "Another Access Point"));
  const Result r = Ctl({"upgrade", "roof", Path("other.bin"), "--yes"});
  EXPECT_EQ(r.exit, 6);
  EXPECT_NE(r.err.find("not for this product"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Path("sim.log")), "");  // the bridge heard nothing, not even a discovery
}

}  // namespace
}  // namespace kx
