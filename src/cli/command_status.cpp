// status BRIDGE [--watch [--count N]]: the bridge's link, as the Status page shows it.
#include "cli/command.h"
#include "cli/render.h"
#include "settings/device_views.h"

namespace kx {

namespace {

constexpr std::int32_t kHeaderOnly = static_cast<std::int32_t>(command::kHeaderSize);
constexpr int kWatchReloginAttempts = 1;

class StatusCommand final : public BridgeCommand {
 public:
  using BridgeCommand::BridgeCommand;

 protected:
  int ExecuteLoggedIn() override {
    StatusPrinter printer(io_.out, inv_.json);
    LinkStatus view;
    if (!inv_.watch) {
      if (!ReadStatus(view)) return Fail(Silent());
      printer.Print(view);
      return ToInt(ExitCode::kDone);
    }
    // As on the Status page: one failed read is tolerated, the second in a row ends the watch.
    // After the first one the tool logs in again, so that a bridge that restarted (perhaps
    // answering from another address now, which the address refresh has followed) is read on.
    int reads = 0;
    int misses = 0;
    for (;;) {
      if (ReadStatus(view)) {
        misses = 0;
        printer.Print(view);
        if (inv_.count && ++reads >= *inv_.count) return ToInt(ExitCode::kDone);
      } else if (io_.interrupt.Requested()) {
        return ToInt(ExitCode::kDone);
      } else if (++misses >= 2) {
        return Fail(Silent());
      } else {
        Say("The bridge did not answer the status read; logging in again.");
        // One try (a connect with one address refresh): four tries against a silent bridge take
        // about half a minute, long enough for the bridge to drop the connection the watch reads
        // on once it answers again. Whether it got in shows at the next read.
        static_cast<void>(core_.Channel().Relogin(kWatchReloginAttempts));
      }
      if (!io_.interrupt.Pause(kStatusInterval)) return ToInt(ExitCode::kDone);
    }
  }

 private:
  bool ReadStatus(LinkStatus& view) {
    CommandChannel& channel = core_.Channel();
    if (!channel.SendCommand(CommandOpcode::kGetLinkStatus, 0, kHeaderOnly)) return false;
    view = LinkStatus(channel.ReplyData().first<LinkStatus::kSize>());
    return true;
  }
};

}  // namespace

std::unique_ptr<Command> NewStatusCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<StatusCommand>(invocation, core, io);
}

}  // namespace kx
