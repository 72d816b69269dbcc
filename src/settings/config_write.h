// Writing a configuration block to the bridge so that it is never half-written.
//
// The bridge keeps the block it runs from apart from the block that WriteMemory fills; only a
// Commit makes the written block the stored one. So the block is written in pieces, read back
// whole and compared with what was sent, and only then committed. When any step fails no Commit
// is sent and the bridge is not restarted: its stored configuration stays exactly as it was, and
// the same block can simply be written again.
#pragma once

#include <cstddef>

#include "device/command_channel.h"
#include "device/records.h"
#include "protocol/request_outcome.h"
#include "settings/apply.h"

namespace kx {

enum class ConfigWriteStep {
  kDone,             // written, read back equal, committed
  kWritePiece,       // piece `piece` was not accepted (no reply, or refused)
  kReadPiece,        // piece `piece` could not be read back (no reply, or refused)
  kReadBackDiffers,  // the block read back differs from the block sent, first at `offset`
  kCommit,           // the bridge did not accept the Commit (no reply, or refused)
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

  bool ok() const { return step == ConfigWriteStep::kDone; }
  bool operator==(const ConfigWriteOutcome&) const = default;
};

// Writes `block` exactly as given (its crc already stamped) to the configAddress of the channel's
// DeviceInfo, reads it back, compares, and sends Commit. Stops at the first failing step.
ConfigWriteOutcome WriteConfigSafely(CommandChannel& channel, const DeviceConfig& block);

// WriteConfigSafely, then, only when it succeeded, the restart that makes the bridge run the new
// configuration (RepeatCommand with Restart); the channel's DeviceConfig then becomes `block`, the
// block the bridge now has stored. On failure nothing is restarted and the channel's DeviceConfig
// is left as it was.
ConfigWriteOutcome WriteConfigAndRestart(CommandChannel& channel, const DeviceConfig& block);

// What one Apply did.
struct ApplyOutcome {
  ApplyCheck check = ApplyCheck::kPassed;  // a failed check: nothing was stored or sent
  bool changed = false;                    // false after the checks passed: nothing was sent
  bool regionChanged = false;
  ConfigWriteOutcome write;  // when changed: how the write went
};

// The whole Apply against the channel's DeviceConfig, which is the block as loaded at login:
// PlanApply, then, only when the block changed, WriteConfigAndRestart.
ApplyOutcome RunApply(CommandChannel& channel, const ConfigEdit& edit, const ApplyHooks& hooks);

}  // namespace kx
