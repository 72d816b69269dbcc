// kx520ctl's commands over the program's Core: list, info, config, status, survey, keygen.
//
// A command probes the adapters, discovers the bridges (only on the -i adapters when given),
// and for a BRIDGE command logs in as the window does (open the bridge's adapter, connect with
// the password, load the device records), does its reads, and releases its connection on the
// bridge before it ends. Results go to `out`; every failure is one plain sentence on `err` and
// an exit code (cli/exit_code.h). The password is never printed. The commands themselves are
// classes over one base (cli/command.h).
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "app/core.h"
#include "cli/exit_code.h"
#include "cli/interrupt.h"
#include "cli/inventory.h"
#include "cli/invocation.h"
#include "cli/password_source.h"
#include "common/clock.h"
#include "link/packet_driver.h"
#include "protocol/wait_host.h"
#include "security/wep_marker.h"

namespace kx {

// What the commands need of the world around them; tests give streams, a fake prompt and an
// Interrupt on the virtual clock.
struct CommandIo {
  std::ostream& out;
  std::ostream& err;
  // Ends waits and the pause of status --watch; outlives the command.
  Interrupt& interrupt;
  // Asks for a password or passphrase without echo; may be null.
  HiddenPrompt* prompt = nullptr;
  // The value of KX520_PASSWORD, when set.
  std::optional<std::string> environmentPassword;
  // Where keygen reads a passphrase without --passphrase-file; may be null (no input).
  std::istream* standardInput = nullptr;
  // The program's path, for the advice on raw network access.
  std::string programPath = "kx520ctl";
  // Whether `out` is a terminal (upgrade draws its progress bar there).
  bool outTerminal = false;
  // Asks the user a yes/no question on the terminal; true for yes. Empty when there is no
  // terminal to ask on.
  std::function<bool(const std::string& question)> confirm = {};
  // The clock that times the discovery, and a packet driver with nothing open for each adapter
  // it searches (all listened to at once; each lives as long as this). One of them may be the
  // Core's own driver, since the Core's adapter is closed while the tool discovers. With either
  // missing, the discovery takes the window's course instead: one adapter after another, two
  // passes each.
  const Clock* clock = nullptr;
  std::function<PacketDriver&()> newDriver = nullptr;
  // The WEP marker file that set reads, and writes with --remember-key-format (none by default:
  // the program hands in the user's, UserWepMarkerPlace).
  WepMarkerPlace wepMarker = {};
  // The wait host that a fleet run (cli/fleet.h) waits through, as the Core does; with it or
  // newDriver missing, several bridges cannot be worked with at once.
  WaitHost* host = nullptr;
  // The inventory read when --inventory names none (the program hands in the user's,
  // $XDG_CONFIG_HOME/kx520/inventory.toml); none: no inventory unless named.
  std::optional<std::string> defaultInventory = {};
  // Where list remembers the bridges it found, for the shells' completion (the program hands in
  // $XDG_CACHE_HOME/kx520/last-list); none: list remembers nothing.
  std::optional<std::string> listCache = {};
};

// Pause between two status reads of status --watch.
inline constexpr Millis kStatusInterval{2000};
// How often align reads the status unless --interval says otherwise.
inline constexpr Millis kAlignInterval{250};
// Longest passphrase keygen accepts, as the Security page's field does.
inline constexpr std::size_t kMaxPassphraseLength = 128;

// Tells the user of a failure: its sentence on io.err, and with --json also the error object
// (ErrorJson, cli/render.h) on io.out, so that a script reading the output sees it.
// `exitCode` is the code the tool ends with when it is not error.code's (diff's usage code).
void ReportFailure(CommandIo& io, bool json, const CliError& error,
                   std::optional<int> exitCode = std::nullopt);

// The inventory for `inv`: the one --inventory names (which must be there), else the default one
// when it exists (none: `inventory` stays empty). False with `error` for an inventory that cannot
// be used; `path` says where it was looked for.
bool LoadInventory(const Invocation& inv, const CommandIo& io, std::optional<Inventory>& inventory,
                   std::string& path, CliError& error);

// Runs a parsed invocation. `core` is fresh: its adapters have not been probed yet. keygen does
// not touch it.
int RunInvocation(const Invocation& invocation, Core& core, CommandIo& io);

}  // namespace kx
