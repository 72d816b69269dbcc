// The management protocol on a real wire: the request engine over CAdapter and PcapDriver in
// namespace A, with the console wait host on the steady clock, and a minimal raw responder playing
// the bridge in namespace B, across a private veth pair.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/adapter.h"
#include "link/pcap_driver.h"
#include "link/service_control.h"
#include "protocol/codec.h"
#include "protocol/console_wait_host.h"
#include "protocol/request_engine.h"
#include "support/netns.h"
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
  explicit Bridge(NetnsPair& pair) : pair_(pair) {
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { pair_.RunIn(NetnsPair::kB, [this] { Serve(); }); });
    std::unique_lock lock(mutex_);
    // Start-up handshake only: the socket is bound before the test sends anything.
    while (!ready_)
      readyCv_.wait(lock);
  }
  ~Bridge() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stop_, &one, sizeof one);
    thread_.join();
    close(stop_);
  }
  bool ok() const { return ok_; }
  std::vector<std::uint16_t> heardTypes() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  void Serve() {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEtherType));
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(kEtherType);
    address.sll_ifindex = static_cast<int>(if_nametoindex(pair_.iface(NetnsPair::kB).c_str()));
    ok_ = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    readyCv_.notify_all();
    if (!ok_) return;
    std::uint8_t buffer[2048];
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) break;
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n =
          recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n <= static_cast<ssize_t>(kEthernetHeaderSize) || from.sll_pkttype == PACKET_OUTGOING) {
        continue;
      }
      const Bytes frame(buffer, static_cast<std::size_t>(n));
      MessageHeader header;
      Bytes body;
      if (!ValidateMessage(frame.subspan(kEthernetHeaderSize), header, body)) continue;
      {
        std::lock_guard lock(mutex_);
        heard_.push_back(header.type);
      }
      MacAddress sender{};
      std::copy_n(frame.begin() + 6, 6, sender.begin());
      const ByteVector answer = Answer(header, body);
      if (answer.empty()) continue;
      const ByteVector reply =
          BuildFrame(sender, pair_.mac(NetnsPair::kB), header.transactionId,
                     header.type == kTypeDiscoveryRequest ? kTypeDiscoveryAnswer
                     : header.type == kTypeUtilityRequest ? kTypeUtilityReply
                                                          : header.type,
                     answer);
      send(fd, reply.data(), reply.size(), 0);
    }
    close(fd);
  }

  // The body to send back, or nothing.
  static ByteVector Answer(const MessageHeader& header, Bytes body) {
    if (header.type == kTypeDiscoveryRequest) {
      ByteVector fields;
      ScriptedPeer::AppendField(fields, 0, "K-Dax");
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
  int stop_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable readyCv_;
  bool ready_ = false;
  bool ok_ = false;
  std::vector<std::uint16_t> heard_;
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
    LinuxServiceControl services(diagnostics);
    CAdapter adapter(driver, services, diagnostics);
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
    engine.SetProtocolSettings(1500, 3, 1000);

    // Discovery: one answer, recorded with the bridge's address, name and identity.
    const TaggedField f0 = *MakeTaggedField(0, "K-Dax");
    const TaggedField f1 = *MakeTaggedField(1, "Moravelle/RQ-4470 Access Point");
    const TaggedField f2 = *MakeTaggedField(2, "VTX");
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
    ASSERT_EQ(engine.UtilityExchange(index, payload, reply), kResultOk);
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
