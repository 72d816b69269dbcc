// upgrade BRIDGE IMAGE [--yes]: what the Upgrade page does, for scripts and terminals.
//
// The file is checked before anything goes on the network (a file that is no image for this
// product ends the command with exit 6); after the login it is read into memory once and that
// copy is checked against the bridge's size limit and sent. After a successful transfer the bridge
// is restarted and the command waits until it answers again: exit 0 only when it then runs the
// image's version.
#include <chrono>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/command.h"
#include "cli/file_messages.h"
#include "cli/render.h"
#include "cli/upgrade_messages.h"
#include "upgrade/firmware_upgrade.h"
#include "upgrade/image_file.h"

namespace kx {

namespace {

// How often the command tries to log in again after the restart; each try waits for answers
// for several seconds, so this is about two minutes.
constexpr int kReturnTries = 12;
constexpr int kBarWidth = 30;

std::string Firmware(const ImageHeader& header) {
  return Printable(header.firmwareVersion()) + " (" + Printable(header.firmwareDate()) + " " +
         Printable(header.firmwareTime()) + ")";
}

nlohmann::json FirmwareJson(const ImageHeader& header) {
  return {{"version", Printable(header.firmwareVersion())},
          {"date", Printable(header.firmwareDate())},
          {"time", Printable(header.firmwareTime())}};
}

std::string Duration(double seconds) {
  const auto s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

class UpgradeCommand final : public Command {
 public:
  using Command::Command;

  int Execute() override {
    // The bridge's own size limit is known only after the login; the other rules are checked
    // now, so that a wrong file ends the command before any frame is sent.
    const ImageFileCheck early =
        CheckImageFile(inv_.image, std::numeric_limits<std::uint32_t>::max());
    if (!early.valid()) return Fail(BadImage(early.verdict, early.file));
    if (!inv_.yes && !inv_.dryRun && !io_.confirm) {
      return Fail({ExitCode::kUsage,
                   "An upgrade asks for confirmation, and there is no terminal to ask on; add "
                   "--yes to upgrade without asking."});
    }
    return WithLogin([this] { return Upgrade(); });
  }

 private:
  CliError BadImage(ImageCheck verdict, const FileReadError& file) const {
    return BadImageError(inv_.image, verdict, file);
  }

  int Upgrade() {
    CommandChannel& channel = core_.Channel();
    const LoadedImage image = LoadImageFile(inv_.image, channel.Info().imageMaxSize());
    if (!image.valid()) return Fail(BadImage(image.verdict, image.file));
    const ImageHeader before = channel.Status();
    const std::string bridge = Describe(core_.login.SelectedBridge());

    if (inv_.json) {
      Emit({{"event", "versions"},
            {"installed", FirmwareJson(before)},
            {"image", FirmwareJson(image.header)}});
    } else {
      io_.out << "installed: " << Firmware(before) << "\nimage:     " << Firmware(image.header)
              << '\n';
      io_.out.flush();
    }
    if (inv_.dryRun) {
      io_.err << "Dry run: no image was sent to " << bridge << ".\n";
      return ToInt(ExitCode::kDone);
    }
    if (!inv_.yes && !io_.confirm("Upgrade the firmware of " + bridge + " from " +
                                  Printable(before.firmwareVersion()) + " to " +
                                  Printable(image.header.firmwareVersion()) + "? [y/N] ")) {
      if (io_.interrupt.Requested()) return Interrupted();
      return Fail({ExitCode::kUsage, "The upgrade was not confirmed; nothing was changed."});
    }

    start_ = std::chrono::steady_clock::now();
    UpgradeHooks hooks;
    hooks.progress = [this](int percent, std::size_t done, std::size_t total) {
      ShowProgress(percent, done, total);
    };
    hooks.wait = [this](Millis d) { io_.interrupt.Pause(d); };
    hooks.stop = [this] { return io_.interrupt.Requested(); };
    const UpgradeOutcome outcome = RunUpgrade(channel, image.bytes, hooks);
    EndBar();
    if (!outcome.ok) return UpgradeFailure(outcome);

    Say("Restarting the bridge into the new firmware.");
    (void)channel.RepeatCommand(CommandOpcode::kRestart);
    bool back = false;
    for (int attempt = 0; attempt < kReturnTries && !back; ++attempt) {
      if (!io_.interrupt.Pause(kReturnPause)) break;
      Say("Waiting for the bridge to answer again.");
      back = channel.Relogin(1).ok();
    }
    if (io_.interrupt.Requested()) {
      std::ostringstream sentence;
      sentence << "Interrupted while waiting for the bridge to come back; the image was sent and "
                  "the bridge restarted: run kx520ctl info on it to see its firmware version.";
      return Report(ExitCode::kInterrupted, sentence);
    }
    if (!back) {
      return Fail({ExitCode::kNoAnswer,
                   "The image was sent and " + bridge +
                       " restarted, but it has not answered since; check that it is on and "
                       "connected, then run kx520ctl info on it to see its firmware version."});
    }
    const ImageHeader after = channel.Status();
    const bool same = after.firmwareVersion() == image.header.firmwareVersion();
    if (inv_.json) {
      Emit({{"event", "done"},
            {"installed", FirmwareJson(before)},
            {"running", FirmwareJson(after)},
            {"upgraded", same}});
    } else if (same) {
      io_.out << "running:   " << Firmware(after) << '\n';
    }
    if (!same) {
      return Fail({ExitCode::kBridgeRefused,
                   bridge + " runs firmware " + Printable(after.firmwareVersion()) +
                       " after the restart, not the image's " +
                       Printable(image.header.firmwareVersion()) +
                       "; run kx520ctl upgrade again, and if that does not help, power the bridge "
                       "off and on before trying once more."});
    }
    return ToInt(ExitCode::kDone);
  }

  int UpgradeFailure(const UpgradeOutcome& outcome) {
    // The records of the last login (a Relogin after an upgrade restart reads them anew).
    const CliError error = UpgradeFailureError(outcome, io_.interrupt.Requested(),
                                               core_.Channel().Status().firmwareVersion());
    return error.code == ExitCode::kInterrupted ? Report(error) : Fail(error);
  }

  void Emit(const nlohmann::json& object) {
    io_.out << object.dump() << '\n';
    io_.out.flush();
  }

  // After every chunk: one JSON object, one plain line, or the bar redrawn on a terminal.
  void ShowProgress(int percent, std::size_t done, std::size_t total) {
    if (done == 0) return;  // the start of an attempt and the end of a transfer
    if (inv_.json) {
      Emit({{"event", "progress"}, {"percent", percent}, {"bytes", done}, {"total", total}});
      return;
    }
    if (!io_.outTerminal) {
      io_.out << "upgrade: " << percent << "% " << done << '/' << total << " bytes\n";
      io_.out.flush();
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const int filled = percent * kBarWidth / 100;
    char line[160];
    std::snprintf(line, sizeof line, "\rupgrade [%s%s] %3d%% %zu/%zu bytes %.1f KiB/s %s left ",
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(kBarWidth - filled), '.').c_str(), percent,
                  done, total, rate / 1024,
                  rate > 0 ? Duration(static_cast<double>(total - done) / rate).c_str() : "?:??");
    io_.out << line;
    io_.out.flush();
    barShown_ = true;
  }

  void EndBar() {
    if (barShown_) io_.out << '\n';
    barShown_ = false;
  }

  std::chrono::steady_clock::time_point start_;
  bool barShown_ = false;
};

}  // namespace

std::unique_ptr<Command> NewUpgradeCommand(const Invocation& invocation, Core& core,
                                           CommandIo& io) {
  return std::make_unique<UpgradeCommand>(invocation, core, io);
}

}  // namespace kx
