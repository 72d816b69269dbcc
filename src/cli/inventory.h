// The inventory: the bridges a user works with by a name of their own, in a TOML file
// (--inventory FILE, by default $XDG_CONFIG_HOME/kx520/inventory.toml). One table per bridge:
//
//   [bridge.roof]
//   mac = "02-4b-58-35-32-01"
//   password_file = "/etc/kx520/roof.pw"   # or: password_command = "pass show kx520/roof"
//   adapter = "eth0"                       # optional
//   tags = ["site-a"]                      # optional
//
// Exactly one of password_file and password_command says where the password comes from; the
// password itself is never in the inventory. A relative name is one beside the inventory,
// wherever the tool runs from: a relative password_file names a file there, and a password
// command runs in the inventory's folder (so "./get-pw roof.gpg" finds both there). The inventory
// and each password file must be readable and writable by their owner only (chmod 600). A
// password command is run without a shell (cli/password_command.h); its first output line is the
// password.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_code.h"
#include "common/bytes.h"
#include "common/clock.h"

namespace kx {

// The name of the inventory in the user's configuration folder (AppConfigFolder).
inline constexpr std::string_view kInventoryFileName = "inventory.toml";

struct InventoryEntry {
  std::string name;  // the key after "bridge."
  MacAddress mac{};
  std::optional<std::string> passwordFile;
  std::optional<std::string> passwordCommand;
  std::optional<std::string> adapter;
  std::vector<std::string> tags;
  int line = 0;  // where its table starts, for messages
};

struct Inventory {
  std::string path;                     // as the user named it, for messages
  std::vector<InventoryEntry> entries;  // in the order of the file

  const InventoryEntry* Find(std::string_view name) const;
  bool HasTag(const InventoryEntry& entry, std::string_view tag) const;
};

// Parses the text of an inventory read from `path` (named in messages). False with `error`
// (kBadInput, "PATH:LINE: what is wrong; what to write instead") for TOML it cannot read, a key
// it does not know, a MAC address it cannot read, a MAC address or name given twice, both or
// neither password source, and a `password` key (never a password in the inventory).
bool ParseInventory(std::string_view text, const std::string& path, Inventory& inventory,
                    CliError& error);

// Refuses a regular file that users other than its owner may read or write: false with `error`
// (kBadInput) naming `subject` ("The inventory FILE") and the `chmod 600 FILE` that fixes it.
// Anything else (a missing file, a pipe) passes: reading it reports what is wrong.
bool CheckPrivateFile(const std::string& path, const std::string& subject, CliError& error);

// Checks that the file at `path` is private (CheckPrivateFile), reads it and parses it.
bool ReadInventory(const std::string& path, Inventory& inventory, CliError& error);

// The password of `entry` of the inventory at `inventoryPath`: the first line of its password
// file (which must be private) or of its password command's output. With a `limit`, a source that
// has given nothing by then (a command that waits for something, a FIFO nothing writes to) is
// given up (the command ended). False with `error`: kBadInput naming the entry and what to check
// (never the output of the command), also when the limit passed; kInterrupted when `cancel` (-1:
// none) became readable while waiting.
bool ObtainEntryPassword(const InventoryEntry& entry, const std::string& inventoryPath, int cancel,
                         std::string& password, CliError& error,
                         std::optional<Millis> limit = std::nullopt);

}  // namespace kx
