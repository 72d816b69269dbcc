// restore BRIDGE FILE: writes a backup back to a bridge as set writes a change. The file is read
// and checked before anything is sent (not even a discovery): a damaged, foreign or unknown file
// ends the command at once. The target keeps its own MAC address unless --with-mac is given.
#include "cli/config_change.h"
#include "cli/file_messages.h"
#include "cli/render.h"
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
    if (read.error == BackupReadError::kUnreadable) {
      return Fail(BackupReadFailure(read, inv_.file, "restore"));
    }
    if (read.error != BackupReadError::kNone) {
      problem = BackupReadFailure(read, inv_.file, "restore").message;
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
    if (const std::optional<int> code = RefuseTakenMac(current, block)) return code;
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
  // The MAC address --with-mac would give the bridge must not be one that another station on
  // the segment answers from: two bridges would then take each other's frames.
  std::optional<int> RefuseTakenMac(const DeviceConfig& current, const DeviceConfig& block) {
    const MacAddress mac = block.macAddress();
    if (mac == current.macAddress()) return std::nullopt;
    const BridgeList& bridges = core_.bridges;
    for (int position = 0; position < bridges.BridgeCount(); ++position) {
      const BridgeInfo& other = bridges.Entry(position).info;
      if (position == core_.login.SelectedBridge() || other.address.Mac() != mac) continue;
      return Fail({ExitCode::kCheckRefused,
                   "The backup's MAC address " + FormatMac(mac) + " is that of \"" +
                       Printable(other.Name()) + "\", which answers on this segment; " + Bridge() +
                       " would then share it. Restore without --with-mac to keep its own "
                       "address, or disconnect that bridge first. Nothing was sent."});
    }
    return std::nullopt;
  }

  BackupFile backup_;
};

}  // namespace

std::unique_ptr<Command> NewRestoreCommand(const Invocation& invocation, Core& core,
                                           CommandIo& io) {
  return std::make_unique<RestoreCommand>(invocation, core, io);
}

}  // namespace kx
