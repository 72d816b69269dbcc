#include "cli/invocation.h"

#include <CLI/CLI.hpp>

#include "cli/exit_code.h"
#include "settings/device_views.h"

namespace kx {

namespace {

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

}  // namespace

std::string VersionText() {
  return "kx520ctl " + std::string(kUtilityVersion);
}

ParseOutcome ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                              std::ostream& err) {
  ParseOutcome outcome;
  Invocation& inv = outcome.invocation;

  CLI::App app{"Finds and reads KX520 wireless Ethernet bridges on the local Ethernet segment.",
               "kx520ctl"};
  app.footer(
      "The password of a bridge comes from --password-file F, else the environment variable "
      "KX520_PASSWORD, else a prompt without echo on the terminal.\n"
      "Exit codes: 0 done, 1 usage, 2 no such bridge, 3 login refused (wrong password), 4 the "
      "bridge stopped answering, 5 no usable adapter, 6 bad input file, 7 the bridge has no "
      "free connection or is busy (try again later), 8 the bridge refused a request for another "
      "reason, 130 interrupted.");
  app.set_version_flag("--version", VersionText());
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("-i,--interface", inv.interfaces,
                 "use only this network interface (repeat for several); default: every usable "
                 "Ethernet adapter")
      ->type_name("IFACE")
      ->allow_extra_args(false);
  app.add_flag("--json", inv.json, "print one JSON document instead of text columns");
  app.add_flag("-v,--verbose", inv.verbose, "say on standard error what the tool is doing");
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
  for (CLI::App* sub : {info, config, status, survey}) {
    sub->add_option("BRIDGE", inv.bridge, kBridgeHelp)->required();
  }
  CLI::Option* watch =
      status->add_flag("--watch", inv.watch, "read again every 2 s until interrupted");
  status->add_option("--count", inv.count, "with --watch: stop after N reads")
      ->type_name("N")
      ->check(CLI::PositiveNumber)
      ->needs(watch);
  keygen->add_option("--bits", inv.bits, "WEP key size: 64 or 128")
      ->required()
      ->check(CLI::IsMember({64, 128}));
  keygen
      ->add_option("--passphrase-file", inv.passphraseFile,
                   "read the passphrase from the first line of this file (default: standard "
                   "input)")
      ->type_name("F");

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
    outcome.exitCode = ToInt(ExitCode::kUsage);
    return outcome;
  }

  if (list->parsed()) inv.command = CommandKind::kList;
  if (info->parsed()) inv.command = CommandKind::kInfo;
  if (config->parsed()) inv.command = CommandKind::kConfig;
  if (status->parsed()) inv.command = CommandKind::kStatus;
  if (survey->parsed()) inv.command = CommandKind::kSurvey;
  if (keygen->parsed()) inv.command = CommandKind::kKeygen;
  outcome.run = true;
  return outcome;
}

}  // namespace kx
