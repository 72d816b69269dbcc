/*
 * Turns raw device records into plain view values and gives some of those values their display
 * names. Each function works only from its arguments and returns a fresh result, so they share no
 * state and need no call order. Codes outside the known ranges end up as a fallback text, an empty
 * optional or a flag, and are checked before they can index a name table.
 */
#include "settings/device_views.h"

#include "settings/tables.h"

namespace kx {

InfoView MakeInfoView(const DeviceConfig& config, const DeviceStatus& status) {
  InfoView view;
  view.model = std::string(kModelName);
  view.bridgeName = config.bridgeName();
  const std::uint8_t region = config.region();
  view.regionUnknown = region >= kFirstUnknownRegion;
  // The About page shows "USA" whenever the region list has its first item selected.
  view.domain =
      (region == 0 || view.regionUnknown) ? std::string("USA") : std::string(RegionNames[region]);
  view.firmwareVersion = status.firmwareVersion();
  view.firmwareDate = status.firmwareDate();
  view.firmwareTime = status.firmwareTime();
  view.mac = config.macAddress();
  return view;
}

ConfigView MakeConfigView(const DeviceConfig& config) {
  ConfigView view;
  view.bridgeName = config.bridgeName();
  view.ssid = config.ssid().empty() ? std::string("ANY") : config.ssid();
  const std::uint8_t region = config.region();
  view.regionUnknown = region >= kFirstUnknownRegion;
  // Region 12 or above borrows entry 0, so 0 and 12 give the same text and only regionUnknown
  // tells them apart.
  view.region = std::string(RegionNames[view.regionUnknown ? 0 : region]);
  view.dhcp = config.dhcpEnabled() == kDhcpOn;
  view.ipAddress = config.ipAddress();
  view.subnetMask = config.subnetMask();
  view.gateway = config.gateway();
  view.infrastructure = config.networkMode() == kNetworkModeInfrastructure;
  view.channel = config.channel();
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    if (config.offersChannel(channel)) view.offeredChannels.push_back(channel);
  }
  if (!config.wepOn()) {
    view.encryption = "Disable";
  } else {
    // Every type other than kWepType64 reads as WEP128.
    view.encryption = config.wepType() == kWepType64 ? "WEP64" : "WEP128";
  }
  switch (config.authType()) {
    case kAuthOpenSystem:
      view.authentication = "Open System";
      break;
    case kAuthSharedKey:
      view.authentication = "Shared Key";
      break;
    default:
      view.authentication = "Auto";
      break;
  }
  // The stored index counts from 0 and the view from 1: index 3 becomes key 4, while index 4
  // leaves defaultKey empty.
  if (config.defaultKeyIndex() < 4) view.defaultKey = config.defaultKeyIndex() + 1;
  return view;
}

StatusView MakeStatusView(const LinkStatus& status) {
  StatusView view;
  if (status.state() == kLinkStateSignal) {
    view.state = LinkState::kLinked;
    view.signal = status.signal();
  } else if (status.state() == kLinkStateNoSignal) {
    view.state = LinkState::kLinkedNoSignal;
  } else {
    // Any state code other than the two above counts as scanning, and signal stays empty.
    view.state = LinkState::kScanning;
  }
  view.ssid = status.ssid();
  view.bssid = status.bssid();
  view.channel = status.channel();
  // The check must come before the lookup: channel 6 reads label 5, but channel 0 would turn into
  // a huge index once -1 is cast to size_t.
  if (view.channel >= kFirstChannel && view.channel <= kLastChannel) {
    view.channelLabel = std::string(ChannelLabels[static_cast<std::size_t>(view.channel - 1)]);
  }
  view.rx = status.rxCount();
  view.tx = status.txCount();
  view.ip = status.ipAddress();
  return view;
}

std::vector<SurveyRow> MakeSurveyRows(std::uint32_t replyLength, const SurveyList& list) {
  std::vector<SurveyRow> rows;
  if (replyLength <= 16) return rows;
  // The Stations page reads the count as a signed number: a count with its top bit set lists
  // nothing.
  const auto count = static_cast<std::int32_t>(list.count());
  // The count comes from the reply, so the second bound keeps the index inside the list: a count
  // of 40 still reads only entries 0 to 15.
  for (std::int32_t i = 0; i < count && i < static_cast<std::int32_t>(layout::survey::kMaxEntries);
       ++i) {
    const SurveyEntry entry = list.entry(static_cast<std::size_t>(i));
    // An empty entry is skipped without ending the list, so a row's position can differ from its
    // entry's index.
    if (entry.empty()) continue;
    rows.push_back(
        {entry.ssid(), entry.bssid(), entry.channel(), entry.signal(), entry.encrypted()});
  }
  return rows;
}

std::string_view LinkStateName(LinkState state) {
  switch (state) {
    case LinkState::kLinked:
      return "linked";
    case LinkState::kLinkedNoSignal:
      return "linked-no-signal";
    // Leaves the switch so that the final return also covers a value outside the enum.
    case LinkState::kScanning:
      break;
  }
  return "scanning";
}

std::string ChannelName(int channel) {
  if (channel >= kFirstChannel && channel <= kLastChannel) {
    return std::string(ChannelNames[static_cast<std::size_t>(channel - 1)]);
  }
  return std::to_string(channel);
}

}  // namespace kx
