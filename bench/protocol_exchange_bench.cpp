// The request engine on a real wire, run by bench/section_protocol.sh on a private veth pair:
//
//   protocol_exchange_bench respond IFACE
//       a minimal bridge on a raw AF_PACKET socket: accepts every connect (index 1), answers every
//       utility request with 16 data bytes (except payloads starting with 0xFF, which it ignores),
//       and echoes every other frame of EtherType 0xAAAA with the addresses swapped
//   protocol_exchange_bench measure IFACE PEER_MAC [ROUNDS]
//       connects, then alternates blocks of raw AF_PACKET ping-pongs and UtilityExchange round
//       trips against the responder (medians and their ratio; target <= 1.2), and measures the
//       CPU time of one 4-second request that gets no reply (1500, 3, 1000; target < 20 ms)
//
// measure prints a human-readable report and, last, one "key=value ..." line for the harness.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "link/adapter.h"
#include "link/pcap_driver.h"
#include "link/service_control.h"
#include "protocol/codec.h"
#include "protocol/console_wait_host.h"
#include "protocol/request_engine.h"

namespace {

using namespace kx;
using WallClock = std::chrono::steady_clock;

constexpr std::size_t kPingSize = 60;
constexpr std::size_t kSequenceOffset = 14;
constexpr int kBlock = 200;
constexpr std::uint8_t kIgnoreMe = 0xFF;

int OpenRaw(const std::string& interface) {
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEtherType));
  if (fd < 0) return -1;
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(kEtherType);
  address.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ParseMac(const std::string& text, MacAddress& mac) {
  unsigned v[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) !=
      6) {
    return false;
  }
  for (std::size_t i = 0; i < 6; ++i)
    mac[i] = static_cast<std::uint8_t>(v[i]);
  return true;
}

// Builds the answer to one received frame in `out`; returns its length, 0 for no answer.
std::size_t Answer(std::uint8_t* frame, std::size_t n, std::uint8_t* out) {
  std::memcpy(out, frame + 6, 6);
  std::memcpy(out + 6, frame, 6);
  StoreBe16(out + 12, kEtherType);
  MessageHeader header;
  Bytes body;
  const Bytes message(frame + kEthernetHeaderSize, n - kEthernetHeaderSize);
  if (!ValidateMessage(message, header, body)) {
    std::memcpy(out + kEthernetHeaderSize, message.data(), message.size());  // a ping: echo
    return n;
  }
  std::uint8_t reply[64] = {};
  std::size_t replyLength = 0;
  std::uint16_t type = 0;
  if (header.type == kTypeConnection && body.size() >= 6 &&
      LoadBe16(&body[0]) == kSubTypeConnectRequest) {
    type = kTypeConnection;
    StoreBe16(reply, kSubTypeConnectReply);  // status 0, index 1
    StoreBe16(reply + 4, 1);
    replyLength = 6;
  } else if (header.type == kTypeUtilityRequest && body.size() >= 4 &&
             !(body.size() > 4 && body[4] == kIgnoreMe)) {
    type = kTypeUtilityReply;
    StoreBe16(reply, LoadBe16(&body[0]));  // index, status 0, 16 data bytes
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
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int sfd = signalfd(-1, &signals, SFD_CLOEXEC);
  const int fd = OpenRaw(interface);
  if (fd < 0 || sfd < 0) {
    std::perror("respond");
    return 1;
  }
  std::uint8_t frame[2048];
  std::uint8_t out[2048];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {sfd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) break;
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        recvfrom(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= static_cast<ssize_t>(kEthernetHeaderSize) || from.sll_pkttype == PACKET_OUTGOING) {
      continue;
    }
    const std::size_t length = Answer(frame, static_cast<std::size_t>(n), out);
    if (length != 0) send(fd, out, length, 0);
  }
  close(fd);
  return 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double CpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double MicrosSince(WallClock::time_point start) {
  return std::chrono::duration<double, std::micro>(WallClock::now() - start).count();
}

bool RawRoundTrip(int fd, std::uint8_t* ping, std::uint32_t sequence) {
  StoreBe32(ping + kSequenceOffset, sequence);
  if (send(fd, ping, kPingSize, 0) < 0) return false;
  std::uint8_t reply[2048];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 18 || from.sll_pkttype == PACKET_OUTGOING) continue;
    if (LoadBe32(reply + kSequenceOffset) == sequence) return true;
  }
}

void DrainRaw(int fd) {
  std::uint8_t buffer[2048];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

class Discard final : public FrameHandler {
 public:
  void OnFrame(const std::uint8_t*, std::int32_t) override { ++seen; }
  long seen = 0;
};

// Hands the frames waiting in the adapter's ring (echoes of the raw block) to nobody.
void DrainAdapter(CAdapter& adapter) {
  Discard discard;
  adapter.SetReceiveHandler(&discard);
  for (long seen = -1; seen != discard.seen;) {
    seen = discard.seen;
    adapter.PumpReceive(0);
  }
  adapter.CancelReceive();
}

int Measure(const std::string& interface, const MacAddress& peer, int rounds) {
  PcapDriver driver;
  std::ostringstream diagnostics;
  LinuxServiceControl services(diagnostics);
  CAdapter adapter(driver, services, diagnostics);
  adapter.LinkStartup();
  int entry = -1;
  for (int i = 0; i < adapter.usableCount(); ++i) {
    if (adapter.usableName(i) == interface) entry = adapter.usableEntry(i);
  }
  if (entry < 0 || !adapter.Open(entry)) {
    std::fprintf(stderr, "cannot open %s: %s\n", interface.c_str(), driver.LastErrorText().c_str());
    return 1;
  }
  SteadyClock clock;
  ConsoleWaitHost host(clock);
  RequestEngine engine(adapter, host);
  engine.SetProtocolSettings(1500, 3, 1000);
  std::uint16_t index = 0;
  if (engine.Connect(PeerAddress::FromMac(peer), "user", "pw", index) != kResultOk) {
    std::fprintf(stderr, "the responder did not accept the connect\n");
    return 1;
  }
  const int raw = OpenRaw(interface);
  if (raw < 0) {
    std::perror("raw socket");
    return 1;
  }
  std::uint8_t ping[kPingSize] = {};
  std::copy(peer.begin(), peer.end(), ping);
  std::copy(adapter.StationAddress().begin(), adapter.StationAddress().end(), ping + 6);
  StoreBe16(ping + 12, kEtherType);

  // A 16-byte payload, the size of a header-only device command.
  const std::vector<std::uint8_t> payload(16, 0x11);
  std::vector<double> rawTimes;
  std::vector<double> exchangeTimes;
  std::uint32_t sequence = 0;
  int lost = 0;
  for (int round = 0; round < rounds; ++round) {
    DrainRaw(raw);
    for (int i = 0; i < kBlock; ++i) {
      const auto start = WallClock::now();
      if (RawRoundTrip(raw, ping, ++sequence)) {
        rawTimes.push_back(MicrosSince(start));
      } else {
        ++lost;
      }
    }
    DrainAdapter(adapter);
    for (int i = 0; i < kBlock; ++i) {
      UtilityReply reply;
      const auto start = WallClock::now();
      if (engine.UtilityExchange(index, payload, reply) == kResultOk) {
        exchangeTimes.push_back(MicrosSince(start));
      } else {
        ++lost;
      }
    }
  }
  close(raw);

  // One request that nobody answers: four attempts of 1000 ms each.
  const std::vector<std::uint8_t> ignored(16, kIgnoreMe);
  UtilityReply reply;
  const double cpuBefore = CpuMilliseconds();
  const auto wallBefore = WallClock::now();
  const int result = engine.UtilityExchange(index, ignored, reply);
  const double noReplyWallMs = MicrosSince(wallBefore) / 1e3;
  const double noReplyCpuMs = CpuMilliseconds() - cpuBefore;

  const double rawMedian = Median(rawTimes);
  const double exchangeMedian = Median(exchangeTimes);
  const double ratio = rawMedian > 0 ? exchangeMedian / rawMedian : 0;
  std::printf("utility exchange round trip, 16-byte payload, %zu + %zu samples, %d lost\n",
              rawTimes.size(), exchangeTimes.size(), lost);
  std::printf("  raw AF_PACKET ping-pong        median %8.1f us\n", rawMedian);
  std::printf("  UtilityExchange                median %8.1f us\n", exchangeMedian);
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
  MacAddress peer{};
  if (args.size() >= 3 && args[0] == "measure" && ParseMac(args[2], peer)) {
    const int rounds = args.size() > 3 ? std::max(1, std::atoi(args[3].c_str())) : 10;
    return Measure(args[1], peer, rounds);
  }
  std::fprintf(stderr,
               "usage: %s respond IFACE\n"
               "       %s measure IFACE PEER_MAC [ROUNDS]\n",
               argv[0], argv[0]);
  return 2;
}
