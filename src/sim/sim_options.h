// The command line of kx520-sim:
//   kx520-sim --interface IFACE [--bridge ITEMS]... [--state-dir DIR] [--log FILE]
//             [--capture FILE] [--duration SECONDS]
// Each --bridge is a list of items for ParseBridgeItems (sim/bridge_settings.h); the n-th starts
// from DefaultBridgeSettings(n). Without --bridge the program runs one default bridge.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "sim/bridge_settings.h"

namespace kx::sim {

struct SimOptions {
  std::string interface;
  std::vector<BridgeSettings> bridges;
  std::optional<std::filesystem::path> stateDir;
  std::optional<std::filesystem::path> logPath;
  std::optional<std::filesystem::path> capturePath;  // every frame heard and sent, as pcap
  std::optional<Millis> duration;
};

struct CommandLineResult {
  bool run = false;  // false: print the texts and exit with exitCode
  int exitCode = 0;
  std::string out;  // help text
  std::string err;  // what is wrong, naming the option or the --bridge key
};

CommandLineResult ParseSimCommandLine(int argc, const char* const* argv, SimOptions& options);

}  // namespace kx::sim
