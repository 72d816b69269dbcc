// list: the bridges that answer on the adapters, with the adapter each answered on.
#include <vector>

#include "cli/command.h"
#include "cli/render.h"

namespace kx {

namespace {

class ListCommand final : public Command {
 public:
  using Command::Command;

  int Execute() override {
    CliError error;
    if (!PrepareAdapters(error)) return Fail(error);
    Discover();
    if (io_.interrupt.Requested()) return Interrupted();
    std::vector<ListRow> rows;
    for (int i = 0; i < core_.bridges.BridgeCount(); ++i) {
      const BridgeEntry& entry = core_.bridges.Entry(i);
      rows.push_back({i + 1, entry.info.Name(), entry.info.address.Mac(),
                      core_.adapter.usableName(entry.adapterSlot), entry.info.identity,
                      entry.info.Vendor(), entry.info.Product(), entry.info.Brand()});
    }
    RenderList(io_.out, rows, inv_.json);
    if (rows.empty()) {
      io_.err << "No bridge answered; check that the bridges are on and connected to this "
                 "segment (and the -i interfaces, if given).\n";
    }
    return ToInt(ExitCode::kDone);
  }
};

}  // namespace

std::unique_ptr<Command> NewListCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<ListCommand>(invocation, core, io);
}

}  // namespace kx
