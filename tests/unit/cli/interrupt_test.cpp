// An interruption ends the request engine's waits at once, so a command stops quickly.
#include "cli/interrupt.h"

#include <gtest/gtest.h>

#include <ostream>

#include "link/adapter.h"
#include "link/virtual_segment.h"
#include "protocol/request_engine.h"

#include "support/sim/simulated_bridges.h"
#include "support/virtual_wait_host.h"

namespace kx {
namespace {

class FlagInterrupt final : public Interrupt {
 public:
  bool Requested() override { return requested; }
  bool Pause(Millis) override { return !requested; }
  int Descriptor() const override { return -1; }
  bool requested = false;
};

TEST(InterruptibleWaitHostTest, InterruptionEndsEveryWaitAtOnce) {
  VirtualClock clock;
  VirtualSegment segment(clock);
  SimulatedBridges bridges(segment);
  bridges.Add();
  bridges.bridge(0).faults().mute = true;

  // The engine under test waits through the interruptible host wrapped around a virtual one.
  FlagInterrupt interrupt;
  VirtualWaitHost inner(clock);
  InterruptibleWaitHost host(inner, interrupt);
  std::ostream quiet(nullptr);
  VirtualAdapter& station = segment.AddAdapterStation("veth-i", {0x00, 0x1b, 0x21, 0, 0, 9});
  Adapter adapter(station, quiet);
  adapter.LinkStartup();
  ASSERT_TRUE(adapter.Open(adapter.usableEntry(0)));
  RequestEngine engine(adapter, host);
  engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);

  // Without an interruption a silent bridge costs four waits of 1000 ms.
  std::uint16_t connection = 0;
  TimePoint start = clock.Now();
  EXPECT_EQ(engine.Connect(PeerAddress::FromMac(bridges.mac(0)), "user", "admin", connection),
            kResultNoReply);
  EXPECT_GE(clock.Now() - start, Millis(4000));

  // Interrupted 300 ms into the first wait: that wait and every later one end at once.
  start = clock.Now();
  inner.Post(Millis(300), [&] { interrupt.requested = true; });
  EXPECT_EQ(engine.Connect(PeerAddress::FromMac(bridges.mac(0)), "user", "admin", connection),
            kResultNoReply);
  EXPECT_LT(clock.Now() - start, Millis(1000));
  EXPECT_FALSE(host.TimerRunning());
}

}  // namespace
}  // namespace kx
