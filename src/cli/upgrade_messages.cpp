/*
 * Composes the error for an unusable image file or a failed upgrade. UpgradeFailureError tests the
 * causes in a fixed order and joins up to three parts: where the transfer broke off, what the
 * flash holds (FlashClause) and what to do next (Advice). The last two both depend on
 * outcome.Flash(), so the description and the advice agree.
 */
#include "cli/upgrade_messages.h"

#include <sstream>

#include "cli/file_messages.h"
#include "cli/render.h"

namespace kx {

namespace {

// What the flash holds after a failed upgrade, and what the bridge reports meanwhile, as the
// middle of the failure's sentence. The bridge runs (and reports) the firmware it started with
// until it restarts, whatever was programmed; only a restart would run the image's header.
std::string FlashClause(const UpgradeOutcome& outcome, const std::string& runningVersion) {
  const std::string until =
      "; until it restarts it still runs and reports version " + Printable(runningVersion) + ", ";
  // An untouched flash leaves the switch for the plain sentence at the end; the other states
  // return a warning that includes the running version.
  switch (outcome.Flash()) {
    case FlashState::kUntouched:
      break;
    case FlashState::kMaybePart:
      return "its flash may hold the first chunk of the new image" + until +
             "but after a restart it may report the new version although the rest is missing";
    case FlashState::kPart:
      return "its flash now holds only the first " + std::to_string(outcome.ProgrammedBytes()) +
             " of " + std::to_string(outcome.imageSize) + " bytes of the new image" + until +
             "but after a restart it would report the new version although the rest is missing";
  }
  return "nothing of the new image was programmed, so it keeps its firmware";
}

// What to do after a failed upgrade; `first` comes before it (for a bridge gone silent).
std::string Advice(const UpgradeOutcome& outcome, const std::string& first = {}) {
  // With `first` set to "check that it is on and connected" and an untouched flash, the result is
  // "check that it is on and connected, then try the upgrade again".
  const std::string then = first.empty() ? std::string() : first + ", then ";
  if (outcome.Flash() == FlashState::kUntouched) return then + "try the upgrade again";
  // The flash may hold part of an image, and a restart would run it, so the upgrade has to be
  // repeated first.
  return then + "run kx520ctl upgrade again before restarting the bridge";
}

}  // namespace

CliError BadImageError(const std::string& path, ImageCheck verdict, const FileReadError& file) {
  // `file` is used for this verdict alone; the others are described by DescribeImageCheck.
  if (verdict == ImageCheck::kCannotOpen) {
    return InputFileError(file, "the image file " + Printable(path), "is too large");
  }
  return {ExitCode::kBadInput, "The file " + Printable(path) +
                                   " cannot be used as a firmware image for the KX520: " +
                                   std::string(DescribeImageCheck(verdict)) +
                                   "; choose the bridge's image file and try again."};
}

CliError UpgradeFailureError(const UpgradeOutcome& outcome, bool interrupted,
                             const std::string& runningVersion) {
  // Null when no transfer failed. The position is then left out of the sentence, and nothing may
  // read through `cut` until the null test below has returned.
  const TransferOutcome* cut = outcome.FurthestFailure();
  const std::string where = cut != nullptr ? " at byte " + std::to_string(cut->failedOffset) +
                                                 " of " + std::to_string(outcome.imageSize)
                                           : std::string();
  // Comes first because an interrupted upgrade can have a failed transfer or none; in either case
  // it is reported as interrupted, not as the bridge's refusal or silence.
  if (outcome.stopped || interrupted) {
    return {ExitCode::kInterrupted, "The upgrade was interrupted" + where + "; " +
                                        FlashClause(outcome, runningVersion) + ": " +
                                        Advice(outcome) + "."};
  }
  if (cut == nullptr) {
    return {ExitCode::kBridgeRefused,
            "The bridge still asked for an upgrade restart after " +
                std::to_string(outcome.attempts.size()) +
                " attempts, so no image was sent; power the bridge off and on, then try again."};
  }
  // No image was sent in this case, so the message leaves out the position, the attempts and the
  // state of the flash.
  if (cut->failedStep == TransferStep::kNoChunkRoom) {
    return {ExitCode::kBridgeRefused,
            "The bridge offers no room for an upload (chunk size 0), so no image was sent; "
            "restart the bridge and try again."};
  }
  const std::string attempts = " (" + std::to_string(outcome.attempts.size()) + " attempts); ";
  // Only a silent bridge gets the extra advice to check its power and connection; one that
  // answered is reported as refusing.
  if (cut->request.Unanswered()) {
    return {ExitCode::kNoAnswer, "The bridge stopped answering during the upgrade" + where +
                                     attempts + FlashClause(outcome, runningVersion) + ": " +
                                     Advice(outcome, "check that it is on and connected") + "."};
  }
  std::ostringstream status;
  status << "The bridge refused the image" << where;
  // The status number is added only when the request ended with a status from the bridge; other
  // kinds of failure leave it out.
  if (cut->request.kind == RequestOutcome::Kind::kBridgeStatus)
    status << " with status " << cut->request.bridgeStatus;
  status << attempts << FlashClause(outcome, runningVersion) << ": " << Advice(outcome) << ".";
  return {ExitCode::kBridgeRefused, status.str()};
}

}  // namespace kx
