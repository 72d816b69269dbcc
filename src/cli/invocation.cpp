/*
 * Turns the arguments of kx520ctl into an Invocation. ParseCommandLine declares the options and
 * commands with CLI11, bound by reference to the fields of one Invocation, parses, and then
 * settles what the declarations cannot express, such as which word is a file and which a bridge.
 * Several commands write the same fields, so the command that was parsed decides how they are
 * read. Help, version, completion lists and usage errors are answered here on the streams given;
 * outcome.run is set to true when the caller has work left to do.
 */
#include "cli/invocation.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>
#include <utility>
#include "cli/exit_code.h"
#include "cli/help_format.h"
#include "cli/render.h"
#include "common/version.h"

#include "settings/config_fields.h"
#include "settings/device_views.h"
#include "settings/tables.h"

namespace kx {

namespace {

// Shared by the seven commands that take a list of bridges; kBridgeHelp below serves restore and
// align, which work on one.
constexpr const char* kBridgesHelp =
    "the bridges, one or several: each a name of the inventory, a MAC address (dashes or colons, "
    "any case), or, alone, a bridge name or its position in `kx520ctl list`";
constexpr const char* kBridgeHelp =
    "the bridge: its name, its MAC address (dashes or colons, any case) or its position in "
    "`kx520ctl list`";

// CLI11's messages become one sentence with what to do next.
std::string UsageSentence(std::string message) {
  // The sentence goes on after a semicolon, so closing dots and line ends must go first: "Bad
  // value.\n" becomes "Bad value; run kx520ctl --help for the usage." A message of nothing but
  // dots and line ends gets the general text. Callers can therefore pass their sentences without a
  // final dot.
  while (!message.empty() && (message.back() == '\n' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "The command line is not valid";
  return message + "; run kx520ctl --help for the usage.";
}

// Binds the options of set to inv.set, except the passphrase file, which shares inv.passphraseFile
// with keygen. The parse refuses values that fail a check or transform and options that exclude
// each other; the 32 characters of a name, the form of an address and the length of a key are told
// in the help but not checked at this stage.
void AddSetOptions(CLI::App& set, Invocation& inv) {
  SetOptions& o = inv.set;
  set.add_option("--name", o.name, "bridge name (at most 32 characters)")->type_name("NAME");
  set.add_option("--ssid", o.ssid, "network name, or ANY for any network")->type_name("SSID");
  std::vector<std::string> regions;
  // Starts at 1, so the first entry of RegionNames is neither offered in the help nor accepted as
  // a value.
  for (std::size_t i = 1; i < RegionNames.size(); ++i)
    regions.emplace_back(RegionNames[i]);
  // A transform, not a check: besides refusing unknown names it replaces what was typed with the
  // spelling in the list. o.region thus holds a name exactly as RegionNames has it, whatever case
  // the user wrote.
  set.add_option("--region", o.region, "region of use: " + CLI::detail::join(regions, ", "))
      ->type_name("NAME")
      ->transform(CLI::IsMember(regions, CLI::ignore_case));
  // Kept in a variable because the three fixed address options below exclude it.
  CLI::Option* dhcp = set.add_flag("--dhcp", o.dhcp, "obtain the IP address automatically");
  // Each tuple carries a pointer to its own field, so one loop body declares three options that
  // write to different places. CLI11 makes an exclusion mutual, so --dhcp together with --ip is
  // refused in either order, while the three address options can be combined freely.
  for (auto [name, value, help] : {std::tuple{"--ip", &o.ip, "fixed IP address"},
                                   std::tuple{"--netmask", &o.netmask, "fixed subnet mask"},
                                   std::tuple{"--gateway", &o.gateway, "fixed gateway address"}}) {
    set.add_option(name, *value, std::string(help) + " (turns automatic addressing off)")
        ->type_name("ADDRESS")
        ->excludes(dhcp);
  }
  // Holds the name of the file, not the password. Like the other options that name files, it is
  // stored as typed; nothing is opened during the parse.
  set.add_option("--new-password-file", o.newPasswordFile,
                 "new bridge password, from the first line of this file")
      ->type_name("FILE");
  set.add_option("--wep", o.wep, "WEP encryption: off, 64 or 128")
      ->type_name("off|64|128")
      ->check(CLI::IsMember({"off", "64", "128"}));
  set.add_option("--auth", o.auth, "authentication type: auto, open or shared")
      ->type_name("auto|open|shared")
      ->check(CLI::IsMember({"auto", "open", "shared"}));
  // The keys can come from a passphrase, from a file of keys or from --key1 to --key4, and these
  // three ways exclude one another. The pointers phrase and keysFile exist to declare that.
  CLI::Option* phrase =
      set.add_option("--passphrase-file", inv.passphraseFile,
                     "make the four WEP keys from the passphrase on the first line of this file")
          ->type_name("FILE");
  CLI::Option* keysFile =
      set.add_option("--keys-file", o.keysFile,
                     "WEP keys 1 to 4 in hexadecimal on lines 1 to 4 of this file (an empty line "
                     "keeps that key); unlike --key1..--key4 no key shows in the process list")
          ->type_name("FILE")
          ->excludes(phrase);
  // Fields count from 0 and options from 1: keys[0] is --key1. The key options do not exclude each
  // other, so --key1 and --key3 can be given together and the other two fields stay unset.
  for (std::size_t i = 0; i < o.keys.size(); ++i) {
    set.add_option("--key" + std::to_string(i + 1), o.keys[i],
                   "WEP key " + std::to_string(i + 1) +
                       " in hexadecimal (10 digits for 64-bit, 26 for 128-bit)")
        ->type_name("HEX")
        ->excludes(phrase)
        ->excludes(keysFile);
  }
  // The number is stored as the user counts, from 1, unlike the index into o.keys.
  set.add_option("--default-key", o.defaultKey, "the WEP key in use: 1 to 4")
      ->type_name("1..4")
      ->check(CLI::Range(1, 4));
  set.add_option("--from", o.from,
                 "take the settings from a JSON document as kx520ctl --json config prints it (- "
                 "reads standard input): fields that hold the bridge's value change nothing; "
                 "key1..key4 may be given too (as keygen --json prints them); network_mode, "
                 "channel and mac cannot be set and must hold the bridge's value; "
                 "offered_channels is ignored; any other field is refused. An option given "
                 "beside --from wins over the file's field")
      ->type_name("FILE");
  set.add_flag("--remember-key-format", o.rememberKeyFormat,
               "once the bridge holds the settings, remember for the window's Security page "
               "whether the keys were made from a passphrase, in $XDG_STATE_HOME/kx520/WEP "
               "(~/.local/state/kx520/WEP)");
}

// The keys diff --field takes: the fields the comparison names.
std::vector<std::string> FieldKeys() {
  // Only the keys are taken, so a default DeviceConfig will do. Asking ConfigFields saves a second
  // list that would have to follow it whenever a field is added.
  std::vector<std::string> keys;
  for (const ConfigField& field : ConfigFields(DeviceConfig()))
    keys.emplace_back(field.key);
  return keys;
}

// diff declares --all and --tag itself, with words that fit --against, and so must stay out of the
// loop in ParseCommandLine that adds them to other commands: CLI11 throws when an option name is
// added twice to one command.
CLI::App* AddDiffCommand(CLI::App& app, HelpFormatter& help, Invocation& inv) {
  CLI::App* diff = app.add_subcommand(
      "diff",
      "compare the settings of two bridges or backup files, field by field in the words of set's "
      "options (secrets only as \"differs\"); exit 0 when the same, 1 when different");
  help.SetArguments(diff, "A B | --against FILE BRIDGE...");
  // A and B, or with --against the bridges: taken apart after the parse.
  diff->add_option("A B", inv.bridges,
                   "two sides, each a backup file (made by kx520ctl backup) or a bridge: a name "
                   "of the inventory (reached with its own password), its name, its MAC address "
                   "or its position in `kx520ctl list`; with --against, "
                   "the bridges to compare with FILE (names of the inventory or MAC addresses)")
      ->type_name("");
  // Its presence changes what the positional words mean: without it they are the two sides A and
  // B, with it they are all bridges. The check after the parse reads inv.against for that.
  diff->add_option("--against", inv.against,
                   "compare each bridge named (or --all, --tag) with this backup file, all at "
                   "once; fields each bridge has for itself (name, ip, mac) only with --field")
      ->type_name("FILE");
  diff->add_flag("--all", inv.all, "with --against: every bridge of the inventory");
  // An option bound to a vector would otherwise go on taking the words after it: in --tag site-a
  // roof, the word roof would become a second tag instead of a bridge. With extra arguments off,
  // each --tag takes one word and the option is repeated for more.
  diff->add_option("--tag", inv.tags, "with --against: the bridges of the inventory with this tag")
      ->type_name("TAG")
      ->allow_extra_args(false);
  diff->add_option("--field", inv.fields,
                   "with --against: compare only this field (repeat for several; keys as in "
                   "the output, e.g. ssid, channel, wep, name, ip)")
      ->type_name("KEY")
      ->allow_extra_args(false)
      ->check(CLI::IsMember(FieldKeys()));
  // Has to come before AddExamples. footer() replaces the closing text, while AddExamples appends
  // to it, so the other order would lose the examples.
  diff->footer(
      "A side is a backup file when a file exists at that path, and a bridge otherwise; a bridge "
      "named like a file in the current folder is named by its MAC address instead. Backup "
      "files are read first; then each bridge is found, logged in to, read and left again, one "
      "after the other, both with the password of --password-file or KX520_PASSWORD, or each "
      "asked for on the terminal.\n\n"
      "Output: one line per field that differs, as FIELD: \"A\" -> \"B\", in the order of "
      "kx520ctl config; the password and the WEP keys only as FIELD: differs. Nothing when the "
      "two are the same. With --json: {\"same\": true|false, \"differences\": [{\"field\": ..., "
      "\"a\": ..., \"b\": ...}, or {\"field\": ..., \"secret\": true}]}.\n\n"
      "Exit status (as diff's): 0 the same, 1 different, 2 a usage error or no such bridge, and "
      "otherwise the codes of kx520ctl --help (3 login refused, 4 no answer, 5 no usable adapter, "
      "6 a backup file that cannot be used, 130 interrupted).\n\n"
      "Many bridges against one backup (--against FILE with BRIDGE..., --all or --tag TAG): "
      "every bridge is logged in to and read at once, as kx520ctl config does on several "
      "bridges, and compared with FILE. The name, IP address and MAC address are each bridge's "
      "own, so they are left out unless named with --field; --field KEY (repeated) compares only "
      "those fields. Output: one table (BRIDGE, MAC, RESULT, DIFFERS: the fields that differ, or "
      "- ) or with --json one object per bridge and line, {\"bridge\", \"mac\", \"ok\": true, "
      "\"diff\": {\"same\", \"differences\"}} (\"a\" the bridge's value, \"b\" the backup's), or "
      "{..., \"ok\": false, \"error\": {\"kind\", \"exit_code\", \"message\"}}. Exit status: 0 "
      "all the same, 1 some differ, 13 some could not be read (each is named on standard "
      "error).");
  AddExamples(*diff,
              {{"kx520ctl diff roof roof.kxb",
                "what changed on the bridge \"roof\" since its backup roof.kxb"},
               {"kx520ctl --json diff monday.kxb tuesday.kxb", "two backups, as one JSON document"},
               {"kx520ctl diff --all --against site-a.kxb",
                "which bridges of the inventory drifted from the site's reference backup"},
               {"kx520ctl diff --tag site-a --against site-a.kxb --field ssid --field "
                "channel",
                "only the network name and the channel of the bridges tagged site-a"}});
  return diff;
}

// When no command was recognised, a word where the command belongs: the sentence that names it
// and the nearest command, if one is near.
std::optional<std::string> UnknownCommand(const CLI::App& app) {
  // Called without a filter, get_subcommands() lists the commands that were parsed. If there is
  // one, the error lies elsewhere and CLI11's own message is used.
  if (!app.get_subcommands().empty()) return std::nullopt;
  // remaining() holds the words the parse could not place. The first that does not look like an
  // option is taken for the mistyped command.
  for (const std::string& word : app.remaining()) {
    if (word.empty() || word.front() == '-') continue;
    std::vector<std::string> names;
    // With an empty filter the call lists all declared commands instead of the parsed ones. Those
    // with an empty group are hidden from the help and must not be suggested either.
    for (const CLI::App* command : app.get_subcommands({})) {
      if (!command->get_group().empty()) names.push_back(command->get_name());
    }
    std::string sentence = "Unknown command '" + word + "'; ";
    // For example "stauts" is one swap of neighbours away from "status"; one edit is within the
    // limit of two and less than half of six letters, so it is suggested. A word with no near
    // command gives an empty string and the plain sentence.
    const std::string nearest = NearestName(word, names);
    if (!nearest.empty())
      sentence += "did you mean '" + nearest + "'? Run ";
    else
      sentence += "run ";
    return sentence + "kx520ctl --help for the commands.";
  }
  return std::nullopt;
}

// The options of `app` for __complete options: each name, and its placeholder when it takes a
// value; each name only once (`printed`: the names printed so far).
void PrintOptions(const CLI::App& app, std::ostream& out, std::set<std::string>& printed) {
  for (const CLI::Option* option : app.get_options()) {
    // A positional has no dashed name that a shell could complete.
    if (option->get_positional()) continue;
    // A flag has no type name.
    std::string placeholder = option->get_type_name();
    // CLI11 appends the notes of validators to the type name after a colon; --wait has MS followed
    // by the note of its range, and the cut leaves MS. Without a colon find returns npos and
    // substr keeps the whole name.
    placeholder = placeholder.substr(0, placeholder.find(':'));
    std::vector<std::string> names;
    // CLI11 stores names without their dashes, so they are put back, short names first.
    for (const std::string& name : option->get_snames())
      names.push_back("-" + name);
    for (const std::string& name : option->get_lnames())
      names.push_back("--" + name);
    for (const std::string& name : names) {
      // insert reports false for a name already printed. The caller prints the command's options
      // before the program's, so for a name that both have, such as --help, the command's line is
      // the one that appears.
      if (!printed.insert(name).second) continue;
      out << name << (placeholder.empty() ? "" : " " + placeholder) << '\n';
    }
  }
}

// A table of NAME and what it is, under a heading, as the help's sections are laid out.
std::string Section(const std::string& heading, std::size_t width,
                    const std::vector<std::pair<std::string, std::string>>& rows) {
  // width is the column at which the meanings begin; CLI11's own helper lays out the rows, so the
  // sections line up like the option lists above them.
  std::ostringstream text;
  text << heading << ":\n";
  for (const auto& [name, meaning] : rows)
    CLI::detail::format_help(text, name, meaning, width);
  std::string section = text.str();
  // The trailing line ends are removed so that the caller alone decides the space between
  // sections. The loop cannot empty the string, because the text begins with the heading and its
  // colon.
  while (section.back() == '\n')
    section.pop_back();
  return section;
}

// The help's closing sections: the environment, the files and the exit status, once for the
// help and the manual page made from it.
std::string ClosingSections() {
  // The rows come from kExitCodeMeanings, so the help follows that table without a copy of it
  // here.
  std::vector<std::pair<std::string, std::string>> codes;
  for (const ExitCodeMeaning& row : kExitCodeMeanings)
    codes.emplace_back(std::to_string(ToInt(row.code)), row.meaning);
  // Stays the last row: its text refers to the codes "as above". diff needs a row of its own
  // because its codes for a difference and for a usage error have their own constants.
  codes.emplace_back("diff", "exits 0 when the two are the same, " + std::to_string(kDiffDiffers) +
                                 " when they differ, " + std::to_string(kDiffUsage) +
                                 " for a command line that is not valid, otherwise as above");
  // The numbers 20, 36 and 8 are the name columns of the three sections. The longest name under
  // Files has 30 characters and fits its column with the indentation; a longer one may need a
  // wider column.
  return Section(
             "Environment", 20,
             {{"KX520_PASSWORD",
               "the bridge password when --password-file names no file and the inventory "
               "gives none"},
              {"XDG_CONFIG_HOME", "the folder of the inventory (default: ~/.config, from HOME)"},
              {"XDG_CACHE_HOME",
               "the folder where list remembers the bridges it found, for the shells' "
               "completion (default: ~/.cache)"},
              {"XDG_STATE_HOME",
               "the folder of the WEP marker that set --remember-key-format writes (default: "
               "~/.local/state)"},
              {"NO_COLOR", "when set, status shows no colours on a terminal"}}) +
         "\n\n" +
         Section("Files", 36,
                 {{"~/.config/kx520/inventory.toml",
                   "the inventory ($XDG_CONFIG_HOME/kx520/inventory.toml; --inventory names "
                   "another): one [bridge.NAME] table per bridge, readable by you only"},
                  {"password files",
                   "the file of --password-file, and each password_file of the inventory: the "
                   "password on the first line, readable by you only (chmod 600)"},
                  {"~/.cache/kx520/last-list",
                   "the MAC addresses and names of the bridges the last list found, which the "
                   "shells' completion offers ($XDG_CACHE_HOME/kx520/last-list)"},
                  {"~/.local/state/kx520/WEP",
                   "whether the WEP keys were made from a passphrase, for the window's Security "
                   "page ($XDG_STATE_HOME/kx520/WEP)"}}) +
         "\n\n" + Section("Exit status", 8, codes);
}

}  // namespace

std::string VersionText() {
  return "kx520ctl " + std::string(kProgramVersion);
}

namespace {

// A usage error: its sentence on `err`, and with --json the error object on `out` too, with the
// exit code the tool ends with (diff's usage code differs).
void UsageError(std::ostream& out, std::ostream& err, bool json, const std::string& sentence,
                int exitCode) {
  // The sentence goes to err with or without --json, so a person sees it even when out is read by
  // a script.
  err << sentence << '\n';
  if (!json) return;
  // The object is built for kUsage and its exit_code is then overwritten, so that the number in
  // the JSON and the status of the process agree when diff ends with kDiffUsage.
  nlohmann::json error = ErrorJson({ExitCode::kUsage, sentence});
  error["error"]["exit_code"] = exitCode;
  EmitJson(out, error);
}

}  // namespace

// Works in a fixed order: declare, parse, answer __complete, sort the words into bridges and
// files, check the combinations, and last set inv.command. The sorting must come before the
// checks, which look at inv.file and inv.image as already filled. outcome.run becomes true in two
// places, for __complete bridges and at the end; all other returns have already written what there
// is to say.
ParseOutcome ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                              std::ostream& err) {
  ParseOutcome outcome;
  // The options keep references into this object, so it has to stay in place until app.parse has
  // returned.
  Invocation& inv = outcome.invocation;

  CLI::App app{
      "Finds, reads, configures and upgrades KX520 wireless Ethernet bridges on the local "
      "Ethernet segment.",
      "kx520ctl"};
  // Shared with app, which uses it to print, while this pointer still reaches SetArguments for the
  // commands declared further down.
  auto help = std::make_shared<HelpFormatter>();
  // CLI11 hands the formatter on to a command at the moment it is added, so this has to come
  // before the first add_subcommand.
  app.formatter(help);
  // What the list of commands shows after a command's name, and the examples its help ends with.
  const auto describe = [&help](CLI::App* command, std::string arguments,
                                const std::vector<Example>& examples) {
    // Runs for each command as it is declared, so the examples are in its footer first. Longer
    // texts are therefore added later with PrependFooter, which leaves the examples at the end.
    help->SetArguments(command, std::move(arguments));
    AddExamples(*command, examples);
  };
  app.set_version_flag("--version", VersionText());
  // Exactly one command. A line without one fails the parse and ends in the ParseError handler
  // below, where a mistyped name is looked for.
  app.require_subcommand(1);
  // Lets a command pass options it does not know up to the program, so --json works after the
  // command too, as in kx520ctl status roof --json. Commands inherit this when they are added, so
  // it must be set before them.
  app.fallthrough();
  // Takes one word at a time; in -i eth1 list, the word list would otherwise be taken as a second
  // interface and no command would be left.
  app.add_option("-i,--interface", inv.interfaces,
                 "use only this network interface (repeat for several); default: every usable "
                 "Ethernet adapter")
      ->type_name("IFACE")
      ->allow_extra_args(false);
  app.add_flag("--json", inv.json, "print one JSON document instead of text columns");
  app.add_flag("-v,--verbose", inv.verbose,
               "say on standard error what the tool is doing, and each message it sends and "
               "receives, one line each (never the password)");
  app.add_option("--capture", inv.capture,
                 "write every frame sent and received into this pcap file for a packet analyser "
                 "(created readable by you only: it holds the password of the login)")
      ->type_name("FILE");
  app.add_option("--password-file", inv.passwordFile,
                 "read the bridge password from the first line of this file")
      ->type_name("FILE");
  // The check accepts 1 ms to 60 s. The default is named in the help from the constant, so the
  // text follows when the constant changes.
  app.add_option("--wait", inv.waitMs,
                 "listen this many milliseconds for bridges to answer (all adapters at once; "
                 "the request is sent twice); a bridge named by its MAC address ends the wait "
                 "as soon as it answers (default: " +
                     std::to_string(kDefaultDiscoveryWaitMs) + ")")
      ->type_name("MS")
      ->check(CLI::Range(1, 60000));
  app.add_option("--inventory", inv.inventory,
                 "the inventory of bridges that BRIDGE, --all and --tag name (default: "
                 "$XDG_CONFIG_HOME/kx520/inventory.toml, that is ~/.config/kx520/inventory.toml)")
      ->type_name("FILE");
  app.add_flag("--no-follow", inv.noFollow,
               "reach a bridge only at the MAC address it was named or found by; without it, a "
               "bridge that no longer answers there is followed (and the tool says so) to the one "
               "other address that answers with its identity, as a bridge does after a restart "
               "from a new address");

  CLI::App* list = app.add_subcommand("list",
                                      "bridges on all usable adapters (or the -i ones), "
                                      "sorted by MAC address");
  describe(list, "",
           {{"kx520ctl list", "the bridges that answer on every usable adapter"},
            {"kx520ctl -i eth1 --wait 3000 list", "only on eth1, listening for 3 seconds"},
            {"kx520ctl --json list", "the same as one JSON document, for scripts"}});
  CLI::App* info = app.add_subcommand(
      "info",
      "model, bridge name, regulatory domain, firmware version/date/time, MAC address, "
      "utility version");
  describe(
      info, "BRIDGE... | --all | --tag TAG",
      {{"kx520ctl info roof", "the model and firmware of the bridge \"roof\" of the inventory"},
       {"kx520ctl info 02-4b-58-35-32-01", "the same of the bridge with this MAC address"},
       {"kx520ctl --json info --tag site-a",
        "every bridge of the inventory tagged site-a, one JSON object per line"}});
  CLI::App* config = app.add_subcommand(
      "config",
      "the configuration as the window's pages show it (never keys or passwords); with --json "
      "in the words of set's options, as set --from takes it");
  describe(config, "BRIDGE... | --all | --tag TAG",
           {{"kx520ctl config roof", "the settings of the bridge \"roof\""},
            {"kx520ctl config 1", "the settings of the first bridge that kx520ctl list shows"},
            {"kx520ctl --json config roof > roof.json",
             "as JSON, which kx520ctl set roof --from roof.json takes back"}});
  CLI::App* status = app.add_subcommand("status", "the bridge's link status");
  describe(
      status, "BRIDGE... [--watch]",
      {{"kx520ctl status roof", "the link status of the bridge \"roof\" once"},
       {"kx520ctl status roof --watch --interval 5000", "read it every 5 seconds until Ctrl-C"},
       {"kx520ctl status --all", "the links of every bridge of the inventory in one table"}});
  CLI::App* survey = app.add_subcommand("survey", "the access points the bridge hears");
  describe(survey, "BRIDGE... | --all | --tag TAG",
           {{"kx520ctl survey roof", "the access points the bridge \"roof\" hears"},
            {"kx520ctl --json survey roof", "the same as JSON"}});
  CLI::App* keygen = app.add_subcommand("keygen",
                                        "the four WEP keys of a passphrase (read from the file or "
                                        "standard input)");
  describe(
      keygen, "--bits 64|128 [--passphrase-file FILE]",
      {{"kx520ctl keygen --bits 128 --passphrase-file phrase.txt",
        "the four 128-bit keys of the passphrase on the first line of phrase.txt"},
       {"kx520ctl keygen --bits 64", "the 64-bit keys of a passphrase read from standard input"}});
  CLI::App* set = app.add_subcommand(
      "set",
      "change settings with the checks of the window's Apply: shows what changes, writes, reads "
      "back, commits, restarts the bridge and waits until it shows the new settings");
  describe(set, "BRIDGE... | --all | --tag TAG  SETTING-OPTIONS... | --from FILE",
           {{"kx520ctl set roof --ssid ANY --dry-run", "show what would change; send nothing"},
            {"kx520ctl set roof --ip 192.168.1.20 --netmask 255.255.255.0 --gateway 192.168.1.1",
             "a fixed IP address"},
            {"kx520ctl set roof --from roof.json",
             "the settings of a document that kx520ctl --json config printed"},
            {"kx520ctl set --tag site-a --wep 128 --passphrase-file phrase.txt --yes",
             "128-bit WEP on every bridge tagged site-a, all at once, without being asked"}});
  CLI::App* backup = app.add_subcommand(
      "backup",
      "save the bridge's whole configuration into the new file FILE (created readable by you "
      "only); of several bridges, one new file each in the folder FILE");
  describe(backup, "BRIDGE FILE | BRIDGE... DIR",
           {{"kx520ctl backup roof roof.kxb", "the configuration of \"roof\" into roof.kxb"},
            {"kx520ctl backup roof roof.kxb --force", "replace the backup roof.kxb"},
            {"kx520ctl backup --all backups",
             "one new file per bridge of the inventory in the folder backups"}});
  CLI::App* restore = app.add_subcommand(
      "restore",
      "write a backup back to a bridge of the same model (its own MAC address is kept), then "
      "restart it as set does");
  describe(restore, "BRIDGE FILE",
           {{"kx520ctl restore roof roof.kxb --dry-run", "show what the backup would change"},
            {"kx520ctl restore roof roof.kxb", "write it back to \"roof\" and restart it"},
            {"kx520ctl restore spare roof.kxb --with-identity --yes",
             "make the bridge \"spare\" a copy of \"roof\", its name and IP settings included"}});
  CLI::App* upgrade = app.add_subcommand(
      "upgrade",
      "checks IMAGE, sends it to the bridge and restarts the bridge into it; exit 0 only when the "
      "bridge then runs the image's version");
  describe(upgrade, "BRIDGE IMAGE | BRIDGE... --image IMAGE | --all IMAGE | --tag TAG IMAGE",
           {{"kx520ctl upgrade roof kx520-2.1.bin --dry-run",
             "the installed version and the image's; send nothing"},
            {"kx520ctl upgrade roof kx520-2.1.bin --yes", "upgrade without asking"},
            {"kx520ctl upgrade --tag site-a kx520-2.1.bin --yes",
             "every bridge tagged site-a at once, without being asked"},
            {"kx520ctl upgrade roof cellar --image kx520-2.1.bin --dry-run",
             "each bridge's version now and after; send nothing"}});
  CLI::App* restart = app.add_subcommand(
      "restart",
      "restart the bridge and wait until it answers again; it then runs its stored "
      "configuration, and changes written but never saved are gone");
  describe(restart, "BRIDGE... | --all | --tag TAG",
           {{"kx520ctl restart roof", "restart \"roof\" and wait until it answers again"},
            {"kx520ctl --no-follow restart 02-4b-58-35-32-01",
             "the same, waiting for it only at this MAC address"},
            {"kx520ctl restart --tag site-a", "restart the bridges tagged site-a at once"}});
  // BRIDGE IMAGE, or with --image every positional a bridge, or with --all or --tag the one
  // positional the image: where a word stands says what it is (sorted out after the parse).
  upgrade
      ->add_option("BRIDGE", inv.bridges,
                   "BRIDGE IMAGE: the bridge and the image file; with --image, the bridges (each "
                   "a name of the inventory or a MAC address); with --all or --tag, the image file "
                   "alone")
      ->type_name("");
  // FILE follows the BRIDGE; several BRIDGEs, --all and --tag are refused after the parse with
  // the reason (the options are not shown in the help).
  restore->add_option("BRIDGE", inv.bridges, kBridgeHelp)->type_name("");
  restore->add_flag("--all", inv.all)->group("");
  restore->add_option("--tag", inv.tags)->group("")->allow_extra_args(false);
  // The positional takes any number of words, also none: it is not marked required, because --all
  // or --tag may stand in for it. The loop after the parse refuses a line that has neither.
  for (CLI::App* sub : {info, config, status, survey, backup, set, restart}) {
    sub->add_option("BRIDGE", inv.bridges, kBridgesHelp)->type_name("");
  }
  // upgrade joins here although its BRIDGE is declared apart. --all and --tag are not declared to
  // exclude each other or BRIDGE; those combinations are refused after the parse with a sentence
  // that says why.
  for (CLI::App* sub : {info, config, status, survey, backup, set, restart, upgrade}) {
    sub->add_flag("--all", inv.all, "every bridge of the inventory, all at once");
    sub->add_option("--tag", inv.tags,
                    "the bridges of the inventory with this tag, all at once (repeat the option "
                    "for the bridges with any of several tags)")
        ->type_name("TAG")
        ->allow_extra_args(false);
  }
  // Kept because --give-up-after, --count and the --interval of status need it: CLI11 refuses them
  // without --watch.
  CLI::Option* watch =
      status->add_flag("--watch", inv.watch,
                       "read again every 2 s until interrupted; a bridge that stops answering is "
                       "looked for (also at a new MAC address) and read on");
  status
      ->add_option("--give-up-after", inv.giveUpAfter,
                   "with --watch: end (exit code 4) once the bridge has not answered for this "
                   "many seconds; without it the watch looks for the bridge until interrupted")
      ->type_name("SECONDS")
      ->check(CLI::PositiveNumber)
      ->needs(watch);
  status->add_flag("-q,--quiet", inv.quiet,
                   "print only the rows: no header and no notes (with --watch each row carries "
                   "the time in UTC and the bridge's MAC address)");
  status->add_option("--count", inv.count, "with --watch: stop after N reads")
      ->type_name("N")
      ->check(CLI::PositiveNumber)
      ->needs(watch);
  // Both read the status again and again: --interval sets the time between two reads.
  const auto addInterval = [&inv](CLI::App& sub, const std::string& what) {
    // The callback runs only when the option is given. Otherwise inv.interval keeps its initial
    // state, which leaves room for the two different defaults named in the help, 2000 ms for
    // status and 250 ms for align. The accepted range is 50 ms to one hour.
    return sub
        .add_option_function<int>(
            "--interval", [&inv](int ms) { inv.interval = Millis(ms); },
            "milliseconds between two reads (" + what + ")")
        ->type_name("MS")
        ->check(CLI::Range(50, 3'600'000));
  };
  // The helper returns the option so that the tie to --watch can be added here; align reads
  // repeatedly by nature and goes without it.
  addInterval(*status, "with --watch; default 2000")->needs(watch);
  CLI::App* align = app.add_subcommand(
      "align",
      "the signal read several times a second while you aim the antenna: a live bar with the "
      "current, peak and average signal on a terminal, one timestamped line per read elsewhere; "
      "Ctrl-C ends it with a summary. A bridge that restarts is looked for and read on.");
  describe(align, "BRIDGE [--beep]",
           {{"kx520ctl align roof --beep", "aim the antenna of \"roof\"; a bell on each new peak"},
            {"kx520ctl align roof --interval 1000", "one read a second"}});
  // Writes straight to inv.bridge and is required by the parser, so align has no part in the
  // sorting and checks of inv.bridges after the parse.
  align->add_option("BRIDGE", inv.bridge, kBridgeHelp)->required();
  addInterval(*align, "default 250");
  align->add_flag("--beep", inv.beep, "ring the terminal's bell on a new peak");
  AddSetOptions(*set, inv);
  // BRIDGE is declared first and bound to a list, so it may take the file name as well; the code
  // after the parse then moves the last word here.
  restore->add_option("FILE", inv.file, "the backup file")->type_name("");
  PrependFooter(
      *restore,
      "restore takes one bridge: a backup carries one bridge's name and addresses, so writing it "
      "to several would give them one name and one IP address. To give many bridges the same "
      "settings use set with several BRIDGEs, --all or --tag; to compare them with a backup, "
      "diff --all --against FILE.");
  // FILE follows any number of BRIDGEs, which CLI11 would all take for BRIDGE: it is taken from
  // their end after the parse.
  backup
      ->add_option("FILE", inv.file,
                   "the backup file for one bridge; for several (or --all, --tag) the folder "
                   "that gets one new file per bridge, named NAME_MAC_TIME.kxb")
      ->type_name("");
  restore->add_flag("--with-identity", inv.withIdentity,
                    "with a backup of another bridge: also copy its bridge name and IP settings "
                    "(default: the target keeps its own)");
  backup->add_flag("--force", inv.force,
                   "replace FILE when it is an existing regular file (without it FILE must be a "
                   "new name; devices, FIFOs, links and folders are never replaced)");
  restore->add_flag("--with-mac", inv.withMac,
                    "also write the MAC address kept in the backup (default: keep the bridge's)");
  // Both write the same two fields as the --dry-run and --yes of upgrade, which are declared apart
  // with help of their own. Sharing them does no harm because one command runs per call.
  for (CLI::App* sub : {set, restore}) {
    sub->add_flag("--dry-run", inv.dryRun, "show what would change and send nothing");
    sub->add_flag("--yes", inv.yes,
                  "agree to a region change, for restore to a backup of another bridge, and for "
                  "set on several bridges to writing them (without it the tool asks on a "
                  "terminal, and refuses otherwise)");
  }
  PrependFooter(
      *set,
      "Several bridges (BRIDGE..., --all, --tag TAG): --name and --ip are refused (each bridge "
      "keeps its own). Every bridge is logged in to and read at once, and the changes of each "
      "are listed (a bridge that already has the settings says so "
      "and is not written). After one confirmation (on a terminal; elsewhere --yes is needed) "
      "the bridges are logged in to again and written at once, each as one bridge is: written, "
      "read back, committed, restarted, and logged in to again to check that it shows the new "
      "settings. A bridge whose settings changed since the list was shown is not written. "
      "Ctrl-C leaves every bridge either untouched or completely written: a write that has "
      "begun is finished, and no new one starts. The table (BRIDGE, MAC, RESULT, STATE, "
      "CHANGES) or one JSON object per bridge ({..., \"set\": {\"state\": STATE, "
      "\"changes\": [{\"field\", \"old\", \"new\"}]}}) says what became of each. STATE is "
      "written, unchanged, would change (--dry-run), not written (its failure is named), "
      "untouched (interrupted before its write began) or written, not verified (interrupted "
      "while it restarted). Exit code "
      "0 when every bridge holds the settings, 13 when some failed, 130 when interrupted.");
  for (CLI::App* sub : {set, restore, backup}) {
    sub->add_flag("--include-unsaved", inv.includeUnsaved,
                  "go on although the bridge holds changes that were written but never saved "
                  "(an earlier write that did not finish): they are kept with the rest");
  }
  // Required, as the key size cannot be told from a passphrase. The set of allowed values is one
  // of numbers, so they are compared after the conversion.
  keygen->add_option("--bits", inv.bits, "WEP key size: 64 or 128")
      ->type_name("64|128")
      ->required()
      ->check(CLI::IsMember({64, 128}));
  keygen
      ->add_option("--passphrase-file", inv.passphraseFile,
                   "read the passphrase from the first line of this file (default: standard "
                   "input)")
      ->type_name("FILE");

  upgrade
      ->add_option("--image", inv.image,
                   "the firmware image file (*.bin); with it, every other word is a BRIDGE")
      ->type_name("IMAGE");
  upgrade->add_flag("--yes", inv.yes,
                    "upgrade without asking (needed when standard input is not a terminal)");
  upgrade->add_flag("--dry-run", inv.dryRun,
                    "show the installed version and the image's, and send no image");
  PrependFooter(
      *upgrade,
      "Several bridges (BRIDGE... --image IMAGE, --all IMAGE, --tag TAG IMAGE): the image is read "
      "and checked once, then every bridge is logged in to and checked against it, and the list "
      "of each bridge's version now and after is shown; after one confirmation (on a terminal; "
      "elsewhere --yes is needed) all are upgraded at once, each as one bridge is, restarted and "
      "logged in to again to check that it runs the image's version. Ctrl-C starts no new "
      "transfer and finishes those that have begun. The table (BRIDGE, MAC, RESULT, STATE, "
      "BEFORE, AFTER) or one JSON object per bridge ({..., \"upgrade\": {\"state\", "
      "\"version_before\", \"version_after\", \"verified\"}}) says what became of each: "
      "upgraded, upgraded, not verified, not started, failed or would upgrade (--dry-run). Exit "
      "code 0 when every bridge runs the image, 13 when some failed, 130 when interrupted.");
  PrependFooter(
      *restart,
      "Several bridges (BRIDGE..., --all, --tag TAG): all are logged in to and told to restart "
      "at once, then logged in to again until each answers (a bridge of the inventory is looked "
      "for only at its MAC address). The table (BRIDGE, MAC, RESULT, STATE) or one JSON object "
      "per bridge ({..., \"restart\": {\"state\": \"restarted\"}}) says which answer again; "
      "exit code 0 when all do, 13 otherwise, 130 when interrupted (the summary still shows which "
      "were told to restart).");
  // The pointer is needed in the ParseError handler, where diff->parsed() chooses the exit code.
  CLI::App* diff = AddDiffCommand(app, *help, inv);
  // The shells' completion scripts ask this hidden command (no group: not in the help).
  CLI::App* complete = app.add_subcommand(kCompleteCommand, "")->group("");
  // Kept out of the Invocation, since the words are used up below before the function returns. The
  // list must outlive the parse, which writes to it.
  std::vector<std::string> completeWords;
  complete->add_option("WHAT", completeWords)->required();
  // After the commands, which would otherwise repeat it.
  app.footer(
      "The password of a bridge comes from --password-file FILE, else the environment variable "
      "KX520_PASSWORD, else a prompt without echo on the terminal.\n"
      "Many bridges: info, config, status, survey, backup, set and restart take several "
      "BRIDGEs, --all or --tag TAG, and diff --against FILE compares them with one backup; they "
      "run on all of them at once and print one table (with --json one object per bridge and "
      "line); set shows each bridge's changes and asks once (see kx520ctl set --help). A bridge "
      "of the inventory is reached at its MAC address without a search, on its adapter (else the "
      "one -i, else the only usable adapter), and its password comes from its password_file or "
      "password_command (the command runs without a shell; its first output line is the "
      "password). Bridges on different adapters are read one adapter after another. An "
      "inventory entry: [bridge.roof] mac = \"02-4b-58-35-32-01\" password_file = "
      "\"/etc/kx520/roof.pw\" (or password_command = \"pass show kx520/roof\") adapter = "
      "\"eth0\" (optional) tags = [\"site-a\"] (optional); the inventory and password files "
      "must be readable by you only (chmod 600).\n\n" +
      ClosingSections());
  AddExamples(app, {{"kx520ctl list", "the bridges on the local Ethernet segment"},
                    {"kx520ctl status roof --watch", "the link of the bridge \"roof\", live"},
                    {"kx520ctl --password-file roof.pw set roof --name roof-east",
                     "rename it, with the password in the file roof.pw"},
                    {"kx520ctl backup --tag site-a backups",
                     "back up the inventory's bridges tagged site-a into the folder backups"}});

  // CLI11 reports help and version by throwing types derived from ParseError, so their handlers
  // must stand before the general one; otherwise --help would end as a usage error. app.exit
  // prints the text and gives the exit code.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    outcome.exitCode = app.exit(e, out, err);
    return outcome;
  } catch (const CLI::CallForAllHelp& e) {
    outcome.exitCode = app.exit(e, out, err);
    return outcome;
  } catch (const CLI::CallForVersion& e) {
    outcome.exitCode = app.exit(e, out, err);
    return outcome;
  } catch (const CLI::ParseError& e) {
    // The parse stopped where it failed, so --json may not have been taken yet.
    const bool json = std::any_of(argv + 1, argv + argc, [](const char* arg) {
      return arg != nullptr && std::string_view(arg) == "--json";
    });
    // Asked first, because CLI11 knows only that a command is missing, while this names the word
    // that was typed. No command was recognised here, so the general usage code applies.
    if (const std::optional<std::string> unknown = UnknownCommand(app)) {
      outcome.exitCode = ToInt(ExitCode::kUsage);
      UsageError(out, err, json, *unknown, outcome.exitCode);
      return outcome;
    }
    // A command counts as parsed from the moment its own words begin, so this is already true when
    // the error lies in an option of diff.
    outcome.exitCode = diff->parsed() ? kDiffUsage : ToInt(ExitCode::kUsage);
    UsageError(out, err, json, UsageSentence(e.what()), outcome.exitCode);
    return outcome;
  }

  if (complete->parsed()) {
    const std::string& what = completeWords.front();
    // The one kind that cannot be answered from the declarations: it is passed on as a command for
    // the caller to run, while commands and options are printed here.
    if (what == "bridges" && completeWords.size() == 1) {
      inv.command = CommandKind::kCompleteBridges;
      outcome.run = true;
      return outcome;
    }
    if (what == "commands" && completeWords.size() == 1) {
      for (const CLI::App* command : app.get_subcommands({})) {
        // Leaves out commands with an empty group, __complete itself among them.
        if (!command->get_group().empty()) out << command->get_name() << '\n';
      }
      return outcome;
    }
    // One or two words: options alone gives the program's options, options status those of status
    // and then the program's. A command name that is not known, or is hidden, is no error and
    // simply adds nothing.
    if (what == "options" && completeWords.size() <= 2) {
      std::set<std::string> printed;
      if (completeWords.size() == 2) {
        for (const CLI::App* command : app.get_subcommands({})) {
          if (command->get_name() == completeWords[1] && !command->get_group().empty()) {
            PrintOptions(*command, out, printed);
          }
        }
      }
      PrintOptions(app, out, printed);
      return outcome;
    }
    err << UsageSentence("__complete takes commands, options [COMMAND] or bridges") << '\n';
    outcome.exitCode = ToInt(ExitCode::kUsage);
    return outcome;
  }

  // The last word is the file: "backup roof cellar backups" leaves the bridges roof and cellar and
  // the folder backups, and "backup --all backups" leaves no bridge and the folder. With "backup
  // roof" the word becomes the file, no bridge remains, and the check further down asks for one.
  if (backup->parsed() && inv.file.empty() && !inv.bridges.empty()) {
    inv.file = inv.bridges.back();
    inv.bridges.pop_back();
  }
  if (restore->parsed()) {
    // "restore roof roof.kxb" leaves the bridge roof and the file roof.kxb. From a single word the
    // file is taken and the bridge is missing, which is reported below.
    if (inv.file.empty() && !inv.bridges.empty()) {
      inv.file = inv.bridges.back();
      inv.bridges.pop_back();
    }
    const char* problem = nullptr;
    // Tested after the file was taken off the end, so more than one word left here really means
    // several bridges.
    if (inv.bridges.size() > 1 || inv.all || !inv.tags.empty()) {
      problem =
          "restore writes one backup to one bridge (a backup carries one bridge's name and "
          "addresses, so several bridges would end up with one name and one IP address): name "
          "one BRIDGE and the FILE; for the same settings on many bridges use set --all or --tag";
    } else if (inv.bridges.empty() || inv.file.empty()) {
      problem = "Name the BRIDGE and the backup FILE";
    }
    if (problem != nullptr) {
      err << UsageSentence(problem) << '\n';
      outcome.exitCode = ToInt(ExitCode::kUsage);
      return outcome;
    }
    inv.bridge = inv.bridges.front();
    inv.bridges.clear();  // one bridge, found the way one bridge is
  }
  if (upgrade->parsed()) {
    const char* problem = nullptr;
    const bool chosen = inv.all || !inv.tags.empty();
    // Where a word stands tells what it is. With --all or --tag a single word is the image;
    // without them two words are BRIDGE IMAGE. Anything else, such as three words without --image,
    // is not guessed at: the image stays empty and the message below lists the forms. When --image
    // was given, no word is moved.
    if (inv.image.empty() && chosen && inv.bridges.size() == 1) {
      inv.image = inv.bridges.back();  // --all IMAGE, --tag TAG IMAGE
      inv.bridges.clear();
    } else if (inv.image.empty() && !chosen && inv.bridges.size() == 2) {
      inv.image = inv.bridges.back();  // BRIDGE IMAGE
      inv.bridges.pop_back();
    }
    if (inv.image.empty()) {
      problem =
          "Name the image: upgrade BRIDGE IMAGE, upgrade --all IMAGE, upgrade --tag TAG IMAGE, or "
          "for several bridges upgrade BRIDGE... --image IMAGE";
    } else if (inv.bridges.empty() && !chosen) {
      // Reached with --image but neither a bridge nor a choice, as in "upgrade --image new.bin".
      problem =
          "Name a BRIDGE (or several), or choose bridges of the inventory with --all or --tag";
    } else if (inv.all && (!inv.bridges.empty() || !inv.tags.empty())) {
      problem = "--all takes every bridge of the inventory: name no BRIDGE and no --tag with it";
    }
    if (problem != nullptr) {
      outcome.exitCode = ToInt(ExitCode::kUsage);
      UsageError(out, err, inv.json, UsageSentence(problem), outcome.exitCode);
      return outcome;
    }
    if (inv.bridges.size() == 1) inv.bridge = inv.bridges.front();
  }
  if (diff->parsed()) {
    const char* problem = nullptr;
    const bool chosen = inv.all || !inv.tags.empty();
    // The backup file turns the words into bridges, so at least one of them, --all or --tag is
    // needed. Without it the words must be exactly the two sides.
    if (inv.against) {
      if (inv.bridges.empty() && !chosen) {
        problem = "Name the bridges to compare with the backup, or choose them with --all or --tag";
      } else if (inv.all && (!inv.bridges.empty() || !inv.tags.empty())) {
        problem = "--all takes every bridge of the inventory: name no BRIDGE and no --tag with it";
      }
    } else if (chosen || !inv.fields.empty()) {
      // Comes before the count of the words, so that a line with --all but no --against is told
      // what it lacks instead of being asked for A and B.
      problem = "--all, --tag and --field compare bridges with a backup: add --against FILE";
    } else if (inv.bridges.size() != 2) {
      problem = "diff compares two sides: name A and B (each a backup file or a bridge)";
    } else {
      // The sides move out of bridges because each may be a file. After this, bridges holds words
      // for diff only when --against was given.
      inv.sideA = inv.bridges[0];
      inv.sideB = inv.bridges[1];
      inv.bridges.clear();
    }
    if (problem != nullptr) {
      outcome.exitCode = kDiffUsage;
      UsageError(out, err, inv.json, UsageSentence(problem), outcome.exitCode);
      return outcome;
    }
  }
  // One command was parsed, so the body runs at most once. restore, upgrade and diff were checked
  // above, the parser demands the bridge of align, and list and keygen take none.
  for (const CLI::App* sub : {info, config, status, survey, backup, set, restart}) {
    if (!sub->parsed()) continue;
    const char* problem = nullptr;
    const bool chosen = inv.all || !inv.tags.empty();
    if (inv.bridges.empty() && !chosen) {
      problem =
          "Name a BRIDGE (or several), or choose bridges of the inventory with --all or --tag";
    } else if (inv.all && (!inv.bridges.empty() || !inv.tags.empty())) {
      problem = "--all takes every bridge of the inventory: name no BRIDGE and no --tag with it";
    } else if (backup->parsed() && inv.file.empty()) {
      // Reached by "backup --all" without a further word: the choice stands in for the bridges,
      // but there was no word to take as the folder.
      problem = "Name the backup file (or, for several bridges, the folder) after the bridges";
    } else if (inv.watch && (chosen || inv.bridges.size() > 1)) {
      // --watch is declared for status alone, so the sentence can name that command.
      problem = "status --watch follows one bridge: name exactly one";
    }
    if (problem != nullptr) {
      outcome.exitCode = ToInt(ExitCode::kUsage);
      UsageError(out, err, inv.json, UsageSentence(problem), outcome.exitCode);
      return outcome;
    }
    // A single word is stored in inv.bridge as well and stays in inv.bridges. It can stand beside
    // --tag, so a filled inv.bridge does not by itself mean that one bridge was chosen.
    if (inv.bridges.size() == 1) inv.bridge = inv.bridges.front();
  }

  // Exactly one of these tests holds, because one command is required and __complete has returned
  // above. A new command needs a line here, or inv.command keeps its initial value although run is
  // set.
  if (list->parsed()) inv.command = CommandKind::kList;
  if (info->parsed()) inv.command = CommandKind::kInfo;
  if (config->parsed()) inv.command = CommandKind::kConfig;
  if (status->parsed()) inv.command = CommandKind::kStatus;
  if (survey->parsed()) inv.command = CommandKind::kSurvey;
  if (keygen->parsed()) inv.command = CommandKind::kKeygen;
  if (set->parsed()) inv.command = CommandKind::kSet;
  if (backup->parsed()) inv.command = CommandKind::kBackup;
  if (restore->parsed()) inv.command = CommandKind::kRestore;
  if (upgrade->parsed()) inv.command = CommandKind::kUpgrade;
  if (restart->parsed()) inv.command = CommandKind::kRestart;
  if (diff->parsed()) inv.command = CommandKind::kDiff;
  if (align->parsed()) inv.command = CommandKind::kAlign;
  outcome.run = true;
  return outcome;
}

}  // namespace kx
