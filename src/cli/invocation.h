// kx520ctl's command line:
//
//   kx520ctl [-i IFACE]... [--json] [-v] [--capture F] [--password-file F] [--wait MS]
//            [--no-follow] [--inventory F] COMMAND ...
//     list
//     info   BRIDGE... | --all | --tag T...
//     config BRIDGE... | --all | --tag T...
//     status BRIDGE [--watch] [--count N] [--interval MS] [-q]
//            |  status BRIDGE... | --all | --tag T...
//     align  BRIDGE [--interval MS] [--beep]
//     survey BRIDGE... | --all | --tag T...
//     keygen --bits 64|128 [--passphrase-file F]
//     set    BRIDGE... | --all | --tag T... [setting options] [--from F] [--dry-run] [--yes]
//     backup BRIDGE FILE [--force]  |  backup BRIDGE... DIR | --all DIR | --tag T... DIR
//     restore BRIDGE FILE [--with-mac] [--dry-run] [--yes]
//     upgrade BRIDGE IMAGE | BRIDGE... --image F | --all IMAGE | --tag T... IMAGE [--dry-run]
//     [--yes] restart BRIDGE... | --all | --tag T... diff   A B            (each a bridge or a
//     backup file) diff   --against FILE BRIDGE... | --all | --tag T...  [--field KEY]...
//
// The options before COMMAND may also follow it. The password is never an argument.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/clock.h"

namespace kx {

// How long kx520ctl listens for discovery answers unless --wait says otherwise.
inline constexpr int kDefaultDiscoveryWaitMs = 1000;

enum class CommandKind {
  kList,
  kInfo,
  kConfig,
  kStatus,
  kSurvey,
  kKeygen,
  kSet,
  kBackup,
  kRestore,
  kUpgrade,
  kRestart,
  kAlign,
  kDiff,
  kCompleteBridges,  // the hidden `__complete bridges`: what a shell offers for a BRIDGE
};

// The settings `set` changes; an option not given leaves its setting as the bridge has it.
struct SetOptions {
  std::optional<std::string> name;
  std::optional<std::string> ssid;    // "ANY" (any case): any network
  std::optional<std::string> region;  // a region name as the Configuration page lists it
  bool dhcp = false;
  std::optional<std::string> ip;
  std::optional<std::string> netmask;
  std::optional<std::string> gateway;
  std::optional<std::string> newPasswordFile;
  std::optional<std::string> wep;                  // "off", "64" or "128"
  std::optional<std::string> auth;                 // "auto", "open" or "shared"
  std::array<std::optional<std::string>, 4> keys;  // --key1..--key4, hexadecimal
  // --keys-file: keys 1 to 4 on lines 1 to 4 (an empty line keeps that key), so that no key
  // appears in the process list.
  std::optional<std::string> keysFile;
  std::optional<int> defaultKey;  // 1..4
  // --from: the settings from a JSON document as `config --json` prints it ("-": standard
  // input); an option given beside it wins over the document's field.
  std::optional<std::string> from;
  // --remember-key-format: once the bridge holds the settings, the WEP marker file remembers
  // whether its keys were made from a passphrase, for the window's Security page.
  bool rememberKeyFormat = false;
};

struct Invocation {
  CommandKind command = CommandKind::kList;
  std::vector<std::string> interfaces;  // -i: only these adapters (empty: every usable one)
  bool json = false;
  bool verbose = false;
  std::optional<std::string> capture;  // --capture: every frame sent and received, as pcap
  std::optional<std::string> passwordFile;
  int waitMs = kDefaultDiscoveryWaitMs;  // --wait: how long a discovery listens for answers
  // --no-follow: a bridge is only ever reached at the MAC address it was named or found by, never
  // followed to another address that answers with its identity.
  bool noFollow = false;
  std::string bridge;  // info, config, status, survey, set, restart: the first of `bridges`
  // info, config, status, survey, backup, set, restart, diff --against: every BRIDGE given
  // (several: a fleet run, cli/fleet.h)
  std::vector<std::string> bridges;
  bool all = false;               // --all: every bridge of the inventory
  std::vector<std::string> tags;  // --tag: the inventory's bridges carrying any of these tags
  // --inventory: the inventory file (default: $XDG_CONFIG_HOME/kx520/inventory.toml)
  std::optional<std::string> inventory;
  bool watch = false;        // status
  bool quiet = false;        // status: only the rows (no header, no notes)
  std::optional<int> count;  // status --watch: stop after this many reads
  // status --watch, align: the time between two reads (default 2 s for status, 250 ms for align)
  std::optional<Millis> interval;
  bool beep = false;  // align: the terminal's bell on a new peak
  // status --watch: end (exit 4) once the bridge has not answered for this many seconds
  std::optional<int> giveUpAfter;
  int bits = 0;                               // keygen: 64 or 128
  std::optional<std::string> passphraseFile;  // keygen (standard input when absent); set
  SetOptions set;                             // set
  std::string file;                           // backup, restore
  bool force = false;                         // backup: replace an existing regular file
  bool withMac = false;                       // restore: also the backup's MAC address
  bool withIdentity = false;                  // restore: also another bridge's name and IP settings
  bool dryRun = false;  // set, restore: show the changes, send nothing; upgrade: the versions
  // set, restore, backup: go on although the bridge holds unsaved changes (they are written or
  // backed up with the rest)
  bool includeUnsaved = false;
  bool yes = false;   // set, restore: agree to a region change; upgrade: no confirmation
  std::string image;  // upgrade: the image file
  // diff: the two sides, each a backup file (when a file exists at that path) or a bridge
  std::string sideA;
  std::string sideB;
  // diff --against: the backup file every bridge of `bridges`, --all or --tag is compared with
  std::optional<std::string> against;
  // diff --against --field: only these fields are compared (empty: all but name, ip and mac)
  std::vector<std::string> fields;
};

struct ParseOutcome {
  bool run = false;  // false: help, version or an error has been printed; exit with exitCode
  int exitCode = 0;
  Invocation invocation;
};

// Parses argv. --help (of the tool or a command) and --version print to `out` and end with 0;
// a usage error prints one sentence to `err` and ends with 1.
ParseOutcome ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                              std::ostream& err);

// The hidden command that the shells' completion scripts run (never in the help):
//   kx520ctl __complete commands         the commands, one a line
//   kx520ctl __complete options [CMD]    the options of CMD (and the tool's own), one a line,
//                                        followed by a blank and a placeholder when it takes a
//                                        value
//   kx520ctl __complete bridges          the candidates for a BRIDGE (cli/completion.h)
inline constexpr const char* kCompleteCommand = "__complete";

// The version line that --version prints.
std::string VersionText();

}  // namespace kx
