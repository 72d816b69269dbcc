// Frames go from a completed read to the handler in place, and receiving allocates nothing per
// frame once the buffers exist. This binary counts calls of the global operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "frames.h"
#include "link/adapter.h"
#include "link/filter_program.h"
#include "link/virtual_segment.h"
#include "support/alloc/counting_new.h"
#include "support/fake_packet_driver.h"

namespace kx {
namespace {

using testing_frames::Frame;

constexpr MacAddress kStationMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr MacAddress kSenderMac{0x02, 0, 0, 0, 0, 0x0A};

// Counts frames and remembers where the last one lay.
struct CountingHandler final : FrameHandler {
  void OnFrame(const std::uint8_t* frame, std::int32_t length) override {
    ++frames;
    last = frame;
    lastLength = length;
  }
  long frames = 0;
  const std::uint8_t* last = nullptr;
  std::int32_t lastLength = 0;
};

TEST(AllocationTest, FakeDriverRoundTripsAllocateNothingPerFrame) {
  VirtualClock clock;
  FakePacketDriver driver(clock);
  FakeAdapterEntry entry;
  entry.name = "eth0";
  entry.address = kStationMac;
  driver.AddAdapter(entry);
  std::ostringstream out;
  Adapter adapter(driver, out);
  adapter.LinkStartup();
  ASSERT_TRUE(adapter.Open(0));
  CountingHandler handler;
  const auto reply = Frame(kStationMac, kSenderMac, kManagementEtherType, 60);
  const auto request = Frame(kSenderMac, kStationMac, kManagementEtherType, 60);
  auto roundTrip = [&] {
    adapter.SendFrame(request.data(), static_cast<std::int32_t>(request.size()));
    driver.Arrive(reply);
    adapter.SetReceiveHandler(&handler);
    adapter.PumpReceive(1000);
    adapter.CancelReceive();
  };
  for (int i = 0; i < 10; ++i)
    roundTrip();         // the buffers come into being
  driver.Arrive(reply);  // a frame that lies in the driver's buffer
  const long before = testing::TotalAllocations();
  for (int i = 0; i < 1000; ++i) {
    adapter.SetReceiveHandler(&handler);
    adapter.PumpReceive(1000);
    adapter.CancelReceive();
    driver.Arrive(reply);
  }
  // The fake records each send, so sends are left out of the counted loop.
  EXPECT_EQ(testing::TotalAllocations() - before, 0);
  EXPECT_EQ(handler.frames, 1010);
  EXPECT_EQ(handler.lastLength, 60);
}

TEST(AllocationTest, VirtualSegmentRoundTripsAllocateNothingPerFrame) {
  VirtualClock clock;
  VirtualSegment segment(clock);
  segment.SetRecording(false);
  VirtualAdapter& station = segment.AddAdapterStation("kx0", kStationMac);
  std::ostringstream out;
  Adapter adapter(station, out);
  adapter.LinkStartup();
  ASSERT_TRUE(adapter.Open(0));
  const auto reply = Frame(kStationMac, kSenderMac, kManagementEtherType, 60);
  int peer = -1;
  peer =
      segment.AddPeer(kSenderMac, false, [&](Bytes) { segment.Transmit(peer, reply, Millis(1)); });
  const auto request = Frame(kSenderMac, kStationMac, kManagementEtherType, 60);
  CountingHandler handler;
  auto roundTrip = [&] {
    adapter.SendFrame(request.data(), static_cast<std::int32_t>(request.size()));
    adapter.SetReceiveHandler(&handler);
    adapter.PumpReceive(1000);
    adapter.CancelReceive();
  };
  for (int i = 0; i < 10; ++i)
    roundTrip();
  const long before = testing::TotalAllocations();
  for (int i = 0; i < 1000; ++i)
    roundTrip();
  EXPECT_EQ(testing::TotalAllocations() - before, 0);
  EXPECT_EQ(handler.frames, 1010);
}

}  // namespace
}  // namespace kx
