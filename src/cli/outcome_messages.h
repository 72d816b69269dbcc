// What kx520ctl says, and which exit code it gives, when a request to a bridge did not succeed:
// one plain sentence with the real cause and what to do about it.
#pragma once

#include <string>

#include "cli/exit_code.h"
#include "common/bytes.h"
#include "protocol/request_outcome.h"
#include "settings/config_write.h"

namespace kx {

// Where the failed request was made.
enum class RequestStage {
  kLogin,  // the connect of the login
  kLoad,   // reading the bridge's records right after the login
};

// The error for `outcome` (not Ok) of a request to `bridge` (its description, e.g. its name and
// MAC address) at `stage`:
//   no reply                       -> kNoAnswer
//   any refusal of the connect     -> kLoginRefused, naming the bridge's status word (the numbers
//                                     a bridge refuses with are its own)
//   bridge or utility busy         -> kBridgeBusy
//   any other refusal or fault     -> kBridgeRefused, naming the bridge's status word
CliError RequestFailure(const RequestOutcome& outcome, RequestStage stage,
                        const std::string& bridge);

// The exit code of set and restore for a change that came to `saved`: kDone once verified,
// otherwise the code named after the outcome.
ExitCode ExitCodeOf(ChangeSaved saved);

// The error of a change that the bridge `bridge` (its description) saved before it restarted,
// but that could not be checked because the bridge did not answer again at `address` (where it
// was reached before the restart) nor from anywhere it was followed to.
CliError SavedNotVerified(const std::string& bridge, const MacAddress& address);

}  // namespace kx
