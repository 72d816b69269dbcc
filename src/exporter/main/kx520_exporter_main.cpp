// kx520-exporter: the link status of the bridges of an inventory, served to Prometheus.
//
//   kx520-exporter [--inventory FILE] [--web.listen-address ADDR] [-i IFACE]
//                  [--scrape-timeout MS] [--password-timeout MS] [--no-follow]
//
// /metrics reads every bridge of the inventory; /probe?target=NAME|MAC reads one. One thread
// (ExporterLoop) keeps a session with each bridge and does all the protocol work; the HTTP
// server's threads only hand it scrapes and wait for their text. The passwords come from their
// sources on a few threads of their own while the server already serves, so that a source that
// hangs or fails holds up only its own bridge.
#include <CivetServer.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/inventory.h"
#include "common/termination_signals.h"
#include "common/user_folders.h"
#include "common/version.h"
#include "exporter/exporter_loop.h"
#include "exporter/watch_log.h"
#include "link/adapter.h"
#include "link/pcap_driver.h"
#include "settings/device_views.h"

namespace {

using namespace kx;

constexpr const char* kDefaultListenAddress = "127.0.0.1:9520";
constexpr int kDefaultScrapeTimeoutMs = 3000;
constexpr int kDefaultPasswordTimeoutMs = 10000;
// How many password sources are asked at once.
constexpr std::size_t kPasswordThreads = 8;
// The HTTP server's worker threads: one per connection until its answer has gone. Enough that
// scrapers in parallel (a Prometheus server's /probe of every bridge at once, several servers)
// never wait for one another, with room to spare for clients that hold a connection without
// finishing their request.
std::size_t ServerThreads(std::size_t bridges) {
  return std::clamp<std::size_t>(32 + 2 * bridges, 32, 256);
}
// A client has this long to send its whole request (and to take the answer); one that sends
// part of a request and then nothing is dropped then, and its thread serves the next.
constexpr const char* kRequestTimeoutMs = "2000";
constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";
// What a scrape leaves of the server's own timeout for its answer to travel.
constexpr Millis kServerTimeoutMargin{250};

void Send(mg_connection* connection, int status, const char* type, const std::string& body) {
  mg_printf(connection,
            "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
            status, mg_get_response_code_text(connection, status), type, body.size());
  mg_write(connection, body.data(), body.size());
}

// How long the Prometheus server waits for this scrape, less a margin for the answer to travel;
// none when it does not say.
std::optional<Millis> ServerTimeout(mg_connection* connection) {
  const char* header = mg_get_header(connection, "X-Prometheus-Scrape-Timeout-Seconds");
  if (header == nullptr) return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(header, &end);
  if (end == header || !(seconds > 0) || seconds > 3600) return std::nullopt;
  const auto ms = static_cast<Millis::rep>(seconds * 1000) - kServerTimeoutMargin.count();
  return Millis(std::max<Millis::rep>(ms, 100));
}

void SendMetrics(mg_connection* connection, const std::string& text) {
  if (text.empty()) {
    Send(connection, 503, "text/plain; charset=utf-8",
         "The exporter is stopping or did not finish the scrape in time; try again.\n");
    return;
  }
  Send(connection, 200, kExpositionType, text);
}

class MetricsHandler final : public CivetHandler {
 public:
  explicit MetricsHandler(ExporterLoop& loop) : loop_(loop) {}
  bool handleGet(CivetServer*, mg_connection* connection) override {
    SendMetrics(connection, loop_.Scrape({}, ServerTimeout(connection)));
    return true;
  }

 private:
  ExporterLoop& loop_;
};

class ProbeHandler final : public CivetHandler {
 public:
  explicit ProbeHandler(ExporterLoop& loop) : loop_(loop) {}
  bool handleGet(CivetServer*, mg_connection* connection) override {
    std::string target;
    if (!CivetServer::getParam(connection, "target", target) || target.empty()) {
      Send(connection, 400, "text/plain; charset=utf-8",
           "Name the bridge: /probe?target=NAME or /probe?target=MAC (as in the inventory).\n");
      return true;
    }
    const std::optional<std::size_t> found = loop_.Find(target);
    if (!found) {
      Send(connection, 404, "text/plain; charset=utf-8",
           "No bridge of the inventory is named " + target +
               "; use a name or MAC address from the inventory.\n");
      return true;
    }
    SendMetrics(connection, loop_.Scrape({*found}, ServerTimeout(connection)));
    return true;
  }

 private:
  ExporterLoop& loop_;
};

class IndexHandler final : public CivetHandler {
 public:
  bool handleGet(CivetServer*, mg_connection* connection) override {
    Send(connection, 200, "text/html; charset=utf-8",
         "<html><head><title>kx520-exporter</title></head><body><h1>kx520-exporter</h1>"
         "<p><a href=\"/metrics\">Metrics</a> of every bridge of the inventory; "
         "/probe?target=NAME for one.</p></body></html>\n");
    return true;
  }
};

// $CREDENTIALS_DIRECTORY/inventory.toml when the service manager handed one over, otherwise the
// user's inventory.toml.
std::string DefaultInventoryPath() {
  if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
      credentials != nullptr && credentials[0] == '/') {
    const std::filesystem::path handed = std::filesystem::path(credentials) / kInventoryFileName;
    std::error_code error;
    if (std::filesystem::exists(handed, error)) return handed.string();
  }
  const std::optional<std::filesystem::path> folder = AppConfigFolder(UserFolderSourcesOfProcess());
  return folder ? (*folder / kInventoryFileName).string() : std::string();
}

// The interface named with -i, or the one every entry of the inventory names.
std::optional<std::string> ChooseInterface(const std::string& given, const Inventory& inventory,
                                           std::string& problem) {
  if (!given.empty()) return given;
  std::set<std::string> named;
  for (const InventoryEntry& entry : inventory.entries) {
    if (entry.adapter) named.insert(*entry.adapter);
  }
  if (named.size() == 1) return *named.begin();
  problem = named.empty()
                ? "Name the network interface the bridges are on with -i IFACE (or give each "
                  "inventory entry an adapter)."
                : "The inventory's bridges are on several interfaces; run one exporter per "
                  "interface, each with -i IFACE.";
  return std::nullopt;
}

int Fail(const std::string& message, int code) {
  std::cerr << "kx520-exporter: " << message << '\n';
  return code;
}

// The exporter's log on standard error, one line at a time from any thread. A line stays one
// line whatever names from the inventory it carries: control characters become '?'.
class Log {
 public:
  void Line(std::string line) {
    for (char& c : line) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    const std::lock_guard lock(mutex_);
    std::cerr << "kx520-exporter: " << line << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

// Asks every entry's password source for its password on a few threads of its own, each source
// with `limit` to give it, and hands each password to the loop as it comes. A source that hangs
// or fails holds up only its own bridge, which is reported down meanwhile; a failure is logged
// with what to do. A readable `cancel` (the termination signals) ends the waits. Joins its
// threads when it goes.
class PasswordFetch {
 public:
  PasswordFetch(const Inventory& inventory, const std::string& inventoryPath, int cancel,
                Millis limit, ExporterLoop& loop, Log& log)
      : inventory_(inventory),
        inventoryPath_(inventoryPath),
        cancel_(cancel),
        limit_(limit),
        loop_(loop),
        log_(log) {
    const std::size_t threads = std::min(inventory.entries.size(), kPasswordThreads);
    for (std::size_t i = 0; i < threads; ++i)
      workers_.emplace_back([this] { Work(); });
  }
  PasswordFetch(const PasswordFetch&) = delete;
  PasswordFetch& operator=(const PasswordFetch&) = delete;

 private:
  void Work() {
    for (std::size_t i = next_++; i < inventory_.entries.size(); i = next_++) {
      const InventoryEntry& entry = inventory_.entries[i];
      std::string password;
      CliError error;
      if (ObtainEntryPassword(entry, inventoryPath_, cancel_, password, error, limit_)) {
        loop_.SetPassword(i, std::move(password));
        continue;
      }
      if (error.code == ExitCode::kInterrupted) return;  // the exporter is stopping
      loop_.PasswordFailed(i);
      log_.Line(error.message + " The exporter reports [bridge." + entry.name +
                "] down without logging in to it; restart it once the password source works.");
    }
  }

  const Inventory& inventory_;
  const std::string& inventoryPath_;
  int cancel_;
  Millis limit_;
  ExporterLoop& loop_;
  Log& log_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Serves the link status of the KX520 bridges of an inventory to Prometheus: /metrics for "
      "every bridge, /probe?target=NAME for one."};
  std::string inventoryPath;
  std::string listenAddress = kDefaultListenAddress;
  std::string interface;
  int scrapeTimeoutMs = kDefaultScrapeTimeoutMs;
  int passwordTimeoutMs = kDefaultPasswordTimeoutMs;
  bool noFollow = false;
  app.add_option("--inventory", inventoryPath,
                 "the inventory of the bridges to watch (default: inventory.toml in "
                 "$CREDENTIALS_DIRECTORY when set, else $XDG_CONFIG_HOME/kx520/)")
      ->option_text("FILE");
  app.add_option("--web.listen-address", listenAddress,
                 std::string("address and port to serve on (default ") + kDefaultListenAddress +
                     "; [::1]:PORT for IPv6)")
      ->option_text("ADDR");
  app.add_option("-i,--interface", interface,
                 "the network interface the bridges are on (default: the adapter every "
                 "inventory entry names)")
      ->option_text("IFACE");
  app.add_option("--scrape-timeout", scrapeTimeoutMs,
                 "milliseconds a scrape waits for the bridges at most (less when the Prometheus "
                 "server's own timeout is shorter); a bridge silent that long is reported down "
                 "(default 3000)")
      ->option_text("MS")
      ->check(CLI::Range(100, 60000));
  app.add_option("--password-timeout", passwordTimeoutMs,
                 "milliseconds a bridge's password_command (or a password_file that is a pipe) "
                 "has to give its password; one that has not by then is stopped, and its "
                 "bridge is reported down with the reason logged (default 10000)")
      ->option_text("MS")
      ->check(CLI::Range(100, 600000));
  app.add_flag("--no-follow", noFollow,
               "never follow a bridge to another MAC address: by default a bridge whose login "
               "gets no answer is looked for, and followed only while its own address stays "
               "silent and only to the one other address that answers with its identity "
               "(never to one that did so beside it); each move and each refusal is logged");
  app.set_version_flag("--version", "kx520-exporter " + std::string(kProgramVersion));
  CLI11_PARSE(app, argc, argv);

  // Before any thread starts: SIGINT and SIGTERM end the loop instead of the process.
  TerminationSignals signals;

  if (inventoryPath.empty()) inventoryPath = DefaultInventoryPath();
  if (inventoryPath.empty()) {
    return Fail("No inventory: name one with --inventory FILE.", 1);
  }
  Inventory inventory;
  CliError error;
  if (!ReadInventory(inventoryPath, inventory, error)) return Fail(error.message, 6);
  if (inventory.entries.empty()) {
    return Fail("The inventory " + inventoryPath +
                    " names no bridge; add a [bridge.NAME] table for each bridge to watch.",
                6);
  }
  // Without passwords yet: they come from their sources once the server serves.
  std::vector<WatchTarget> targets;
  for (const InventoryEntry& entry : inventory.entries)
    targets.push_back({entry.name, entry.mac, std::nullopt});
  const std::vector<WatchTarget> named = targets;

  std::string problem;
  const std::optional<std::string> chosen = ChooseInterface(interface, inventory, problem);
  if (!chosen) return Fail(problem, 1);
  PcapDriver driver;
  std::ostringstream diagnostics;
  Adapter adapter(driver, diagnostics);
  adapter.LinkStartup();
  int entry = -1;
  for (int slot = 0; slot < adapter.usableCount(); ++slot) {
    if (adapter.usableName(slot) == *chosen) entry = adapter.usableEntry(slot);
  }
  if (entry < 0 || !adapter.Open(entry)) {
    if (adapter.LastOpenFailure() == OpenFailure::kPermissionDenied ||
        (entry < 0 && adapter.usableCount() == 0)) {
      return Fail("Cannot open " + *chosen +
                      ": raw Ethernet frames need CAP_NET_RAW. Run it as root, or as the "
                      "packaged systemd unit does, with that capability.",
                  5);
    }
    return Fail("Cannot open the network interface " + *chosen +
                    " (not an Ethernet interface here, or down); check its name with ip link.",
                5);
  }

  Log log;
  WatchRules rules;
  rules.follow = !noFollow;
  rules.told = [&log, &named](const FollowReport& report) {
    log.Line(FollowLogLine(named.at(report.target), report));
  };
  const SteadyClock clock;
  ExporterLoop loop(adapter, clock, std::move(targets), Millis(scrapeTimeoutMs), std::move(rules));
  if (!loop.ok()) return Fail("Cannot set up the event loop; the system is out of resources.", 1);
  MetricsHandler metrics(loop);
  ProbeHandler probe(loop);
  IndexHandler index;
  std::optional<CivetServer> server;
  try {
    // Keep-alive is off: a connection is closed as soon as its answer has gone, so an idle one
    // holds no thread.
    server.emplace(std::vector<std::string>{"listening_ports", listenAddress, "num_threads",
                                            std::to_string(ServerThreads(inventory.entries.size())),
                                            "request_timeout_ms", kRequestTimeoutMs,
                                            "enable_keep_alive", "no"});
  } catch (const CivetException& e) {
    return Fail("Cannot serve on " + listenAddress + " (" + e.what() +
                    "); is another program on that port? Choose another with "
                    "--web.listen-address.",
                1);
  }
  server->addHandler("/metrics", metrics);
  server->addHandler("/probe", probe);
  server->addHandler("/", index);
  log.Line("watching " + std::to_string(inventory.entries.size()) + " bridge(s) on " + *chosen +
           "; serving http://" + listenAddress + "/metrics");
  std::optional<PasswordFetch> passwords;
  passwords.emplace(inventory, inventoryPath, signals.descriptor(), Millis(passwordTimeoutMs), loop,
                    log);
  loop.Run(signals.descriptor());
  // The termination signal that ended the loop ends the waits for passwords too.
  passwords.reset();
  server->close();
  log.Line("stopped; every bridge's connection was released");
  return 0;
}
