/*
 * Words the single log line for a search report about one bridge. The fragments that the sentences
 * share are built first, then the verdict picks the sentence; when the bridge has moved, the
 * wording also depends on whether the exporter followed it. Each outcome except a completed follow
 * says that the bridge is reported down.
 */
#include "exporter/watch_log.h"

#include "common/mac_text.h"

namespace kx {

namespace {

// A name from the inventory on one log line: control characters become '?'.
std::string OneLine(std::string text) {
  for (char& c : text) {
    // Bytes from 0x80 up pass unchanged, so UTF-8 names stay intact; a line feed between "Hall"
    // and "North" gives "Hall?North".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

std::string MacList(const std::vector<MacAddress>& macs) {
  std::string list;
  for (const MacAddress& mac : macs) {
    if (!list.empty()) list += ", ";
    list += FormatMac(mac);
  }
  return list;
}

}  // namespace

std::string FollowLogLine(const WatchTarget& target, const FollowReport& report) {
  const std::string name = OneLine(target.name);
  const std::string bridge = name + " (" + FormatMac(target.mac) + ")";
  const std::string from = FormatMac(report.from);
  const std::string to = FormatMac(report.decision.to);
  // Opens with a semicolon because it continues a sentence already under way; the text appended
  // after it supplies the full stop.
  const std::string down = "; " + name + " is reported down";
  switch (report.decision.verdict) {
    case FollowVerdict::kMoved:
      if (report.followed) {
        return bridge + " no longer answers at " + from + "; following it to " + to +
               ", which answers with its identity.";
      }
      return bridge + " no longer answers at " + from + "; " + to +
             " answers with its identity, but --no-follow keeps the exporter at " + from + down +
             ". Put " + to + " in the inventory if that is the bridge now.";
    // With several claimants there is no single address to name, so the list takes the place of
    // `to`.
    case FollowVerdict::kContested:
      return bridge + " no longer answers at " + from +
             ", and several addresses answer with its identity (" +
             MacList(report.decision.claimants) + "); none of them is taken for it" + down +
             ". Find out which one is the bridge and put its MAC address in the inventory.";
    // The verdict does not tell its two causes apart, so the line names both.
    case FollowVerdict::kListedApart:
      return bridge + " no longer answers at " + from + "; " + to +
             " answers with its identity, but it did so beside the bridge (or is another "
             "bridge of the inventory), so it is not taken for it" +
             down + ". Check what station " + to + " is.";
    case FollowVerdict::kIncomplete:
      return bridge + " no longer answers at " + from +
             ", and more stations answered the search than it can take, so the exporter does not "
             "look for it elsewhere" +
             down + ".";
    case FollowVerdict::kGone:
      return bridge + " no longer answers at " + from +
             ", and no other address answers with its identity" + down +
             " until it answers again. Check that it has power and is on this segment.";
    // Leaves the switch for the closing line: discovery still works at the old address and only
    // the login got no answer.
    case FollowVerdict::kAnswers:
      break;
  }
  return bridge + " answers discovery at " + from + " but not the login" + down + ".";
}

}  // namespace kx
