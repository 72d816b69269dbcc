// Fleet runs: info, config, status, survey, backup, set, restart, upgrade and diff --against on
// several bridges at once.
//
// A run starts when a command names several BRIDGEs, --all or --tag, or one BRIDGE that is a name
// of the inventory (cli/inventory.h); one bridge named the old way (a MAC address, name or
// position without an inventory entry) keeps the one-bridge commands. Each target is reached at
// its MAC address directly, without a discovery: a DeviceSession per bridge on one engine per
// adapter, all logged in and read at once, so a silent bridge costs only its own timeouts. The
// adapter of a target is its entry's `adapter`, else the one -i, else the only usable adapter.
// Bridges on different adapters are read one adapter after another. Every session releases its
// connection before the run ends, also when the user interrupts.
//
// Output: one table (BRIDGE, MAC, RESULT and the command's columns), or with --json one object per
// bridge and line: {"bridge", "mac", "ok": true, "<command>": its document} or {"bridge", "mac",
// "ok": false, "exit_code", "error"}. Each failure is also named on standard error. The exit code
// is 0 when every bridge succeeded, otherwise kSomeFailed; a run on one bridge ends with that
// bridge's own code.
//
// set reads every bridge and lists its changes, asks once (several bridges, no --yes), then logs in
// to each adapter's bridges again and writes them all at once with set's own write (write, read
// back, commit, restart, log in again to check; one not seen back stays "written, not verified"
// and fails with kSavedNotVerified, as on one bridge). Once an adapter's writes have begun an
// interruption no longer cuts them short and no later adapter's writes start, so each bridge ends
// untouched or completely written; the summary says which, and the run exits kInterrupted.
// upgrade reads and checks the image once, reads every bridge and checks the image against its
// size limit, lists each one's version now and after, asks once (no --yes), then logs in to each
// adapter's bridges again and upgrades them all at once with the upgrade loop of one bridge (its
// pause after an upgrade restart a timer of the engine), restarts each and logs in again to read
// the version it runs. Once a bridge's transfer has begun an interruption no longer cuts it short;
// no bridge begins one after it (STATE upgraded, upgraded, not verified, not started, failed).
// restart restarts all at once and waits until each answers again. diff --against compares each
// bridge with one backup file and exits as diff does (0 same, 1 some differ, kSomeFailed).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "cli/commands.h"
#include "cli/exit_code.h"
#include "cli/inventory.h"
#include "cli/invocation.h"

namespace kx {

class Command;

struct FleetTarget {
  std::string name;  // the inventory name, or the MAC address as the tool writes it
  MacAddress mac{};
  const InventoryEntry* entry = nullptr;  // null: a MAC address outside the inventory
};

// Whether `inv` asks for a fleet run with this inventory (null: none was read).
bool WantsFleet(const Invocation& inv, const Inventory* inventory);

// The bridges `inv` names (its BRIDGEs, --all or --tag) in the order given (the inventory's order
// for --all and --tag), each once. A BRIDGE is a name of the inventory or a MAC address. Fails
// with kNoSuchBridge for any other text, an empty inventory under --all, a tag no entry carries;
// with kUsage for --all or --tag without an inventory (`inventoryPath` names where it was looked
// for).
bool ChooseTargets(const Invocation& inv, const Inventory* inventory,
                   const std::string& inventoryPath, std::vector<FleetTarget>& targets,
                   CliError& error);

// The name of a bridge's backup file in a folder: NAME_MAC_TIME.kxb (time in UTC, as
// 20261216T061500Z; characters of NAME outside letters, digits, '.', '-' and '_' become '_'),
// MAC_TIME.kxb for a bridge outside the inventory. `copy` 2 and above names a further backup of
// the same bridge in the same second: NAME_MAC_TIME-2.kxb, and so on.
std::string FleetBackupName(const FleetTarget& target, std::int64_t unixSeconds, int copy = 1);

// How many names FleetBackupName offers one bridge in one second before a backup gives up.
inline constexpr int kBackupCopies = 100;

// The fleet run of `inv` over `targets`; `inventory` may be null when no target comes from one.
std::unique_ptr<Command> NewFleetCommand(const Invocation& invocation, Core& core, CommandIo& io,
                                         std::vector<FleetTarget> targets,
                                         std::string inventoryPath);

}  // namespace kx
