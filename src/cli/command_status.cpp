// status BRIDGE [--watch [--count N]]: the bridge's link, as the Status page shows it.
#include <nlohmann/json.hpp>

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
    // A watch goes on through a bridge's silence and restarts. One failed read is tolerated
    // quietly (the tool logs in again, so that a bridge that restarted is read on); from the
    // second in a row the bridge counts as lost, which is said once, and the tool keeps logging
    // in again (following it to a new address as login does) until it answers, says how long it
    // was gone, and reads on. Only an interruption, --count or --give-up-after end it.
    int reads = 0;
    int misses = 0;
    Millis silent{0};
    bool lost = false;
    std::optional<std::int32_t> lastReceived;
    for (;;) {
      const TimePoint before = Now();
      if (ReadStatus(view)) {
        if (lost) SayBack(silent, lastReceived && view.rxCount() < *lastReceived);
        lost = false;
        misses = 0;
        silent = Millis(0);
        lastReceived = view.rxCount();
        printer.Print(view);
        if (inv_.count && ++reads >= *inv_.count) return ToInt(ExitCode::kDone);
      } else if (io_.interrupt.Requested()) {
        return ToInt(ExitCode::kDone);
      } else {
        if (++misses == 2) {
          lost = true;
          SayLost();
        }
        if (inv_.giveUpAfter && silent >= std::chrono::seconds(*inv_.giveUpAfter)) {
          return Fail({ExitCode::kNoAnswer, "The bridge " + Describe(core_.login.SelectedBridge()) +
                                                " has not answered for " +
                                                std::to_string(silent.count() / 1000) +
                                                " s; the watch gives up."});
        }
        Say("The bridge did not answer the status read; logging in again.");
        // One try (a connect with one address refresh): four tries against a silent bridge take
        // about half a minute, long enough for the bridge to drop the connection the watch reads
        // on once it answers again. Whether it got in shows at the next read.
        static_cast<void>(core_.Channel().Relogin(kWatchReloginAttempts));
      }
      if (!io_.interrupt.Pause(kStatusInterval)) return ToInt(ExitCode::kDone);
      if (misses > 0) silent += Since(before);
    }
  }

 private:
  TimePoint Now() const { return io_.clock != nullptr ? io_.clock->Now() : TimePoint{}; }
  // The time since `before`; without a clock, the pause between two reads.
  Millis Since(TimePoint before) const {
    if (io_.clock == nullptr) return kStatusInterval;
    return std::chrono::duration_cast<Millis>(io_.clock->Now() - before);
  }

  void SayLost() {
    const std::string bridge = Describe(core_.login.SelectedBridge());
    if (inv_.json) {
      io_.out << nlohmann::json{{"event", "lost"}, {"bridge", bridge}}.dump(
                     -1, ' ', false, nlohmann::json::error_handler_t::replace)
              << '\n'
              << std::flush;
      return;
    }
    io_.err << "The bridge " << bridge
            << " stopped answering; looking for it until it answers again (Ctrl-C ends the "
               "watch).\n";
  }

  void SayBack(Millis silent, bool countersReset) {
    const std::string bridge = Describe(core_.login.SelectedBridge());
    const auto seconds = silent.count() / 1000;
    if (inv_.json) {
      io_.out << nlohmann::json{{"event", "back"},
                                {"bridge", bridge},
                                {"silent_seconds", seconds},
                                {"counters_reset", countersReset}}
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << '\n';
      return;
    }
    io_.err << "The bridge " << bridge << " answers again after " << seconds << " s"
            << (countersReset ? "; its data counters started anew (it restarted)" : "") << ".\n";
  }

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
