/*
 * Turns a failed bridge request, or a change whose result could not be read back, into the
 * sentence and exit code the tool reports. RequestFailure chooses by the outcome's kind and, for a
 * status word sent by the bridge, by the stage as well. ExitCodeOf maps the result of a settings
 * change to its code, and SavedNotVerified takes its own code from there, so the two cannot
 * disagree. Nothing here keeps state or prints; the caller gets a value to show.
 */
#include "cli/outcome_messages.h"

#include "common/mac_text.h"

namespace kx {

namespace {
using Kind = RequestOutcome::Kind;
}  // namespace

CliError RequestFailure(const RequestOutcome& outcome, RequestStage stage,
                        const std::string& bridge) {
  // Starts with a space because it is appended directly to a word. Any stage other than kLogin
  // gets the second wording, so a new stage would need its own case here.
  const std::string when =
      stage == RequestStage::kLogin ? " before the login" : " while its settings were read";
  switch (outcome.kind) {
    case Kind::kNoReply:
      return {ExitCode::kNoAnswer, "The bridge " + bridge + " stopped answering" + when +
                                       "; check that it is on and connected, then try again."};
    case Kind::kBridgeBusy:
      return {ExitCode::kBridgeBusy, "The bridge " + bridge + " answered that it is busy" + when +
                                         "; wait a few seconds and try again."};
    // Shares its exit code with kBridgeBusy, so a script cannot tell the two apart; only the
    // sentence does.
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
    // Neither has a sentence of its own. kOk breaks the precondition, yet still ends in the
    // failure after the switch, never in a success code.
    case Kind::kNoBridge:
    case Kind::kOk:
      break;
    case Kind::kBridgeStatus: {
      // For example, status 5 at kLogin gives kLoginRefused with "(status 5)"; at kLoad the same 5
      // gives kBridgeRefused.
      const std::string status = "status " + std::to_string(outcome.bridgeStatus);
      // A bridge answers a connect only with "accepted", "busy" or a refusal; the numbers of its
      // refusals are its own, so whatever the number, the login was refused.
      if (stage == RequestStage::kLogin) {
        return {ExitCode::kLoginRefused,
                "The bridge " + bridge + " refused the login (" + status +
                    "); check the password and try again. If it is right, close other tools "
                    "logged in to the bridge, or wait 30 s for unused connections to close."};
      }
      // Reached only after the login stage has returned above, so this same status during a
      // connect is reported as a refused login.
      if (outcome.bridgeStatus == kStatusNoConnection) {
        // The protocol's word for "no such connection": logging in again mends it, a restart
        // would not be needed.
        return {ExitCode::kBridgeRefused,
                "The bridge " + bridge + " no longer knows this tool's connection" + when + " (" +
                    status + "); run the command again to log in anew."};
      }
      return {ExitCode::kBridgeRefused,
              "The bridge " + bridge + " refused a request" + when + " (" + status +
                  "); run the command again, and if it is refused again, restart the bridge."};
    }
  }
  return {ExitCode::kBridgeRefused,
          "The bridge " + bridge + " could not be reached" + when + "; try again."};
}

ExitCode ExitCodeOf(ChangeSaved saved) {
  switch (saved) {
    case ChangeSaved::kVerified:
      return ExitCode::kDone;
    case ChangeSaved::kNotSaved:
      return ExitCode::kNotSaved;
    case ChangeSaved::kCommitUnknown:
      return ExitCode::kCommitUnknown;
    case ChangeSaved::kSavedOtherwise:
      return ExitCode::kSavedOtherwise;
    case ChangeSaved::kSavedNotVerified:
      break;
  }
  // Also catches a value outside the enumerators, which therefore never counts as kDone.
  return ExitCode::kSavedNotVerified;
}

// The suggested command is built from `address`, because `bridge` is a description for reading and
// may not work as an argument.
CliError SavedNotVerified(const std::string& bridge, const MacAddress& address) {
  return {ExitCodeOf(ChangeSaved::kSavedNotVerified),
          "Saved, not verified: " + bridge +
              " confirmed that it saved the new configuration and restarted, but it has not "
              "answered since, so the change could not be read back. The change is stored; "
              "wait until the bridge is back (check that it is on and connected), then run "
              "kx520ctl config " +
              FormatMac(address) + " to check it."};
}

}  // namespace kx
