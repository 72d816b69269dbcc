// info BRIDGE: what the About page shows of the bridge.
#include "cli/command.h"
#include "cli/render.h"
#include "settings/device_views.h"

namespace kx {

namespace {

// Derives from BridgeCommand, so ExecuteLoggedIn runs between the login and the logout, and the
// two records it takes from the channel are already loaded.
class InfoCommand final : public BridgeCommand {
 public:
  using BridgeCommand::BridgeCommand;

 protected:
  int ExecuteLoggedIn() override {
    const CommandChannel& channel = core_.Channel();
    const InfoView view = MakeInfoView(channel.Config(), channel.Status());
    // Goes to io.err, so with --json io.out still carries only what RenderInfo writes.
    NoteUnknownRegion(view.regionUnknown);
    RenderInfo(io_.out, view, inv_.json);
    return ToInt(ExitCode::kDone);
  }
};

}  // namespace

std::unique_ptr<Command> NewInfoCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<InfoCommand>(invocation, core, io);
}

}  // namespace kx
