// backup BRIDGE FILE [--force]: the bridge's whole configuration block into a backup file
// (settings/backup_file.h), written atomically and readable by its owner only, as it holds the
// bridge password and the WEP keys.
//
// FILE must be a new name; an existing regular file is replaced only with --force, and nothing
// else (a device such as /dev/null, a FIFO, a link such as /dev/stdout, a folder) ever is. That
// is checked before anything is sent (not even a discovery), and again when the file is put in
// place.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "common/file_io.h"
#include "protocol/product_identity.h"
#include "settings/backup_file.h"

namespace kx {

namespace {

class BackupCommand final : public Command {
 public:
  using Command::Command;

  int Execute() override {
    // The backup is a binary file written whole or not at all; standard output can be neither
    // checked nor replaced atomically, so "-" is not taken as a name for it.
    if (inv_.file == "-") {
      return Fail({ExitCode::kUsage,
                   "backup writes a file, not standard output; name the file to write (a new "
                   "one, or an existing one with --force)."});
    }
    const WriteTargetCheck target = CheckWriteTarget(inv_.file, Policy());
    if (!target.ok()) return Fail(Refusal(target.found, target.error));
    return WithLogin([this] { return Save(); });
  }

 private:
  ReplacePolicy Policy() const {
    return inv_.force ? ReplacePolicy::kRegularFile : ReplacePolicy::kNothing;
  }

  // Why FILE cannot take the backup: what is there, or why its folder cannot be written.
  CliError Refusal(FileKind found, int error) const {
    const std::string file = "The backup file " + inv_.file;
    if (error != EEXIST) {
      return {ExitCode::kBadInput, file + " cannot be written (" + std::strerror(error) +
                                       "); check the folder and that you may write there."};
    }
    if (found == FileKind::kRegular) {
      return {ExitCode::kBadInput,
              file + " exists already; add --force to replace it, or name a new file."};
    }
    return {ExitCode::kBadInput, file + " is " + std::string(DescribeFileKind(found)) +
                                     ", not a regular file, and is never replaced; name a new "
                                     "file."};
  }

  int Save() {
    // A backup of changes that were never saved would not be what the bridge keeps.
    if (HoldsUnsaved()) {
      if (const std::optional<int> refused = RefuseUnsaved("a backup")) return *refused;
      NoteUnsaved();
    }
    const CommandChannel& channel = core_.Channel();
    BackupFile backup;
    backup.mac = channel.Config().macAddress();
    backup.time = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    backup.firmwareVersion = channel.Status().firmwareVersion();
    backup.model = std::string(kModelName);
    backup.block = channel.Config();
    const BackupWriteResult written = WriteBackupFile(inv_.file, backup, Policy());
    if (written.error == BackupWriteError::kTaken) {
      return Fail(Refusal(written.found, written.cause.value()));
    }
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
