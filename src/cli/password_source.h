// Where kx520ctl gets a bridge password: --password-file F, else the environment variable
// KX520_PASSWORD, else a prompt without echo when standard input is a terminal. Never from a
// plain argument (it would show in the process list). The password is never echoed, logged or
// put into an error message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/exit_code.h"

namespace kx {

class Interrupt;

// Reads one line from the user without echoing it.
class HiddenPrompt {
 public:
  virtual ~HiddenPrompt() = default;
  // False when there is no terminal to ask.
  virtual bool Available() const = 0;
  // Shows `prompt`, reads one line without echo; nullopt when the input ended or the user
  // interrupted.
  virtual std::optional<std::string> Read(std::string_view prompt) = 0;
};

// The prompt on the terminal of standard input, through termios (echo off while reading, the
// old settings restored on every way out). The prompt text goes to standard error.
class TerminalPrompt final : public HiddenPrompt {
 public:
  // `interrupt` cuts a read short (SIGINT, SIGTERM); it outlives the prompt.
  explicit TerminalPrompt(Interrupt& interrupt) : interrupt_(interrupt) {}
  bool Available() const override;
  std::optional<std::string> Read(std::string_view prompt) override;

 private:
  Interrupt& interrupt_;
};

struct PasswordSources {
  std::optional<std::string> file;         // --password-file
  std::optional<std::string> environment;  // KX520_PASSWORD, when set
  HiddenPrompt* prompt = nullptr;          // may be null: no prompt
  // Readable once the user interrupts (Interrupt::Descriptor): ends the wait for a password file
  // that is a pipe or FIFO. -1: no interruption.
  int cancel = -1;
};

// The password from the first source given, in the order above. A password file holds the
// password on its first line (the line end is not part of it); it may be a pipe or FIFO
// (`--password-file <(pass show bridge)`), read until its writer closes it (ReadSmallFile). Fails
// with kBadInput for a file that cannot be read or is empty, with kInterrupted when the user
// interrupted the wait for a pipe, with kUsage when no source is available.
bool ObtainPassword(const PasswordSources& sources, std::string_view promptText,
                    std::string& password, CliError& error);

}  // namespace kx
