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
#include "sim_ctl_fixture.h"

namespace kx {
namespace {

class UpgradeSystemTest : public SimCtlTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520-upgrade-system-XXXXXX"));
    if (IsSkipped()) return;
    std::ofstream(Path("admin.pw")) << "admin\n";
    std::filesystem::create_directories(Path("state"));
  }

  void WriteImage(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  void StartSim(const std::string& bridge) {
    SimCtlTest::StartSim(
        {"--bridge", bridge, "--state-dir", Path("state"), "--log", Path("sim.log")},
        Path("sim.out"),
        [](const std::string& out) { return out.find('\n') != std::string::npos; });
  }

  Result Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--password-file", Path("admin.pw")};
    all.insert(all.end(), args.begin(), args.end());
    return Finish(StartCtl(all, "ctl"), "ctl", std::chrono::seconds(120));
  }

  // The flash image the simulator keeps in its state folder.
  std::string StoredImage() {
    for (const auto& entry : std::filesystem::directory_iterator(Path("state"))) {
      if (entry.path().extension() == ".image") return ReadFile(entry.path().string());
    }
    return {};
  }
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
