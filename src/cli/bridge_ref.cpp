/*
 * Turns what the user typed for a bridge into a position in the list of answers, or into an error
 * that says what to type instead. ResolveBridge tries the readings in a fixed order: MAC address,
 * then name, then number. A text that parses as a MAC address is settled in its own branch and
 * never falls through to the others. The name and the number are tried only on a complete list. On
 * failure position is left as it was and error is filled.
 */
#include "cli/bridge_ref.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "cli/render.h"
#include "settings/tables.h"

namespace kx {

namespace {

// Ends a sentence after a semicolon, so it starts in lower case and brings its own full stop;
// kLessBusy has none, and its users add it.
const char* const kSeeList = "run kx520ctl list to see the bridges that answer.";

// What to do when the search lost answers.
const char* const kLessBusy =
    "run the command again when the computer is less busy, or search "
    "fewer adapters with -i";

}  // namespace

// The order decides ambiguous texts: a bridge named "2" is found by that name even when another
// one stands at position 2.
bool ResolveBridge(std::string_view ref, std::span<const BridgeEntry> entries, bool complete,
                   bool follow, int& position, std::string& notice, CliError& error) {
  // Printable's form is only for messages; matching below uses ref itself.
  const std::string shown = Printable(ref);
  notice.clear();
  if (const std::optional<MacAddress> mac = ParseMac(ref)) {
    // Gives entries.size() when nothing matches, so it is called only with addresses that the
    // verdict says are among the entries.
    const auto at = [&](const MacAddress& address) {
      return static_cast<int>(
          std::find_if(entries.begin(), entries.end(),
                       [&](const BridgeEntry& e) { return e.info.address.Mac() == address; }) -
          entries.begin());
    };
    const std::string named = FormatMac(*mac);
    // A bridge that came back from another address still carries its identity; but so may any
    // station that claims it, so it is followed only as DecideFollow allows.
    const FollowDecision found = DecideFollow(*mac, *mac, entries, complete);
    // The typed address is all that is known of the bridge, so the call above passes it both as
    // the address and as the identity to look for.
    switch (found.verdict) {
      case FollowVerdict::kAnswers:
        position = at(*mac);
        return true;
      case FollowVerdict::kMoved: {
        const int moved = at(found.to);
        // The bridge was found, yet following is switched off, so this fails and names the new
        // address for the user to give.
        if (!follow) {
          const std::string name = Printable(entries[static_cast<std::size_t>(moved)].info.Name());
          error = {ExitCode::kNoSuchBridge,
                   "No bridge answered from the MAC address " + named + "; " + FormatMac(found.to) +
                       " (\"" + name + "\")" +
                       " answers with it as its identity, but --no-follow keeps the tool to the "
                       "address given: name " +
                       FormatMac(found.to) + " if that is the bridge."};
          return false;
        }
        position = moved;
        notice = FollowingNotice("The bridge", *mac, found.to);
        return true;
      }
      // Nothing here can tell which claimant is the real bridge, so all are listed and none is
      // chosen.
      case FollowVerdict::kContested: {
        std::string macs;
        for (const MacAddress& claimant : found.claimants) {
          if (!macs.empty()) macs += ", ";
          macs += FormatMac(claimant);
        }
        error = {ExitCode::kNoSuchBridge,
                 "No bridge answered from the MAC address " + named + ", and several answer with " +
                     "it as their identity (" + macs +
                     "), so none of them is taken for it; name the one you mean by its own MAC "
                     "address."};
        return false;
      }
      case FollowVerdict::kIncomplete:
        error = {ExitCode::kNoSuchBridge,
                 "No bridge with the MAC address " + named +
                     " was heard, but the search lost answers (the capture dropped frames), so "
                     "it may have answered all the same; " +
                     kLessBusy + "."};
        return false;
      // Both end in the plain "no such bridge" error below.
      case FollowVerdict::kGone:
      case FollowVerdict::kListedApart:
        break;
    }
    error = {ExitCode::kNoSuchBridge,
             "No bridge with the MAC address " + named + " answered; " + kSeeList};
    return false;
  }

  // This comes after the MAC branch because an address still names its bridge when others went
  // unheard, while a position does not: with A, B and C on the network and A unheard, 2 would pick
  // C.
  if (!complete) {
    // Another bridge of that name, or the one at that position, may be among those unheard.
    error = {ExitCode::kNoSuchBridge,
             "The search lost answers (the capture dropped frames), so bridges may be missing "
             "from the list and \"" +
                 shown +
                 "\" could name another bridge than the one you mean; name the bridge by its MAC "
                 "address, or " +
                 kLessBusy + "."};
    return false;
  }
  // Collects every match instead of stopping at the first, since a shared name must be refused.
  // The comparison is exact, including case.
  std::vector<std::size_t> named;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].info.Name() == ref) named.push_back(i);
  }
  if (named.size() == 1) {
    position = static_cast<int>(named.front());
    return true;
  }
  if (named.size() > 1) {
    std::string macs;
    for (std::size_t i : named) {
      if (!macs.empty()) macs += ", ";
      macs += FormatMac(entries[i].info.address.Mac());
    }
    error = {ExitCode::kNoSuchBridge, "Several bridges are named \"" + shown + "\" (" + macs +
                                          "); name one of them by its MAC address instead."};
    return false;
  }

  // The whole text must be a number: "2x" stops before the end, "-1" fails the lower bound, and an
  // overflowing value sets ec. With three entries "3" gives position 2 and "4" falls through to
  // the error. Testing number >= 1 first keeps the cast from seeing a negative value.
  int number = 0;
  const auto [end, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), number);
  if (!ref.empty() && ec == std::errc() && end == ref.data() + ref.size() && number >= 1 &&
      static_cast<std::size_t>(number) <= entries.size()) {
    position = number - 1;
    return true;
  }
  error = {ExitCode::kNoSuchBridge, "No bridge named \"" + shown + "\" answered; " + kSeeList};
  return false;
}

// Puts bridge in as given, so a caller that includes a bridge's name passes it through Printable
// first. Command uses the same sentence when it follows a bridge later on.
std::string FollowingNotice(std::string_view bridge, const MacAddress& from, const MacAddress& to) {
  return std::string(bridge) + " no longer answers at " + FormatMac(from) + "; following it to " +
         FormatMac(to) + ", which answers with its identity.";
}

}  // namespace kx
