// Round trip of a 60-byte management frame through CAdapter (SendFrame, PumpReceive, handler)
// against a minimal raw AF_PACKET ping-pong on the same wire, in the same run; idle CPU of
// PumpReceive; allocations per round trip. Run by bench/run.sh on a private veth pair:
//
//   link_pingpong_bench respond IFACE                      echo every 0xAAAA frame back
//   link_pingpong_bench measure IFACE PEER_MAC [ROUNDS] [IDLE_SECONDS]
//
// measure prints a human-readable report and, last, one "RESULT key=value ..." line for the
// harness.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "link/adapter.h"
#include "link/filter_program.h"
#include "link/pcap_driver.h"
#include "link/service_control.h"

namespace {
std::atomic<long> allocations{0};  // counted by the operator new below
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace kx;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kFrameSize = 60;
constexpr std::size_t kSequenceOffset = 14;
constexpr int kBlock = 200;  // round trips per block; raw and adapter blocks alternate

int OpenRaw(const std::string& interface, std::uint16_t protocol) {
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(protocol));
  if (fd < 0) return -1;
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(protocol);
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
  for (int i = 0; i < 6; ++i)
    mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v[i]);
  return true;
}

int Respond(const std::string& interface) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int sfd = signalfd(-1, &signals, SFD_CLOEXEC);
  const int fd = OpenRaw(interface, kManagementEtherType);
  if (fd < 0 || sfd < 0) {
    std::perror("respond");
    return 1;
  }
  std::uint8_t frame[2048];
  std::uint8_t mac[6];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {sfd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) break;
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        recvfrom(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 14 || from.sll_pkttype == PACKET_OUTGOING) continue;
    std::memcpy(mac, frame, 6);
    std::memmove(frame, frame + 6, 6);
    std::memcpy(frame + 6, mac, 6);
    send(fd, frame, static_cast<std::size_t>(n), 0);
  }
  close(fd);
  return 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits for the echo of `sequence` on the raw socket.
bool RawRoundTrip(int fd, std::uint8_t* frame, std::uint32_t sequence) {
  StoreBe32(frame + kSequenceOffset, sequence);
  if (send(fd, frame, kFrameSize, 0) < 0) return false;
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

class EchoHandler final : public FrameHandler {
 public:
  void OnFrame(const std::uint8_t* frame, std::int32_t length) override {
    ++seen;
    if (length >= 18 && LoadBe32(frame + kSequenceOffset) == expected) arrived = true;
  }
  std::uint32_t expected = 0;
  bool arrived = false;
  long seen = 0;
};

int Measure(const std::string& interface, const MacAddress& peer, int rounds, int idleSeconds) {
  PcapDriver driver;
  std::ostringstream diagnostics;
  LinuxServiceControl services(diagnostics);
  CAdapter adapter(driver, services, diagnostics);
  adapter.LinkStartup();
  int slot = -1;
  for (int i = 0; i < adapter.usableCount(); ++i) {
    if (adapter.usableName(i) == interface) slot = i;
  }
  if (slot < 0 || !adapter.Open(adapter.usableEntry(slot))) {
    std::fprintf(stderr, "cannot open %s: %s\n", interface.c_str(), driver.LastErrorText().c_str());
    return 1;
  }
  const int raw = OpenRaw(interface, kManagementEtherType);
  if (raw < 0) {
    std::perror("raw socket");
    return 1;
  }
  std::uint8_t frame[kFrameSize] = {};
  std::copy(peer.begin(), peer.end(), frame);
  std::copy(adapter.StationAddress().begin(), adapter.StationAddress().end(), frame + 6);
  StoreBe16(frame + 12, kManagementEtherType);

  std::vector<double> rawTimes, adapterTimes;
  rawTimes.reserve(static_cast<std::size_t>(rounds * kBlock));
  adapterTimes.reserve(static_cast<std::size_t>(rounds * kBlock));
  EchoHandler handler;
  std::uint32_t sequence = 0;
  long adapterAllocations = 0;
  int lost = 0;
  for (int round = 0; round < rounds; ++round) {
    DrainRaw(raw);
    for (int i = 0; i < kBlock; ++i) {
      const auto start = SteadyClock::now();
      if (!RawRoundTrip(raw, frame, ++sequence)) {
        ++lost;
        continue;
      }
      rawTimes.push_back(
          std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    }
    // Echoes of the raw block wait in the adapter's ring: hand them on before timing.
    adapter.SetReceiveHandler(&handler);
    for (long seen = -1; seen != handler.seen;) {
      seen = handler.seen;
      adapter.PumpReceive(0);
    }
    adapter.CancelReceive();
    const long before = allocations.load();
    for (int i = 0; i < kBlock; ++i) {
      const auto start = SteadyClock::now();
      handler.expected = ++sequence;
      handler.arrived = false;
      StoreBe32(frame + kSequenceOffset, sequence);
      adapter.SendFrame(frame, static_cast<std::int32_t>(kFrameSize));
      adapter.SetReceiveHandler(&handler);
      const auto deadline = start + std::chrono::seconds(1);
      while (!handler.arrived && SteadyClock::now() < deadline)
        adapter.PumpReceive(1000);
      adapter.CancelReceive();
      if (!handler.arrived) {
        ++lost;
        continue;
      }
      adapterTimes.push_back(
          std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    }
    adapterAllocations += allocations.load() - before;
  }
  close(raw);

  // Idle: a wait with no traffic at all.
  adapter.SetReceiveHandler(&handler);
  handler.expected = 0xFFFFFFFF;
  const double cpuBefore = CpuSeconds();
  const auto idleStart = SteadyClock::now();
  for (int i = 0; i < idleSeconds; ++i)
    adapter.PumpReceive(1000);
  const double idleWall = std::chrono::duration<double>(SteadyClock::now() - idleStart).count();
  const double idleCpuMs = (CpuSeconds() - cpuBefore) * 1000.0 / idleWall;
  adapter.CancelReceive();

  const double rawMedian = Median(rawTimes);
  const double adapterMedian = Median(adapterTimes);
  const double ratio = rawMedian > 0 ? adapterMedian / rawMedian : 0;
  const double perTrip = adapterTimes.empty() ? 0
                                              : static_cast<double>(adapterAllocations) /
                                                    static_cast<double>(rounds * kBlock);
  std::printf("link round trip of a %zu-byte frame, %zu + %zu samples, %d lost\n", kFrameSize,
              rawTimes.size(), adapterTimes.size(), lost);
  std::printf("  raw AF_PACKET ping-pong        median %8.1f us\n", rawMedian);
  std::printf("  CAdapter send/pump/handler     median %8.1f us\n", adapterMedian);
  std::printf("  ratio                                 %8.3f   (target <= 1.15)\n", ratio);
  std::printf("  idle PumpReceive CPU          %8.3f ms per second over %.1f s (target < 5)\n",
              idleCpuMs, idleWall);
  std::printf("  allocations per round trip    %8.3f\n", perTrip);
  std::printf(
      "RESULT link_raw_rtt_us=%.1f link_adapter_rtt_us=%.1f link_ratio=%.3f "
      "link_idle_cpu_ms_per_s=%.3f link_allocs_per_trip=%.3f\n",
      rawMedian, adapterMedian, ratio, idleCpuMs, perTrip);
  return lost > rounds * kBlock / 100 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "respond") return Respond(args[1]);
  MacAddress peer{};
  if (args.size() >= 3 && args[0] == "measure" && ParseMac(args[2], peer)) {
    const int rounds = args.size() > 3 ? std::max(1, std::atoi(args[3].c_str())) : 10;
    const int idle = args.size() > 4 ? std::max(1, std::atoi(args[4].c_str())) : 3;
    return Measure(args[1], peer, rounds, idle);
  }
  std::fprintf(stderr,
               "usage: %s respond IFACE\n"
               "       %s measure IFACE PEER_MAC [ROUNDS] [IDLE_SECONDS]\n",
               argv[0], argv[0]);
  return 2;
}
