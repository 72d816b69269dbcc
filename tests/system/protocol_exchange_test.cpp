// The management protocol on a real wire: the request engine over Adapter and PcapDriver in
// namespace A, with the console wait host on the steady clock, and a minimal raw responder playing
// the bridge in namespace B, across a private veth pair.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/adapter.h"
#include "link/pcap_driver.h"
#include "protocol/codec.h"
#include "protocol/console_wait_host.h"
#include "protocol/product_identity.h"
#include "protocol/request_engine.h"
#include "support/netns.h"
#include "support/raw_socket.h"
#include "support/scripted_peer.h"

namespace kx {
namespace {

constexpr std::uint16_t kBridgeIndex = 5;
constexpr std::uint16_t kRefused = 9;
const MacAddress kIdentity = {0x1D, 0x00, 0x00, 0x00, 0x00, 0x07};

// A raw AF_PACKET station in namespace B answering as a bridge: discovery answers with a name and
// an identity, connect replies (index 5 for the password "secret", status 9 otherwise), utility
// replies carrying the payload reversed. It records every message it hears.
class Bridge {
 public:
  explicit Bridge(NetnsPair& pair)
      : pair_(pair),
        station_(pair, NetnsPair::kB, kEtherType, kEthernetHeaderSize + 1,
                 [this](int fd, const std::uint8_t* frame, std::size_t length) {
                   Serve(fd, Bytes(frame, length));
                 }) {}
  bool ok() const { return station_.ok(); }
  std::vector<std::uint16_t> heardTypes() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  void Serve(int fd, Bytes frame) {
    MessageHeader header;
    Bytes body;
    if (!ValidateMessage(frame.subspan(kEthernetHeaderSize), header, body)) return;
    {
      std::lock_guard lock(mutex_);
      heard_.push_back(header.type);
    }
    MacAddress sender{};
    std::copy_n(frame.begin() + 6, 6, sender.begin());
    const ByteVector answer = Answer(header, body);
    if (answer.empty()) return;
    const ByteVector reply = BuildFrame(sender, pair_.mac(NetnsPair::kB), header.transactionId,
                                        header.type == kTypeDiscoveryRequest ? kTypeDiscoveryAnswer
                                        : header.type == kTypeUtilityRequest ? kTypeUtilityReply
                                                                             : header.type,
                                        answer);
    send(fd, reply.data(), reply.size(), 0);
  }

  // The body to send back, or nothing.
  static ByteVector Answer(const MessageHeader& header, Bytes body) {
    if (header.type == kTypeDiscoveryRequest) {
      ByteVector fields;
      ScriptedPeer::AppendField(fields, 0, kBridgeVendor);
      ScriptedPeer::AppendField(fields, 3, "sys-bridge");
      ScriptedPeer::AppendField(fields, 0x2000, kIdentity);
      return fields;
    }
    if (header.type == kTypeConnection && body.size() >= 6 &&
        LoadBe16(&body[0]) == kSubTypeConnectRequest) {
      TaggedField password;
      const bool right = GetField(body.subspan(6), kTagPassword, password) &&
                         std::string(password.Value().begin(), password.Value().end()) == "secret";
      return ScriptedPeer::ConnectionBody(kSubTypeConnectReply, right ? 0 : kRefused,
                                          right ? kBridgeIndex : 0);
    }
    if (header.type == kTypeUtilityRequest && body.size() >= 4) {
      ByteVector data(body.begin() + 4, body.end());
      std::reverse(data.begin(), data.end());
      return ScriptedPeer::UtilityReplyBody(LoadBe16(&body[0]), 0, data);
    }
    return {};
  }

  NetnsPair& pair_;
  std::mutex mutex_;
  std::vector<std::uint16_t> heard_;
  RawStation station_;  // last: its thread ends before the members above go
};

TEST(ProtocolSystem, DiscoverConnectExchangeAndDisconnectOverAVethPair) {
  std::string why;
  if (!NetnsPair::Available(&why)) GTEST_SKIP() << why;
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  Bridge bridge(pair);
  ASSERT_TRUE(bridge.ok());

  const bool ran = pair.RunIn(NetnsPair::kA, [&] {
    PcapDriver driver;
    std::ostringstream diagnostics;
    Adapter adapter(driver, diagnostics);
    adapter.LinkStartup();
    int entry = -1;
    for (int i = 0; i < adapter.usableCount(); ++i) {
      if (adapter.usableName(i) == pair.iface(NetnsPair::kA)) entry = adapter.usableEntry(i);
    }
    ASSERT_GE(entry, 0) << "no usable adapter " << pair.iface(NetnsPair::kA);
    ASSERT_TRUE(adapter.Open(entry)) << driver.LastErrorText();

    SteadyClock clock;
    ConsoleWaitHost host(clock);
    RequestEngine engine(adapter, host);
    engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);

    // Discovery: one answer, recorded with the bridge's address, name and identity.
    const TaggedField f0 = *MakeTaggedField(0, kBridgeVendor);
    const TaggedField f1 = *MakeTaggedField(1, kBridgeProduct);
    const TaggedField f2 = *MakeTaggedField(2, kBridgeBrand);
    std::vector<BridgeInfo> results(100);
    std::int32_t count = 100;
    ASSERT_EQ(engine.Discover(f0, f1, f2, results, count), kResultOk);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(results[0].address, PeerAddress::FromMac(pair.mac(NetnsPair::kB)));
    EXPECT_EQ(results[0].Name(), "sys-bridge");
    EXPECT_EQ(results[0].identity, kIdentity);

    // Connect: refused with the wrong password, accepted with the right one.
    std::uint16_t index = 0;
    EXPECT_EQ(engine.Connect(results[0].address, "user", "wrong", index), kRefused);
    ASSERT_EQ(engine.Connect(results[0].address, "user", "secret", index), kResultOk);
    EXPECT_EQ(index, kBridgeIndex);

    // The exchange ends on the reply, long before the 1000 ms timer.
    const ByteVector payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    UtilityReply reply;
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(engine.ExchangeUtility(index, payload, reply).ResultCode(), kResultOk);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
    ByteVector reversed(payload.rbegin(), payload.rend());
    EXPECT_EQ(ByteVector(reply.data.begin(), reply.data.end()), reversed);

    EXPECT_EQ(engine.Disconnect(index), kResultOk);
  });
  ASSERT_TRUE(ran) << "could not enter namespace A";

  // The close message left last; give the responder a moment to record it.
  std::vector<std::uint16_t> expected = {kTypeDiscoveryRequest, kTypeConnection, kTypeConnection,
                                         kTypeUtilityRequest, kTypeClose};
  for (int i = 0; i < 100 && bridge.heardTypes().size() < expected.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(bridge.heardTypes(), expected);
}

}  // namespace
}  // namespace kx
