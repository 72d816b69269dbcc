// The request engine on a real wire, run by bench/section_protocol.sh on a private veth pair:
//
//   protocol_exchange_bench respond IFACE
//       a minimal bridge on a raw AF_PACKET socket: accepts every connect (index 1), answers every
//       utility request with 16 data bytes (except payloads starting with 0xFF, which it ignores),
//       and echoes every other frame of EtherType 0xAAAA with the addresses swapped
//   protocol_exchange_bench measure IFACE PEER_MAC [ROUNDS]
//       connects, then alternates blocks of raw AF_PACKET ping-pongs and utility exchange round
//       trips against the responder (medians and their ratio; target <= 1.2), and measures the
//       CPU time of one 4-second request that gets no reply (1500, 3, 1000; target < 20 ms)
//
// measure prints a human-readable report and, last, one "key=value ..." line for the harness.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "link/adapter.h"
#include "protocol/codec.h"
#include "protocol/console_wait_host.h"
#include "protocol/request_engine.h"

namespace {

using namespace kx;
using namespace kx::bench;

constexpr std::size_t kPingSize = 60;
constexpr int kBlock = 200;
constexpr std::uint8_t kIgnoreMe = 0xFF;

// Builds the answer to one received frame in `out`; returns its length, 0 for no answer.
std::size_t Answer(std::uint8_t* frame, std::size_t n, std::uint8_t* out) {
  const std::optional<EthernetFrame> parts = SplitEthernetFrame(Bytes(frame, n));
  if (!parts) return 0;
  WriteEthernetHeader(MutableBytes(out, kEthernetHeaderSize), parts->source, parts->destination);
  MessageHeader header;
  Bytes body;
  const Bytes message = parts->message;
  if (!ValidateMessage(message, header, body)) {
    std::memcpy(out + kEthernetHeaderSize, message.data(), message.size());  // a ping: echo
    return n;
  }
  std::uint8_t reply[64] = {};
  std::size_t replyLength = 0;
  std::uint16_t type = 0;
  const std::optional<ConnectionFields> connection =
      header.type == kTypeConnection ? DecodeConnectionMessage(body) : std::nullopt;
  const std::optional<UtilityRequestFields> request =
      header.type == kTypeUtilityRequest ? DecodeUtilityRequest(body) : std::nullopt;
  if (connection && connection->subType == kSubTypeConnectRequest) {
    type = kTypeConnection;
    StoreBe16(reply, kSubTypeConnectReply);  // status 0, index 1
    StoreBe16(reply + 4, 1);
    replyLength = 6;
  } else if (request && !(request->payload && !request->payload->empty() &&
                          request->payload->front() == kIgnoreMe)) {
    type = kTypeUtilityReply;
    StoreBe16(reply, request->connectionIndex);  // index, status 0, 16 data bytes
    StoreBe16(reply + 4, 16);
    replyLength = 6 + 16;
  } else {
    return 0;
  }
  ProtocolSettings settings;
  const std::size_t m =
      EncodeMessage(MutableBytes(out + kEthernetHeaderSize, kMaxFrameSize), settings,
                    header.transactionId, RawMessage{type, Bytes(reply, replyLength)});
  return m == 0 ? 0 : kEthernetHeaderSize + m;
}

int Respond(const std::string& interface) {
  std::uint8_t out[2048];
  return ServeRawUntilSignal(interface, kEtherType, kEthernetHeaderSize + 1,
                             [&out](int fd, std::uint8_t* frame, std::size_t n) {
                               const std::size_t length = Answer(frame, n, out);
                               if (length != 0) send(fd, out, length, 0);
                             });
}

int Measure(const std::string& interface, const MacAddress& peer, int rounds) {
  WireAdapter wire;
  if (!wire.Open(interface)) return 1;
  Adapter& adapter = wire.adapter;
  SteadyClock clock;
  ConsoleWaitHost host(clock);
  RequestEngine engine(adapter, host);
  engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  std::uint16_t index = 0;
  if (engine.Connect(PeerAddress::FromMac(peer), "user", "pw", index) != kResultOk) {
    std::fprintf(stderr, "the responder did not accept the connect\n");
    return 1;
  }
  RawPinger raw(interface, peer, adapter.StationAddress(), kPingSize);
  if (!raw.ok()) {
    std::perror("raw socket");
    return 1;
  }

  // A 16-byte payload, the size of a header-only device command.
  const std::vector<std::uint8_t> payload(16, 0x11);
  std::vector<double> rawTimes;
  std::vector<double> exchangeTimes;
  std::uint32_t sequence = 0;
  int lost = 0;
  for (int round = 0; round < rounds; ++round) {
    lost += raw.TimeRoundTrips(kBlock, sequence, rawTimes);
    DrainAdapter(adapter);
    for (int i = 0; i < kBlock; ++i) {
      UtilityReply reply;
      const auto start = WallClock::now();
      if (engine.ExchangeUtility(index, payload, reply).ok()) {
        exchangeTimes.push_back(MicrosSince(start));
      } else {
        ++lost;
      }
    }
  }
  raw.Close();

  // One request that nobody answers: four attempts of 1000 ms each.
  const std::vector<std::uint8_t> ignored(16, kIgnoreMe);
  UtilityReply reply;
  const double cpuBefore = CpuMilliseconds();
  const auto wallBefore = WallClock::now();
  const int result = engine.ExchangeUtility(index, ignored, reply).ResultCode();
  const double noReplyWallMs = MicrosSince(wallBefore) / 1e3;
  const double noReplyCpuMs = CpuMilliseconds() - cpuBefore;

  const double rawMedian = Median(rawTimes);
  const double exchangeMedian = Median(exchangeTimes);
  const double ratio = rawMedian > 0 ? exchangeMedian / rawMedian : 0;
  std::printf("utility exchange round trip, 16-byte payload, %zu + %zu samples, %d lost\n",
              rawTimes.size(), exchangeTimes.size(), lost);
  std::printf("  raw AF_PACKET ping-pong        median %8.1f us\n", rawMedian);
  std::printf("  utility exchange               median %8.1f us\n", exchangeMedian);
  std::printf("  ratio                                 %8.3f   (target <= 1.2)\n", ratio);
  std::printf("no-reply request (result %d): %.0f ms wall, %.3f ms CPU (target < 20)\n", result,
              noReplyWallMs, noReplyCpuMs);
  std::printf(
      "protocol_raw_rtt_us=%.1f protocol_exchange_rtt_us=%.1f protocol_ratio=%.3f "
      "protocol_noreply_wall_ms=%.0f protocol_noreply_cpu_ms=%.3f\n",
      rawMedian, exchangeMedian, ratio, noReplyWallMs, noReplyCpuMs);
  return (lost > rounds * kBlock / 100 || result != kResultNoReply) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "respond") return Respond(args[1]);
  const std::optional<MacAddress> peer = args.size() >= 3 ? ParseMac(args[2]) : std::nullopt;
  if (peer && args[0] == "measure") return Measure(args[1], *peer, CountArgument(args, 3, 10));
  std::fprintf(stderr,
               "usage: %s respond IFACE\n"
               "       %s measure IFACE PEER_MAC [ROUNDS]\n",
               argv[0], argv[0]);
  return 2;
}
