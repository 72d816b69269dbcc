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
    const DeviceConfig& config = core_.Channel().Config();
    NoteUnknownRegion(MakeConfigView(config).regionUnknown);
    RenderConfig(io_.out, config, inv_.json);
    return ToInt(ExitCode::kDone);
  }
};

}  // namespace

std::unique_ptr<Command> NewConfigCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<ConfigCommand>(invocation, core, io);
}

}  // namespace kx
