/*
 * Reads and writes the two state files of a simulated bridge. Loading treats them separately: a
 * file that is refused costs a warning and leaves its part empty, while the other part can still
 * be used. Both directions derive the file names from the same identity text, so LoadState finds
 * what SaveState wrote for that identity.
 */
#include "sim/state_store.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/file_io.h"
#include "common/mac_text.h"
#include "common/small_file.h"
#include "device/config_crc.h"

namespace kx::sim {
namespace {

std::string BaseName(const MacAddress& identity) {
  return FormatMacDigits(identity);
}

// The whole file, or nullopt when it does not exist; files larger than `limit` are read only
// up to limit + 1 bytes, enough to tell that they are too large.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::filesystem::path& path,
                                                  std::size_t limit, std::string& error) {
  // For a limit of 4096, a longer file comes back as 4097 bytes, which the caller's own size check
  // then refuses.
  SmallFile file = ReadSmallFile(path, {.limit = limit + 1, .keepPrefix = true});
  if (file.ok()) return std::move(file.bytes);
  // Only ENOENT on opening counts as missing. `error` then stays empty, which LoadState takes as
  // nothing to warn about; another failure, such as a denied permission, fills it.
  const bool missing = file.error.failure == FileReadFailure::kOpen && file.error.number == ENOENT;
  if (!missing) error = path.string() + ": " + DescribeFileReadError(file.error);
  return std::nullopt;
}

// The state file through the project's atomic write, with the failure as a message.
bool WriteStateFile(const std::filesystem::path& path, Bytes data, std::string& error) {
  const AtomicWriteResult written = WriteFileAtomically(path, data, 0644);
  if (written.ok()) return true;
  error = path.string() + ": " + std::strerror(written.error);
  return false;
}

}  // namespace

StoredState LoadState(const std::filesystem::path& dir, const MacAddress& identity,
                      std::size_t maxImage, std::vector<std::string>& warnings) {
  StoredState state;
  const std::string base = BaseName(identity);
  std::string error;

  const std::filesystem::path configPath = dir / (base + ".config");
  if (auto bytes = ReadFile(configPath, DeviceConfig::kSize, error)) {
    DeviceConfig config;
    // Size first, then crc: the block is stored in `state` only after it has passed both checks.
    if (!config.Assign(*bytes)) {
      warnings.push_back(configPath.string() + ": not a 4096-byte configuration block; ignored");
    } else if (!ConfigCrcMatches(config)) {
      warnings.push_back(configPath.string() + ": crc does not match; ignored");
    } else {
      state.config = config;
    }
  } else if (!error.empty()) {
    warnings.push_back(error + "; ignored");
  }

  // A failed read of the configuration leaves its message here; without this, a merely missing
  // image would be reported with that old text.
  error.clear();
  const std::filesystem::path imagePath = dir / (base + ".image");
  if (auto bytes = ReadFile(imagePath, maxImage, error)) {
    // The upper bound catches the one extra byte that ReadFile lets through for a file that is too
    // large.
    if (bytes->size() < layout::image::kSize || bytes->size() > maxImage) {
      warnings.push_back(imagePath.string() + ": not a usable image size; ignored");
    } else {
      state.image = std::move(*bytes);
    }
  } else if (!error.empty()) {
    warnings.push_back(error + "; ignored");
  }
  return state;
}

bool SaveState(const std::filesystem::path& dir, const MacAddress& identity,
               const DeviceConfig& config, Bytes image, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = dir.string() + ": " + ec.message();
    return false;
  }
  const std::string base = BaseName(identity);
  // The image is written only once the configuration has been, so `error` describes the first
  // write that failed.
  return WriteStateFile(dir / (base + ".config"), config.bytes(), error) &&
         WriteStateFile(dir / (base + ".image"), image, error);
}

}  // namespace kx::sim
