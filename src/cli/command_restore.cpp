// restore BRIDGE FILE: writes a backup back to a bridge as set writes a change. The file is read
// and checked before anything is sent (not even a discovery): a damaged, foreign or unknown file
// ends the command at once. The target keeps its own MAC address unless --with-mac is given.
#include "cli/config_change.h"
#include "cli/file_messages.h"
#include "device/config_crc.h"
#include "protocol/product_identity.h"
#include "settings/apply.h"
#include "settings/backup_file.h"
#include "settings/tables.h"

namespace kx {

namespace {

class RestoreCommand final : public ConfigChangeCommand {
 public:
  using ConfigChangeCommand::ConfigChangeCommand;

 protected:
  std::optional<int> Prepare() override {
    BackupReadResult read = ReadBackupFile(inv_.file, io_.interrupt.Descriptor());
    const std::string file = "The file " + inv_.file;
    std::string problem;
    switch (read.error) {
      case BackupReadError::kNone:
        break;
      case BackupReadError::kUnreadable:
        return Fail(InputFileError(read.file, "the file " + inv_.file, "is too large"));
      case BackupReadError::kForeign:
        problem = file +
                  " is not a configuration backup of this utility; name a file made by "
                  "kx520ctl backup.";
        break;
      case BackupReadError::kWrongVersion:
        problem = file + " is a backup of format version " + std::to_string(read.version) +
                  ", which this utility does not know; restore it with the utility that made "
                  "it.";
        break;
      case BackupReadError::kTruncated:
      case BackupReadError::kDamaged:
        problem = file +
                  " is damaged (cut short, or its checksum does not match); restore "
                  "another backup.";
        break;
    }
    if (problem.empty() && read.backup.model != kModelName) {
      problem = file + " is a backup of another model (" + read.backup.model +
                "); restore it only to a bridge of that model.";
    }
    if (problem.empty()) {
      // The block is whole, but its settings must be ones that set could have written.
      const BlockSettingsCheck settings = CheckBlockSettings(read.backup.block);
      if (!settings.ok()) {
        problem = file + " holds a configuration the bridge cannot take: its " +
                  std::string(settings.field) + " " + std::string(settings.problem) +
                  "; restore another backup.";
      }
    }
    if (!problem.empty()) return Fail({ExitCode::kBadInput, problem + " Nothing was sent."});
    backup_ = std::move(read.backup);
    return std::nullopt;
  }

  std::optional<int> BuildBlock(const DeviceConfig& current, DeviceConfig& block) override {
    block = backup_.block;
    if (!inv_.withMac) block.set_macAddress(current.macAddress());
    if (backup_.mac != current.macAddress()) {
      // Another bridge's backup: copying its name and addresses would give two bridges one name
      // and one IP address.
      if (!inv_.withIdentity) CopyNameAndAddress(current, block);
      io_.err << "The backup was taken from another bridge (" << FormatMac(backup_.mac) << "); "
              << Bridge()
              << (inv_.withIdentity ? " takes its bridge name and IP settings as well."
                                    : " keeps its own bridge name and IP settings (add "
                                      "--with-identity to copy them).")
              << '\n';
      if (!Confirm("Restore the backup of " + FormatMac(backup_.mac) + " onto " + Bridge() + "?")) {
        return Fail({ExitCode::kCheckRefused,
                     "The backup is another bridge's; add --yes to restore it all the same. "
                     "Nothing was sent."});
      }
    }
    StampConfigCrc(block);
    if (block.region() != current.region() && !ConfirmRegionChange(current, block)) {
      return Fail({ExitCode::kCheckRefused,
                   "The backup holds another region; add --yes to agree to the change. Nothing "
                   "was sent."});
    }
    return std::nullopt;
  }

 private:
  BackupFile backup_;
};

}  // namespace

std::unique_ptr<Command> NewRestoreCommand(const Invocation& invocation, Core& core,
                                           CommandIo& io) {
  return std::make_unique<RestoreCommand>(invocation, core, io);
}

}  // namespace kx
