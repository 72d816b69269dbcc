// restart BRIDGE: restarts the bridge and waits until it answers again. A restart makes the
// bridge run its stored configuration and discards what was written to it but never saved.
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/command.h"
#include "cli/render.h"
#include "settings/tables.h"

namespace kx {

namespace {

class RestartCommand final : public BridgeCommand {
 public:
  using BridgeCommand::BridgeCommand;

 protected:
  // The restart is what discards unsaved changes: nothing to note.
  std::optional<int> OnUnsaved() override { return std::nullopt; }

  int ExecuteLoggedIn() override {
    const BridgeEntry entry = core_.bridges.Entry(core_.login.SelectedBridge());
    const std::string bridge = Describe(core_.login.SelectedBridge());
    Say("Restarting " + bridge + ".");
    core_.Channel().RepeatCommand(CommandOpcode::kRestart);
    // The restart dropped the connection; what is left of the login is released.
    core_.LogOut();
    const MacAddress mac = entry.info.address.Mac();
    for (int round = 0; round < kReturnRounds; ++round) {
      if (!io_.interrupt.Pause(kReturnPause)) break;
      Discover(mac);
      const std::optional<int> found = FindAgain(mac, entry.info.identity);
      if (!found) continue;
      const int position = *found;
      if (inv_.json) {
        io_.out << nlohmann::json{{"restarted", true},
                                  {"mac",
                                   FormatMac(core_.bridges.Entry(position).info.address.Mac())}}
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                << '\n';
      } else {
        io_.out << "Restarted: " << Describe(position)
                << " answers again and runs its stored configuration.\n";
      }
      return ToInt(ExitCode::kDone);
    }
    if (io_.interrupt.Requested()) {
      std::ostringstream sentence;
      sentence << "Interrupted while waiting for " << bridge
               << " to come back; it was told to restart.";
      return Report(ExitCode::kInterrupted, sentence);
    }
    std::ostringstream sentence;
    sentence << bridge
             << " was told to restart but has not answered again; check that it is on and "
                "connected, then run kx520ctl list.";
    return Report(ExitCode::kNoAnswer, sentence);
  }
};

}  // namespace

std::unique_ptr<Command> NewRestartCommand(const Invocation& invocation, Core& core,
                                           CommandIo& io) {
  return std::make_unique<RestartCommand>(invocation, core, io);
}

}  // namespace kx
