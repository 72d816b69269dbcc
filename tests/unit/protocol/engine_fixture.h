// The request engine on a virtual segment: the utility's adapter station, two scripted peers
// (the bridge and another station), the virtual clock and the test wait host.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string_view>
#include <vector>

#include "link/adapter.h"
#include "link/virtual_segment.h"
#include "protocol/request_engine.h"
#include "support/scripted_peer.h"
#include "support/virtual_wait_host.h"

namespace kx {

inline constexpr MacAddress kUtilityMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr MacAddress kBridgeMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0xB1};
inline constexpr MacAddress kOtherMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0xB2};
inline constexpr MacAddress kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline Bytes AsBytes(std::string_view s) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

class EngineTest : public testing::Test {
 protected:
  // One frame the utility put on the segment, decoded.
  struct Sent {
    TimePoint at;
    MacAddress destination{};
    MacAddress source{};
    std::size_t frameLength = 0;
    bool valid = false;  // carries a valid protocol message
    MessageHeader header;
    ByteVector body;
    ByteVector message;  // the frame's bytes from offset 14
  };

  void SetUp() override {
    adapter.LinkStartup();
    ASSERT_TRUE(adapter.Open(0));
    ASSERT_EQ(engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs), 0);
    start = clock.Now();
  }

  std::vector<Sent> UtilitySent() const {
    std::vector<Sent> out;
    for (const VirtualSegment::SentFrame& f : segment.sent()) {
      if (f.from != station.id()) continue;
      Sent s;
      s.at = f.at;
      s.frameLength = f.bytes.size();
      if (f.bytes.size() >= kEthernetHeaderSize) {
        std::copy_n(f.bytes.begin(), 6, s.destination.begin());
        std::copy_n(f.bytes.begin() + 6, 6, s.source.begin());
        s.message.assign(f.bytes.begin() + kEthernetHeaderSize, f.bytes.end());
        Bytes body;
        s.valid = ValidateMessage(s.message, s.header, body);
        s.body.assign(body.begin(), body.end());
      }
      out.push_back(std::move(s));
    }
    return out;
  }

  std::vector<Sent> UtilitySentOfType(std::uint16_t type) const {
    std::vector<Sent> out;
    for (Sent& s : UtilitySent()) {
      if (s.valid && s.header.type == type) out.push_back(std::move(s));
    }
    return out;
  }

  Millis Elapsed() const { return std::chrono::duration_cast<Millis>(clock.Now() - start); }
  Millis Since(TimePoint t) const { return std::chrono::duration_cast<Millis>(t - start); }

  // The bridge answers every connect request with `status` and `index`, after `delay`.
  void BridgeAcceptsConnects(std::uint16_t index, std::uint16_t status = 0,
                             Millis delay = Millis(5)) {
    bridge.OnMessage([this, index, status, delay](const ScriptedPeer::Heard& m) {
      if (m.header.type != kTypeConnection) return;
      bridge.Send(m.source, m.header.transactionId, kTypeConnection,
                  ScriptedPeer::ConnectionBody(kSubTypeConnectReply, status, index), delay);
    });
  }

  // Opens connection `index` to the bridge through a real connect exchange.
  void ConnectBridge(std::uint16_t index) {
    BridgeAcceptsConnects(index);
    std::uint16_t got = 0;
    ASSERT_EQ(engine.Connect(bridge.address(), "user", "pw", got), kResultOk);
    ASSERT_EQ(got, index);
    bridge.OnMessage({});
  }

  // Hands one frame to the engine as the adapter would; the bytes live in a vector of exactly
  // `frame.size()` bytes, so a read beyond the frame is caught by the address sanitizer.
  void Deliver(const ByteVector& frame) {
    const ByteVector exact(frame);
    engine.HandleFrame(exact.data(), static_cast<std::int32_t>(exact.size()));
  }

  VirtualClock clock;
  VirtualSegment segment{clock};
  VirtualAdapter& station = segment.AddAdapterStation("veth0", kUtilityMac);
  ScriptedPeer bridge{segment, kBridgeMac};
  ScriptedPeer other{segment, kOtherMac};
  std::ostringstream diagnostics;
  Adapter adapter{station, diagnostics};
  VirtualWaitHost host{clock};
  RequestEngine engine{adapter, host};
  TimePoint start;
};

}  // namespace kx
