// What kx520ctl says, and which exit code it gives, when a request to a bridge did not succeed:
// one plain sentence with the real cause and what to do about it.
#pragma once

#include <string>

#include "cli/exit_code.h"
#include "protocol/request_outcome.h"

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

}  // namespace kx
