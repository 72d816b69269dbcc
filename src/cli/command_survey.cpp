// survey BRIDGE: the access points the bridge hears, as the Stations page lists them.
#include "cli/command.h"
#include "cli/render.h"
#include "settings/device_views.h"

namespace kx {

namespace {

class SurveyCommand final : public BridgeCommand {
 public:
  using BridgeCommand::BridgeCommand;

 protected:
  int ExecuteLoggedIn() override {
    CommandChannel& channel = core_.Channel();
    if (!channel.SendCommand(CommandOpcode::kSiteSurvey, 0, command::kHeaderOnlyLength))
      return Fail(Silent());
    const SurveyList list(channel.ReplyData().first<SurveyList::kSize>());
    RenderSurvey(io_.out, MakeSurveyRows(channel.ReplyLength(), list), inv_.json);
    return ToInt(ExitCode::kDone);
  }
};

}  // namespace

std::unique_ptr<Command> NewSurveyCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<SurveyCommand>(invocation, core, io);
}

}  // namespace kx
