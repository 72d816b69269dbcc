// The wait hosts: the console host's deadline, and the test host's events and clock keeping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "link/adapter.h"
#include "protocol/console_wait_host.h"
#include "protocol/request_engine.h"
#include "support/fake_packet_driver.h"
#include "support/scripted_peer.h"
#include "support/test_pipe.h"
#include "support/virtual_wait_host.h"

namespace kx {
namespace {

constexpr MacAddress kHostStation = {0x02, 0, 0, 0, 0, 0x01};
constexpr MacAddress kPeer = {0x02, 0, 0, 0, 0, 0x02};

// The console host over the fake driver, whose waits move the virtual clock.
class ConsoleWaitHostTest : public testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. The start time is taken last, so
  // Elapsed counts from the moment the adapter is open.
  void SetUp() override {
    FakeAdapterEntry entry;
    entry.name = "0001";
    entry.address = kHostStation;
    driver.AddAdapter(entry);
    adapter.LinkStartup();
    ASSERT_TRUE(adapter.Open(0));
    begin = clock.Now();
  }
  // The cast drops fractions: 1000.5 ms would read as 1000. A test that cares about less than a
  // millisecond compares the clock itself.
  Millis Elapsed() const { return std::chrono::duration_cast<Millis>(clock.Now() - begin); }

  // Members are built in this order and destroyed in reverse. The clock comes first because the
  // driver and the host are built on it, and the adapter follows the driver and the stream it is
  // given.
  VirtualClock clock;
  FakePacketDriver driver{clock};
  std::ostringstream diagnostics;
  Adapter adapter{driver, diagnostics};
  ConsoleWaitHost host{clock};
  TimePoint begin;
};

// With 400 of 1000 ms gone, a pump allowed 1000 ms may take only the remaining 600. Waiting its
// full allowance would end at 1400 ms.
TEST_F(ConsoleWaitHostTest, PumpWaitsNoLongerThanTheTimeLeft) {
  host.StartTimer(Millis(1000));
  clock.Advance(Millis(400));
  host.Pump(adapter, Millis(1000));
  EXPECT_EQ(Elapsed(), Millis(1000));
  EXPECT_TRUE(host.TimerRunning());  // the expiry is noticed by ProcessEvents
  host.ProcessEvents();
  EXPECT_FALSE(host.TimerRunning());
}

// After 999.5 ms the timer still has 0.5 ms to run. Rounded down to whole milliseconds that is a
// wait of 0, which would leave the virtual clock standing and the loop turning.
TEST_F(ConsoleWaitHostTest, AFractionOfAMillisecondLeftIsWaitedNotSpun) {
  host.StartTimer(Millis(1000));
  clock.Advance(std::chrono::microseconds(999'500));
  host.ProcessEvents();
  EXPECT_TRUE(host.TimerRunning());
  host.Pump(adapter, Millis(1000));
  // The 0.5 ms left became a wait of 1 ms: 999.5 + 1 = 1000.5 ms.
  EXPECT_EQ(clock.Now() - begin, std::chrono::microseconds(1'000'500));
  host.ProcessEvents();
  EXPECT_FALSE(host.TimerRunning());
}

TEST_F(ConsoleWaitHostTest, AWaitWithUnrelatedTrafficStillEndsAtItsDeadline) {
  RequestEngine engine(adapter, host);
  // A probe at 200 ms wakes the wait; the rest of it is bounded by the deadline, not by another
  // full interval.
  driver.ArriveAfter(Millis(200), BuildFrame(kHostStation, kPeer, 9, kTypeConnection,
                                             ScriptedPeer::ConnectionBody(kSubTypeProbe, 0, 1)));
  EXPECT_FALSE(engine.WaitForReply(Millis(1000)));
  // Starting the interval afresh after the probe would have ended at 200 + 1000 = 1200 ms.
  EXPECT_EQ(Elapsed(), Millis(1000));
  ASSERT_EQ(driver.sentFrames().size(), 1u);  // the probe answer
}

// With the adapter closed no frame can end the wait, yet the 300 ms must still pass on the clock
// and the wait must be over afterwards.
TEST_F(ConsoleWaitHostTest, AWaitWithNoAdapterOpenLastsItsTime) {
  adapter.Close();
  RequestEngine engine(adapter, host);
  EXPECT_FALSE(engine.WaitForReply(Millis(300)));
  EXPECT_EQ(Elapsed(), Millis(300));
  EXPECT_FALSE(engine.WaitInProgress());
}

// Counts the frames the adapter hands over.
class CountingHandler final : public FrameHandler {
 public:
  void OnFrame(const std::uint8_t*, std::int32_t) override { ++frames; }
  int frames = 0;
};

// The pipe and the fake driver are independent: the byte in the pipe only makes the descriptor
// readable, and the frame to hand over is the one queued by Arrive. Both are needed before the
// pump.
TEST_F(ConsoleWaitHostTest, AReadableDescriptorMakesTheAdapterHandOverAtOnce) {
  TestPipe pipe;
  pipe.Put();
  driver.SetDescriptor(pipe.reading());
  driver.Arrive(BuildFrame(kHostStation, kPeer, 9, kTypeConnection,
                           ScriptedPeer::ConnectionBody(kSubTypeProbe, 0, 1)));
  CountingHandler handler;
  adapter.SetReceiveHandler(&handler);
  host.StartTimer(Millis(1000));
  host.Pump(adapter, Millis(1000));
  EXPECT_EQ(handler.frames, 1);
  EXPECT_EQ(Elapsed(), Millis(0));  // the host waited on the descriptor, not inside the driver
  // The handler is a local and the adapter belongs to the fixture, so the adapter must let go of
  // it before the test returns.
  adapter.CancelReceive();
}

// A hung-up descriptor reports at once on every poll, so waiting on it would never move the
// virtual clock. Only a wait inside the driver makes the 300 ms pass.
TEST_F(ConsoleWaitHostTest, ADescriptorInErrorIsWaitedOutInsideTheDriverNotSpun) {
  TestPipe pipe;
  pipe.HangUp();
  driver.SetDescriptor(pipe.reading());
  RequestEngine engine(adapter, host);
  EXPECT_FALSE(engine.WaitForReply(Millis(300)));
  EXPECT_EQ(Elapsed(), Millis(300));
}

// A host that went by the descriptor's number alone could take the second pipe for the one it
// already watched and miss its data. The second pump must therefore deliver frame 2 without any
// time passing.
TEST_F(ConsoleWaitHostTest, AnAdapterOpenedAgainOnTheSameDescriptorNumberIsStillHeard) {
  const ByteVector probe = BuildFrame(kHostStation, kPeer, 9, kTypeConnection,
                                      ScriptedPeer::ConnectionBody(kSubTypeProbe, 0, 1));
  TestPipe first;
  first.Put();
  driver.SetDescriptor(first.reading());
  driver.Arrive(probe);
  CountingHandler handler;
  adapter.SetReceiveHandler(&handler);
  host.StartTimer(Millis(1000));
  host.Pump(adapter, Millis(1000));
  ASSERT_EQ(handler.frames, 1);

  // Closed and opened again, the adapter's new descriptor gets the old one's number.
  adapter.Close();
  const int number = first.ends[0];
  close(first.ends[0]);
  // The number is about to be reused, so the first pipe must no longer refer to it.
  first.ends[0] = -1;
  TestPipe second;
  // The driver was told this number before and is not told again, so the new read end has to land
  // on exactly the same one.
  ASSERT_EQ(dup2(second.reading(), number), number);
  ASSERT_TRUE(adapter.Open(0));
  second.Put();
  driver.Arrive(probe);
  adapter.SetReceiveHandler(&handler);
  host.StartTimer(Millis(1000));
  host.Pump(adapter, Millis(1000));
  EXPECT_EQ(handler.frames, 2);
  EXPECT_EQ(Elapsed(), Millis(0));
  adapter.CancelReceive();
  // This duplicate is held by neither pipe, so the test closes it itself.
  close(number);
}

// The events are due at 20, 10 and 20 ms, so "a" overtakes "b", and "b" precedes "c" because it
// was posted first.
TEST(VirtualWaitHost, RunsDueEventsInTimeThenPostingOrder) {
  VirtualClock clock;
  VirtualWaitHost host(clock);
  std::vector<std::string> ran;
  host.Post(Millis(20), [&] { ran.push_back("b"); });
  host.Post(Millis(10), [&] { ran.push_back("a"); });
  host.Post(Millis(20), [&] {
    ran.push_back("c");
    host.Post(Millis(0), [&] { ran.push_back("d, posted by c"); });
    host.Post(Millis(5), [&] { ran.push_back("later"); });
  });
  // The clock has not moved yet, so nothing is due.
  host.ProcessEvents();
  EXPECT_TRUE(ran.empty());
  clock.Advance(Millis(20));
  host.ProcessEvents();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d, posted by c"}));
  // "c" ran at 20 ms. What it posted with no delay was due at once and ran in the same call, while
  // "later" is due at 20 + 5 = 25 ms and stays queued.
  EXPECT_EQ(host.PendingEvents(), 1u);
}

// A driver that keeps no time: its waits return at once. The host must move the clock itself.
class StillDriver final : public PacketDriver {
 public:
  std::vector<InterfaceInfo> ListInterfaces() override { return {}; }
  OpenResult Open(const std::string&) override {
    OpenResult result;
    result.error = OpenError::kNoSuchDevice;
    return result;
  }
  void Close() override {}
  bool SetFilter(Bytes) override { return false; }
  bool Send(Bytes) override { return false; }
  int SelectableDescriptor() const override { return -1; }
  // The time limit is ignored and a timeout is reported at once, with the call counted so that a
  // spinning caller shows.
  PumpResult Pump(FrameSink&, std::int32_t) override {
    ++waits;
    return PumpResult::kTimeout;
  }
  std::uint64_t DroppedFrames() const override { return 0; }
  int waits = 0;
};

// The event at 250 ms falls inside the wait. It must run on the way, and the wait must still end
// at exactly 1000 ms.
TEST(VirtualWaitHost, MovesTheClockWhenTheAdapterDoesNot) {
  VirtualClock clock;
  StillDriver driver;
  std::ostringstream diagnostics;
  Adapter adapter(driver, diagnostics);
  VirtualWaitHost host(clock);
  RequestEngine engine(adapter, host);
  bool ran = false;
  host.Post(Millis(250), [&] { ran = true; });
  const TimePoint begin = clock.Now();
  EXPECT_FALSE(engine.WaitForReply(Millis(1000)));
  EXPECT_TRUE(ran);
  EXPECT_EQ(clock.Now() - begin, Millis(1000));
  EXPECT_LE(driver.waits, 8);  // a few pumps, never a spin
}

}  // namespace
}  // namespace kx
