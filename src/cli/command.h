// The base of kx520ctl's commands, and the commands it runs.
//
// A command is one small class over Command. Command holds what every command shares: the
// invocation, the Core and the streams, the exit on failure or interrupt, the choice of adapters
// (-i), the discovery, and WithLogin, which resolves BRIDGE, obtains the password, logs in as the
// window does, runs the command's reads and logs out again (releasing the connection slot on the
// bridge) whatever they gave. A command on one bridge derives from BridgeCommand and only writes
// its reads. Results go to io.out; every failure is one plain sentence on io.err and an exit code
// (cli/exit_code.h). The password is never printed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core.h"
#include "cli/commands.h"
#include "cli/exit_code.h"
#include "cli/invocation.h"
#include "common/small_file.h"

namespace kx {

// How long a restarted bridge may take to answer again: this many rounds of a pause and a
// discovery (set, restore and restart wait for it).
inline constexpr int kReturnRounds = 30;
inline constexpr Millis kReturnPause{1000};

class Command {
 public:
  // All three outlive the command.
  Command(const Invocation& invocation, Core& core, CommandIo& io);
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Runs the command to its end; the exit code.
  virtual int Execute() = 0;

  // The password for the login, obtained by the caller (a bridge of the inventory): it takes the
  // place of --password-file, the environment and the prompt, and is wiped once used.
  void UsePassword(std::string password) { givenPassword_ = std::move(password); }

 protected:
  // Prints `error` (or, after an interrupt, the interrupt's sentence) and returns its exit code.
  int Fail(const CliError& error);
  // Prints that the command was interrupted; the exit code of an interrupt.
  int Interrupted();
  // Prints `error` as it is, interrupt or not; its exit code.
  int Report(const CliError& error);
  // The same for a sentence built in a stream (a final line end is left out).
  int Report(ExitCode code, const std::ostringstream& sentence);
  // The sentence Interrupted prints.
  virtual std::string InterruptedText() const;
  // A file the user named as input (passphrase, keys): at most its first `limit` bytes; a pipe
  // is read too, and Ctrl-C ends a wait on one.
  SmallFile ReadInputFile(const std::string& path, std::size_t limit) const;
  // The same file read for the secret on its first line (ReadFirstLine).
  SecretLine ReadInputLine(const std::string& path, std::size_t limit) const;
  // A progress line on io.err with -v.
  void Say(const std::string& line);
  // The bridge at list position `position` as the messages name it: "NAME" (MAC).
  std::string Describe(int position) const;

  // Probes the adapters, applies the start-up protocol settings and picks the adapter slots
  // that take part (all, or the -i ones). False with `error` set when none can be used.
  bool PrepareAdapters(CliError& error);
  // Discovers the bridges on the adapters PrepareAdapters picked, all at once, for --wait, into a
  // list without a room. With `lookFor`, the search ends as soon as the bridge with that address
  // has answered (one that answers with it only as its identity is followed only when that
  // address stays silent for the whole wait).
  void Discover(const std::optional<MacAddress>& lookFor = std::nullopt);
  // After a restart, with the list just discovered: the position of the bridge last reached at
  // `address` with `identity` (AwaitReturn), where it answers at that address or where
  // DecideFollow follows it to (said on io.err; never with --no-follow, nor to an address that
  // answered beside it at the login, nor after a discovery that lost answers); none while neither
  // answers.
  std::optional<int> FindAgain(const MacAddress& address, const MacAddress& identity);
  // Prepares, discovers and logs in to BRIDGE, runs `body`, and logs out whatever body
  // returned; body's exit code, or that of the failure before it.
  int WithLogin(const std::function<int()>& body);
  // Whether the command writes to the bridge (set, restore, upgrade).
  bool WritesToBridge() const;
  // Whether a write may go to the bridge at list position `position`: not when several bridges
  // answered from its MAC address, nor when the discovery lost answers (one of those may be
  // another bridge at that address); false with the refusal in `error` (nothing was sent).
  bool MayWriteTo(int position, CliError& error) const;
  // The message and exit code of a login that did not succeed, for the bridge at `position`.
  int LoginFailure(const LoginResult& login, int position);

  // The failure of a read that the bridge did not answer.
  CliError Silent() const;

  // Whether the logged-in bridge holds changes that were written but never saved: the
  // configuration block loaded at login does not match its checksum (an earlier write did not
  // finish, and login reads the block the bridge is given to commit, not the one it runs).
  bool HoldsUnsaved() const;
  // What the user can run to discard them: "kx520ctl restart MAC".
  std::string RestartCommand() const;
  // A write or a backup built on unsaved changes is refused unless --include-unsaved is given:
  // the exit code of the refusal, or nullopt to go on (`action` says what would keep them).
  std::optional<int> RefuseUnsaved(const std::string& action);
  // The note on io.err that the bridge holds unsaved changes and what is shown includes them.
  void NoteUnsaved();
  // The note on io.err about a region this utility does not know.
  void NoteUnknownRegion(bool unknown);

  const Invocation& inv_;
  Core& core_;
  CommandIo& io_;

 private:
  std::optional<std::string> givenPassword_;  // UsePassword's
  // How input files are read: at most `limit` bytes, pipes too, Ctrl-C ends a wait.
  SmallFileOptions InputFileOptions(std::size_t limit) const;
  // Says on io.err what an address refresh did about the logged-in bridge when it no longer
  // answered at its address (each sentence once).
  void TellRefresh(const BridgeRefresh& refresh);

  std::vector<bool> useSlot_;
  std::string lastRefreshNotice_;
  // The other bridges that answered the discovery of the login: never taken for the bridge.
  std::vector<MacAddress> apart_;
};

// A command on one logged-in bridge: Execute logs in to BRIDGE, runs ExecuteLoggedIn and logs
// out.
class BridgeCommand : public Command {
 public:
  using Command::Command;
  int Execute() final;

 protected:
  // Runs with the device records loaded into core_.Channel(); the exit code.
  virtual int ExecuteLoggedIn() = 0;
  // Runs first when the bridge holds unsaved changes (HoldsUnsaved): by default a note on io.err
  // and nullopt (go on); a value ends the command with that exit code.
  virtual std::optional<int> OnUnsaved();
};

// The commands, one file each (cli/command_<name>.cpp), registered in cli/commands.cpp.
using CommandFactory = std::unique_ptr<Command> (*)(const Invocation&, Core&, CommandIo&);
std::unique_ptr<Command> NewListCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewInfoCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewConfigCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewStatusCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewAlignCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewSurveyCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewKeygenCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewSetCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewBackupCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewRestoreCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewUpgradeCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewRestartCommand(const Invocation& invocation, Core& core, CommandIo& io);
std::unique_ptr<Command> NewDiffCommand(const Invocation& invocation, Core& core, CommandIo& io);

}  // namespace kx
