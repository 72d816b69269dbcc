// A password command: a program whose first output line is a bridge password, the way mail and
// version-control tools take their secrets (`pass show kx520/roof`, `secret-tool lookup ...`).
//
// The command is run without a shell. Its text is split into words by these rules alone:
//  - blanks (spaces and tabs) separate words;
//  - 'single quotes' keep everything up to the next single quote as it is;
//  - "double quotes" keep blanks, and inside them a backslash makes the next " or \ plain;
//  - outside quotes a backslash makes the next character plain (a blank, a quote, a backslash).
// Nothing else is special: no variables, no globs, no pipes, no redirections. The first word is
// the program, looked up in PATH when it holds no slash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Splits `text` into words by the rules above. False, with `why` saying what is wrong (a quote
// left open, a backslash at the end, no word at all), when it cannot be split.
bool SplitCommandWords(std::string_view text, std::vector<std::string>& words, std::string& why);

enum class CommandRunFailure {
  kNone,
  kStart,        // the program could not be started; `number` is the errno
  kExitStatus,   // it ended with a status other than 0 (`number`), or by a signal (`signal`)
  kNoLine,       // it printed nothing before it ended, or an empty first line
  kInterrupted,  // `cancel` became readable while it ran; it was ended
};

struct CommandRun {
  CommandRunFailure failure = CommandRunFailure::kNone;
  int number = 0;
  int signal = 0;
  std::string line;  // the first line of its standard output, without the line end
  bool ok() const { return failure == CommandRunFailure::kNone; }
};

// Runs `words` (words[0] the program) with standard input on /dev/null, standard error shared
// with this process and no signal blocked, and reads its standard output until the program itself
// has ended: its first line (at most 4096 bytes of output are kept; the rest is read and dropped).
// What a process it left behind (a daemon it started in the background) still writes, or keeps
// open, is not waited for. Everything read is wiped before it returns, so `line` is the only copy.
// A readable `cancel` (-1: none) ends the program (SIGTERM, then SIGKILL when it has not ended
// within a second) and the wait. The program runs in `folder` (empty: this process's current
// folder), where a program or file named with a relative path is then looked for; a program
// named without a slash is looked for in PATH.
CommandRun RunForFirstLine(const std::vector<std::string>& words, int cancel,
                           const std::string& folder = {});

}  // namespace kx
