// What the window's pages and kx520ctl show of a bridge, as pure functions of the device records:
// one place for the values and texts both show ("ANY", "N/A", "WEP On", channel labels), the
// model name and the About page's fixed texts. Keys and passwords are never part of a view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "device/records.h"
#include "protocol/product_identity.h"

namespace kx {

// The About page's fixed texts.
inline constexpr std::string_view kUtilityVersion = "2.0";
inline constexpr std::string_view kUtilityDate = "May 22 2003 17:44:44";

// Region indexes from this value on are unknown to the utility ("Please update the utility
// version.").
inline constexpr std::uint8_t kFirstUnknownRegion = 12;

struct InfoView {
  std::string model;
  std::string bridgeName;
  std::string domain;  // "USA" for region 0 and for unknown regions, as the About page shows it
  std::string firmwareVersion;
  std::string firmwareDate;
  std::string firmwareTime;
  MacAddress mac{};
  bool regionUnknown = false;
};
InfoView MakeInfoView(const DeviceConfig& config, const DeviceStatus& status);

struct ConfigView {
  std::string bridgeName;
  std::string ssid;    // "ANY" when the bridge's network name is empty
  std::string region;  // "-Select Region-" for region 0 and for unknown regions
  bool regionUnknown = false;
  bool dhcp = false;  // only dhcpEnabled 1 means automatic
  IpOctets ipAddress{};
  IpOctets subnetMask{};
  IpOctets gateway{};
  bool infrastructure = false;  // networkMode 1; any other value is ad hoc
  int channel = 0;
  std::vector<int> offeredChannels;  // channels 1..14 whose bit is set in channelMask
  std::string encryption;            // "Disable", "WEP64" or "WEP128"
  std::string authentication;        // "Auto", "Open System" or "Shared Key"
  std::optional<int> defaultKey;     // 1..4; none for an index outside 0..3
};
ConfigView MakeConfigView(const DeviceConfig& config);

enum class LinkState { kLinked, kLinkedNoSignal, kScanning };

struct StatusView {
  LinkState state = LinkState::kScanning;
  std::string ssid;
  MacAddress bssid{};
  int channel = 0;
  std::optional<std::string> channelLabel;  // "6 / 2.437GHz"; none outside 1..14
  std::optional<int> signal;                // only in state 100
  std::int32_t rx = 0;
  std::int32_t tx = 0;
  IpOctets ip{};
};
StatusView MakeStatusView(const LinkStatus& status);

struct SurveyRow {
  std::string ssid;
  MacAddress bssid{};
  int channel = 0;
  int signal = 0;
  bool wep = false;
};
// The access points of a SiteSurvey reply whose length field is `replyLength`: none when it is
// 16 or less; otherwise entries i < count (read as a signed number) and i < 16, leaving out
// entries with an all-zero bssid.
std::vector<SurveyRow> MakeSurveyRows(std::uint32_t replyLength, const SurveyList& list);

// Names of the values above as the pages and kx520ctl's JSON show them.
std::string_view LinkStateName(LinkState state);  // "linked", "linked-no-signal", "scanning"
std::string ChannelName(int channel);             // "CH06", or the number outside 1..14

}  // namespace kx
