// config BRIDGE: the bridge's settings as the Configuration and Security pages show them.
#include "cli/command.h"
#include "cli/render.h"
#include "settings/device_views.h"

namespace kx {

namespace {

class ConfigCommand final : public BridgeCommand {
 public:
  using BridgeCommand::BridgeCommand;

 protected:
  int ExecuteLoggedIn() override {
    const ConfigView view = MakeConfigView(core_.Channel().Config());
    NoteUnknownRegion(view.regionUnknown);
    RenderConfig(io_.out, view, inv_.json);
    return ToInt(ExitCode::kDone);
  }
};

}  // namespace

std::unique_ptr<Command> NewConfigCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<ConfigCommand>(invocation, core, io);
}

}  // namespace kx
