// Writing a configuration block to the bridge so that it is never half-written.
//
// The bridge keeps the block it runs from apart from the block that WriteMemory fills (its working
// copy); only a Commit makes the written block the stored one. So the block is written in pieces,
// read back whole and compared with what was sent, and only then committed. When any step fails
// no Commit is sent and the bridge is not restarted: its stored configuration stays exactly as it
// was.
//
// The working copy, though, keeps what was written, and login reads the working copy: a later
// write built on it would commit those pieces too. Two things keep that from happening:
// - The block first goes out with a checksum that cannot match; the last piece is written again
//   with the real checksum only after the whole block read back as sent. A write cut short
//   anywhere before that (the tool killed, the cable pulled) leaves a block whose checksum does
//   not match, which the next login recognises as unsaved changes.
// - After a failed write the pieces that may have been written are written again with the bytes
//   they held before (read back as usual, never committed), and the outcome says whether that
//   worked.
#pragma once

#include <cstddef>
#include <functional>

#include "device/command_channel.h"
#include "device/records.h"
#include "protocol/request_outcome.h"

namespace kx {

enum class ConfigWriteStep {
  kDone,             // written, read back equal, committed
  kWritePiece,       // piece `piece` was not accepted (no reply, or refused)
  kReadPiece,        // piece `piece` could not be read back (no reply, or refused)
  kReadBackDiffers,  // the block read back differs from the block sent, first at `offset`
  kCommit,           // the bridge did not accept the Commit (no reply, or refused)
  kCancelled,        // the caller asked to stop before the request for piece `piece` (0: the
                     // Commit) was sent
};

// What a write that did not commit left in the bridge's working copy.
enum class WorkingCopy {
  kUntouched,   // nothing that differs from it was sent (or the write committed)
  kPutBack,     // the pieces written were written back as they were and read back equal
  kNotPutBack,  // putting them back failed: the working copy may hold part of the new block
};

struct ConfigWriteOutcome {
  ConfigWriteStep step = ConfigWriteStep::kDone;
  // 1-based piece of 512 bytes, for kWritePiece and kReadPiece; 0 otherwise.
  std::size_t piece = 0;
  // Offset in the block of the first byte that read back differently, for kReadBackDiffers.
  std::size_t offset = 0;
  // What the failing request came to, for kWritePiece, kReadPiece and kCommit (no reply, or the
  // bridge's refusal with its status word); Ok otherwise.
  RequestOutcome request;
  // For a write that did not commit: what became of the working copy, and how many pieces of the
  // new block (from the first) may have reached it before the failure.
  WorkingCopy workingCopy = WorkingCopy::kUntouched;
  std::size_t piecesSent = 0;

  bool ok() const { return step == ConfigWriteStep::kDone; }
  bool operator==(const ConfigWriteOutcome&) const = default;
};

// What the write asks of its caller. Empty members: see each.
struct ConfigWriteHooks {
  // Asked before each piece and before the Commit; true stops the write there (the user
  // interrupted it). May be empty.
  std::function<bool()> cancelled;
  // Called once before the working copy is put back after a failure (kx520ctl stops an
  // interruption from cutting the put-back short). May be empty.
  std::function<void()> beforePutBack;
};

using ConfigWriteDone = std::function<void(const ConfigWriteOutcome&)>;

// Writes `block` (its crc already stamped) to `configAddress` over `port` as described above: the
// 8 pieces with a checksum that cannot match, read back and compared, the last piece again with
// the block's own checksum, read back and compared, then Commit. Stops at the first failing step;
// then puts back the working copy, whose bytes before the write are `original` (the block loaded
// at login), and says in `workingCopy` how that went. `done` gets the outcome, once.
void WriteConfig(CommandPort& port, std::uint32_t configAddress, const DeviceConfig& original,
                 const DeviceConfig& block, ConfigWriteHooks hooks, ConfigWriteDone done);
// WriteConfig from and over the records loaded at login, then, only when it succeeded, the
// restart that makes the bridge run the new configuration (RepeatCommand with Restart);
// records.config then becomes `block`. On failure nothing is restarted and the records are left as
// they were. `records` outlives the write.
void WriteConfigAndRestart(CommandPort& port, DeviceRecords& records, const DeviceConfig& block,
                           ConfigWriteHooks hooks, ConfigWriteDone done);

// Writes `block` (its crc already stamped) to the configAddress of the channel's DeviceInfo as
// described above: the 8 pieces with a checksum that cannot match, read back and compared, the
// last piece again with the block's own checksum, read back and compared, then Commit. Stops at the
// first failing step; then puts back the working copy, whose bytes before the write are the
// channel's DeviceConfig (the block loaded at login), and says in `workingCopy` how that went.
ConfigWriteOutcome WriteConfigSafely(CommandChannel& channel, const DeviceConfig& block,
                                     const ConfigWriteHooks& hooks = {});

// WriteConfigSafely, then, only when it succeeded, the restart that makes the bridge run the new
// configuration (RepeatCommand with Restart); the channel's DeviceConfig then becomes `block`, the
// block the bridge now has stored. On failure nothing is restarted and the channel's DeviceConfig
// is left as it was.
ConfigWriteOutcome WriteConfigAndRestart(CommandChannel& channel, const DeviceConfig& block,
                                         const ConfigWriteHooks& hooks = {});

// The block the working copy may hold after a write of `block` over `original` that reached
// `piecesSent` pieces and was not put back: those pieces of `block`, the rest of `original`.
DeviceConfig PartlyWritten(const DeviceConfig& original, const DeviceConfig& block,
                           std::size_t piecesSent);

// Whether a change reached the bridge's stored configuration, and how sure that is: what the
// user must learn after every write. A write that did not commit is judged by its outcome alone
// (SavedAfterWrite); one that committed and restarted the bridge is known for sure only once
// the restarted bridge has been logged in to again and its block read back (SavedOnReturn).
// Until then, and for good when the bridge is not seen back, it is kSavedNotVerified.
enum class ChangeSaved {
  kVerified,          // committed; the restarted bridge shows the block written
  kNotSaved,          // nothing was committed: the bridge keeps its stored configuration
  kCommitUnknown,     // the Commit went unanswered: it may or may not have been carried out
  kSavedOtherwise,    // committed, but the restarted bridge shows another block, or refuses the
                      // password written
  kSavedNotVerified,  // committed and told to restart, but the bridge was not seen back, so the
                      // block it keeps could not be read back and compared
};

// What is known once a write ended with `outcome`: kCommitUnknown for a Commit that went
// unanswered (its wait cut short included), kNotSaved for any other failure, and
// kSavedNotVerified for a write that committed (the restart followed it).
ChangeSaved SavedAfterWrite(const ConfigWriteOutcome& outcome);

// What the restarted bridge shows once it let the login in again: kVerified when it shows
// `written`, kSavedOtherwise when it shows another block (another tool may have changed it).
ChangeSaved SavedOnReturn(const DeviceConfig& written, const DeviceConfig& shown);

}  // namespace kx
