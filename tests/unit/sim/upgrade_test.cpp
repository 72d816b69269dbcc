// Writing a new firmware image: upload area, ProgramImage, the upgrade restart.
#include "protocol/product_identity.h"
#include "sim/factory_defaults.h"
#include "sim/memory_map.h"
#include "sim_fixture.h"

namespace kx {
namespace {

using sim::BridgeSettings;
using sim::Opcode;
using sim::UpgradeRestartNeed;

// Each helper talks to bridge 0 through the utility station, so a test sees what a real utility
// would. A programmed image only starts running at the next restart, so the usual order is Login,
// Transfer, RestartAndLogin, then ReadHeader. The connection index from before a restart is
// replaced by the one RestartAndLogin returns.
class UpgradeTest : public SimTest {
 protected:
  // The version differs from the 1.4.2 the bridge starts with, so reading the header back tells
  // which image is running.
  static std::vector<std::uint8_t> NewImage(std::uint32_t size) {
    return sim::BuildImage(size, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
  }

  // Sends the image as the utility does: chunks of the bridge's chunk size written to the upload
  // area in pieces of 512, each followed by ProgramImage at imageAddress + its offset. The
  // command's length field carries the last piece's length, as the utility leaves it.
  int Transfer(std::uint16_t index, Bytes image, std::uint32_t chunk = 16384) {
    // The chunk size is the caller's to match: it is not read from the bridge, so a test that sets
    // uploadChunkSize must pass the same number here.
    for (std::size_t offset = 0; offset < image.size(); offset += chunk) {
      const Bytes part = image.subspan(offset, std::min<std::size_t>(chunk, image.size() - offset));
      // Each chunk goes to the start of the upload area, over the previous one, so it has to be
      // programmed before the next is written. The first refusal ends the transfer and its status
      // is returned.
      if (int r = utility.Write(index, sim::kUploadAddress, part); r != kResultOk) return r;
      // A remainder of 0 means the last piece was a full one: 16384 gives 512, while 7232 is 14 *
      // 512 + 64 and gives 64.
      const auto lastPiece =
          static_cast<std::uint32_t>(part.size() % 512 == 0 ? 512 : part.size() % 512);
      const int r =
          utility.Command(index, Op(Opcode::kProgramImage),
                          sim::kImageAddress + static_cast<std::uint32_t>(offset), lastPiece);
      if (r != kResultOk) return r;
    }
    return kResultOk;
  }

  ImageHeader ReadHeader(std::uint16_t index) {
    std::vector<std::uint8_t> raw;
    EXPECT_EQ(utility.Read(index, sim::kImageAddress, 424, raw), kResultOk);
    ImageHeader header;
    header.Assign(raw);
    return header;
  }

  // Asks the bridge anew on each call, so the answer follows restarts.
  std::uint32_t RestartNeeded(std::uint16_t index) {
    std::vector<std::uint8_t> data;
    EXPECT_EQ(utility.Query(index, Op(Opcode::kGetInfo), data), kResultOk);
    DeviceInfo info;
    info.Assign(data);
    return info.upgradeRestartNeeded();
  }

  // Time is virtual, so the restart only completes because the segment is run for the bridge's
  // restartTime before logging in. The command's result is not checked; a bridge that did not come
  // back shows up as a failed Login.
  std::uint16_t RestartAndLogin(std::uint16_t index, Opcode how) {
    utility.Command(index, Op(how), 0, 0);
    segment.RunFor(bridges.bridge(0).settings().restartTime);
    return Login();
  }
};

TEST_F(UpgradeTest, ProgrammedImageRunsAfterTheNextRestart) {
  bridges.Add();
  std::uint16_t index = Login();
  // Chunks of 16384, 16384 and 7232 bytes; the last ends with a piece of 64.
  const std::vector<std::uint8_t> image = NewImage(40000);
  ASSERT_EQ(Transfer(index, image), kResultOk);
  EXPECT_EQ(ReadHeader(index).firmwareVersion(), "1.4.2");  // still the running one

  index = RestartAndLogin(index, Opcode::kRestart);
  const ImageHeader header = ReadHeader(index);
  EXPECT_EQ(header.firmwareVersion(), "9.9.9");
  EXPECT_EQ(header.firmwareDate(), "Dec 24 2007");
  EXPECT_EQ(header.imageSize(), 40000u);
  // The flash may be longer than the image, so only its first image.size() bytes are compared, and
  // the size is asserted first to keep that in range.
  const Bytes flash = bridges.bridge(0).flashImage();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));

  std::vector<std::uint8_t> tail;
  // Offsets 39900 to 39999 lie in the third chunk, so this read shows that the running image
  // changed beyond its header.
  ASSERT_EQ(utility.Read(index, sim::kImageAddress + 40000 - 100, 100, tail), kResultOk);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), image.end() - 100));
}

TEST_F(UpgradeTest, SmallChunksAndAnImageOfOnlyItsHeader) {
  bridges.Add([](BridgeSettings& s) { s.uploadChunkSize = 1000; });
  std::uint16_t index = Login();
  // A single chunk of 424 bytes, which is also its own last piece: the command carries 424.
  ASSERT_EQ(Transfer(index, NewImage(424), 1000), kResultOk);
  index = RestartAndLogin(index, Opcode::kRestart);
  EXPECT_EQ(ReadHeader(index).imageSize(), 424u);

  const std::vector<std::uint8_t> image = NewImage(2500);  // chunks of 1000, 1000 and 500
  ASSERT_EQ(Transfer(index, image, 1000), kResultOk);
  index = RestartAndLogin(index, Opcode::kRestart);
  const Bytes flash = bridges.bridge(0).flashImage();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST_F(UpgradeTest, ProgramWithNothingUploadedChangesNothing) {
  bridges.Add();
  const std::uint16_t index = Login();
  // A copy, because flashImage returns a view: comparing two views of the same flash could never
  // show a change.
  const std::vector<std::uint8_t> before(bridges.bridge(0).flashImage().begin(),
                                         bridges.bridge(0).flashImage().end());
  EXPECT_EQ(utility.Command(index, Op(Opcode::kProgramImage), sim::kImageAddress, 512), kResultOk);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), bridges.bridge(0).flashImage().begin()));
}

// The address is 1000 bytes before the region's end and 1024 bytes were uploaded, 24 too many. The
// 512 in the command would have fit, so the refusal has to count what was uploaded.
TEST_F(UpgradeTest, ProgramThatWouldRunPastTheImageRegionIsRefused) {
  bridges.Add();
  const std::uint16_t index = Login();
  ASSERT_EQ(utility.Write(index, sim::kUploadAddress, NewImage(1024)), kResultOk);
  EXPECT_EQ(utility.Command(index, Op(Opcode::kProgramImage),
                            sim::kImageAddress + sim::kImageMaxSize - 1000, 512),
            kStatusBadAddress);
}

TEST_F(UpgradeTest, UpgradeRestartNeededOnceIsClearedUntilThePlainRestart) {
  bridges.Add([](BridgeSettings& s) { s.upgradeRestart = UpgradeRestartNeed::kOnce; });
  std::uint16_t index = Login();
  EXPECT_EQ(RestartNeeded(index), 1u);
  // While the restart is still needed, Transfer stops at the first refused request.
  EXPECT_EQ(Transfer(index, NewImage(600)), kStatusNotReady);

  index = RestartAndLogin(index, Opcode::kUpgradeRestart);
  EXPECT_EQ(RestartNeeded(index), 0u);
  ASSERT_EQ(Transfer(index, NewImage(600)), kResultOk);

  // The plain restart does two things at once: it starts the new image and makes the upgrade
  // restart necessary again.
  index = RestartAndLogin(index, Opcode::kRestart);
  EXPECT_EQ(RestartNeeded(index), 1u);
  EXPECT_EQ(ReadHeader(index).firmwareVersion(), "9.9.9");
}

TEST_F(UpgradeTest, UpgradeRestartNeededAlwaysNeverClears) {
  bridges.Add([](BridgeSettings& s) { s.upgradeRestart = UpgradeRestartNeed::kAlways; });
  std::uint16_t index = Login();
  for (int attempt = 0; attempt < 4; ++attempt) {
    index = RestartAndLogin(index, Opcode::kUpgradeRestart);
    EXPECT_EQ(RestartNeeded(index), 1u);
  }
  // Four upgrade restarts have not opened the way for an image.
  EXPECT_EQ(Transfer(index, NewImage(600)), kStatusNotReady);
}

}  // namespace
}  // namespace kx
