#include "cli/invocation.h"

#include <CLI/CLI.hpp>

#include <tuple>
#include <utility>
#include "cli/exit_code.h"
#include "common/version.h"

#include "settings/device_views.h"
#include "settings/tables.h"

namespace kx {

namespace {

constexpr const char* kBridgesHelp =
    "the bridges, one or several: each a name of the inventory, a MAC address (dashes or colons, "
    "any case), or, alone, a bridge name or its position in `kx520ctl list`";
constexpr const char* kBridgeHelp =
    "the bridge: its name, its MAC address (dashes or colons, any case) or its position in "
    "`kx520ctl list`";

// CLI11's messages become one sentence with what to do next.
std::string UsageSentence(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "The command line is not valid";
  return message + "; run kx520ctl --help for the usage.";
}

void AddSetOptions(CLI::App& set, Invocation& inv) {
  SetOptions& o = inv.set;
  set.add_option("--name", o.name, "bridge name (at most 32 characters)")->type_name("N");
  set.add_option("--ssid", o.ssid, "network name, or ANY for any network")->type_name("S");
  std::vector<std::string> regions;
  for (std::size_t i = 1; i < RegionNames.size(); ++i)
    regions.emplace_back(RegionNames[i]);
  set.add_option("--region", o.region, "region of use: " + CLI::detail::join(regions, ", "))
      ->type_name("NAME")
      ->transform(CLI::IsMember(regions, CLI::ignore_case));
  CLI::Option* dhcp = set.add_flag("--dhcp", o.dhcp, "obtain the IP address automatically");
  for (auto [name, value, help] : {std::tuple{"--ip", &o.ip, "fixed IP address"},
                                   std::tuple{"--netmask", &o.netmask, "fixed subnet mask"},
                                   std::tuple{"--gateway", &o.gateway, "fixed gateway address"}}) {
    set.add_option(name, *value, std::string(help) + " (turns automatic addressing off)")
        ->type_name("A")
        ->excludes(dhcp);
  }
  set.add_option("--new-password-file", o.newPasswordFile,
                 "new bridge password, from the first line of this file")
      ->type_name("F");
  set.add_option("--wep", o.wep, "WEP encryption: off, 64 or 128")
      ->check(CLI::IsMember({"off", "64", "128"}));
  set.add_option("--auth", o.auth, "authentication type: auto, open or shared")
      ->check(CLI::IsMember({"auto", "open", "shared"}));
  CLI::Option* phrase =
      set.add_option("--passphrase-file", inv.passphraseFile,
                     "make the four WEP keys from the passphrase on the first line of this file")
          ->type_name("F");
  CLI::Option* keysFile =
      set.add_option("--keys-file", o.keysFile,
                     "WEP keys 1 to 4 in hexadecimal on lines 1 to 4 of this file (an empty line "
                     "keeps that key); unlike --key1..--key4 no key shows in the process list")
          ->type_name("F")
          ->excludes(phrase);
  for (std::size_t i = 0; i < o.keys.size(); ++i) {
    set.add_option("--key" + std::to_string(i + 1), o.keys[i],
                   "WEP key " + std::to_string(i + 1) +
                       " in hexadecimal (10 digits for 64-bit, 26 for 128-bit)")
        ->type_name("HEX")
        ->excludes(phrase)
        ->excludes(keysFile);
  }
  set.add_option("--default-key", o.defaultKey, "the WEP key in use: 1 to 4")
      ->type_name("1..4")
      ->check(CLI::Range(1, 4));
  set.add_flag("--remember-key-format", o.rememberKeyFormat,
               "once the bridge holds the settings, remember for the window's Security page "
               "whether the keys were made from a passphrase, in $XDG_STATE_HOME/kx520/WEP "
               "(~/.local/state/kx520/WEP)");
}

CLI::App* AddDiffCommand(CLI::App& app, Invocation& inv) {
  CLI::App* diff = app.add_subcommand(
      "diff",
      "compare the settings of two bridges or backup files, field by field in the words of set's "
      "options (secrets only as \"differs\"); exit 0 when the same, 1 when different");
  for (auto [name, side] : {std::pair{"A", &inv.sideA}, std::pair{"B", &inv.sideB}}) {
    diff->add_option(name, *side,
                     "a backup file (made by kx520ctl backup), or a bridge: its name, its MAC "
                     "address or its position in `kx520ctl list`")
        ->required();
  }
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
      "EXAMPLES:\n"
      "  What changed on the bridge \"roof\" since its backup roof.kxb:\n"
      "      kx520ctl diff roof roof.kxb\n"
      "  Two bridges with the same password:\n"
      "      kx520ctl --password-file site.pw diff 02-4b-58-35-32-01 02-4b-58-35-32-02\n"
      "  Two backups, as one JSON document:\n"
      "      kx520ctl --json diff monday.kxb tuesday.kxb");
  return diff;
}

}  // namespace

std::string VersionText() {
  return "kx520ctl " + std::string(kProgramVersion);
}

ParseOutcome ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                              std::ostream& err) {
  ParseOutcome outcome;
  Invocation& inv = outcome.invocation;

  CLI::App app{
      "Finds, reads, configures and upgrades KX520 wireless Ethernet bridges on the local "
      "Ethernet segment.",
      "kx520ctl"};
  app.footer(
      "The password of a bridge comes from --password-file F, else the environment variable "
      "KX520_PASSWORD, else a prompt without echo on the terminal.\n"
      "Many bridges: info, config, status, survey and backup take several BRIDGEs, --all or --tag "
      "T; they run on all of them at once and print one table (with --json one object per bridge "
      "and line). A bridge of the inventory is reached at its MAC address without a search, on "
      "its adapter (else the one -i, else the only usable adapter), and its password comes from "
      "its password_file or password_command (the command runs without a shell; its first "
      "output line is the password). Bridges on different adapters are read one adapter after "
      "another. An inventory entry: [bridge.roof] mac = \"02-4b-58-35-32-01\" password_file = "
      "\"/etc/kx520/roof.pw\" (or password_command = \"pass show kx520/roof\") adapter = "
      "\"eth0\" (optional) tags = [\"site-a\"] (optional); the inventory and password files "
      "must be readable by you only (chmod 600).\n"
      "Exit codes: 0 done, 1 usage, 2 no such bridge, 3 login refused (check the password; the "
      "message names the bridge's status), 4 the bridge stopped answering, 5 no usable adapter, "
      "6 bad input file, 7 the bridge is busy (try again later), 8 the bridge refused a request "
      "for another "
      "reason, 9 a check refused the change (nothing was sent), 10 not saved (the bridge keeps "
      "its stored configuration), 11 saved, but the restarted bridge shows other settings or "
      "refuses the new password, 12 the bridge did not confirm the commit (it may or may not have "
      "saved the change), 13 several bridges were named and some of them failed (each failure "
      "is named on standard error), 130 interrupted.");
  app.set_version_flag("--version", VersionText());
  app.require_subcommand(1);
  app.fallthrough();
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
      ->type_name("F");
  app.add_option("--password-file", inv.passwordFile,
                 "read the bridge password from the first line of this file")
      ->type_name("F");
  app.add_option("--wait", inv.waitMs,
                 "listen this many milliseconds for bridges to answer (all adapters at once; "
                 "the request is sent twice); a bridge named by its MAC address ends the wait "
                 "as soon as it answers")
      ->type_name("MS")
      ->check(CLI::Range(1, 60000))
      ->capture_default_str();
  app.add_option("--inventory", inv.inventory,
                 "the inventory of bridges that BRIDGE, --all and --tag name (default: "
                 "$XDG_CONFIG_HOME/kx520/inventory.toml, that is ~/.config/kx520/inventory.toml)")
      ->type_name("F");
  app.add_flag("--no-follow", inv.noFollow,
               "reach a bridge only at the MAC address it was named or found by; without it, a "
               "bridge that no longer answers there is followed (and the tool says so) to the one "
               "other address that answers with its identity, as a bridge does after a restart "
               "from a new address");

  CLI::App* list = app.add_subcommand("list",
                                      "bridges on all usable adapters (or the -i ones), "
                                      "sorted by MAC address");
  CLI::App* info = app.add_subcommand(
      "info",
      "model, bridge name, regulatory domain, firmware version/date/time, MAC address, "
      "utility version");
  CLI::App* config = app.add_subcommand(
      "config", "the configuration as the window's pages show it (never keys or passwords)");
  CLI::App* status = app.add_subcommand("status", "the bridge's link status");
  CLI::App* survey = app.add_subcommand("survey", "the access points the bridge hears");
  CLI::App* keygen = app.add_subcommand("keygen",
                                        "the four WEP keys of a passphrase (read from the file or "
                                        "standard input)");
  CLI::App* set = app.add_subcommand(
      "set",
      "change settings with the checks of the window's Apply: shows what changes, writes, reads "
      "back, commits, restarts the bridge and waits until it shows the new settings");
  CLI::App* backup = app.add_subcommand(
      "backup",
      "save the bridge's whole configuration into the new file FILE (created readable by you "
      "only); of several bridges, one new file each in the folder FILE");
  CLI::App* restore = app.add_subcommand(
      "restore",
      "write a backup back to a bridge of the same model (its own MAC address is kept), then "
      "restart it as set does");
  CLI::App* upgrade = app.add_subcommand(
      "upgrade",
      "checks IMAGE, sends it to the bridge and restarts the bridge into it; exit 0 only when the "
      "bridge then runs the image's version");
  CLI::App* restart = app.add_subcommand(
      "restart",
      "restart the bridge and wait until it answers again; it then runs its stored "
      "configuration, and changes written but never saved are gone");
  for (CLI::App* sub : {set, restore, upgrade, restart}) {
    sub->add_option("BRIDGE", inv.bridge, kBridgeHelp)->required();
  }
  for (CLI::App* sub : {info, config, status, survey, backup}) {
    sub->add_option("BRIDGE", inv.bridges, kBridgesHelp)->type_name("");
    sub->add_flag("--all", inv.all, "every bridge of the inventory, all at once");
    sub->add_option("--tag", inv.tags,
                    "the bridges of the inventory with this tag, all at once (repeat the option "
                    "for the bridges with any of several tags)")
        ->type_name("T")
        ->allow_extra_args(false);
  }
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
  status->add_option("--count", inv.count, "with --watch: stop after N reads")
      ->type_name("N")
      ->check(CLI::PositiveNumber)
      ->needs(watch);
  // Both read the status again and again: --interval sets the time between two reads.
  const auto addInterval = [&inv](CLI::App& sub, const std::string& what) {
    return sub
        .add_option_function<int>(
            "--interval", [&inv](int ms) { inv.interval = Millis(ms); },
            "milliseconds between two reads (" + what + ")")
        ->type_name("MS")
        ->check(CLI::Range(50, 3'600'000));
  };
  addInterval(*status, "with --watch; default 2000")->needs(watch);
  CLI::App* align = app.add_subcommand(
      "align",
      "the signal read several times a second while you aim the antenna: a live bar with the "
      "current, peak and average signal on a terminal, one timestamped line per read elsewhere; "
      "Ctrl-C ends it with a summary. A bridge that restarts is looked for and read on.");
  align->add_option("BRIDGE", inv.bridge, kBridgeHelp)->required();
  addInterval(*align, "default 250");
  align->add_flag("--beep", inv.beep, "ring the terminal's bell on a new peak");
  AddSetOptions(*set, inv);
  restore->add_option("FILE", inv.file, "the backup file")->required();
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
  for (CLI::App* sub : {set, restore}) {
    sub->add_flag("--dry-run", inv.dryRun, "show what would change and send nothing");
    sub->add_flag("--yes", inv.yes,
                  "agree to a region change, and for restore to a backup of another bridge "
                  "(without it the tool asks on a terminal, and refuses otherwise)");
  }
  for (CLI::App* sub : {set, restore, backup}) {
    sub->add_flag("--include-unsaved", inv.includeUnsaved,
                  "go on although the bridge holds changes that were written but never saved "
                  "(an earlier write that did not finish): they are kept with the rest");
  }
  keygen->add_option("--bits", inv.bits, "WEP key size: 64 or 128")
      ->required()
      ->check(CLI::IsMember({64, 128}));
  keygen
      ->add_option("--passphrase-file", inv.passphraseFile,
                   "read the passphrase from the first line of this file (default: standard "
                   "input)")
      ->type_name("F");

  upgrade->add_option("IMAGE", inv.image, "the firmware image file (*.bin)")->required();
  upgrade->add_flag("--yes", inv.yes,
                    "upgrade without asking (needed when standard input is not a terminal)");
  upgrade->add_flag("--dry-run", inv.dryRun,
                    "show the installed version and the image's, and send no image");
  CLI::App* diff = AddDiffCommand(app, inv);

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
    err << UsageSentence(e.what()) << '\n';
    outcome.exitCode = diff->parsed() ? kDiffUsage : ToInt(ExitCode::kUsage);
    return outcome;
  }

  if (backup->parsed() && inv.file.empty() && !inv.bridges.empty()) {
    inv.file = inv.bridges.back();
    inv.bridges.pop_back();
  }
  for (const CLI::App* sub : {info, config, status, survey, backup}) {
    if (!sub->parsed()) continue;
    const char* problem = nullptr;
    const bool chosen = inv.all || !inv.tags.empty();
    if (inv.bridges.empty() && !chosen) {
      problem =
          "Name a BRIDGE (or several), or choose bridges of the inventory with --all or --tag";
    } else if (inv.all && (!inv.bridges.empty() || !inv.tags.empty())) {
      problem = "--all takes every bridge of the inventory: name no BRIDGE and no --tag with it";
    } else if (backup->parsed() && inv.file.empty()) {
      problem = "Name the backup file (or, for several bridges, the folder) after the bridges";
    } else if (inv.watch && (chosen || inv.bridges.size() > 1)) {
      problem = "status --watch follows one bridge: name exactly one";
    }
    if (problem != nullptr) {
      err << UsageSentence(problem) << '\n';
      outcome.exitCode = ToInt(ExitCode::kUsage);
      return outcome;
    }
    if (inv.bridges.size() == 1) inv.bridge = inv.bridges.front();
  }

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
