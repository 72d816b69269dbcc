/*
 * Turns the simulator's arguments into SimOptions, or into texts and an exit code for the caller
 * to print. The parser fills locals first; then the text of each bridge is laid over that bridge's
 * numbered defaults, the finished set is checked as a whole, and the optional paths and the
 * duration are copied last. A refusal on the way returns early with `run` still false, and
 * `options` may be half filled by then, so it is complete only when `run` is true.
 */
#include "sim/sim_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <sstream>

#include "common/version.h"
#include "protocol/bridge_status.h"

namespace kx::sim {
namespace {
constexpr int kUsageError = 2;
}  // namespace

CommandLineResult ParseSimCommandLine(int argc, const char* const* argv, SimOptions& options) {
  CLI::App app{"Simulated KX520 bridges on a network interface.", "kx520-sim"};
  std::vector<std::string> items;
  std::string stateDir;
  std::string logPath;
  std::string capturePath;
  double seconds = 0;
  // The help text takes its numbers from the status constants, so it stays right when one of them
  // changes.
  const auto n = [](std::uint16_t status) { return std::to_string(status) + " "; };
  app.footer("The status words the simulated bridges refuse with (" + n(kStatusBadLogin) +
             "wrong password, " + n(kStatusNoFreeConnection) + "no free connection, " +
             n(kStatusBadAddress) + "address not allowed, " + n(kStatusBadLength) + "bad length, " +
             n(kStatusBadCrc) + "checksum mismatch, " + n(kStatusBadCommand) + "unknown command, " +
             n(kStatusNotReady) + "not ready for an image, " + n(kStatusWriteFailed) +
             "memory did not take the data) are this simulator's own; a real bridge may use "
             "other numbers, and the utility assumes none of them.");
  app.set_version_flag("--version", "kx520-sim " + std::string(kProgramVersion));
  app.add_option("--interface", options.interface, "Ethernet interface the bridges live on")
      ->required();
  // One argument per --bridge: a word after the item list is not swallowed as another bridge.
  // TakeAll keeps the repeats in the order given, which decides their numbers.
  app.add_option("--bridge", items,
                 "One bridge: comma-separated key=value items (name, mac, identity, password, "
                 "fw-version, fw-date, fw-time, region, ssid, channel, signal, restart-ms, "
                 "needs-upgrade-restart, move-on-restart, drop, delay-ms, busy, mute, duplicate, "
                 "corrupt, wrong-txid, refuse-config-piece, garble-config-piece, "
                 "mute-after-config-piece, upload-chunk, refuse-image-chunk, "
                 "mute-after-image-chunk, survey, link, seed); repeat for more bridges")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--state-dir", stateDir,
                 "Folder in which each bridge's stored configuration and image persist");
  app.add_option("--log", logPath, "File that receives one JSON line per message");
  app.add_option("--capture", capturePath,
                 "pcap file that receives every frame heard and sent (readable by you only)");
  // The range excludes zero, so `seconds` is still 0 after parsing only when the option was not
  // given; the test near the end relies on that.
  app.add_option("--duration", seconds, "Stop after this many seconds")
      ->check(CLI::Range(0.001, 365.0 * 24 * 3600));

  CommandLineResult result;
  try {
    // Help and version requests arrive as exceptions too. app.exit returns 0 for them and writes
    // their text to `out`.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    // Usage errors all end with 2, as a refused --bridge does.
    result.exitCode = app.exit(e, out, err) == 0 ? 0 : kUsageError;
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  // One empty item stands for the default bridge; the loop below leaves an empty item at its
  // defaults instead of parsing it.
  if (items.empty()) items.emplace_back();
  options.bridges.clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    BridgeSettings settings = DefaultBridgeSettings(static_cast<int>(i + 1));
    std::string error;
    if (!items[i].empty() && !ParseBridgeItems(items[i], settings, error)) {
      result.exitCode = kUsageError;
      result.err = "--bridge " + std::to_string(i + 1) + ": " + error + "\n";
      return result;
    }
    options.bridges.push_back(std::move(settings));
  }
  std::string error;
  if (!CheckBridgeSet(options.bridges, error)) {
    result.exitCode = kUsageError;
    result.err = "--bridge: " + error + "\n";
    return result;
  }
  if (!stateDir.empty()) options.stateDir = stateDir;
  if (!logPath.empty()) options.logPath = logPath;
  if (!capturePath.empty()) options.capturePath = capturePath;
  if (seconds > 0) {
    // Rounded up, so a fraction of a millisecond is not lost: 0.0015 s gives 1.5 and becomes 2 ms,
    // and no accepted value becomes 0.
    options.duration = Millis(static_cast<std::int64_t>(std::ceil(seconds * 1000.0)));
  }
  result.run = true;
  return result;
}

}  // namespace kx::sim
