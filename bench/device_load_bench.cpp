// The device command channel on a real wire, run by bench/section_device.sh on a private veth
// pair with kx520-sim and this program's echo station both on the far end:
//
//   device_load_bench respond IFACE
//       a raw AF_PACKET echo station (EtherType 0x88B5, which the simulator never sees): answers
//       each frame with a frame of the length the request asks for (bytes 14..15), addresses
//       swapped; stops on SIGINT/SIGTERM
//   device_load_bench measure IFACE BRIDGE_MAC PASSWORD ECHO_MAC [ROUNDS]
//       logs in to the simulated bridge over Adapter/PcapDriver and the console wait host, warms
//       up, then runs 10 x ROUNDS rounds, each of: the raw AF_PACKET round trips that one
//       LoadDeviceRecords contains, against the echo station with the frame sizes of the bridge's
//       replies (a 60-byte request; replies of 79 bytes like GetInfo's, 471 like the 424-byte
//       read's, 8 x 559 like a 512-byte read's), one LoadDeviceRecords (10 exchanges: GetInfo,
//       one 424-byte read, eight 512-byte reads), then 10 times a raw round trip with a 111-byte
//       reply and a status read (GetLinkStatus). The fine interleaving keeps both sides of each
//       ratio under the same machine load. Prints the medians and
//         LoadDeviceRecords / (raw79 + raw471 + 8 raw559)   and   status read / raw111
//       The utility's capture ring is kx520ctl's (256 KiB). Then the simulator alone: 40 x ROUNDS
//       times a 512-byte read and a status read sent from a raw socket on the utility's own
//       connection, each beside a raw echo round trip of the same reply size, as two ratios
//       (target <= 1.2: the benchmarks above then measure the utility, not the simulator).
//   device_load_bench fleet IFACE PASSWORD COUNT [ROUNDS]
//       one engine over one Adapter/PcapDriver logs in to the simulated bridges 1..COUNT (the
//       simulator's default MAC addresses) and loads their records, all at once, against the
//       same for bridge 1 alone; prints both medians, their ratio (target <= 3) and this
//       process's peak resident memory (target < 30 MB)
//   device_load_bench rss PROGRAM ARGS...
//       runs PROGRAM and prints its exit code and its peak resident memory (wait4's ru_maxrss)
//
// Each mode prints a human-readable report and, last, one "key=value ..." line for the harness.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/core.h"
#include "bench_support.h"
#include "device/device_session.h"
#include "link/pcap_driver.h"
#include "protocol/console_wait_host.h"
#include "settings/tables.h"
#include "sim/bridge_settings.h"

namespace {

using namespace kx;
using namespace kx::bench;

constexpr std::uint16_t kRawEtherType = 0x88B5;  // local experimental
constexpr std::size_t kRequestSize = 60;
// Wire sizes of the bridge's replies: GetInfo, the 424-byte read, a 512-byte read, GetLinkStatus.
constexpr std::array<std::size_t, 4> kReplySizes = {79, 471, 559, 111};

// The middle sample; of an even count, the upper of the middle two.
double UpperMedian(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

int Respond(const std::string& iface) {
  std::uint8_t out[2048] = {};
  return ServeRawUntilSignal(
      iface, kRawEtherType, 20, [&out](int fd, std::uint8_t* frame, std::size_t) {
        const std::size_t size = std::clamp<std::size_t>(LoadBe16(frame + 14), 60, 1514);
        std::memcpy(out, frame + 6, 6);
        std::memcpy(out + 6, frame, 6);
        StoreBe16(out + 12, kRawEtherType);
        std::memcpy(out + 16, frame + 16, 4);  // the sequence number
        send(fd, out, size, 0);
      });
}

// Raw AF_PACKET ping-pongs against the echo station.
class RawPingPong {
 public:
  RawPingPong(const std::string& iface, const MacAddress& echo)
      : fd_(OpenRaw(iface, kRawEtherType)) {
    std::memcpy(request_.data(), echo.data(), 6);
    StoreBe16(request_.data() + 12, kRawEtherType);
  }
  ~RawPingPong() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // One round trip with a reply of `size` bytes; its time in microseconds, or < 0 when lost.
  double RoundTrip(std::size_t size) {
    StoreBe16(request_.data() + 14, static_cast<std::uint16_t>(size));
    StoreBe32(request_.data() + 16, ++sequence_);
    const auto start = WallClock::now();
    send(fd_, request_.data(), request_.size(), 0);
    const std::uint32_t sequence = sequence_;
    const bool answered = AwaitRawReply(
        fd_, reply_.data(), reply_.size(), 100, 20,
        [sequence](const std::uint8_t* reply) { return LoadBe32(reply + 16) == sequence; });
    return answered ? MicrosSince(start) : -1;
  }

 private:
  int fd_;
  std::array<std::uint8_t, kRequestSize> request_{};
  std::array<std::uint8_t, 2048> reply_{};
  std::uint32_t sequence_ = 0;
};

// Device commands sent to the simulated bridge from a raw AF_PACKET socket on the utility's own
// connection: the simulator's reply time without the utility's part, against the same raw
// round trips to the echo station.
class RawBridgeClient {
 public:
  RawBridgeClient(const std::string& iface, const MacAddress& bridge, const MacAddress& self,
                  std::uint16_t connection)
      : fd_(OpenRaw(iface, kEtherType)), bridge_(bridge), self_(self), connection_(connection) {}
  ~RawBridgeClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // One device command (opcode, address, length); its round trip in microseconds, < 0 when lost.
  double Command(CommandOpcode opcode, std::uint32_t address, std::uint32_t length) {
    std::array<std::uint8_t, command::kHeaderSize> payload{};
    payload[command::kOpcodeOffset] = static_cast<std::uint8_t>(opcode);
    StoreLe32(payload.data() + command::kAddressOffset, address);
    StoreLe32(payload.data() + command::kLengthOffset, length);
    // Ids of their own, far from the engine's, so the bridge never answers from its repeat cache.
    const std::uint16_t id = ++transaction_;
    std::array<std::uint8_t, kEthernetHeaderSize + kMaxFrameSize> frame{};
    WriteEthernetHeader(frame, bridge_, self_);
    const std::size_t n =
        EncodeMessage(MutableBytes(frame).subspan(kEthernetHeaderSize), ProtocolSettings{}, id,
                      UtilityRequest{connection_, payload});
    const auto start = WallClock::now();
    send(fd_, frame.data(), kEthernetHeaderSize + n, 0);
    const bool answered = AwaitRawReply(
        fd_, reply_.data(), reply_.size(), 100, kEthernetHeaderSize + kMinReceivedMessage,
        [id](const std::uint8_t* reply) {
          MessageHeader header;
          return ParseHeader(Bytes(reply + kEthernetHeaderSize, kMinReceivedMessage), header) &&
                 header.type == kTypeUtilityReply && header.transactionId == id;
        });
    return answered ? MicrosSince(start) : -1;
  }

 private:
  int fd_;
  MacAddress bridge_;
  MacAddress self_;
  std::uint16_t connection_;
  std::uint16_t transaction_ = 0xA000;
  std::array<std::uint8_t, 2048> reply_{};
};

int Measure(const std::string& iface, const std::string& bridgeMac, const std::string& password,
            const std::string& echoMac, int rounds) {
  const std::optional<MacAddress> bridge = ParseMac(bridgeMac);
  const std::optional<MacAddress> echo = ParseMac(echoMac);
  if (!bridge || !echo) {
    std::fprintf(stderr, "measure: bad MAC address\n");
    return 2;
  }
  RawPingPong raw(iface, *echo);
  SteadyClock clock;
  ConsoleWaitHost host(clock);
  // The capture ring kx520ctl uses (a 2 MiB ring puts every reply in cold memory).
  PcapDriver driver(PcapDriverOptions{.bufferBytes = 256 * 1024});
  std::ostream quiet(nullptr);
  Core core(driver, host, quiet);
  core.StartUp(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  if (!raw.ok() || UsableEntryNamed(core.adapter, iface) < 0) {
    std::fprintf(stderr, "measure: cannot open %s\n", iface.c_str());
    return 2;
  }
  const int position = DiscoverOn(core, iface, *bridge);
  if (position < 0) {
    std::fprintf(stderr, "measure: the bridge did not answer the discovery\n");
    return 3;
  }
  if (core.LogIn(position, password).outcome != LoginOutcome::kLoggedIn) {
    std::fprintf(stderr, "measure: login refused or no answer\n");
    return 3;
  }

  // Both ends warm up first.
  for (std::size_t i = 0; i < 200; ++i) {
    if (!core.Channel().SendCommand(CommandOpcode::kGetLinkStatus, 0, 16)) return 4;
    raw.RoundTrip(kReplySizes[i % kReplySizes.size()]);
  }
  const int slot = core.bridges.Entry(position).adapterSlot;
  RawBridgeClient simClient(iface, *bridge, core.adapter.usableMac(slot),
                            core.login.LoginConnection());
  std::array<std::vector<double>, kReplySizes.size()> rawTimes;
  std::vector<double> load;
  std::vector<double> status;
  std::vector<double> simRead;    // a 512-byte read, raw client to the simulator
  std::vector<double> simStatus;  // GetLinkStatus, raw client to the simulator
  int lost = 0;
  // Fine-grained interleaving, so that both sides of each ratio see the same machine load.
  for (int round = 0; round < rounds * 10; ++round) {
    for (std::size_t k = 0; k < kReplySizes.size(); ++k) {
      for (int i = 0; i < (k == 2 ? 8 : 1); ++i) {
        const double t = raw.RoundTrip(kReplySizes[k]);
        if (t < 0) {
          ++lost;
        } else {
          rawTimes[k].push_back(t);
        }
      }
    }
    auto start = WallClock::now();
    if (!core.Channel().LoadDeviceRecords()) return 4;
    load.push_back(MicrosSince(start));
    for (int i = 0; i < 10; ++i) {
      const double t = raw.RoundTrip(kReplySizes[3]);
      if (t >= 0) rawTimes[3].push_back(t);
      start = WallClock::now();
      if (!core.Channel().SendCommand(CommandOpcode::kGetLinkStatus, 0, 16)) return 4;
      status.push_back(MicrosSince(start));
    }
  }
  // The simulator alone: the same requests from a raw socket, interleaved with raw echo round
  // trips of the same reply sizes. (After the utility's rounds: the replies also land in the
  // utility's capture ring, which is not read any more.)
  std::vector<double> rawRead;
  std::vector<double> rawStatus;
  for (int round = 0; round < rounds * 40 && simClient.ok(); ++round) {
    double t = simClient.Command(CommandOpcode::kReadMemory, core.Channel().Info().configAddress(),
                                 static_cast<std::uint32_t>(command::kMaxPiece));
    if (t >= 0) simRead.push_back(t);
    t = raw.RoundTrip(kReplySizes[2]);
    if (t >= 0) rawRead.push_back(t);
    t = simClient.Command(CommandOpcode::kGetLinkStatus, 0, 16);
    if (t >= 0) simStatus.push_back(t);
    t = raw.RoundTrip(kReplySizes[3]);
    if (t >= 0) rawStatus.push_back(t);
  }
  core.ReleaseConnection();

  std::array<double, kReplySizes.size()> rawUs{};
  for (std::size_t k = 0; k < kReplySizes.size(); ++k) {
    rawUs[k] = UpperMedian(rawTimes[k]);
    std::printf("  raw round trip, 60-byte request, %3zu-byte reply    %6.1f us\n", kReplySizes[k],
                rawUs[k]);
  }
  const double loadUs = UpperMedian(load);
  const double statusUs = UpperMedian(status);
  const double loadRaw = rawUs[0] + rawUs[1] + 8 * rawUs[2];
  const double loadRatio = loadRaw > 0 ? loadUs / loadRaw : 0;
  const double statusRatio = rawUs[3] > 0 ? statusUs / rawUs[3] : 0;
  std::printf("  LoadDeviceRecords (10 exchanges), median of %4zu %6.1f us\n", load.size(), loadUs);
  std::printf("  status read (1 exchange), median of %4zu         %6.1f us\n", status.size(),
              statusUs);
  std::printf("  LoadDeviceRecords / its raw round trips (%.1f us)  %.3f (target <= 1.3)\n",
              loadRaw, loadRatio);
  std::printf("  status read / its raw round trip (%.1f us)          %.3f (target <= 1.3)\n",
              rawUs[3], statusRatio);
  const double simReadUs = UpperMedian(simRead);
  const double simStatusUs = UpperMedian(simStatus);
  const double rawReadUs = UpperMedian(rawRead);
  const double rawStatusUs = UpperMedian(rawStatus);
  const double simReadRatio = rawReadUs > 0 ? simReadUs / rawReadUs : 0;
  const double simStatusRatio = rawStatusUs > 0 ? simStatusUs / rawStatusUs : 0;
  std::printf(
      "  simulator alone, 512-byte read from a raw socket   %6.1f us, %.3f x raw (target <= 1.2)\n",
      simReadUs, simReadRatio);
  std::printf(
      "  simulator alone, status read from a raw socket     %6.1f us, %.3f x raw (target <= 1.2)\n",
      simStatusUs, simStatusRatio);
  if (lost != 0) std::printf("  %d raw round trips lost\n", lost);
  std::printf(
      "device_load_us=%.1f device_status_us=%.1f device_load_raw_us=%.1f "
      "device_status_raw_us=%.1f device_load_ratio=%.3f device_status_ratio=%.3f "
      "device_sim_read_ratio=%.3f device_sim_status_ratio=%.3f\n",
      loadUs, statusUs, loadRaw, rawUs[3], loadRatio, statusRatio, simReadRatio, simStatusRatio);
  return 0;
}

int PeakMemory(char** argv) {
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::printf("  %s exited with %d; peak resident memory %ld KiB (%.1f MB, target < 8 MB)\n",
              argv[0], code, usage.ru_maxrss, static_cast<double>(usage.ru_maxrss) * 1.024e-3);
  std::printf("device_status_exit=%d device_status_peak_rss_kib=%ld\n", code, usage.ru_maxrss);
  return code == 0 ? 0 : 1;
}

// Logs in to each of `bridges` and loads its records, all at once over the one engine, then frees
// every connection again; the wall time in microseconds, or < 0 when one of them failed.
double LogInAll(RequestEngine& engine, const std::vector<MacAddress>& bridges,
                const std::string& password) {
  std::vector<std::unique_ptr<DeviceSession>> sessions;
  sessions.reserve(bridges.size());
  for (const MacAddress& mac : bridges) {
    sessions.push_back(std::make_unique<DeviceSession>(engine.Engine(), PeerAddress::FromMac(mac)));
  }
  std::size_t left = sessions.size();
  bool allDone = false;
  bool failed = false;
  const auto start = WallClock::now();
  for (const std::unique_ptr<DeviceSession>& session : sessions) {
    session->LogIn(password, [&](RequestOutcome outcome) {
      failed = failed || !outcome.ok();
      allDone = --left == 0;
    });
  }
  engine.WaitUntil(allDone);
  const double took = MicrosSince(start);
  for (const std::unique_ptr<DeviceSession>& session : sessions)
    session->Release();
  return failed ? -1 : took;
}

// Many bridges from one process over one link (one capture handle): the time to log in to all of
// them and read their records at once, against the time for one of them alone.
int Fleet(const std::string& iface, const std::string& password, int count, int rounds) {
  SteadyClock clock;
  ConsoleWaitHost host(clock);
  WireAdapter wire;
  if (!wire.Open(iface)) return 2;
  RequestEngine engine(wire.adapter, host);
  engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  std::vector<MacAddress> all;
  for (int n = 1; n <= count; ++n)
    all.push_back(sim::DefaultBridgeSettings(n).mac);
  const std::vector<MacAddress> one(all.begin(), all.begin() + 1);

  if (LogInAll(engine, one, password) < 0 || LogInAll(engine, all, password) < 0) {
    std::fprintf(stderr, "fleet: a bridge refused the login or did not answer\n");
    return 3;
  }
  std::vector<double> single;
  std::vector<double> fleet;
  for (int round = 0; round < rounds; ++round) {
    single.push_back(LogInAll(engine, one, password));
    fleet.push_back(LogInAll(engine, all, password));
    if (single.back() < 0 || fleet.back() < 0) return 4;
  }
  const double singleMedian = Median(single);
  const double fleetMedian = Median(fleet);
  const long rss = SelfUsage().ru_maxrss;
  std::printf("  one bridge: login and records   median %10.1f us\n", singleMedian);
  std::printf("  %3d bridges at once              median %10.1f us  (%.2f x one, target <= 3)\n",
              count, fleetMedian, fleetMedian / singleMedian);
  std::printf("  peak resident memory             %ld KiB (target < 30 MB), one capture handle\n",
              rss);
  std::printf(
      "fleet_bridges=%d fleet_single_us=%.1f fleet_all_us=%.1f fleet_ratio=%.3f "
      "fleet_peak_rss_kib=%ld\n",
      count, singleMedian, fleetMedian, fleetMedian / singleMedian, rss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "respond" && argc == 3) return Respond(argv[2]);
  if (mode == "measure" && argc >= 6) {
    return Measure(argv[2], argv[3], argv[4], argv[5],
                   argc > 6 ? std::max(1, std::atoi(argv[6])) : 10);
  }
  if (mode == "rss" && argc >= 3) return PeakMemory(argv + 2);
  if (mode == "fleet" && argc >= 5) {
    return Fleet(argv[2], argv[3], std::max(1, std::atoi(argv[4])),
                 argc > 5 ? std::max(1, std::atoi(argv[5])) : 5);
  }
  std::fprintf(stderr,
               "usage: device_load_bench respond IFACE\n"
               "       device_load_bench measure IFACE BRIDGE_MAC PASSWORD ECHO_MAC [ROUNDS]\n"
               "       device_load_bench rss PROGRAM ARGS...\n"
               "       device_load_bench fleet IFACE PASSWORD COUNT [ROUNDS]\n");
  return 2;
}
