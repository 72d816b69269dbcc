// How kx520ctl's --help reads, and with it the manual page made from it: placeholders instead of
// the option parser's type notes, each command listed with its arguments, an Examples section
// per command, and the nearest command for a mistyped one.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// One invocation the help shows, with what it does in one line.
// The heading of the list of commands in the help.
inline constexpr const char* kCommandsHeading = "Commands";

struct Example {
  std::string command;  // as typed, beginning with "kx520ctl"
  std::string what;
};

class HelpFormatter final : public CLI::Formatter {
 public:
  HelpFormatter();

  // The arguments that the list of commands shows after `command`'s name ("BRIDGE... [--watch]"),
  // under the heading kCommandsHeading.
  void SetArguments(CLI::App* command, std::string arguments);

  // An option shows only its placeholder (its type name up to any validator's note), never the
  // parser's notes on types, ranges, defaults, needs or exclusions; a positional shows its name.
  std::string make_option_opts(const CLI::Option* option) const override;
  std::string make_subcommand(const CLI::App* command) const override;

 private:
  std::map<const CLI::App*, std::string> arguments_;
};

// Appends an Examples section to the help of `app` (after what its footer already says).
void AddExamples(CLI::App& app, const std::vector<Example>& examples);
// Puts `text` in the help's closing text before what is already there, so that the examples
// added when the command was declared stay last.
void PrependFooter(CLI::App& app, const std::string& text);

// The edit distance of `a` and `b` (insertions, deletions, substitutions and swaps of two
// neighbouring characters, each counting one).
std::size_t EditDistance(std::string_view a, std::string_view b);

// The name of `names` nearest to `word` when it is near enough to be what was meant (at most
// two edits, and fewer than half its length); empty otherwise.
std::string NearestName(std::string_view word, const std::vector<std::string>& names);

}  // namespace kx
