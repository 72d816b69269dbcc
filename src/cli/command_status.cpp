// status BRIDGE [--watch [--count N] [--interval MS]]: the bridge's link, as the Status page
// shows it. align BRIDGE [--interval MS] [--beep]: the same watch, read quickly and shown as the
// live signal with its peak and average while someone aims the antenna.
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli/align_printer.h"
#include "cli/command.h"
#include "cli/render.h"
#include "common/mac_text.h"
#include "common/time_text.h"
#include "settings/device_views.h"

namespace kx {

namespace {

constexpr int kWatchReloginAttempts = 1;

class StatusCommand : public BridgeCommand {
 public:
  using BridgeCommand::BridgeCommand;

 protected:
  int ExecuteLoggedIn() override {
    StatusPrinter printer(
        io_.out, {.json = inv_.json, .watch = inv_.watch, .quiet = inv_.quiet, .mac = BridgeMac()});
    LinkStatus view;
    if (!inv_.watch) {
      if (!ReadStatus(view)) return Fail(Silent());
      printer.Print(view, std::chrono::system_clock::now());
      return ToInt(ExitCode::kDone);
    }
    return Watch(inv_.interval.value_or(kStatusInterval), [&printer](const LinkStatus* link) {
      if (link != nullptr) printer.Print(*link, std::chrono::system_clock::now());
    });
  }

  // --quiet leaves only the rows: no note about unsaved changes either.
  std::optional<int> OnUnsaved() override {
    if (inv_.quiet) return std::nullopt;
    return BridgeCommand::OnUnsaved();
  }

  // The MAC address of the logged-in bridge, as rows and JSON lines show it.
  std::string BridgeMac() const {
    return FormatMac(core_.bridges.Entry(core_.login.SelectedBridge()).info.address.Mac());
  }

  // The logged-in bridge in a JSON event line: when, its MAC address and its name.
  nlohmann::json EventJson(const char* event) const {
    const int position = core_.login.SelectedBridge();
    return {{"event", event},
            {"time", UtcTimestamp(std::chrono::system_clock::now())},
            {"mac", BridgeMac()},
            {"name", core_.bridges.Entry(position).info.Name()}};
  }

  // Reads every `interval` and hands each read to `show` (null when the bridge did not answer).
  int Watch(Millis interval, const std::function<void(const LinkStatus*)>& show) {
    LinkStatus view;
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
        show(&view);
        if (inv_.count && ++reads >= *inv_.count) return ToInt(ExitCode::kDone);
      } else if (io_.interrupt.Requested()) {
        return ToInt(ExitCode::kDone);
      } else {
        show(nullptr);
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
      if (!io_.interrupt.Pause(interval)) return ToInt(ExitCode::kDone);
      if (misses > 0) silent += Since(before, interval);
    }
  }

 private:
  TimePoint Now() const { return io_.clock != nullptr ? io_.clock->Now() : TimePoint{}; }
  // The time since `before`; without a clock, the pause between two reads.
  Millis Since(TimePoint before, Millis interval) const {
    if (io_.clock == nullptr) return interval;
    return std::chrono::duration_cast<Millis>(io_.clock->Now() - before);
  }

  void SayLost() {
    const std::string bridge = Describe(core_.login.SelectedBridge());
    if (inv_.json) {
      EmitJson(io_.out, EventJson("lost"));
      io_.out.flush();
      return;
    }
    if (inv_.quiet) return;
    io_.err << "The bridge " << bridge
            << " stopped answering; looking for it until it answers again (Ctrl-C ends the "
               "watch).\n";
  }

  void SayBack(Millis silent, bool countersReset) {
    const std::string bridge = Describe(core_.login.SelectedBridge());
    const auto seconds = silent.count() / 1000;
    if (inv_.json) {
      nlohmann::json line = EventJson("back");
      line["silent_seconds"] = seconds;
      line["counters_reset"] = countersReset;
      EmitJson(io_.out, line);
      io_.out.flush();
      return;
    }
    if (inv_.quiet) return;
    io_.err << "The bridge " << bridge << " answers again after " << seconds << " s"
            << (countersReset ? "; its data counters started anew (it restarted)" : "") << ".\n";
  }

  bool ReadStatus(LinkStatus& view) {
    CommandChannel& channel = core_.Channel();
    if (!channel.SendCommand(CommandOpcode::kGetLinkStatus, 0, command::kHeaderOnlyLength))
      return false;
    view = LinkStatus(channel.ReplyData().first<LinkStatus::kSize>());
    return true;
  }
};

class AlignCommand final : public StatusCommand {
 public:
  using StatusCommand::StatusCommand;

 protected:
  int ExecuteLoggedIn() override {
    AlignOutput output;
    output.terminal = io_.outTerminal && !inv_.json;
    output.columns = output.terminal ? TerminalColumns(STDOUT_FILENO) : 80;
    output.colour = output.terminal && std::getenv("NO_COLOR") == nullptr;
    output.beep = inv_.beep;
    output.json = inv_.json;
    const int position = core_.login.SelectedBridge();
    AlignPrinter printer(io_.out, output,
                         FormatMac(core_.bridges.Entry(position).info.address.Mac()));
    const auto start = std::chrono::steady_clock::now();
    const int code =
        Watch(inv_.interval.value_or(kAlignInterval), [&printer](const LinkStatus* link) {
          printer.Print(std::chrono::system_clock::now(), link);
        });
    // Ctrl-C ends an alignment: its summary says how it went.
    printer.Summary(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start));
    return code;
  }
};

}  // namespace

std::unique_ptr<Command> NewAlignCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<AlignCommand>(invocation, core, io);
}

std::unique_ptr<Command> NewStatusCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<StatusCommand>(invocation, core, io);
}

}  // namespace kx
