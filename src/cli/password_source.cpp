/*
 * Obtains a bridge password from a single source and fills either `password` or `error`.
 * ObtainPassword commits to the first source that is set, so a password file that fails ends the
 * search instead of falling back to the environment or the prompt. The prompt is read only after
 * it reports itself available. TerminalPrompt changes the terminal's echo setting for the length
 * of one line.
 */
#include "cli/password_source.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "cli/file_messages.h"
#include "cli/interrupt.h"
#include "common/small_file.h"

namespace kx {

namespace {

// A password file larger than this is certainly not a password file.
constexpr std::size_t kMaxPasswordFileBytes = 4096;

bool ReadPasswordFile(const std::string& path, int cancel, std::string& password, CliError& error) {
  SecretLine file =
      ReadFirstLine(path, {.limit = kMaxPasswordFileBytes, .acceptPipes = true, .cancel = cancel});
  if (!file.ok()) {
    error = InputFileError(file.error, "the password file " + path,
                           "is too large to hold a password; put only the password on its "
                           "first line");
    return false;
  }
  if (file.line.empty()) {
    error = {ExitCode::kBadInput,
             "The password file " + path + " is empty; put the password on its first line."};
    return false;
  }
  password = std::move(file.line);
  return true;
}

}  // namespace

bool TerminalPrompt::Available() const {
  return isatty(STDIN_FILENO) == 1;
}

std::optional<std::string> TerminalPrompt::Read(std::string_view prompt) {
  termios old{};
  if (tcgetattr(STDIN_FILENO, &old) != 0) return std::nullopt;
  termios quiet = old;
  // ECHONL still echoes the line end, so the cursor moves on although the typed characters stay
  // hidden.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= static_cast<tcflag_t>(ECHONL);
  std::cerr << prompt << std::flush;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return std::nullopt;

  std::optional<std::string> line(std::in_place);
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt_.Descriptor(), POLLIN, 0}};
    // With a negative descriptor there is no interrupt to watch, so poll waits on the terminal
    // alone, without a time limit.
    const nfds_t count = interrupt_.Descriptor() >= 0 ? 2 : 1;
    if (poll(fds, count, -1) < 0 && errno != EINTR) {
      line.reset();
      break;
    }
    // Tested before the read, also when a signal cut poll short (EINTR), so an interrupt wins over
    // input that is already waiting.
    if (interrupt_.Requested()) {
      std::cerr << '\n';  // what follows starts on a line of its own
      line.reset();
      break;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n <= 0) {  // end of input before the line end
      // Characters typed before the input ended still count as the line; a bare line end instead
      // gives an empty string, not nullopt.
      if (line->empty()) line.reset();
      break;
    }
    if (c == '\n') break;
    line->push_back(c);
  }
  // The loop is left by break, never by return, so that this line runs.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  if (line) line->resize(FirstLine(*line).size());
  return line;
}

bool ObtainPassword(const PasswordSources& sources, std::string_view promptText,
                    std::string& password, CliError& error) {
  if (sources.file) return ReadPasswordFile(*sources.file, sources.cancel, password, error);
  // A variable set to an empty text is taken as it is, unlike an empty password file.
  if (sources.environment) {
    password = *sources.environment;
    return true;
  }
  if (sources.prompt != nullptr && sources.prompt->Available()) {
    std::optional<std::string> typed = sources.prompt->Read(promptText);
    if (!typed) {
      error = {ExitCode::kUsage,
               "No password was typed; type it at the prompt, or use "
               "--password-file FILE or the variable KX520_PASSWORD."};
      return false;
    }
    password = std::move(*typed);
    return true;
  }
  error = {ExitCode::kUsage,
           "No password was given; use --password-file FILE or the environment variable "
           "KX520_PASSWORD (standard input is not a terminal to ask on)."};
  return false;
}

}  // namespace kx
