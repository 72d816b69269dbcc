// Exit codes of kx520ctl and the one-sentence error that goes with a failure.
#pragma once

#include <string>

namespace kx {

enum class ExitCode : int {
  kDone = 0,
  kUsage = 1,              // bad arguments, or no way to obtain a password
  kNoSuchBridge = 2,       // BRIDGE names no bridge that answered, or several
  kLoginRefused = 3,       // the bridge refused the login (whatever its status word)
  kNoAnswer = 4,           // the bridge stopped answering
  kNoUsableAdapter = 5,    // no usable adapter (permission, none present)
  kBadInput = 6,           // an input file (password, passphrase) could not be used
  kBridgeBusy = 7,         // the bridge (or this tool) is busy: worth trying later
  kBridgeRefused = 8,      // the bridge refused a request for another reason (it says which)
  kCheckRefused = 9,       // set, restore: a check refused the change; nothing was sent
  kNotSaved = 10,          // set, restore: the write did not complete; nothing was committed
  kSavedOtherwise = 11,    // set, restore: committed, but the restarted bridge shows other
                           // settings than were written, or refuses the new password
  kCommitUnknown = 12,     // set, restore: the bridge did not confirm the commit; it may or may
                           // not have saved the change
  kSomeFailed = 13,        // several bridges: some of them failed (each is named on stderr)
  kSavedNotVerified = 14,  // set, restore: committed and restarted, but the bridge did not answer
                           // again, so the change could not be read back and compared
  kListIncomplete = 15,    // list: answers were lost, so bridges may be missing from the list
  kInterrupted = 130,      // SIGINT or SIGTERM before the command was done (128 + SIGINT)
};

inline int ToInt(ExitCode code) {
  return static_cast<int>(code);
}

// What each exit code means, as kx520ctl --help and its manual page list them: one row for every
// ExitCode above, in the same order.
struct ExitCodeMeaning {
  ExitCode code;
  const char* meaning;
};
inline constexpr ExitCodeMeaning kExitCodeMeanings[] = {
    {ExitCode::kDone, "done"},
    {ExitCode::kUsage, "the command line is not valid, or no password could be obtained"},
    {ExitCode::kNoSuchBridge, "no bridge (or several) answered to the BRIDGE named"},
    {ExitCode::kLoginRefused,
     "the bridge refused the login (check the password; the message names the bridge's status)"},
    {ExitCode::kNoAnswer, "the bridge stopped answering"},
    {ExitCode::kNoUsableAdapter,
     "no usable network adapter (none present, or no permission for raw frames)"},
    {ExitCode::kBadInput, "an input file (password, passphrase, inventory, backup) cannot be used"},
    {ExitCode::kBridgeBusy, "the bridge is busy: try again later"},
    {ExitCode::kBridgeRefused, "the bridge refused a request for another reason (it says which)"},
    {ExitCode::kCheckRefused, "set, restore: a check refused the change; nothing was sent"},
    {ExitCode::kNotSaved, "set, restore: not saved; the bridge keeps its stored configuration"},
    {ExitCode::kSavedOtherwise,
     "set, restore: saved, but the restarted bridge shows other settings or refuses the new "
     "password"},
    {ExitCode::kCommitUnknown,
     "set, restore: the bridge did not confirm the commit (it may or may not have saved the "
     "change)"},
    {ExitCode::kSomeFailed,
     "several bridges were named and some of them failed (each failure is named on standard "
     "error)"},
    {ExitCode::kSavedNotVerified,
     "set, restore: saved and the bridge restarted, but it did not answer again to check the "
     "change"},
    {ExitCode::kListIncomplete,
     "list: the capture lost answers, so bridges may be missing from the list (the note says how "
     "many)"},
    {ExitCode::kInterrupted, "interrupted (Ctrl-C or SIGTERM) before the command was done"},
};

// diff exits as diff(1) does: 0 when both sides hold the same settings, kDiffDiffers when they do
// not, and the code of its failure otherwise, except that a usage error exits kDiffUsage instead
// of kUsage, so that 1 always means "different".
inline constexpr int kDiffDiffers = 1;
inline constexpr int kDiffUsage = 2;

// A failure of a command: its exit code and one plain sentence saying what happened and what to
// do. The sentence never contains a password.
struct CliError {
  ExitCode code = ExitCode::kDone;
  std::string message;
};

}  // namespace kx
