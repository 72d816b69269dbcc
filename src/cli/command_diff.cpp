// diff A B: the settings of two bridges or backup files, field by field in the words of set's
// options (settings/config_fields.h). Exits as diff(1) does: 0 the same, 1 different, 2 or more a
// failure (cli/exit_code.h).
//
// A side is a backup file when something exists at its path (a pipe of `<(...)` too), and a
// bridge otherwise: a name of the inventory (reached at its MAC address, with its password) or
// a bridge as every command names one. Files are read and checked first, so a file that cannot be
// used ends the command before anything is sent; then each bridge is logged in to, read and
// released in turn, as `config` does it, so two bridges never hold a login of this tool at once.
// The password and the WEP keys are compared but never printed, not even their lengths.
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "cli/command.h"
#include "cli/commands.h"
#include "cli/file_messages.h"
#include "cli/inventory.h"
#include "cli/render.h"
#include "common/mac_text.h"
#include "settings/backup_file.h"
#include "settings/config_fields.h"

namespace kx {

namespace {

using Json = nlohmann::json;

bool NamesFile(const std::string& side) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(side, ignored));
}

// A value in double quotes, with the quotes and backslashes in it escaped and control characters
// shown as '?', so that a text from a bridge cannot drive the terminal or hide its end.
std::string Quoted(const std::string& value) {
  std::string text = "\"";
  for (const char c : Printable(value)) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + "\"";
}

// Logs in to the invocation's BRIDGE as every bridge command does, keeps its configuration block
// and logs out.
class BlockRead final : public BridgeCommand {
 public:
  BlockRead(const Invocation& invocation, Core& core, CommandIo& io, DeviceConfig& block)
      : BridgeCommand(invocation, core, io), block_(block) {}

 protected:
  int ExecuteLoggedIn() override {
    block_ = core_.Channel().Config();
    return ToInt(ExitCode::kDone);
  }

 private:
  DeviceConfig& block_;
};

class DiffCommand final : public Command {
 public:
  using Command::Command;

  int Execute() override {
    struct Side {
      const std::string& text;
      bool file = false;
      DeviceConfig block;
    };
    Side sides[] = {{inv_.sideA, false, {}}, {inv_.sideB, false, {}}};
    for (Side& side : sides) {
      side.file = NamesFile(side.text);
      if (!side.file) continue;
      const BackupReadResult read = ReadBackupFile(side.text, io_.interrupt.Descriptor());
      if (read.error != BackupReadError::kNone) {
        return Fail(BackupReadFailure(read, side.text, "compare"));
      }
      side.block = read.backup.block;
    }
    // A bridge side may be a name of the inventory: reached at its MAC address, with its
    // password.
    std::optional<Inventory> inventory;
    std::string inventoryPath;
    CliError error;
    const bool bridgeSide = !sides[0].file || !sides[1].file;
    if (bridgeSide && !LoadInventory(inv_, io_, inventory, inventoryPath, error)) {
      return AsDiffCode(Fail(error));
    }
    for (Side& side : sides) {
      if (side.file) continue;
      Invocation one = inv_;
      one.bridge = side.text;
      const InventoryEntry* entry = inventory ? inventory->Find(side.text) : nullptr;
      std::string password;
      if (entry != nullptr) {
        one.bridge = FormatMac(entry->mac);
        if (!ObtainEntryPassword(*entry, inventoryPath, io_.interrupt.Descriptor(), password,
                                 error)) {
          return AsDiffCode(Fail(error));
        }
      }
      BlockRead read(one, core_, io_, side.block);
      if (entry != nullptr) read.UsePassword(password);
      std::fill(password.begin(), password.end(), '\0');
      const int code = read.Execute();
      if (code != ToInt(ExitCode::kDone)) return AsDiffCode(code);
    }
    const std::vector<FieldDifference> differences =
        DiffConfigFields(sides[0].block, sides[1].block);
    Print(differences);
    return differences.empty() ? ToInt(ExitCode::kDone) : kDiffDiffers;
  }

 private:
  // 1 means "different"; a usage error (no way to obtain a password) says 2 instead.
  static int AsDiffCode(int code) { return code == ToInt(ExitCode::kUsage) ? kDiffUsage : code; }

  void Print(const std::vector<FieldDifference>& differences) {
    if (inv_.json) {
      Json list = Json::array();
      for (const FieldDifference& d : differences) {
        if (d.secret) {
          list.push_back({{"field", d.key}, {"secret", true}});
        } else {
          list.push_back({{"field", d.key}, {"a", d.a}, {"b", d.b}});
        }
      }
      io_.out << Json{{"same", differences.empty()}, {"differences", list}}.dump(
                     -1, ' ', false, Json::error_handler_t::replace)
              << '\n';
      return;
    }
    for (const FieldDifference& d : differences) {
      io_.out << d.key << ": ";
      if (d.secret) {
        io_.out << "differs\n";
      } else {
        io_.out << Quoted(d.a) << " -> " << Quoted(d.b) << '\n';
      }
    }
  }
};

}  // namespace

std::unique_ptr<Command> NewDiffCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<DiffCommand>(invocation, core, io);
}

}  // namespace kx
