/*
 * Lays out command-line help and finds the known name closest to a given word. SetArguments stores
 * a command's argument text under its pointer, and make_subcommand looks it up while help is
 * rendered, so it must run before that on the same App object. AddExamples and PrependFooter both
 * rewrite the app's single footer, so their call order shapes the text. NearestName ranks names by
 * EditDistance.
 */
#include "cli/help_format.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace kx {

namespace {

// Wide enough for the longest command with its arguments.
constexpr std::size_t kColumnWidth = 36;

}  // namespace

HelpFormatter::HelpFormatter() {
  column_width(kColumnWidth);
  label("SUBCOMMAND", "COMMAND");
}

void HelpFormatter::SetArguments(CLI::App* command, std::string arguments) {
  command->group(kCommandsHeading);
  arguments_[command] = std::move(arguments);
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  // Positionals and flags, whose type size is 0, get no placeholder.
  if (option->get_positional() || option->get_type_size() == 0) return {};
  // A validator's note follows the type name after a colon ("MS:INT in [1 - 60000]").
  std::string placeholder = option->get_type_name();
  // "MS:INT in [1 - 60000]" becomes "MS"; without a colon, find gives npos and the whole name
  // stays.
  placeholder = placeholder.substr(0, placeholder.find(':'));
  return placeholder.empty() ? std::string() : " " + placeholder;
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const {
  std::string name = command->get_display_name(true);
  const auto arguments = arguments_.find(command);
  if (arguments != arguments_.end() && !arguments->second.empty()) {
    name += " " + arguments->second;
  }
  std::stringstream out;
  CLI::detail::format_help(out, name, command->get_description(), column_width_);
  return out.str();
}

void AddExamples(CLI::App& app, const std::vector<Example>& examples) {
  std::string text = app.get_footer();
  if (!text.empty()) text += "\n\n";
  text += "Examples:";
  for (const Example& example : examples) {
    text += "\n  " + example.command + "\n      " + example.what;
  }
  app.footer(text);
}

void PrependFooter(CLI::App& app, const std::string& text) {
  const std::string rest = app.get_footer();
  app.footer(rest.empty() ? text : text + "\n\n" + rest);
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Rows i-2, i-1 and i of the table of distances between prefixes of a and b.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + substitution});
      // Two swapped neighbours cost one edit, not two substitutions: "stauts" is 1 away from
      // "status".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    // After both swaps, before holds row i-1 and previous row i; row gets the oldest buffer, which
    // the next pass overwrites completely.
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

std::string NearestName(std::string_view word, const std::vector<std::string>& names) {
  std::string nearest;
  std::size_t best = 0;
  for (const std::string& name : names) {
    const std::size_t distance = EditDistance(word, name);
    // The strict comparison keeps the earlier name on a tie.
    if (nearest.empty() || distance < best) {
      nearest = name;
      best = distance;
    }
  }
  // The edits must number at most 2 and less than half the word's length: one edit needs 3
  // letters, two need 5. An empty word yields no name.
  if (nearest.empty() || best > 2 || 2 * best >= word.size()) return {};
  return nearest;
}

}  // namespace kx
