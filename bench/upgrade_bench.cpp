// Firmware upgrade speed on a real wire, run by bench/section_upgrade.sh on a private veth pair
// with kx520-sim and this program's echo station both on the far end:
//
//   upgrade_bench respond IFACE
//       a raw AF_PACKET echo station (EtherType 0x88B5, which the simulator never sees): answers
//       each frame with a 60-byte frame carrying its sequence number; stops on SIGINT/SIGTERM
//   upgrade_bench measure IFACE BRIDGE_MAC PASSWORD ECHO_MAC [RUNS]
//       logs in to the simulated bridge over Adapter/PcapDriver and the console wait host, then
//       RUNS times (default 9), side by side: one upgrade of a 1 MiB image (RunUpgrade: 2048
//       WriteMemory and 64 ProgramImage exchanges), and as many raw stop-and-wait ping-pongs with
//       512-byte payloads against the echo station, run chunk by chunk between the upgrade's
//       chunks (their time is taken out of the upgrade's). Prints bytes per second of both per run,
//       and the medians (target: the upgrade reaches at least 90 % of the raw rate).
//   upgrade_bench image FILE SIZE
//       writes an image of SIZE bytes that the simulated bridges take (version 9.9.9) to FILE, for
//       the kx520ctl runs of bench/section_ctl_fleet.sh
//
// Each mode prints a human-readable report and, last, one "key=value ..." line for the harness.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/core.h"
#include "bench_support.h"
#include "link/pcap_driver.h"
#include "protocol/console_wait_host.h"
#include "protocol/settings.h"
#include "settings/tables.h"
#include "sim/factory_defaults.h"
#include "upgrade/firmware_upgrade.h"

namespace {

using namespace kx;
using namespace kx::bench;

constexpr std::uint16_t kRawEtherType = 0x88B5;  // local experimental
constexpr std::uint32_t kImageSize = 1024 * 1024;
constexpr std::size_t kPayload = 512;

int Respond(const std::string& iface) {
  std::uint8_t out[60] = {};
  return ServeRawUntilSignal(iface, kRawEtherType, 20,
                             [&out](int fd, std::uint8_t* frame, std::size_t) {
                               std::memcpy(out, frame + 6, 6);
                               std::memcpy(out + 6, frame, 6);
                               StoreBe16(out + 12, kRawEtherType);
                               std::memcpy(out + 16, frame + 16, 4);  // the sequence number
                               send(fd, out, sizeof out, 0);
                             });
}

// CPU time this process has used, in microseconds (exact, unlike getrusage's tick sampling).
double CpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Stop-and-wait raw exchanges of 512-byte payloads; seconds for `count`, or < 0 when one is lost.
double RawExchanges(int fd, const MacAddress& echo, int count) {
  std::array<std::uint8_t, 14 + kPayload> request{};
  std::memcpy(request.data(), echo.data(), 6);
  StoreBe16(request.data() + 12, kRawEtherType);
  std::array<std::uint8_t, 2048> reply{};
  const auto start = WallClock::now();
  for (std::uint32_t sequence = 1; sequence <= static_cast<std::uint32_t>(count); ++sequence) {
    StoreBe32(request.data() + 16, sequence);
    if (send(fd, request.data(), request.size(), 0) < 0) return -1;
    if (!AwaitRawReply(fd, reply.data(), reply.size(), 1000, 20,
                       [sequence](const auto* r) { return LoadBe32(r + 16) == sequence; })) {
      return -1;
    }
  }
  return MicrosSince(start) / 1e6;
}

int Measure(const std::string& iface, const std::string& bridgeMac, const std::string& password,
            const std::string& echoMac, int runs) {
  const std::optional<MacAddress> bridge = ParseMac(bridgeMac);
  const std::optional<MacAddress> echo = ParseMac(echoMac);
  if (!bridge || !echo) {
    std::fprintf(stderr, "measure: bad MAC address\n");
    return 2;
  }
  const int raw = OpenRaw(iface, kRawEtherType);
  SteadyClock clock;
  ConsoleWaitHost host(clock);
  // The capture buffer kx520ctl and the window ask for, not libpcap's default.
  PcapDriver driver(PcapDriverOptions{.bufferBytes = 256 * 1024});
  std::ostream quiet(nullptr);
  Core core(driver, host, quiet);
  core.StartUp(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  if (raw < 0 || UsableEntryNamed(core.adapter, iface) < 0) {
    std::fprintf(stderr, "measure: cannot open %s\n", iface.c_str());
    return 2;
  }
  const int position = DiscoverOn(core, iface, *bridge);
  if (position < 0 || core.LogIn(position, password).outcome != LoginOutcome::kLoggedIn) {
    std::fprintf(stderr, "measure: the bridge did not answer or refused the login\n");
    return 3;
  }
  const std::vector<std::uint8_t> image = sim::BuildImage(
      kImageSize, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
  const std::size_t chunk = ChunkLength(core.Channel().Info().uploadChunkSize());
  const std::size_t chunks = (kImageSize + chunk - 1) / chunk;
  const int exchanges = static_cast<int>(kImageSize / kPayload + chunks);
  (void)RawExchanges(raw, *echo, 200);  // warm-up

  std::vector<double> ratios;
  std::vector<double> upgradeRates;
  std::vector<double> rawRates;
  std::vector<double> upgradeCpu;  // this end's CPU per exchange, microseconds
  std::vector<double> rawCpu;
  for (int run = 1; run <= runs; ++run) {
    // After each chunk, the raw exchanges of that chunk's size (one per 512 bytes, and one for
    // its program command) run at once, so both sides see the same machine load; the hook's
    // whole time (the raw exchanges and the bench's own bookkeeping) is taken out of the
    // upgrade's.
    double rawSeconds = 0;
    double hookSeconds = 0;  // all of the hook: the raw exchanges and their bookkeeping
    double rawMicros = 0;
    bool rawLost = false;
    std::size_t chunkStart = 0;
    UpgradeHooks perChunk;
    perChunk.progress = [&](int, std::size_t done, std::size_t) {
      if (done == 0) return;
      const auto hookStart = WallClock::now();
      const int count = static_cast<int>((done - chunkStart + kPayload - 1) / kPayload) + 1;
      chunkStart = done;
      const double cpu = CpuMicros();
      const double t = RawExchanges(raw, *echo, count);
      rawMicros += CpuMicros() - cpu;
      if (t < 0) rawLost = true;
      rawSeconds += t;
      hookSeconds += MicrosSince(hookStart) / 1e6;
    };
    const double cpuStart = CpuMicros();
    const auto start = WallClock::now();
    const UpgradeOutcome outcome = RunUpgrade(core.Channel(), image, perChunk);
    const double upgradeSeconds = MicrosSince(start) / 1e6 - hookSeconds;
    upgradeCpu.push_back((CpuMicros() - cpuStart - rawMicros) / exchanges);
    rawCpu.push_back(rawMicros / exchanges);
    if (!outcome.ok || outcome.attempts.size() != 1) {
      std::fprintf(stderr, "measure: the upgrade failed\n");
      return 4;
    }
    if (rawLost) {
      std::fprintf(stderr, "measure: a raw exchange was lost\n");
      return 4;
    }
    const double upgradeRate = kImageSize / upgradeSeconds;
    const double rawRate = kImageSize / rawSeconds;
    upgradeRates.push_back(upgradeRate);
    rawRates.push_back(rawRate);
    ratios.push_back(upgradeRate / rawRate);
    std::printf(
        "  run %d: upgrade of 1 MiB (%d exchanges) %.3f s, %.0f bytes/s; raw %d exchanges "
        "of 512 bytes %.3f s, %.0f bytes/s; ratio %.3f (target >= 0.9)\n",
        run, exchanges, upgradeSeconds, upgradeRate, exchanges, rawSeconds, rawRate, ratios.back());
  }
  core.ReleaseConnection();
  close(raw);
  const double upgradeRate = Median(upgradeRates);
  const double rawRate = Median(rawRates);
  const double ratio = Median(ratios);
  std::printf(
      "  medians of %d runs: upgrade %.0f bytes/s, raw %.0f bytes/s, ratio %.3f (target "
      ">= 0.9)\n",
      runs, upgradeRate, rawRate, ratio);
  std::printf(
      "  medians of %d runs: time per exchange: upgrade %.2f us, raw %.2f us; this end's CPU per "
      "exchange: upgrade %.2f us, raw %.2f us\n",
      runs, kImageSize / upgradeRate / exchanges * 1e6, kImageSize / rawRate / exchanges * 1e6,
      Median(upgradeCpu), Median(rawCpu));
  std::printf("upgrade_bytes_per_s=%.0f upgrade_raw_bytes_per_s=%.0f upgrade_ratio=%.3f\n",
              upgradeRate, rawRate, ratio);
  return 0;
}

int WriteImage(const char* path, long size) {
  if (size < 424 || size > 0x7fffffff) {
    std::fprintf(stderr, "image: SIZE must be at least 424\n");
    return 2;
  }
  const std::vector<std::uint8_t> image =
      sim::BuildImage(static_cast<std::uint32_t>(size), "9.9.9", "Dec 24 2007", "23:59:59",
                      kBridgeVendor, kBridgeProduct);
  std::FILE* file = std::fopen(path, "wb");
  const bool written =
      file != nullptr && std::fwrite(image.data(), 1, image.size(), file) == image.size();
  if (file != nullptr && std::fclose(file) != 0) return 1;
  if (!written) {
    std::fprintf(stderr, "image: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "respond" && argc == 3) return Respond(argv[2]);
  if (mode == "image" && argc == 4) return WriteImage(argv[2], std::atol(argv[3]));
  if (mode == "measure" && argc >= 6) {
    return Measure(argv[2], argv[3], argv[4], argv[5],
                   argc > 6 ? std::max(1, std::atoi(argv[6])) : 9);
  }
  std::fprintf(stderr,
               "usage: upgrade_bench respond IFACE\n"
               "       upgrade_bench measure IFACE BRIDGE_MAC PASSWORD ECHO_MAC [RUNS]\n"
               "       upgrade_bench image FILE SIZE\n");
  return 2;
}
