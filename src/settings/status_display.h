// The texts of the Status page and of the Stations grid, as pure functions of the LinkStatus and
// SurveyList records: the window shows them as they are, and kx520ctl status and survey print
// the same texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/records.h"
#include "settings/device_views.h"

namespace kx {

// Where the link text sits on the Status page: where it was, its one-line place (top 24,
// height 17), a taller place with room for a second line (top 20, height 29; a network name of
// more than 9 characters), or the place it takes once the link is lost (top 16, height 17).
enum class ConnectToPlace { kKeep, kOneLine, kTwoLines, kCleared };

// One showing of the Status page's link fields. The network mode and encryption texts are not
// part of it: they come from the settings at login.
struct StatusDisplay {
  std::string connectTo;  // "<ssid>  <bssid>", "Scanning . . ." or empty
  std::string channel;    // "6 / 2.437GHz"; empty for a channel outside 1..14
  std::string ip;         // "192.168.1.20"
  std::string txCount;    // "%4d"; empty while scanning
  std::string rxCount;
  int signal = 0;  // position of the signal bar, 0..100 as the bar clamps it
  // Enable (true) or disable (false) the bar; none: it stays as it is.
  std::optional<bool> signalEnabled;
  std::string percent;  // "57%" or "N/A"
  ConnectToPlace place = ConnectToPlace::kKeep;
};

// What a link-status reply shows: linked with a signal (state 100), linked without one (101),
// or scanning (any other state; the IP address and the channel still come from the record).
StatusDisplay MakeStatusDisplay(const LinkStatus& status);
// What the page shows once the bridge stopped answering: every field empty, bar 0, "N/A".
StatusDisplay LostLinkDisplay();

// The text of a counter as the page shows it: signed decimal, blank-padded to 4 places.
std::string CounterText(std::int32_t count);
// "57%": the signal strength beside the bar.
std::string PercentText(int signal);

// The five cells of one Stations grid row: network name, access point, channel, signal
// strength and security, each padded with the blanks the grid shows before it.
using SurveyCells = std::array<std::string, 5>;
inline constexpr std::size_t kSurveyGridRows = 16;
SurveyCells MakeSurveyCells(const SurveyRow& row);
// Rows 1..16 of the Stations grid for a SiteSurvey reply whose length field is `replyLength`:
// all empty when it is 16 or less; otherwise row i + 1 from entry i for i < count (read as a
// signed number), an entry with an all-zero bssid leaving its row empty.
std::array<SurveyCells, kSurveyGridRows> MakeSurveyGrid(std::uint32_t replyLength,
                                                        const SurveyList& list);
// The network names the Configuration page's drop-down offers from the same reply: none when
// the length is 16 or less; otherwise the non-empty ssid of each entry i < count (read as an
// unsigned number) and i < 16, in order, entries with an all-zero bssid included.
std::vector<std::string> SurveyNetworkNames(std::uint32_t replyLength, const SurveyList& list);

}  // namespace kx
