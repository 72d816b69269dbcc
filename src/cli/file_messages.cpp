/*
 * Turns a failed read of a file into a CliError, an exit code with one sentence, and leaves
 * printing to the caller. BackupReadFailure words what is wrong with a backup's content itself and
 * hands a file that could not be read to InputFileError, so an interrupted wait keeps its own exit
 * code instead of becoming kBadInput. In both, causes without wording of their own break out of
 * the switch to a general sentence at the end.
 */
#include "cli/file_messages.h"

#include <cctype>

namespace kx {

std::string Capitalized(std::string text) {
  // toupper is undefined for a negative char, so the byte goes through unsigned char first; an
  // empty text comes back unchanged.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

CliError InputFileError(const FileReadError& error, const std::string& subject,
                        std::string_view tooLarge) {
  const std::string cause = DescribeFileReadError(error);
  switch (error.failure) {
    case FileReadFailure::kInterrupted:
      return {ExitCode::kInterrupted, "Interrupted while waiting for " + subject +
                                          " to be written; nothing was sent to a bridge."};
    case FileReadFailure::kTooLarge:
      // `tooLarge` must come without a full stop: "the file a.kxb" with "is too large" gives "The
      // file a.kxb is too large."
      return {ExitCode::kBadInput, Capitalized(subject) + " " + std::string(tooLarge) + "."};
    case FileReadFailure::kNotAFile:
      if (error.kind == FileKind::kDirectory) {
        return {ExitCode::kBadInput, Capitalized(subject) + " cannot be read (" + cause +
                                         "); name the file inside the folder."};
      }
      return {ExitCode::kBadInput,
              Capitalized(subject) + " is " + std::string(DescribeFileKind(error.kind)) +
                  ", not a regular file; " +
                  (error.kind == FileKind::kPipe ? "save what it gives into a regular file and "
                                                   "name that."
                                                 : "name a regular file.")};
    case FileReadFailure::kNone:
    case FileReadFailure::kOpen:
    case FileReadFailure::kRead:
      break;
  }
  return {ExitCode::kBadInput, Capitalized(subject) + " cannot be read (" + cause +
                                   "); check its path and that you may read it."};
}

}  // namespace kx

namespace kx {

CliError BackupReadFailure(const BackupReadResult& read, const std::string& path,
                           std::string_view verb) {
  const std::string file = "The file " + path;
  const std::string doing(verb);
  switch (read.error) {
    case BackupReadError::kUnreadable:
      // The subject starts in lower case because the interrupted sentence has it in the middle;
      // InputFileError capitalizes it where it opens one.
      return InputFileError(read.file, "the file " + path, "is too large");
    case BackupReadError::kForeign:
      return {ExitCode::kBadInput, file +
                                       " is not a configuration backup of this utility; name a "
                                       "file made by kx520ctl backup."};
    case BackupReadError::kWrongVersion:
      return {ExitCode::kBadInput, file + " is a backup of format version " +
                                       std::to_string(read.version) +
                                       ", which this utility does not know; " + doing +
                                       " it with the utility that made it."};
    // kNone would be reported as damage too, so callers must rule it out first.
    case BackupReadError::kNone:
    case BackupReadError::kTruncated:
    case BackupReadError::kDamaged:
      break;
  }
  return {ExitCode::kBadInput, file + " is damaged (cut short, or its checksum does not match); " +
                                   doing + " another backup."};
}

}  // namespace kx
