// Keeps a simulated bridge's stored configuration and flash image in a folder across runs.
//
// Files, named by the bridge's identity (which survives a change of MAC address):
//   <dir>/<identity as 12 hex digits>.config   the 4096-byte stored configuration block
//   <dir>/<identity as 12 hex digits>.image    the flash image
// Files are replaced atomically (written beside, then renamed), so a run stopped at any moment
// leaves either the old or the new state. Nothing here throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "device/records.h"

namespace kx::sim {

struct StoredState {
  std::optional<DeviceConfig> config;
  std::optional<std::vector<std::uint8_t>> image;
};

// Reads what the folder holds for `identity`. A missing file leaves its part empty. A file that
// cannot be used (configuration not 4096 bytes or with a crc that does not match, image shorter
// than its header or longer than `maxImage`) is left out and described in `warnings`, one line
// each; the bridge then starts from its factory state for that part.
StoredState LoadState(const std::filesystem::path& dir, const MacAddress& identity,
                      std::size_t maxImage, std::vector<std::string>& warnings);

// Writes both files, creating the folder when needed. False with `error` on failure.
bool SaveState(const std::filesystem::path& dir, const MacAddress& identity,
               const DeviceConfig& config, Bytes image, std::string& error);

}  // namespace kx::sim
