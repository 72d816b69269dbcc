// What set and restore share: a new configuration block for the logged-in bridge is shown as a
// list of changes, then written so that it is never half-written (write, read back, compare,
// commit), the bridge is restarted, and the command waits until the bridge answers again and
// shows the new block. Only then does the command end with exit code 0; a bridge that does not
// answer again within the wait ends it with kSavedNotVerified (the change is stored, unread).
//
// Passwords and WEP keys never appear in the list of changes: a changed one reads "changed".
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "device/records.h"
#include "settings/config_write.h"

namespace kx {

// One line of the list of changes.
struct ConfigChange {
  std::string field;
  std::string before;
  std::string after;
};

// What differs between two configuration blocks, as the pages name the settings. Bytes that
// differ outside the named settings (the crc aside) give one line "Other stored bytes".
std::vector<ConfigChange> ConfigChanges(const DeviceConfig& before, const DeviceConfig& after);

// The same changes for --json, in set's words as config and diff name the settings: {"field",
// "old", "new"} each, a secret only as {"field", "secret": true}.
nlohmann::json ConfigChangesJson(const DeviceConfig& before, const DeviceConfig& after);

class ConfigChangeCommand : public Command {
 public:
  using Command::Command;
  int Execute() final;

 protected:
  // Runs before anything is sent, even before discovery (files are read and checked here).
  // nullopt goes on; a value ends the command with that exit code.
  virtual std::optional<int> Prepare() { return std::nullopt; }
  // With the bridge's records loaded: the block to write, its crc stamped. nullopt goes on with
  // `block`; a value ends the command with that exit code, nothing sent.
  virtual std::optional<int> BuildBlock(const DeviceConfig& current, DeviceConfig& block) = 0;
  // Once the bridge holds the block: after it committed it (before its restart is awaited), or
  // when it already held it (not for --dry-run).
  virtual void AfterSettled() {}

  // The region question: true with --yes; otherwise asked on a terminal; refused (false)
  // without one.
  bool ConfirmRegionChange(const DeviceConfig& current, const DeviceConfig& next);
  // A yes/no question: true with --yes or --dry-run (which changes nothing); otherwise asked on
  // a terminal; false without one.
  bool Confirm(const std::string& question);
  // The bridge as the messages name it.
  std::string Bridge() const;

 private:
  int Change();
  // The changes from `current` to `block`: a table, or with --json the settings in set's words.
  void ShowChanges(const DeviceConfig& current, const DeviceConfig& block);
  int NotSaved(const ConfigWriteOutcome& outcome, const DeviceConfig& current,
               const DeviceConfig& block);
  // What a failed write left in the working copy, as a sentence (empty when nothing).
  std::string WorkingCopyText(const ConfigWriteOutcome& outcome, const DeviceConfig& current,
                              const DeviceConfig& block) const;
  int AwaitReturn(const std::array<std::uint8_t, 6>& identity, const DeviceConfig& block);
};

// set's own part for a run over several bridges (cli/fleet.h), which logs in, writes and waits
// itself: what is read before anything is sent, the block made of one bridge's configuration
// (once per bridge, as often as asked), and what is done once the bridges hold it. Each returns
// like its ConfigChangeCommand counterpart; failures are written to the CommandIo's err.
class ConfigBlockMaker {
 public:
  virtual ~ConfigBlockMaker() = default;
  virtual std::optional<int> PrepareOnce() = 0;
  virtual std::optional<int> MakeBlock(const DeviceConfig& current, DeviceConfig& block) = 0;
  virtual void Settled() = 0;
};

// set's ConfigBlockMaker over `invocation` (with --yes it agrees to a region change itself).
std::unique_ptr<ConfigBlockMaker> NewSetBlockMaker(const Invocation& invocation, Core& core,
                                                   CommandIo& io);

}  // namespace kx
