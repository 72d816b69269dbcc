// What kx520ctl says about a firmware image that cannot be used and about an upgrade that did not
// succeed, for one bridge and for many alike.
#pragma once

#include <string>

#include "cli/exit_code.h"
#include "common/small_file.h"
#include "upgrade/firmware_upgrade.h"
#include "upgrade/image_file.h"

namespace kx {

// The image file `path` cannot be used (`verdict` is not kValid): kBadInput with the reason, or
// the file's read failure.
CliError BadImageError(const std::string& path, ImageCheck verdict, const FileReadError& file);

// The sentence of an upgrade that did not succeed (`outcome.ok` is false), naming where the
// transfer stopped, what the bridge's flash holds now and what the bridge reports until it
// restarts (`runningVersion`, the version its last login read), and what to do. kInterrupted
// when `interrupted` (the user interrupted it, or it was stopped); otherwise kNoAnswer or
// kBridgeRefused.
CliError UpgradeFailureError(const UpgradeOutcome& outcome, bool interrupted,
                             const std::string& runningVersion);

}  // namespace kx
