// The sentences of kx520ctl about a file the user named that could not be used.
#pragma once

#include <string>
#include <string_view>

#include "cli/exit_code.h"
#include "common/small_file.h"
#include "settings/backup_file.h"

namespace kx {

// The failure of reading `subject` (for example "the password file roof.pw"): kBadInput with the
// cause (the system's text, or what the file is) and what to do; kInterrupted when the user
// interrupted the wait for a pipe. `tooLarge` finishes the sentence for a file over its limit
// ("is too large to hold a password; put ...").
CliError InputFileError(const FileReadError& error, const std::string& subject,
                        std::string_view tooLarge);

// Why the backup file `path` could not be read (`read.error` is not kNone), ending in what to do
// instead; `verb` is what the command does with a backup ("restore", "compare"). kBadInput, or
// kInterrupted as InputFileError says.
CliError BackupReadFailure(const BackupReadResult& read, const std::string& path,
                           std::string_view verb);

// `text` with its first letter in upper case, to start a sentence.
std::string Capitalized(std::string text);

}  // namespace kx
