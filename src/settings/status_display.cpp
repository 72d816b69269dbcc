#include "settings/status_display.h"

#include <cstdio>

#include "settings/ip_text.h"
#include "settings/tables.h"

namespace kx {

namespace {

// A link text with a network name longer than this needs the taller place.
constexpr std::size_t kOneLineSsid = 9;
constexpr std::uint32_t kHeaderOnlyLength = 16;
constexpr int kFullBar = 100;

constexpr std::string_view kNotAvailable = "N/A";
constexpr std::string_view kScanning = "Scanning . . .";
// The grid's cells start with blanks that move the figures towards the middle of their column.
constexpr std::string_view kCellIndent = "          ";

std::string ChannelText(int channel) {
  if (channel < kFirstChannel || channel > kLastChannel) return {};
  return std::string(ChannelLabels[static_cast<std::size_t>(channel - 1)]);
}

// A number right-aligned in two places; `blankZero` leaves out the digit of 0.
std::string TwoPlaces(int value, bool blankZero) {
  if (blankZero && value == 0) return "  ";
  char text[16];
  std::snprintf(text, sizeof text, "%2d", value);
  return text;
}

}  // namespace

std::string CounterText(std::int32_t count) {
  char text[16];
  std::snprintf(text, sizeof text, "%4d", count);
  return text;
}

std::string PercentText(int signal) {
  return std::to_string(signal) + "%";
}

StatusDisplay MakeStatusDisplay(const LinkStatus& status) {
  StatusDisplay shown;
  shown.ip = FormatIp(status.ipAddress());
  shown.channel = ChannelText(status.channel());
  if (!status.linked()) {
    shown.connectTo = std::string(kScanning);
    shown.signal = 0;
    shown.percent = std::string(kNotAvailable);
    return shown;
  }
  const std::string ssid = status.ssid();
  shown.connectTo = ssid + "  " + FormatMac(status.bssid());
  shown.place = ssid.size() <= kOneLineSsid ? ConnectToPlace::kOneLine : ConnectToPlace::kTwoLines;
  if (status.signalAvailable()) {
    shown.signalEnabled = true;
    shown.signal = status.signal() > kFullBar ? kFullBar : status.signal();
    shown.percent = PercentText(status.signal());
  } else {
    shown.signalEnabled = false;
    shown.signal = kFullBar;
    shown.percent = std::string(kNotAvailable);
  }
  shown.rxCount = CounterText(status.rxCount());
  shown.txCount = CounterText(status.txCount());
  return shown;
}

StatusDisplay LostLinkDisplay() {
  StatusDisplay shown;
  shown.place = ConnectToPlace::kCleared;
  shown.percent = std::string(kNotAvailable);
  return shown;
}

SurveyCells MakeSurveyCells(const SurveyRow& row) {
  const std::string indent(kCellIndent);
  return {row.ssid, FormatMac(row.bssid), indent + TwoPlaces(row.channel, false),
          indent + TwoPlaces(row.signal, true) + "%",
          row.wep ? std::string("    WEP On") : std::string("    WEP Off")};
}

std::array<SurveyCells, kSurveyGridRows> MakeSurveyGrid(std::uint32_t replyLength,
                                                        const SurveyList& list) {
  std::array<SurveyCells, kSurveyGridRows> grid;  // every cell starts as an empty text
  if (replyLength <= kHeaderOnlyLength) return grid;
  // The grid reads the count as a signed number: a count with its top bit set lists nothing.
  const auto count = static_cast<std::int32_t>(list.count());
  for (std::size_t i = 0; i < kSurveyGridRows && static_cast<std::int32_t>(i) < count; ++i) {
    const SurveyEntry entry = list.entry(i);
    if (entry.empty()) continue;
    grid[i] = MakeSurveyCells(
        {entry.ssid(), entry.bssid(), entry.channel(), entry.signal(), entry.encrypted()});
  }
  return grid;
}

std::vector<std::string> SurveyNetworkNames(std::uint32_t replyLength, const SurveyList& list) {
  std::vector<std::string> names;
  if (replyLength <= kHeaderOnlyLength) return names;
  // The drop-down reads the count unsigned, so a count with its top bit set still lists 16.
  for (std::size_t i = 0; i < kSurveyGridRows && i < list.count(); ++i) {
    std::string ssid = list.entry(i).ssid();
    if (!ssid.empty()) names.push_back(std::move(ssid));
  }
  return names;
}

}  // namespace kx
