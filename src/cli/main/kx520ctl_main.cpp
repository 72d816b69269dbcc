// kx520ctl: the command-line tool. Parses the command line, builds the program's Core over
// libpcap and the console wait host, and runs the command (cli/commands.h).
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

#include "app/core.h"
#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/interrupt.h"
#include "cli/inventory.h"
#include "cli/invocation.h"
#include "cli/password_source.h"
#include "cli/render.h"
#include "common/user_folders.h"
#include "device/message_describe.h"
#include "link/frame_capture.h"
#include "link/frame_tap.h"
#include "link/pcap_driver.h"
#include "protocol/console_wait_host.h"
#include "security/wep_marker.h"

namespace {

// Swallows the link layer's diagnostic lines unless -v asks for them.
class NullBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

std::string ProgramPath(const char* argv0) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  return argv0 != nullptr ? argv0 : "kx520ctl";
}

// Asks on standard error and reads one line of standard input; yes only for "y" or "yes". An
// interruption or the end of the input is a no.
bool AskYesNo(kx::Interrupt& interrupt, const std::string& question) {
  std::cerr << question << std::flush;
  std::string answer;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt.Descriptor(), POLLIN, 0}};
    if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0) continue;
    if (interrupt.Requested()) {
      std::cerr << '\n';
      return false;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    char c = 0;
    if (::read(STDIN_FILENO, &c, 1) != 1 || c == '\n') break;
    answer += c;
  }
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kx;
  const ParseOutcome parsed = ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.run) return parsed.exitCode;
  const Invocation& invocation = parsed.invocation;

  // Before anything else, so that SIGINT and SIGTERM end waits instead of the process.
  SignalInterrupt interrupt;
  // A reader of the output that goes away (`kx520ctl set ... | head -1`) must not end the tool
  // in the middle of a write to a bridge: what it prints then is lost, and it finishes its work.
  std::signal(SIGPIPE, SIG_IGN);
  NullBuffer nothing;
  std::ostream quiet(&nothing);
  std::ostream& diagnostics = invocation.verbose ? std::cerr : quiet;

  // --capture and -v see every frame of every driver; without them the drivers are not tapped.
  std::unique_ptr<FrameCapture> capture;
  if (invocation.capture) {
    CaptureError why;
    capture = FrameCapture::Create(*invocation.capture, why);
    if (!capture) {
      const CliError error{ExitCode::kUsage, "The capture file " + *invocation.capture +
                                                 " cannot be used: " + DescribeCaptureError(why) +
                                                 "."};
      std::cerr << error.message << '\n';
      if (invocation.json) EmitJson(std::cout, ErrorJson(error));
      return ToInt(error.code);
    }
  }
  MessageLog messageLog(std::cerr);
  FrameTaps taps;
  if (capture) taps.Add(*capture);
  if (invocation.verbose) taps.Add(messageLog);
  std::deque<TappedDriver> tappedDrivers;
  const auto tapped = [&](PacketDriver& driver) -> PacketDriver& {
    return taps.empty() ? driver : tappedDrivers.emplace_back(driver, taps);
  };

  SteadyClock clock;
  ConsoleWaitHost console(clock);
  InterruptibleWaitHost host(console, interrupt);
  // The default capture ring holds a whole segment's discovery answers.
  const PcapDriverOptions driverOptions;
  PcapDriver driver(driverOptions);
  PacketDriver& coreDriver = tapped(driver);
  Core core(coreDriver, host, diagnostics);
  // The discovery listens on every adapter at once, each through a driver of its own. The first
  // is the Core's: its adapter holds nothing open while the tool discovers, and the driver keeps
  // the handle of the interface it closes, so the login that follows on that adapter does not
  // set up a capture again (each setup and teardown waits for the kernel, see PcapDriver).
  std::deque<PcapDriver> searchDrivers;
  bool coreDriverLent = false;

  TerminalPrompt prompt(interrupt);
  std::optional<std::string> environmentPassword;
  if (const char* password = std::getenv("KX520_PASSWORD")) environmentPassword = password;
  CommandIo io{.out = std::cout,
               .err = std::cerr,
               .interrupt = interrupt,
               .prompt = &prompt,
               .environmentPassword = std::move(environmentPassword),
               .standardInput = &std::cin,
               .programPath = ProgramPath(argc > 0 ? argv[0] : nullptr),
               .outTerminal = ::isatty(STDOUT_FILENO) == 1,
               .confirm = {},
               .clock = &clock,
               .newDriver = [&]() -> PacketDriver& {
                 if (!coreDriverLent) {
                   coreDriverLent = true;
                   return coreDriver;
                 }
                 return tapped(searchDrivers.emplace_back(driverOptions));
               }};
  const UserFolderSources folders = UserFolderSourcesOfProcess();
  io.wepMarker = UserWepMarkerPlace(folders);
  io.host = &host;
  if (const std::optional<std::filesystem::path> config = AppConfigFolder(folders)) {
    io.defaultInventory = (*config / kInventoryFileName).string();
  }
  if (const std::optional<std::filesystem::path> cache = AppCacheFolder(folders)) {
    io.listCache = (*cache / kListCacheFileName).string();
  }
  if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1) {
    io.confirm = [&interrupt](const std::string& question) {
      return AskYesNo(interrupt, question);
    };
  }

  const int code = RunInvocation(invocation, core, io);
  std::cout.flush();
  return code;
}
