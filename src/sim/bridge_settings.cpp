/*
 * Fills in the settings of simulated bridges from numbered defaults and from text, and checks a
 * set of them for clashes. ParseBridgeItems overwrites single fields of whatever settings it is
 * given, left to right, so order matters where one value is derived from another: a mac item can
 * also change the identity and the survey's bssids. The small parsers return false on bad text and
 * leave their output untouched; ParseBridgeItems turns that into a message naming the key and what
 * was expected. CheckBridgeSet compares settings only with each other and changes none.
 */
#include "sim/bridge_settings.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "common/mac_text.h"
#include "device/record_layout.h"

namespace kx::sim {
namespace {

// Longest texts a bridge can hold: the room of each record field minus its NUL. A password must
// also fit the 255-byte value of the connect request's tagged field.
constexpr std::size_t kMaxName = layout::config::kBridgeName.width - 1;
constexpr std::size_t kMaxPassword = 255;
constexpr std::size_t kMaxSsid = layout::config::kSsid.width - 1;
constexpr std::size_t kMaxFirmwareText = layout::image::kFirmwareVersion.width - 1;
constexpr std::size_t kMaxSurvey = layout::survey::kMaxEntries;

// Accepts the text only if all of it is one number within min and max, both included. Text such as
// "12x", "+5" or " 5" fails, and so does an empty one. A number too large for T fails in
// from_chars instead of wrapping: "300" for a std::uint8_t is an error, not 44. Callers may pass a
// settings field directly as out, because it is written only on success.
template <typename T>
bool ParseInteger(std::string_view text, T min, T max, T& out) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return false;
  }
  out = value;
  return true;
}

bool ParseFraction(std::string_view text, double& out) {
  // from_chars for double is not everywhere yet; a fraction needs only digits and one point.
  if (text.empty() || text.size() > 16) return false;
  // strtod needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // The range test is written as a negated "inside" so that NaN, for which every comparison is
  // false, is refused too. Comparing end with the full size refuses trailing characters, and also
  // text with a NUL inside, where strtod stops early.
  if (end != copy.c_str() + copy.size() || !(value >= 0.0 && value <= 1.0)) return false;
  out = value;
  return true;
}

bool ParseFlag(std::string_view text, bool& out) {
  if (text == "1" || text == "true" || text == "yes" || text == "on") {
    out = true;
    return true;
  }
  if (text == "0" || text == "false" || text == "no" || text == "off") {
    out = false;
    return true;
  }
  return false;
}

// The limit counts bytes, and an empty text passes, so a caller that needs content must check for
// it. A NUL is refused because it would end the text early in a NUL-terminated record field.
bool PlainText(std::string_view text, std::size_t max) {
  if (text.size() > max) return false;
  for (const char c : text) {
    if (c == '\0') return false;
  }
  return true;
}

// Keeps empty parts, so callers can notice stray separators: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty part, never an empty list. The parts point into text and are valid
// only as long as its characters are.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// A BSSID for the i-th access point of a bridge: locally administered, unique per bridge.
MacAddress AccessPointBssid(const MacAddress& bridge, std::size_t i) {
  // The first byte 0x06 has the locally administered bit set and the group bit clear. For bridge
  // 02:4b:58:35:32:01 and i = 0 the result is 06:35:32:01:a0:01.
  return MacAddress{0x06, bridge[3], bridge[4], bridge[5], 0xA0, static_cast<std::uint8_t>(i + 1)};
}

// "ssid:channel:signal[:wep]" items separated by ';', or "none".
bool ParseSurvey(std::string_view text, const MacAddress& bridge, std::vector<AccessPoint>& out) {
  // Collected apart from out, so a bad item late in the list leaves the earlier survey whole. An
  // empty text is not an empty survey: it splits into one item with a single field and fails
  // below, which is why "none" exists.
  std::vector<AccessPoint> aps;
  if (text != "none") {
    for (const std::string_view item : Split(text, ';')) {
      const auto fields = Split(item, ':');
      // An ssid given here cannot contain ':' or ';', nor ',' when it comes through
      // ParseBridgeItems, as there is no escape for separators. For example, "Lab:6:70:wep" gives
      // channel 6, signal 70 and capability 0x0011.
      if (fields.size() < 3 || fields.size() > 4) return false;
      AccessPoint ap;
      ap.ssid = std::string(fields[0]);
      if (!PlainText(ap.ssid, kMaxSsid)) return false;
      if (!ParseInteger<std::uint8_t>(fields[1], 1, 14, ap.channel)) return false;
      if (!ParseInteger<std::uint8_t>(fields[2], 0, 100, ap.signal)) return false;
      ap.capability = 0x0001;  // an ESS
      if (fields.size() == 4) {
        if (fields[3] != "wep") return false;
        ap.capability |= 0x0010;  // privacy
      }
      // Uses the size before the push, so the first access point gets index 0 and a bssid ending
      // in 01.
      ap.bssid = AccessPointBssid(bridge, aps.size());
      aps.push_back(std::move(ap));
      // Tested after the push, so exactly kMaxSurvey entries still pass and one more fails.
      if (aps.size() > kMaxSurvey) return false;
    }
  }
  out = std::move(aps);
  return true;
}

std::string Quote(std::string_view text) {
  // Built piece by piece: GCC 12 at -O3 misreads operator+ on a temporary here (-Wrestrict).
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('\'');
  quoted.append(text);
  quoted.push_back('\'');
  return quoted;
}

}  // namespace

// Derives mac, identity, name and seed from n, so different bridges of one set start out distinct.
// The low byte of n goes into the last mac byte and the next one is added to the fourth: n = 1
// gives 02:4b:58:35:32:01, n = 256 gives 02:4b:58:36:32:00. Both bytes wrap, so numbers 65536
// apart share a mac.
BridgeSettings DefaultBridgeSettings(int n) {
  BridgeSettings s;
  const auto number = static_cast<unsigned>(n);
  s.mac = MacAddress{0x02, 0x4b,
                     0x58, static_cast<std::uint8_t>(0x35 + (number >> 8)),
                     0x32, static_cast<std::uint8_t>(number)};
  s.identity = s.mac;
  s.name = "KX520-" + std::to_string(n);
  s.seed = number;
  s.survey = {
      {AccessPointBssid(s.mac, 0), "Workshop", 0x0001, 6, 78},
      {AccessPointBssid(s.mac, 1), "Office-2", 0x0011, 11, 54},
      {AccessPointBssid(s.mac, 2), "Guest", 0x0001, 1, 31},
  };
  return s;
}

// Writes each item into s as soon as it is parsed. On failure error is set, but the items before
// the bad one have already taken effect, so s should then be discarded. Keys that are not
// mentioned keep the value s came with. An empty items text is an error, since Split returns one
// empty item for it.
bool ParseBridgeItems(std::string_view items, BridgeSettings& s, std::string& error) {
  bool survey_given = false;
  std::set<std::string, std::less<>> seen;
  for (const std::string_view item : Split(items, ',')) {
    if (item.empty()) {
      error = "empty item (two commas in a row, or a comma at an end)";
      return false;
    }
    // Only the first '=' separates, so "name=a=b" gives the value "a=b". Without any '=' the key
    // is the whole item.
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const bool has_value = eq != std::string_view::npos;
    const std::string_view value = has_value ? item.substr(eq + 1) : std::string_view();
    if (!seen.insert(std::string(key)).second) {
      error = "key '" + std::string(key) + "' given twice";
      return false;
    }
    // Returns false so that a branch can set the error and leave in one statement.
    const auto bad = [&](std::string_view expected) {
      // A password is never repeated back, not even a wrong one.
      const std::string shown = key == "password" ? "value" : "value " + Quote(value);
      error =
          "bad " + shown + " for key '" + std::string(key) + "': expected " + std::string(expected);
      return false;
    };
    // Flags may stand alone; every other key needs a value.
    if (key == "move-on-restart" || key == "mute") {
      // A flag standing alone means true. "mute=" is different: it has a value, the empty one,
      // which ParseFlag refuses.
      bool flag = true;
      if (has_value && !ParseFlag(value, flag)) return bad("1, 0, true, false, yes or no");
      (key == "mute" ? s.faults.mute : s.moveOnRestart) = flag;
      continue;
    }
    // An unknown key without '=' also ends here, before the unknown-key branch at the bottom can
    // see it.
    if (!has_value) {
      error = "key '" + std::string(key) + "' needs a value (" + std::string(key) + "=...)";
      return false;
    }
    if (key == "name") {
      if (value.empty() || !PlainText(value, kMaxName)) {
        return bad("a text of 1 to " + std::to_string(kMaxName) + " characters");
      }
      s.name = std::string(value);
    } else if (key == "mac") {
      const std::optional<MacAddress> parsed = ParseMac(value);
      // The lowest bit of the first byte marks a group address, which cannot be the source of a
      // frame; the all-zero address is refused as well.
      if (!parsed || ((*parsed)[0] & 0x01) != 0 || *parsed == MacAddress{}) {
        return bad("a unicast MAC address like 02:4b:58:00:00:01");
      }
      const MacAddress mac = *parsed;
      // Must be worked out before s.mac changes, as it compares the two old values. The look into
      // seen covers an identity item that came earlier and happened to equal the old mac: it was
      // chosen explicitly and stays. An identity item that comes later simply overwrites the one
      // set here.
      const bool identity_followed_mac = s.identity == s.mac && seen.count("identity") == 0;
      s.mac = mac;
      if (identity_followed_mac) s.identity = mac;
      // The survey s came with gets bssids that match the new mac; its other fields stay as they
      // are.
      if (!survey_given) {
        for (std::size_t i = 0; i < s.survey.size(); ++i)
          s.survey[i].bssid = AccessPointBssid(mac, i);
      }
    } else if (key == "identity") {
      const std::optional<MacAddress> identity = ParseMacOrDigits(value);
      if (!identity) return bad("12 hex digits like 024b58000001");
      s.identity = *identity;
    } else if (key == "password") {
      if (!PlainText(value, kMaxPassword)) {
        return bad("a text of at most " + std::to_string(kMaxPassword) + " characters");
      }
      s.password = std::string(value);
    } else if (key == "fw-version" || key == "fw-date" || key == "fw-time") {
      if (!PlainText(value, kMaxFirmwareText)) {
        return bad("a text of at most " + std::to_string(kMaxFirmwareText) + " characters");
      }
      (key == "fw-version" ? s.firmwareVersion
       : key == "fw-date"  ? s.firmwareDate
                           : s.firmwareTime) = std::string(value);
    } else if (key == "region") {
      if (!ParseInteger<std::uint8_t>(value, 0, 255, s.region)) return bad("a number 0 to 255");
    } else if (key == "ssid") {
      if (!PlainText(value, kMaxSsid)) {
        return bad("a text of at most " + std::to_string(kMaxSsid) + " characters");
      }
      s.ssid = std::string(value);
    } else if (key == "channel") {
      if (!ParseInteger<std::uint8_t>(value, 1, 14, s.channel)) return bad("a channel 1 to 14");
    } else if (key == "signal") {
      if (!ParseInteger<std::uint8_t>(value, 0, 100, s.signalBase)) {
        return bad("a signal strength 0 to 100 (percent)");
      }
    } else if (key == "restart-ms" || key == "delay-ms") {
      // Parsed as a plain 64-bit count first, since ParseInteger works on integers and not on
      // Millis. The upper limit is one hour.
      std::int64_t ms = 0;
      if (!ParseInteger<std::int64_t>(value, 0, 3'600'000, ms)) {
        return bad("milliseconds 0 to 3600000");
      }
      (key == "restart-ms" ? s.restartTime : s.faults.delay) = Millis(ms);
    } else if (key == "needs-upgrade-restart") {
      if (value == "once") {
        s.upgradeRestart = UpgradeRestartNeed::kOnce;
      } else if (value == "always") {
        s.upgradeRestart = UpgradeRestartNeed::kAlways;
      } else if (value == "never") {
        s.upgradeRestart = UpgradeRestartNeed::kNever;
      } else {
        return bad("once, always or never");
      }
    } else if (key == "drop" || key == "duplicate" || key == "corrupt" || key == "wrong-txid") {
      double fraction = 0;
      if (!ParseFraction(value, fraction)) return bad("a fraction 0 to 1, like 0.25");
      (key == "drop"        ? s.faults.drop
       : key == "duplicate" ? s.faults.duplicate
       : key == "corrupt"   ? s.faults.corrupt
                            : s.faults.wrongTransactionId) = fraction;
    } else if (key == "refuse-config-piece" || key == "garble-config-piece" ||
               key == "mute-after-config-piece") {
      int piece = 0;
      if (!ParseInteger<int>(value, 0, 8, piece)) return bad("a piece 1 to 8, or 0 for none");
      (key == "refuse-config-piece"   ? s.faults.refuseConfigPiece
       : key == "garble-config-piece" ? s.faults.garbleConfigPiece
                                      : s.faults.muteAfterConfigPiece) = piece;
    } else if (key == "upload-chunk") {
      if (!ParseInteger<std::uint32_t>(value, 1, 65536, s.uploadChunkSize))
        return bad("a chunk size 1 to 65536");
    } else if (key == "refuse-image-chunk" || key == "mute-after-image-chunk") {
      // Bound to the chosen field itself, so ParseInteger stores the result there directly, and
      // only when the number is good.
      int& chunk =
          key == "refuse-image-chunk" ? s.faults.refuseImageChunk : s.faults.muteAfterImageChunk;
      if (!ParseInteger<int>(value, 0, 1'000'000, chunk)) return bad("a chunk number 0 to 1000000");
    } else if (key == "busy") {
      if (!ParseInteger<int>(value, 0, 1'000'000, s.faults.busy))
        return bad("a count 0 to 1000000");
    } else if (key == "survey") {
      // The bssids come from the mac in force at this point of the list, so "mac=...,survey=..."
      // builds them from the new mac.
      if (!ParseSurvey(value, s.mac, s.survey)) {
        return bad("none, or up to 16 items ssid:channel:signal[:wep] separated by ';'");
      }
      survey_given = true;
    } else if (key == "link") {
      if (value == "signal") {
        s.link = LinkMode::kSignal;
      } else if (value == "no-signal") {
        s.link = LinkMode::kNoSignal;
      } else if (value == "scanning") {
        s.link = LinkMode::kScanning;
      } else {
        return bad("signal, no-signal or scanning");
      }
    } else if (key == "seed") {
      // The limits span the whole type, so it is from_chars that refuses 4294967296, as out of
      // range.
      if (!ParseInteger<std::uint32_t>(value, 0, std::numeric_limits<std::uint32_t>::max(),
                                       s.seed)) {
        return bad("a number 0 to 4294967295");
      }
    } else {
      error = "unknown key '" + std::string(key) + "'";
      return false;
    }
  }
  return true;
}

// Compares each pair once and stops at the first clash, leaving error untouched when there is
// none. Positions in the message count from 1 with the earlier bridge first: equal macs at indexes
// 0 and 2 are reported as bridges 1 and 3. A mac is compared only with macs and an identity only
// with identities, so one bridge's identity may equal another's mac. When both clash in a pair,
// the mac is the one reported.
bool CheckBridgeSet(const std::vector<BridgeSettings>& bridges, std::string& error) {
  for (std::size_t i = 0; i < bridges.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const auto clash = [&](std::string_view what, const MacAddress& value) {
        error = "bridges " + std::to_string(j + 1) + " and " + std::to_string(i + 1) +
                " have the same " + std::string(what) + " " + FormatMacColons(value);
        return false;
      };
      if (bridges[i].mac == bridges[j].mac) return clash("mac", bridges[i].mac);
      if (bridges[i].identity == bridges[j].identity) {
        return clash("identity", bridges[i].identity);
      }
    }
  }
  return true;
}

}  // namespace kx::sim
