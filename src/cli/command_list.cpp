// list: the bridges that answer on the adapters, with the adapter each answered on.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/render.h"
#include "settings/tables.h"

namespace kx {

namespace {

// "a, b and c".
std::string MacList(const std::vector<MacAddress>& macs) {
  std::string text;
  for (std::size_t i = 0; i < macs.size(); ++i) {
    if (i > 0) text += i + 1 == macs.size() ? " and " : ", ";
    text += FormatMac(macs[i]);
  }
  return text;
}

class ListCommand final : public Command {
 public:
  using Command::Command;

  int Execute() override {
    CliError error;
    if (!PrepareAdapters(error)) return Fail(error);
    Discover();
    if (io_.interrupt.Requested()) return Interrupted();
    std::vector<ListRow> rows;
    const BridgeList& bridges = core_.bridges;
    const std::vector<SharedIdentity> shared = SharedIdentities(bridges.Entries());
    for (int i = 0; i < bridges.BridgeCount(); ++i) {
      const BridgeEntry& entry = bridges.Entry(i);
      ListRow& row = rows.emplace_back(ListRow{i + 1,
                                               entry.info.Name(),
                                               entry.info.address.Mac(),
                                               core_.adapter.usableName(entry.adapterSlot),
                                               entry.info.identity,
                                               entry.info.Vendor(),
                                               entry.info.Product(),
                                               entry.info.Brand(),
                                               {}});
      for (const SharedIdentity& group : shared) {
        if (group.identity != entry.info.identity) continue;
        for (const MacAddress& mac : group.addresses) {
          if (mac != row.mac) row.identitySharedWith.push_back(mac);
        }
      }
    }
    RenderList(io_.out, rows, inv_.json);
    if (io_.listCache) {
      std::vector<ListedBridge> found;
      for (const ListRow& row : rows)
        found.push_back({row.mac, row.name});
      // Only an aid to the shells' completion: a list that cannot be remembered is no failure.
      RememberList(*io_.listCache, found);
    }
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
    if (bridges.Unlisted() > 0) {
      io_.err << bridges.Unlisted() << " more bridge(s) answered than the list has room for ("
              << bridges.Room() << "); limit the search with -i to see them.\n";
    }
    return ToInt(ExitCode::kDone);
  }
};

}  // namespace

std::unique_ptr<Command> NewListCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<ListCommand>(invocation, core, io);
}

}  // namespace kx
