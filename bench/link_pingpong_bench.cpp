// Round trip of a 60-byte management frame through Adapter (SendFrame, PumpReceive, handler)
// against a minimal raw AF_PACKET ping-pong on the same wire, in the same run; idle CPU of
// PumpReceive; allocations per round trip. Run by bench/run.sh on a private veth pair:
//
//   link_pingpong_bench respond IFACE                      echo every 0xAAAA frame back
//   link_pingpong_bench measure IFACE PEER_MAC [ROUNDS] [IDLE_SECONDS]
//
// measure prints a human-readable report and, last, one "RESULT key=value ..." line for the
// harness.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "link/adapter.h"
#include "link/filter_program.h"
#include "support/alloc/counting_new.h"

namespace {

using namespace kx;
using namespace kx::bench;
using SteadyClock = std::chrono::steady_clock;

// Alternates blocks of raw and Adapter round trips on one interface, then measures the CPU time of
// an adapter that only waits. One sequence counter runs through both kinds of block, so a late
// echo of an earlier trip does not pass for the current one. The adapter has to be open before the
// raw pinger is built, because its station address is the source of both kinds of frame. A lost
// trip leaves no time sample, only a count that decides the exit code.
constexpr std::size_t kFrameSize = 60;
constexpr std::size_t kSequenceOffset = kPingSequenceOffset;
constexpr int kBlock = 200;  // round trips per block; raw and adapter blocks alternate

int Respond(const std::string& interface) {
  std::uint8_t mac[6];
  return ServeRawUntilSignal(interface, kManagementEtherType, 14,
                             [&mac](int fd, std::uint8_t* frame, std::size_t n) {
                               // Swaps the two addresses in place and leaves the EtherType,
                               // sequence number and length as they came. The 14-byte minimum
                               // above guarantees a whole Ethernet header to swap.
                               std::memcpy(mac, frame, 6);
                               std::memmove(frame, frame + 6, 6);
                               std::memcpy(frame + 6, mac, 6);
                               send(fd, frame, n, 0);
                             });
}

// Matches by sequence number, and needs 18 bytes because the four-byte number starts at offset 14.
// Once set, arrived stays true until Measure clears it for the next trip.
class EchoHandler final : public FrameHandler {
 public:
  void OnFrame(const std::uint8_t* frame, std::int32_t length) override {
    if (length >= 18 && LoadBe32(frame + kSequenceOffset) == expected) arrived = true;
  }
  std::uint32_t expected = 0;
  bool arrived = false;
};

int Measure(const std::string& interface, const MacAddress& peer, int rounds, int idleSeconds) {
  WireAdapter wire;
  if (!wire.Open(interface)) return 1;
  Adapter& adapter = wire.adapter;
  RawPinger raw(interface, peer, adapter.StationAddress(), kFrameSize);
  if (!raw.ok()) {
    std::perror("raw socket");
    return 1;
  }
  std::uint8_t frame[kFrameSize] = {};
  WriteEthernetHeader(frame, peer, adapter.StationAddress());

  std::vector<double> rawTimes, adapterTimes;
  rawTimes.reserve(static_cast<std::size_t>(rounds * kBlock));
  // Room for every sample up front, so that push_back does not allocate inside the counted stretch
  // below.
  adapterTimes.reserve(static_cast<std::size_t>(rounds * kBlock));
  EchoHandler handler;
  std::uint32_t sequence = 0;
  long adapterAllocations = 0;
  int lost = 0;
  for (int round = 0; round < rounds; ++round) {
    lost += raw.TimeRoundTrips(kBlock, sequence, rawTimes);
    // Echoes of the raw block wait in the adapter's ring: hand them on before timing.
    DrainAdapter(adapter);
    const long before = kx::testing::TotalAllocations();
    for (int i = 0; i < kBlock; ++i) {
      const auto start = SteadyClock::now();
      // Number and flag are set before the handler is installed, so the first frame pumped is
      // already judged against this trip.
      handler.expected = ++sequence;
      handler.arrived = false;
      StoreBe32(frame + kSequenceOffset, sequence);
      adapter.SendFrame(frame, static_cast<std::int32_t>(kFrameSize));
      adapter.SetReceiveHandler(&handler);
      const auto deadline = start + std::chrono::seconds(1);
      // A pump can return without the matching echo, hence the loop; the deadline runs from before
      // the send.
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
    adapterAllocations += kx::testing::TotalAllocations() - before;
  }
  // Closed early to keep the raw socket out of the idle measurement; the destructor's second Close
  // then does nothing.
  raw.Close();

  // Idle: a wait with no traffic at all.
  adapter.SetReceiveHandler(&handler);
  // Outside the numbers used by a default run, which ends at 10 x (200 + 200) = 4000.
  handler.expected = 0xFFFFFFFF;
  const double cpuBefore = CpuSeconds();
  const auto idleStart = SteadyClock::now();
  for (int i = 0; i < idleSeconds; ++i)
    adapter.PumpReceive(1000);
  const double idleWall = std::chrono::duration<double>(SteadyClock::now() - idleStart).count();
  // Divides by the measured wall time, as pumps may return early: 0.006 CPU seconds over 3 s give
  // 2 ms per second.
  const double idleCpuMs = (CpuSeconds() - cpuBefore) * 1000.0 / idleWall;
  adapter.CancelReceive();

  const double rawMedian = Median(rawTimes);
  const double adapterMedian = Median(adapterTimes);
  const double ratio = rawMedian > 0 ? adapterMedian / rawMedian : 0;
  // Lost trips count in the divisor too, since their allocations were counted.
  const double perTrip = adapterTimes.empty() ? 0
                                              : static_cast<double>(adapterAllocations) /
                                                    static_cast<double>(rounds * kBlock);
  std::printf("link round trip of a %zu-byte frame, %zu + %zu samples, %d lost\n", kFrameSize,
              rawTimes.size(), adapterTimes.size(), lost);
  std::printf("  raw AF_PACKET ping-pong        median %8.1f us\n", rawMedian);
  std::printf("  Adapter send/pump/handler     median %8.1f us\n", adapterMedian);
  std::printf("  ratio                                 %8.3f   (target <= 1.15)\n", ratio);
  std::printf("  idle PumpReceive CPU          %8.3f ms per second over %.1f s (target < 5)\n",
              idleCpuMs, idleWall);
  std::printf("  allocations per round trip    %8.3f\n", perTrip);
  std::printf(
      "RESULT link_raw_rtt_us=%.1f link_adapter_rtt_us=%.1f link_ratio=%.3f "
      "link_idle_cpu_ms_per_s=%.3f link_allocs_per_trip=%.3f\n",
      rawMedian, adapterMedian, ratio, idleCpuMs, perTrip);
  // Losses of both kinds are summed against 1% of one kind's trips: with 10 rounds, 20 lost still
  // pass and 21 fail.
  return lost > rounds * kBlock / 100 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "respond") return Respond(args[1]);
  // Too few arguments and a malformed address both leave peer empty and end at the usage text; a
  // set peer also proves that args[0] exists.
  const std::optional<MacAddress> peer = args.size() >= 3 ? ParseMac(args[2]) : std::nullopt;
  if (peer && args[0] == "measure")
    return Measure(args[1], *peer, CountArgument(args, 3, 10), CountArgument(args, 4, 3));
  std::fprintf(stderr,
               "usage: %s respond IFACE\n"
               "       %s measure IFACE PEER_MAC [ROUNDS] [IDLE_SECONDS]\n",
               argv[0], argv[0]);
  return 2;
}
