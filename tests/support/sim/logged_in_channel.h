// LoggedInChannel: a utility station on a segment of simulated bridges, with a plain command
// channel logged in to the first bridge, for the tests of what runs over that channel.
//
//   struct MyTest : ::testing::Test, protected LoggedInChannel {
//     void SetUp() override { ASSERT_NO_FATAL_FAILURE(LogIn()); }
//   };
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "common/clock.h"
#include "device/command_channel.h"
#include "link/adapter.h"
#include "link/virtual_segment.h"
#include "protocol/product_identity.h"
#include "protocol/request_engine.h"
#include "protocol/settings.h"
#include "sim/bridge_settings.h"
#include "support/sim/sent_commands.h"
#include "support/sim/simulated_bridges.h"
#include "support/virtual_wait_host.h"

namespace kx {

struct LoggedInChannel {
  static constexpr MacAddress kUtilityMac{0x00, 0x1b, 0x21, 0x3a, 0x4c, 0x5e};

  // Adds a bridge (its defaults changed by `adjust`), opens the station's adapter, connects with
  // the bridge's default password and, with `loadRecords`, reads the device records; then
  // forgets what was sent so far.
  void LogIn(const std::function<void(sim::BridgeSettings&)>& adjust = {},
             bool loadRecords = true) {
    bridges.Add(adjust);
    adapter.LinkStartup();
    engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
    ASSERT_TRUE(adapter.Open(adapter.usableEntry(0)));
    session.bridgeChosen = true;
    session.bridgeAddress = PeerAddress::FromMac(bridges.mac(0));
    session.password = "admin";
    ASSERT_TRUE(channel.ConnectWithRefresh(kLoginUserName, "admin", session.connection).ok());
    if (loadRecords) {
      ASSERT_TRUE(channel.LoadDeviceRecords());
    }
    segment.ClearSent();
  }

  // The device commands the utility sent since the last ClearSent (all, or those of `opcode`).
  std::vector<SentCommand> SentCommands() const { return kx::SentCommands(segment, station.id()); }
  std::vector<SentCommand> SentCommands(CommandOpcode opcode) const {
    std::vector<SentCommand> all = SentCommands();
    std::erase_if(all, [&](const SentCommand& c) { return c.opcode != opcode; });
    return all;
  }
  std::vector<CommandOpcode> SentOpcodes() const { return kx::SentOpcodes(segment, station.id()); }
  bool Sent(CommandOpcode opcode) const { return SentOpcode(segment, station.id(), opcode); }

  VirtualClock clock;
  VirtualSegment segment{clock};
  SimulatedBridges bridges{segment};
  VirtualAdapter& station = segment.AddAdapterStation("veth-a", kUtilityMac);
  std::ostream quiet{nullptr};
  Adapter adapter{station, quiet};
  VirtualWaitHost host{clock};
  RequestEngine engine{adapter, host};
  PlainSession session;
  CommandChannel channel{engine, session};
};

}  // namespace kx
