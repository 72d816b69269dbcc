// Pieces the wire benchmarks share: raw AF_PACKET sockets and responders, the raw ping-pong the
// utility's own round trips are measured against, the adapter under test, and timing helpers.
// Header-only; tests/support/raw_socket.cpp uses its raw socket pieces too.
#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/core.h"
#include "common/bytes.h"
#include "common/mac_text.h"
#include "common/termination_signals.h"
#include "link/adapter.h"
#include "link/pcap_driver.h"
#include "protocol/codec.h"

namespace kx::bench {

using WallClock = std::chrono::steady_clock;

inline double MicrosSince(WallClock::time_point start) {
  return std::chrono::duration<double, std::micro>(WallClock::now() - start).count();
}

// Where a raw ping carries its sequence number (right after the Ethernet header).
constexpr std::size_t kPingSequenceOffset = 14;

// A raw socket bound to `iface` for frames of `etherType`; -1 on failure.
inline int OpenRaw(const std::string& iface, std::uint16_t etherType) {
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(etherType));
  if (fd < 0) return -1;
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(etherType);
  address.sll_ifindex = static_cast<int>(if_nametoindex(iface.c_str()));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The count in args[index], at least 1; `otherwise` when there is no such argument.
inline int CountArgument(const std::vector<std::string>& args, std::size_t index, int otherwise) {
  return args.size() > index ? std::max(1, std::atoi(args[index].c_str())) : otherwise;
}

// Hands every frame received on `fd` (not our own outgoing ones) of at least `minLength` bytes
// to onFrame(fd, frame, length) until `stopFd` becomes readable.
template <class OnFrame>
void ServeRaw(int fd, int stopFd, std::size_t minLength, OnFrame&& onFrame) {
  std::uint8_t frame[2048];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) break;
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        recvfrom(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < static_cast<ssize_t>(minLength) || from.sll_pkttype == PACKET_OUTGOING) continue;
    onFrame(fd, frame, static_cast<std::size_t>(n));
  }
}

// The respond mode of a benchmark: ServeRaw on a raw socket for `etherType` on `iface` until
// SIGINT or SIGTERM. Its exit code.
template <class OnFrame>
int ServeRawUntilSignal(const std::string& iface, std::uint16_t etherType, std::size_t minLength,
                        OnFrame&& onFrame) {
  TerminationSignals signals;
  const int sfd = signals.descriptor();
  const int fd = OpenRaw(iface, etherType);
  if (fd < 0 || sfd < 0) {
    std::perror("respond");
    return 1;
  }
  ServeRaw(fd, sfd, minLength, onFrame);
  close(fd);
  return 0;
}

// Waits up to `timeoutMs` per frame for a received frame of at least `minLength` bytes into
// `buffer` for which isReply(buffer) holds; false when none comes in time.
template <class IsReply>
bool AwaitRawReply(int fd, std::uint8_t* buffer, std::size_t size, int timeoutMs,
                   std::size_t minLength, IsReply&& isReply) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < static_cast<ssize_t>(minLength) || from.sll_pkttype == PACKET_OUTGOING) continue;
    if (isReply(static_cast<const std::uint8_t*>(buffer))) return true;
  }
}

// Sends the `size`-byte `ping` with `sequence` in it and waits for its echo.
inline bool RawRoundTrip(int fd, std::uint8_t* ping, std::size_t size, std::uint32_t sequence) {
  StoreBe32(ping + kPingSequenceOffset, sequence);
  if (send(fd, ping, size, 0) < 0) return false;
  std::uint8_t reply[2048];
  return AwaitRawReply(fd, reply, sizeof reply, 1000, 18, [sequence](const std::uint8_t* r) {
    return LoadBe32(r + kPingSequenceOffset) == sequence;
  });
}

// Throws away what waits on the raw socket.
inline void DrainRaw(int fd) {
  std::uint8_t buffer[2048];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

// The raw side of a comparison: pings of `size` bytes (at most 64) from `from` to `to` on a raw
// socket for the management EtherType, each echoed by the responder.
class RawPinger {
 public:
  RawPinger(const std::string& iface, const MacAddress& to, const MacAddress& from,
            std::size_t size)
      : fd_(OpenRaw(iface, kEtherType)), size_(size) {
    WriteEthernetHeader(ping_, to, from);
  }
  ~RawPinger() { Close(); }
  RawPinger(const RawPinger&) = delete;
  RawPinger& operator=(const RawPinger&) = delete;

  bool ok() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Drains the socket, then times `count` round trips (numbered on from `sequence`) into `times`,
  // in microseconds; returns how many got no echo.
  int TimeRoundTrips(int count, std::uint32_t& sequence, std::vector<double>& times) {
    DrainRaw(fd_);
    int lost = 0;
    for (int i = 0; i < count; ++i) {
      const auto start = WallClock::now();
      if (RawRoundTrip(fd_, ping_, size_, ++sequence)) {
        times.push_back(MicrosSince(start));
      } else {
        ++lost;
      }
    }
    return lost;
  }

 private:
  int fd_;
  std::size_t size_;
  std::uint8_t ping_[64] = {};
};

// Hands the frames waiting in the adapter's ring (echoes of a raw block) to nobody.
inline void DrainAdapter(Adapter& adapter) {
  class Discard final : public FrameHandler {
   public:
    void OnFrame(const std::uint8_t*, std::int32_t) override { ++seen; }
    long seen = 0;
  };
  Discard discard;
  adapter.SetReceiveHandler(&discard);
  for (long seen = -1; seen != discard.seen;) {
    seen = discard.seen;
    adapter.PumpReceive(0);
  }
  adapter.CancelReceive();
}

// The entry of the usable adapter named `iface`, or -1.
inline int UsableEntryNamed(const Adapter& adapter, const std::string& iface) {
  int entry = -1;
  for (int i = 0; i < adapter.usableCount(); ++i) {
    if (adapter.usableName(i) == iface) entry = adapter.usableEntry(i);
  }
  return entry;
}

// Discovers on `iface` only; the position of `bridge` in the Core's bridge list, or -1 when it did
// not answer.
inline int DiscoverOn(Core& core, const std::string& iface, const MacAddress& bridge) {
  DiscoveryHooks hooks;
  hooks.useSlot = [&](int slot) { return core.adapter.usableName(slot) == iface; };
  core.DiscoverBridges(hooks);
  int position = -1;
  for (int i = 0; i < core.bridges.BridgeCount(); ++i) {
    if (core.bridges.Entry(i).info.address.Mac() == bridge) position = i;
  }
  return position;
}

// Adapter over PcapDriver, with its diagnostics kept in a string.
struct WireAdapter {
  PcapDriver driver;
  std::ostringstream diagnostics;
  Adapter adapter{driver, diagnostics};

  // Starts the adapter up and opens `iface`; false, with the reason on stderr, when it cannot.
  bool Open(const std::string& iface) {
    adapter.LinkStartup();
    const int entry = UsableEntryNamed(adapter, iface);
    if (entry < 0 || !adapter.Open(entry)) {
      std::fprintf(stderr, "cannot open %s: %s\n", iface.c_str(), driver.LastErrorText().c_str());
      return false;
    }
    return true;
  }
};

// The median; of an even count, the mean of the middle two.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline rusage SelfUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

// User plus system CPU time of this process so far.
inline double CpuSeconds() {
  const rusage usage = SelfUsage();
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double CpuMilliseconds() {
  const rusage usage = SelfUsage();
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

}  // namespace kx::bench
