// kx520ctl's help as a person reads it: placeholders, the commands with their arguments, the
// examples of each command (each a command line the tool accepts), the exit status table, and
// the nearest command for a mistyped one.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_code.h"
#include "cli/help_format.h"
#include "cli/invocation.h"
#include "parse_support.h"

namespace kx {
namespace {

// The loops below run over this list, so a command absent from it has neither its help text nor
// its examples checked.
const std::vector<std::string> kCommands = {"list",    "info",  "config", "status",  "survey",
                                            "keygen",  "set",   "backup", "restore", "upgrade",
                                            "restart", "align", "diff"};

// An empty name stands for the tool's own help, any other for the help of that command.
std::string Help(const std::string& command) {
  return command.empty() ? Parse({"--help"}).out : Parse({command, "--help"}).out;
}

// The command lines of the help's Examples section, each split into its words.
std::vector<std::vector<std::string>> Examples(const std::string& help) {
  std::vector<std::vector<std::string>> examples;
  // The newline in front ties the heading to the start of a line. Without the section the list
  // stays empty, which the callers' size checks report.
  const std::size_t section = help.find("\nExamples:\n");
  if (section == std::string::npos) return examples;
  // Reading runs to the end of the help, not to the end of the section: a later line with the same
  // prefix would count as an example too.
  std::istringstream lines(help.substr(section));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  kx520ctl ", 0) != 0) continue;
    // The prefix is 11 characters long (2 blanks, 8 letters and digits, 1 blank), so "  kx520ctl
    // status roof" leaves "status roof". The split is at blanks alone; a quoted argument with a
    // blank inside would reach Parse in pieces.
    std::istringstream words(line.substr(11));
    std::vector<std::string>& example = examples.emplace_back();
    for (std::string word; words >> word;)
      example.push_back(word);
  }
  return examples;
}

TEST(HelpTest, EveryHelpShowsPlaceholdersAndNoParserNotes) {
  std::vector<std::string> helps = {Help("")};
  for (const std::string& command : kCommands)
    helps.push_back(Help(command));
  for (const std::string& help : helps) {
    // These are plain, case-sensitive substring searches over the whole text, so a new description
    // that happens to contain one of them fails here as well.
    for (const char* note : {"TEXT", ":INT", "INT ", ":FILE", "in [", ":{", "REQUIRED",
                             "Excludes:", "Needs:", "=1000", "SUBCOMMAND"}) {
      EXPECT_EQ(help.find(note), std::string::npos) << note << " in\n" << help;
    }
  }
  // The blank after each placeholder marks its end: "--wait MSEC" would not match.
  EXPECT_NE(Help("").find("  --wait MS "), std::string::npos);
  EXPECT_NE(Help("set").find("  --passphrase-file FILE "), std::string::npos);
  EXPECT_NE(Help("set").find("  --wep off|64|128 "), std::string::npos);
}

TEST(HelpTest, EachCommandHasTwoToFourExamplesThatTheToolAccepts) {
  // Only the presence of examples is checked here; those of the tool's own help are not given to
  // Parse.
  EXPECT_FALSE(Examples(Help("")).empty()) << "the tool's own help";
  for (const std::string& command : kCommands) {
    const std::vector<std::vector<std::string>> examples = Examples(Help(command));
    EXPECT_GE(examples.size(), 2u) << command;
    EXPECT_LE(examples.size(), 4u) << command;
    for (const std::vector<std::string>& example : examples) {
      const Parsed p = Parse(example);
      EXPECT_TRUE(p.outcome.run) << command << ": " << example.back() << p.err;
    }
  }
}

TEST(HelpTest, TheToolsHelpListsEachCommandWithItsArguments) {
  const std::string help = Help("");
  for (const std::string& command : kCommands) {
    // The line start and the blank after the name keep a mention in running text, or a longer name
    // beginning with this one, from counting.
    EXPECT_NE(help.find("\n  " + command + " "), std::string::npos) << command;
  }
  // The first two end in a blank because a description follows on the same line; the arguments of
  // backup fill their line to its end.
  for (const char* line : {"\n  status BRIDGE... [--watch] ", "\n  diff A B ",
                           "\n  backup BRIDGE FILE | BRIDGE... DIR\n"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line << help;
  }
}

TEST(HelpTest, TheExitStatusSectionListsEveryCode) {
  const std::string help = Help("");
  const std::size_t section = help.find("\nExit status:\n");
  // Stops here because a search that starts at npos finds nothing: each row below would fail
  // without naming the missing heading.
  ASSERT_NE(section, std::string::npos) << help;
  for (const ExitCodeMeaning& row : kExitCodeMeanings) {
    // For code 1 this gives "\n  1 ", which a line for 13 cannot satisfy. The search starts at the
    // section, so a number further up does not count.
    const std::string line = "\n  " + std::to_string(ToInt(row.code)) + " ";
    EXPECT_NE(help.find(line, section), std::string::npos) << line;
  }
  EXPECT_NE(help.find("\nEnvironment:\n  KX520_PASSWORD "), std::string::npos);
  EXPECT_NE(help.find("\nFiles:\n"), std::string::npos);
}

TEST(HelpTest, AnUnknownCommandIsNamedWithTheNearestCommand) {
  // A row may hold only part of the message. Rows two and three put options with values first:
  // eth0 and 500 must not be taken for the command. The last two expect no suggestion, as no
  // command is near enough.
  const struct {
    std::vector<std::string> args;
    std::string sentence;
  } cases[] = {
      {{"stauts", "roof"},
       "Unknown command 'stauts'; did you mean 'status'? Run kx520ctl --help for the commands.\n"},
      {{"-i", "eth0", "--json", "lsit"}, "Unknown command 'lsit'; did you mean 'list'?"},
      {{"--wait", "500", "restor", "roof", "f.kxb"}, "did you mean 'restore'?"},
      {{"frobnicate"}, "Unknown command 'frobnicate'; run kx520ctl --help for the commands.\n"},
      {{"xy"}, "Unknown command 'xy'; run kx520ctl --help"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_FALSE(p.outcome.run) << c.sentence;
    EXPECT_EQ(p.outcome.exitCode, ToInt(ExitCode::kUsage)) << c.sentence;
    EXPECT_NE(p.err.find(c.sentence), std::string::npos) << p.err;
    // Under --json the same failure is an error object too.
    const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
    // Checks both directions: standard output holds something with --json and nothing without it.
    EXPECT_EQ(p.out.empty(), !json) << p.out;
  }
}

// Counting only insertions, deletions and substitutions would give "stauts" a distance of 2 from
// "status"; the swap makes it 1. "kitten" to "sitting" takes two substitutions and one insertion,
// so 3.
TEST(HelpTest, EditDistanceCountsASwapOfNeighboursAsOneEdit) {
  const struct {
    const char* a;
    const char* b;
    std::size_t distance;
  } cases[] = {
      {"status", "status", 0}, {"stauts", "status", 1},  {"lsit", "list", 1},
      {"", "diff", 4},         {"kitten", "sitting", 3}, {"restor", "restore", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
    // The distance must not depend on the order: a letter inserted one way is deleted the other
    // way.
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace kx
