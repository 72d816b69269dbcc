// What one simulated bridge is: its factory settings, its behaviour and the faults it injects.
//
// DefaultBridgeSettings(n) gives the n-th bridge of a run (n = 1, 2, ...) a locally administered
// MAC address, an identity equal to it, a name and the factory defaults below; ParseBridgeItems
// changes them from a "--bridge" text of comma-separated key=value items.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "protocol/product_identity.h"

namespace kx::sim {

// Whether the bridge must get UpgradeRestart before it accepts ProgramImage.
enum class UpgradeRestartNeed {
  kNever,   // upgradeRestartNeeded is always 0
  kOnce,    // 1 after power-on and every plain Restart; 0 after UpgradeRestart
  kAlways,  // always 1: no image can ever be programmed
};

// How the wireless link looks in GetLinkStatus.
enum class LinkMode {
  kSignal,    // state 100: linked, with a signal reading
  kNoSignal,  // state 101: linked, no signal reading
  kScanning,  // never linked
};

// Faults injected into what the bridge hears and says. Fractions are probabilities 0..1, drawn
// from the bridge's own seeded generator, so a run is repeatable.
struct Faults {
  double drop = 0.0;       // each received and each sent frame is lost with this probability
  Millis delay{0};         // every sent frame leaves this much later
  double duplicate = 0.0;  // a sent frame goes out twice
  double corrupt = 0.0;    // a sent frame's checksum is damaged
  double wrongTransactionId = 0.0;  // a reply carries another transaction id
  int busy = 0;       // the next this-many connect or utility requests are answered with status 2
  bool mute = false;  // hears nothing, says nothing
  // Faults of WriteMemory into the configuration block, by piece: piece k covers the block's bytes
  // 512 (k - 1) .. 512 k - 1. 0 turns each off.
  int refuseConfigPiece = 0;     // the piece is refused (kStatusWriteFailed) and not stored
  int garbleConfigPiece = 0;     // the piece is stored with its first byte inverted, answered OK
  int muteAfterConfigPiece = 0;  // the piece is stored and answered, then the bridge goes mute
  // Faults of ProgramImage, by chunk: chunk k is the one programmed at imageAddress +
  // (k - 1) * uploadChunkSize. Each fires once and then turns itself off; 0 turns it off.
  int refuseImageChunk = 0;     // refused (kStatusWriteFailed), nothing programmed
  int muteAfterImageChunk = 0;  // programmed and answered, then the bridge goes mute
};

// One access point that the bridge hears.
struct AccessPoint {
  MacAddress bssid{};
  std::string ssid;
  std::uint16_t capability = 0;
  std::uint8_t channel = 0;
  std::uint8_t signal = 0;  // percent
};

struct BridgeSettings {
  // --- factory settings (a stored configuration or image in the state folder wins) ---
  std::string name;
  MacAddress mac{};
  MacAddress identity{};  // carried in discovery answers whatever MAC address is in use
  std::string password = "admin";
  std::string firmwareVersion = "1.4.2";
  std::string firmwareDate = "Mar 14 2005";
  std::string firmwareTime = "10:21:07";
  std::uint8_t region = 11;  // "USA"
  std::string ssid = "Workshop";
  std::uint8_t channel = 6;

  // --- behaviour ---
  Millis restartTime{3000};  // silence after Restart or UpgradeRestart
  UpgradeRestartNeed upgradeRestart = UpgradeRestartNeed::kNever;
  bool moveOnRestart = false;  // each restart brings the bridge back with another MAC address
  Faults faults;

  // --- what the model offers beyond the command line ---
  std::string vendor{kBridgeVendor};
  std::string product{kBridgeProduct};
  std::string brand{kBridgeBrand};
  std::vector<AccessPoint> survey;  // at most 16 are reported
  LinkMode link = LinkMode::kSignal;
  Millis scanAfterRestart{0};  // the link shows scanning this long after power-on and restarts
  std::uint8_t signalBase = 72;
  Millis probeInterval{5000};
  int probeLimit = 6;  // a connection silent for this many probe intervals is dropped
  std::uint32_t uploadChunkSize = 16384;
  std::uint32_t seed = 1;
};

// The n-th bridge of a run, n >= 1: MAC 02:4b:58:35:32:nn (locally administered; nn = n modulo
// 256, high byte in the fourth octet for n above 255), identity = that MAC, name "KX520-<n>",
// three access points in the survey.
BridgeSettings DefaultBridgeSettings(int n);

// Applies the items of one "--bridge" to `settings`. Items are separated by commas; each is
// key=value, or a bare key for the flags move-on-restart and mute. Keys: name, mac, identity,
// password, fw-version, fw-date, fw-time, region, ssid, channel, signal (the percent the link's
// reading wanders around), restart-ms, needs-upgrade-restart,
// move-on-restart, drop, delay-ms, busy, mute, duplicate, corrupt, wrong-txid,
// refuse-config-piece, garble-config-piece, mute-after-config-piece (a piece 1..8 of the
// configuration block; mute-after-config-piece is a power cut in the middle of a write),
// upload-chunk, refuse-image-chunk, mute-after-image-chunk (a chunk of a firmware upload), survey,
// link, seed. On failure returns false with `error` naming the key, and `settings` may be partly
// changed.
bool ParseBridgeItems(std::string_view items, BridgeSettings& settings, std::string& error);

// Checks a whole run: the names of the keys are not repeated here, but MAC addresses and
// identities must be unique. On failure `error` names the bridges (1-based) that clash.
bool CheckBridgeSet(const std::vector<BridgeSettings>& bridges, std::string& error);

}  // namespace kx::sim
