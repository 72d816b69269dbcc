#include "cli/outcome_messages.h"

namespace kx {

namespace {

using Kind = RequestOutcome::Kind;

// What the bridge meant by a status word, as the end of a sentence; empty for a word this
// utility does not know.
std::string StatusMeaning(std::uint16_t status) {
  switch (status) {
    case kStatusBadAddress:
      return "a command named an address it does not allow";
    case kStatusBadLength:
      return "a command had a bad length";
    case kStatusBadCrc:
      return "the configuration's checksum did not match";
    case kStatusBadCommand:
      return "it does not know a command";
    case kStatusNotReady:
      return "it must be restarted for an upgrade first";
    default:
      return {};
  }
}

}  // namespace

CliError RequestFailure(const RequestOutcome& outcome, RequestStage stage,
                        const std::string& bridge) {
  const std::string when =
      stage == RequestStage::kLogin ? " before the login" : " while its settings were read";
  switch (outcome.kind) {
    case Kind::kNoReply:
      return {ExitCode::kNoAnswer, "The bridge " + bridge + " stopped answering" + when +
                                       "; check that it is on and connected, then try again."};
    case Kind::kBridgeBusy:
      return {ExitCode::kBridgeBusy, "The bridge " + bridge + " answered that it is busy" + when +
                                         "; wait a few seconds and try again."};
    case Kind::kBusy:
      return {ExitCode::kBridgeBusy,
              "Another request to the bridge " + bridge + " was still waiting; try again."};
    case Kind::kTooLarge:
      return {ExitCode::kBridgeRefused, "A request to the bridge " + bridge +
                                            " did not fit in one frame" + when +
                                            "; nothing was sent. Please report this fault."};
    case Kind::kBadIndex:
      return {ExitCode::kBridgeRefused,
              "The bridge " + bridge +
                  " named a connection this tool cannot use (not 1 to 8); restart the bridge "
                  "and try again."};
    case Kind::kNoBridge:
    case Kind::kOk:
      break;
    case Kind::kBridgeStatus:
      if (outcome.bridgeStatus == kStatusBadLogin) {
        return {ExitCode::kLoginRefused,
                "The bridge " + bridge + " refused the password; check it and try again."};
      }
      if (outcome.bridgeStatus == kStatusNoFreeConnection) {
        return {ExitCode::kBridgeBusy,
                "The bridge " + bridge +
                    " has no free connection (all 8 are in use); close another utility that is "
                    "logged in to it, or wait 30 s, and try again."};
      }
      if (outcome.bridgeStatus == kStatusNoConnection) {
        // A lost connection: logging in again mends it, a restart would not be needed.
        return {ExitCode::kBridgeRefused, "The bridge " + bridge +
                                              " no longer knows this tool's connection" + when +
                                              " (status " + std::to_string(outcome.bridgeStatus) +
                                              "); run the command again to log in anew."};
      }
      {
        const std::string meaning = StatusMeaning(outcome.bridgeStatus);
        const std::string status = "status " + std::to_string(outcome.bridgeStatus);
        return {ExitCode::kBridgeRefused, "The bridge " + bridge + " refused a request" + when +
                                              " (" + status +
                                              (meaning.empty() ? "" : ": " + meaning) +
                                              "); restart the bridge and try again."};
      }
  }
  return {ExitCode::kBridgeRefused,
          "The bridge " + bridge + " could not be reached" + when + "; try again."};
}

}  // namespace kx
