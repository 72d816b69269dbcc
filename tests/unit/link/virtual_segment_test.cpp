/*
 * Checks a simulated Ethernet segment on which stations exchange frames in virtual time, first by
 * itself and then under a real Adapter. Transmit records a frame and schedules its delivery; time
 * moves only while RunFor or an adapter's PumpReceive runs, and due deliveries and scheduled
 * actions happen inside those calls. The tests can therefore demand exact clock readings without
 * sleeping. Peers receive through callbacks, whereas an adapter station filters and queues frames
 * until the Adapter fetches them.
 */
#include "link/virtual_segment.h"

#include <gtest/gtest.h>

#include <sstream>

#include "frames.h"
#include "link/adapter.h"

namespace kx {
namespace {

using testing_frames::Frame;
using testing_frames::kBroadcast;
using testing_frames::RecordingHandler;
using Frames = std::vector<std::vector<std::uint8_t>>;

constexpr MacAddress kUtility{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr MacAddress kBridgeA{0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr MacAddress kBridgeB{0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};
// No test frame is sent to this address, so the station that has it can hear frames only by being
// promiscuous.
constexpr MacAddress kNobody{0x02, 0x00, 0x00, 0x00, 0x00, 0x99};

// One station's view of the segment. AddPeer in the fixture fills heard and when together, so
// equal indexes mean the same frame.
struct Peer {
  int id = -1;
  Frames heard;
  std::vector<TimePoint> when;
};

class VirtualSegmentTest : public ::testing::Test {
 protected:
  int AddPeer(Peer& peer, MacAddress mac, bool promiscuous = false) {
    // The callback keeps a reference to peer, so the Peer must stay alive and in place as long as
    // deliveries can still run. The frame is copied because Bytes is only a view.
    peer.id = segment.AddPeer(mac, promiscuous, [this, &peer](Bytes frame) {
      peer.heard.emplace_back(frame.begin(), frame.end());
      peer.when.push_back(clock.Now());
    });
    return peer.id;
  }

  VirtualClock clock;
  VirtualSegment segment{clock};
};

TEST_F(VirtualSegmentTest, PeersHearTheirAddressBroadcastOrEverything) {
  Peer a, b, spy, sender;
  AddPeer(a, kBridgeA);
  AddPeer(b, kBridgeB);
  AddPeer(spy, kNobody, /*promiscuous=*/true);
  AddPeer(sender, kUtility);
  struct Case {
    MacAddress to;
    bool a, b, spy;
  };
  const Case cases[] = {
      {kBridgeA, true, false, true},
      {kBroadcast, true, true, true},
      {MacAddress{0x02, 0, 0, 0, 0, 0x42}, false, false, true},
      {MacAddress{0x01, 0x00, 0x5E, 0, 0, 1}, false, false, true},  // multicast
  };
  for (const auto& c : cases) {
    a.heard.clear();
    b.heard.clear();
    spy.heard.clear();
    sender.heard.clear();
    const auto frame = Frame(c.to, kUtility, 0xAAAA);
    segment.Transmit(sender.id, frame);
    // A run of no length is enough to deliver frames sent without a delay.
    segment.RunFor(Millis(0));
    EXPECT_EQ(a.heard.size(), c.a ? 1u : 0u);
    EXPECT_EQ(b.heard.size(), c.b ? 1u : 0u);
    ASSERT_EQ(spy.heard.size(), c.spy ? 1u : 0u);
    if (c.spy) {
      EXPECT_EQ(spy.heard[0], frame);
    }
    EXPECT_TRUE(sender.heard.empty());  // a station never hears itself
  }
}

TEST_F(VirtualSegmentTest, DeliveriesAndActionsRunInTimeOrder) {
  Peer a, sender;
  AddPeer(a, kBridgeA);
  AddPeer(sender, kUtility);
  const TimePoint start = clock.Now();
  // Sent as fill 3 at 30 ms, then 1 and 2 at 10 ms. The run to 25 ms delivers 1 and 2 and runs the
  // action due at 20; the next 5 ms reach exactly 30, which counts as due, and deliver 3. Byte 20
  // lies behind the 14-byte header, so it shows the fill.
  segment.Transmit(sender.id, Frame(kBridgeA, kUtility, 0xAAAA, 60, 3), Millis(30));
  segment.Transmit(sender.id, Frame(kBridgeA, kUtility, 0xAAAA, 60, 1), Millis(10));
  segment.Transmit(sender.id, Frame(kBridgeA, kUtility, 0xAAAA, 60, 2), Millis(10));
  std::vector<Millis> actions;
  segment.ScheduleAt(start + Millis(20), [&] { actions.push_back(Millis(20)); });
  segment.RunFor(Millis(25));
  ASSERT_EQ(a.heard.size(), 2u);
  EXPECT_EQ(a.heard[0][20], 1);  // equal times keep the order of sending
  EXPECT_EQ(a.heard[1][20], 2);
  EXPECT_EQ(a.when[0], start + Millis(10));
  EXPECT_EQ(actions, std::vector<Millis>{Millis(20)});
  EXPECT_EQ(clock.Now(), start + Millis(25));
  segment.RunFor(Millis(5));
  ASSERT_EQ(a.heard.size(), 3u);
  EXPECT_EQ(a.when[2], start + Millis(30));
}

TEST_F(VirtualSegmentTest, MutedAndReaddressedPeers) {
  Peer a, sender;
  AddPeer(a, kBridgeA);
  AddPeer(sender, kUtility);
  segment.SetMuted(a.id, true);
  segment.Transmit(sender.id, Frame(kBridgeA, kUtility, 0xAAAA));
  segment.Transmit(a.id, Frame(kUtility, kBridgeA, 0xAAAA));  // a muted station sends nothing
  segment.RunFor(Millis(1));
  EXPECT_TRUE(a.heard.empty());
  EXPECT_TRUE(sender.heard.empty());
  // The one record is the sender's frame: it was sent, although the muted station did not hear it.
  // What a muted station tries to send is not recorded.
  EXPECT_EQ(segment.sent().size(), 1u);

  segment.SetMuted(a.id, false);
  segment.SetMac(a.id, kBridgeB);  // back from another address
  segment.Transmit(sender.id, Frame(kBridgeA, kUtility, 0xAAAA));
  segment.Transmit(sender.id, Frame(kBridgeB, kUtility, 0xAAAA));
  segment.RunFor(Millis(1));
  ASSERT_EQ(a.heard.size(), 1u);
  EXPECT_TRUE(std::equal(kBridgeB.begin(), kBridgeB.end(), a.heard[0].begin()));
}

TEST_F(VirtualSegmentTest, RecordsEveryFrameWithSenderAndTime) {
  Peer a;
  AddPeer(a, kBridgeA);
  const TimePoint start = clock.Now();
  segment.RunFor(Millis(7));
  const auto frame = Frame(kBroadcast, kBridgeA, 0x0800, 64);
  segment.Transmit(a.id, frame, Millis(100));
  // The record exists before any delivery has run, and its time is that of sending, 7 ms, not of
  // arrival at 107 ms.
  ASSERT_EQ(segment.sent().size(), 1u);
  EXPECT_EQ(segment.sent()[0].from, a.id);
  EXPECT_EQ(segment.sent()[0].at, start + Millis(7));
  EXPECT_EQ(segment.sent()[0].bytes, frame);
}

// A Adapter on an adapter station of the segment, and a bridge answering it.
class SegmentAdapterTest : public VirtualSegmentTest {
 protected:
  // The base fixture is built first, so segment exists here. station, out and adapter must stay
  // declared in this order, as adapter is built from the other two.
  SegmentAdapterTest() : station(segment.AddAdapterStation("veth-kx", kUtility)) {}

  // LinkStartup has to come first, since it fills the list of usable adapters that Open's argument
  // is taken from. A failed ASSERT leaves only this helper, and the calling test goes on.
  void OpenUtility() {
    adapter.LinkStartup();
    ASSERT_EQ(adapter.usableCount(), 1);
    ASSERT_TRUE(adapter.Open(adapter.usableEntry(0)));
  }
  void Send(const std::vector<std::uint8_t>& frame) {
    adapter.SendFrame(frame.data(), static_cast<std::int32_t>(frame.size()));
  }

  VirtualAdapter& station;
  std::ostringstream out;
  Adapter adapter{station, out};
  RecordingHandler handler;
};

TEST_F(SegmentAdapterTest, ProbeFindsTheStationWithItsAddress) {
  adapter.LinkStartup();
  ASSERT_EQ(adapter.usableCount(), 1);
  EXPECT_EQ(adapter.usableName(0), "veth-kx");
  EXPECT_EQ(adapter.usableMac(0), kUtility);
  // The probe must not leave the station open.
  EXPECT_FALSE(station.open());
}

TEST_F(SegmentAdapterTest, RequestAndReplyOnVirtualTime) {
  OpenUtility();
  // The bridge answers every management frame 40 ms later.
  Peer bridge;
  // Registered directly because this callback also answers. It reads bridge.id only when a frame
  // is delivered, by which time the assignment has been made.
  bridge.id = segment.AddPeer(kBridgeA, false, [&](Bytes frame) {
    bridge.heard.emplace_back(frame.begin(), frame.end());
    segment.Transmit(bridge.id, Frame(kUtility, kBridgeA, 0xAAAA, 60, 9), Millis(40));
  });
  const TimePoint start = clock.Now();
  Send(Frame(kBridgeA, kUtility, 0xAAAA));
  adapter.SetReceiveHandler(&handler);
  // The wait ends with the reply at 40 ms, not at its limit. The second wait finds nothing and
  // uses all its 1000 ms, which makes 1040.
  EXPECT_TRUE(adapter.PumpReceive(1000));
  EXPECT_EQ(clock.Now() - start, Millis(40));
  EXPECT_EQ(handler.frames, Frames{Frame(kUtility, kBridgeA, 0xAAAA, 60, 9)});
  EXPECT_EQ(bridge.heard.size(), 1u);
  EXPECT_FALSE(adapter.PumpReceive(1000));  // nothing more: the full second passes
  EXPECT_EQ(clock.Now() - start, Millis(1040));
}

TEST_F(SegmentAdapterTest, StationHearsOnlyItsProtocolAddressedToIt) {
  OpenUtility();
  Peer bridge;
  AddPeer(bridge, kBridgeA);
  const Frames offered = {
      Frame(kUtility, kBridgeA, 0x0800, 60, 1),    // other EtherType
      Frame(kBridgeB, kBridgeA, 0xAAAA, 60, 2),    // another station's
      Frame(kBroadcast, kBridgeA, 0xAAAA, 60, 3),  // broadcast
      Frame(kUtility, kBridgeA, 0xAAAA, 60, 4),    // ours
      Frame(kBroadcast, kBridgeA, 0x0806, 60, 5),  // broadcast, other EtherType
  };
  for (const auto& f : offered)
    segment.Transmit(bridge.id, f, Millis(10));
  adapter.SetReceiveHandler(&handler);
  // A wait can end once it has handed frames on, so the second call picks up anything the first
  // one left.
  adapter.PumpReceive(100);
  adapter.PumpReceive(100);
  EXPECT_EQ(handler.frames, (Frames{offered[2], offered[3]}));
}

TEST_F(SegmentAdapterTest, ScheduledEventsRunInsideTheWait) {
  OpenUtility();
  Peer bridge;
  AddPeer(bridge, kBridgeA);
  const TimePoint start = clock.Now();
  // A bridge's probe, due half-way through the wait.
  segment.ScheduleAt(start + Millis(500), [&] {
    // Sent without a delay from inside the wait, the frame is delivered at 500 ms and ends the
    // wait there, with half of the limit unused.
    segment.Transmit(bridge.id, Frame(kUtility, kBridgeA, 0xAAAA, 60, 5));
  });
  adapter.SetReceiveHandler(&handler);
  EXPECT_TRUE(adapter.PumpReceive(1000));
  EXPECT_EQ(clock.Now() - start, Millis(500));
  EXPECT_EQ(handler.frames.size(), 1u);
}

TEST_F(SegmentAdapterTest, FramesArrivingWhileNobodyWaitsAreHandedOnByTheNextWait) {
  OpenUtility();
  Peer bridge;
  AddPeer(bridge, kBridgeA);
  adapter.PumpReceive(0);
  segment.Transmit(bridge.id, Frame(kUtility, kBridgeA, 0xAAAA, 60, 1), Millis(5));
  segment.Transmit(bridge.id, Frame(kUtility, kBridgeA, 0xAAAA, 60, 2), Millis(6));
  segment.RunFor(Millis(50));
  EXPECT_EQ(station.waitingFrames(), 2u);
  adapter.SetReceiveHandler(&handler);
  const TimePoint before = clock.Now();
  // False does not mean that no frame came: both are handed on here. True is seen where a frame
  // arrives during the wait itself.
  EXPECT_FALSE(adapter.PumpReceive(1000));  // frames that were waiting end the wait at once
  EXPECT_EQ(clock.Now(), before);
  EXPECT_EQ(handler.frames.size(), 2u);
}

TEST_F(SegmentAdapterTest, FramesBeyondTheStationsRoomAreDroppedAndCountedUntilTheNextOpen) {
  OpenUtility();
  Peer bridge;
  AddPeer(bridge, kBridgeA);
  const std::size_t extra = 7;
  // No wait is running while these arrive, so the queue fills to kMaxHeld and the last 7 find no
  // room.
  for (std::size_t i = 0; i < FrameQueue::kMaxHeld + extra; ++i) {
    segment.Transmit(bridge.id,
                     Frame(kUtility, kBridgeA, 0xAAAA, 60, static_cast<std::uint8_t>(i)));
  }
  // Frames another station's filter would keep, or that are not for it, are no drops of its.
  segment.Transmit(bridge.id, Frame(kUtility, kBridgeA, 0x0800, 60, 1));
  segment.Transmit(bridge.id, Frame(kBridgeB, kBridgeA, 0xAAAA, 60, 2));
  segment.RunFor(Millis(1));
  EXPECT_EQ(station.DroppedFrames(), extra);
  EXPECT_EQ(adapter.DroppedFrames(), extra);
  adapter.SetReceiveHandler(&handler);
  adapter.PumpReceive(0);
  EXPECT_EQ(handler.frames.size(), FrameQueue::kMaxHeld);
  EXPECT_EQ(adapter.DroppedFrames(), extra);  // handing on takes nothing back

  adapter.Close();
  // Once closed, the adapter reports 0 and no longer the old count.
  EXPECT_EQ(adapter.DroppedFrames(), 0u);
  ASSERT_TRUE(adapter.Open(adapter.usableEntry(0)));
  EXPECT_EQ(station.DroppedFrames(), 0u);  // counted from the open
}

TEST_F(SegmentAdapterTest, TwoUtilitiesOnOneSegment) {
  VirtualAdapter& second = segment.AddAdapterStation("second", kBridgeB);
  Adapter other{second, out};
  OpenUtility();
  other.LinkStartup();
  ASSERT_TRUE(other.Open(0));
  Send(Frame(kBroadcast, kUtility, 0xAAAA, 60, 8));
  RecordingHandler otherHandler;
  other.SetReceiveHandler(&otherHandler);
  // The broadcast was sent before this call, but time has not moved since, so it arrives during
  // the wait and the result is true.
  EXPECT_TRUE(other.PumpReceive(10));
  EXPECT_EQ(otherHandler.frames, Frames{Frame(kBroadcast, kUtility, 0xAAAA, 60, 8)});
}

}  // namespace
}  // namespace kx
