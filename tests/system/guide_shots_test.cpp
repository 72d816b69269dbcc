// kx520-guide-shots against kx520-sim on a real wire: the window (offscreen) logs in to the first
// bridge found, photographs the login panel and every page, and fails with the window's message
// when the login is refused. The image it chooses on the Upgrade page comes from
// kx520-guide-image.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "sim_ctl_fixture.h"

namespace kx {
namespace {

const std::string kShots = std::string(KX_BIN_DIR) + "/kx520-guide-shots";
const std::string kImageTool = std::string(KX_BIN_DIR) + "/kx520-guide-image";
const std::vector<std::string> kPictures = {"login",    "status",   "alignment", "configuration",
                                            "security", "stations", "upgrade",   "about"};

// Width and height from a PNG file's header; {0, 0} when the file is not a PNG.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& bytes) {
  static const std::string kSignature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.compare(0, kSignature.size(), kSignature) != 0) return {0, 0};
  const auto* header = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return {LoadBe32(header + 16), LoadBe32(header + 20)};
}

class GuideShotsTest : public SimCtlTest {
 protected:
  void SetUp() override {
    if (access(kShots.c_str(), X_OK) != 0 || access(kImageTool.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "kx520-guide-shots and kx520-guide-image must be built in " << KX_BIN_DIR;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520-guide-shots-XXXXXX"));
    if (IsSkipped()) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    StartSim({"--bridge", "name=Workshop,mac=02:4b:58:35:32:01", "--bridge",
              "name=Office,mac=02:4b:58:35:32:03,link=no-signal"},
             Path("sim.out"),
             [](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= 2; });
    ASSERT_EQ(NetnsPair::Run({kImageTool, Path("new.bin"), "1.5.0", "Jun 12 2007", "09:30:00"}), 0);
  }

  Result Shoot(const std::string& password) {
    std::ofstream(Path("pw")) << password << "\n";
    chmod(Path("pw").c_str(), 0600);
    const pid_t pid = pair_->Start(
        NetnsPair::kA,
        {kShots, pair_->iface(NetnsPair::kA), Path("pw"), Path("new.bin"), Path("pictures")},
        Path("shots.out"), Path("shots.err"));
    return Finish(pid, "shots", std::chrono::seconds(90));
  }
};

TEST_F(GuideShotsTest, PhotographsTheLoginPanelAndEveryPageOfTheWindow) {
  const Result r = Shoot("admin");
  ASSERT_EQ(r.exit, 0) << r.err;
  for (const std::string& name : kPictures) {
    const auto [width, height] = PngSize(ReadFile(Path("pictures/" + name + ".png")));
    // The window alone, at its fixed size.
    EXPECT_EQ(width, 352u) << name;
    EXPECT_EQ(height, 426u) << name;
  }
  EXPECT_EQ(r.out.find("admin"), std::string::npos);
  EXPECT_EQ(r.err.find("admin"), std::string::npos);
}

TEST_F(GuideShotsTest, RefusedLoginEndsWithTheWindowsMessageAndNoPages) {
  const Result r = Shoot("not-it");
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("Invalid Password!!"), std::string::npos) << r.err;
  EXPECT_EQ(access(Path("pictures/status.png").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace kx
