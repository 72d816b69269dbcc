// list: the bridges that answer on the adapters, with the adapter each answered on. A list that
// may lack bridges (the capture lost answers) still shows what answered, says how many may be
// missing and ends with kListIncomplete.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/render.h"
#include "settings/tables.h"

namespace kx {

namespace {

// "a, b and c".
std::string Enumerate(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item except the first: with three items, i = 1 adds ", " and
    // i = 2, the last, adds " and ". A single item stands alone, and no items give an empty text.
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

std::string MacList(const std::vector<MacAddress>& macs) {
  std::vector<std::string> texts;
  for (const MacAddress& mac : macs)
    texts.push_back(FormatMac(mac));
  return Enumerate(texts);
}

// The note on a MAC address that several bridges answered from.
std::string SharedMacNote(const BridgeEntry& entry) {
  const auto describe = [](const BridgeInfo& info) {
    return "\"" + Printable(info.Name()) + "\" (identity " + FormatMac(info.identity) + ")";
  };
  // The entry's own bridge comes first, so the count in the sentence includes it: one element in
  // sharedAddress reads "2 bridges".
  std::vector<std::string> bridges = {describe(entry.info)};
  for (const BridgeInfo& other : entry.sharedAddress)
    bridges.push_back(describe(other));
  return "Note: " + FormatMac(entry.info.address.Mac()) + " answered as " +
         std::to_string(bridges.size()) + " bridges, " + Enumerate(bridges) +
         ": they share one MAC address, so whatever is sent to it reaches all of them, and set, "
         "restore and upgrade refuse to write to it. Disconnect all but one of them from this "
         "segment to work with that one.";
}

// Discovers without logging in to a bridge. The rows go to io.out before the notes and failures go
// to io.err, so a list that turns out incomplete is still shown. The incompleteness checks come
// last because Fail ends the command with their exit code.
class ListCommand final : public Command {
 public:
  using Command::Command;

  int Execute() override {
    CliError error;
    if (!PrepareAdapters(error)) return Fail(error);
    Discover();
    // Discover returns nothing, so an interrupt has to be asked for here. Without this check a
    // search that was cut short would be printed and remembered as if it had run to its end.
    if (io_.interrupt.Requested()) return Interrupted();
    std::vector<ListRow> rows;
    const BridgeList& bridges = core_.bridges;
    const std::vector<SharedIdentity> shared = SharedIdentities(bridges.Entries());
    for (int i = 0; i < bridges.BridgeCount(); ++i) {
      const BridgeEntry& entry = bridges.Entry(i);
      // Positions are shown from 1 while Entry counts from 0. `row` refers into `rows` and is
      // valid only until the next emplace_back, so everything added to it must be added within
      // this round.
      ListRow& row = rows.emplace_back(ListRow{i + 1,
                                               entry.info.Name(),
                                               entry.info.address.Mac(),
                                               core_.adapter.usableName(entry.adapterSlot),
                                               entry.info.identity,
                                               entry.info.Vendor(),
                                               entry.info.Product(),
                                               entry.info.Brand(),
                                               {},
                                               {}});
      for (const BridgeInfo& other : entry.sharedAddress)
        row.macSharedWith.push_back({other.Name(), other.identity});
      for (const SharedIdentity& group : shared) {
        if (group.identity != entry.info.identity) continue;
        for (const MacAddress& mac : group.addresses) {
          // Leaves out the row's own address: when A and B answer with one identity, A's row names
          // B and B's row names A.
          if (mac != row.mac) row.identitySharedWith.push_back(mac);
        }
      }
    }
    RenderList(io_.out, rows, inv_.json);
    // Stands before the checks for lost answers and completeness, so an empty or incomplete list
    // is handed to RememberList too.
    if (io_.listCache) {
      std::vector<ListedBridge> found;
      for (const ListRow& row : rows)
        found.push_back({row.mac, row.name});
      // Only an aid to the shells' completion: a list that cannot be remembered is no failure.
      RememberList(*io_.listCache, found);
    }
    // An empty list is a note, not a failure: the exit code stays kDone unless one of the checks
    // below fails.
    if (rows.empty()) {
      io_.err << "No bridge answered; check that the bridges are on and connected to this "
                 "segment (and the -i interfaces, if given).\n";
    }
    for (const SharedIdentity& group : shared) {
      io_.err << "Note: " << MacList(group.addresses) << " answer with the same identity "
              << FormatMac(group.identity)
              << "; only one of them can be that bridge. Name the one you mean by its MAC "
                 "address, and check the others.\n";
    }
    // These positions count from 0, as Entry takes them, and are not the numbers shown in the
    // rows.
    for (const int position : bridges.SharedAddresses())
      io_.err << SharedMacNote(bridges.Entry(position)) << '\n';
    if (bridges.Unlisted() > 0) {
      io_.err << bridges.Unlisted() << " more bridge(s) answered than the list has room for ("
              << bridges.Room() << "); limit the search with -i to see them.\n";
    }
    // Each dropped frame is counted as at most one missing bridge, so 3 lost frames read "up to 3
    // bridge(s)". This check comes before the one on Complete, so when both apply only this
    // sentence is printed; the exit code is the same.
    if (bridges.LostAnswers() > 0) {
      const std::string lost = std::to_string(bridges.LostAnswers());
      return Fail({ExitCode::kListIncomplete,
                   "The capture dropped " + lost +
                       " frame(s) while the bridges answered, also when they were asked again, "
                       "so up to " +
                       lost +
                       " bridge(s) may be missing from this list and its positions may not be "
                       "theirs; run kx520ctl list again when the computer is less busy, or "
                       "search fewer adapters with -i."});
    }
    if (!bridges.Complete()) {
      return Fail({ExitCode::kListIncomplete,
                   "More bridges answered than one discovery can take (" +
                       std::to_string(kDiscoveryRoom) +
                       "), so some may be missing from this list; limit the search with -i to "
                       "see them."});
    }
    return ToInt(ExitCode::kDone);
  }
};

}  // namespace

std::unique_ptr<Command> NewListCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<ListCommand>(invocation, core, io);
}

}  // namespace kx
