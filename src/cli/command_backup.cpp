// backup BRIDGE FILE: the bridge's whole configuration block into a backup file
// (settings/backup_file.h), written atomically and readable by its owner only, as it holds the
// bridge password and the WEP keys.
#include <chrono>
#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "protocol/product_identity.h"
#include "settings/backup_file.h"

namespace kx {

namespace {

class BackupCommand final : public BridgeCommand {
 public:
  using BridgeCommand::BridgeCommand;

 protected:
  std::optional<int> OnUnsaved() override {
    if (const std::optional<int> refused = RefuseUnsaved("a backup")) return refused;
    return BridgeCommand::OnUnsaved();
  }

  int ExecuteLoggedIn() override {
    const CommandChannel& channel = core_.Channel();
    BackupFile backup;
    backup.mac = channel.Config().macAddress();
    backup.time = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    backup.firmwareVersion = channel.Status().firmwareVersion();
    backup.model = std::string(kModelName);
    backup.block = channel.Config();
    const BackupWriteResult written = WriteBackupFile(inv_.file, backup);
    if (written.error != BackupWriteError::kNone) {
      return Fail({ExitCode::kBadInput, "Cannot write the backup file " + inv_.file + " (" +
                                            written.cause.message() +
                                            "); check the folder and that you may write there."});
    }
    if (inv_.json) {
      io_.out << nlohmann::json{{"file", inv_.file}}.dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace)
              << '\n';
    } else {
      io_.out << "Saved the configuration of " << Describe(core_.login.SelectedBridge()) << " in "
              << inv_.file << ".\n";
    }
    return ToInt(ExitCode::kDone);
  }
};

}  // namespace

std::unique_ptr<Command> NewBackupCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<BackupCommand>(invocation, core, io);
}

}  // namespace kx
