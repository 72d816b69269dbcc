#include "cli/fleet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/command.h"
#include "cli/config_change.h"
#include "cli/file_messages.h"
#include "cli/outcome_messages.h"
#include "cli/render.h"
#include "cli/upgrade_messages.h"
#include "common/file_io.h"
#include "common/mac_text.h"
#include "common/time_text.h"
#include "device/config_crc.h"
#include "device/device_session.h"
#include "protocol/bridge_search.h"
#include "protocol/product_identity.h"
#include "protocol/request_engine.h"
#include "protocol/settings.h"
#include "settings/backup_file.h"
#include "settings/config_fields.h"
#include "settings/config_write.h"
#include "settings/device_views.h"
#include "upgrade/firmware_upgrade.h"
#include "upgrade/image_file.h"

namespace kx {

namespace {

using Json = nlohmann::json;

// What one bridge gave: its failure, or its document and table cells.
// The adapter and the engine over it of one adapter's bridges: the sessions of all of them run
// on this one engine.
struct GroupLink {
  GroupLink(PacketDriver& driver, std::ostream& diagnostics, WaitHost& host)
      : adapter(driver, diagnostics), engine(adapter, host) {
    engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  }
  Adapter adapter;
  RequestEngine engine;
};

struct FleetResult {
  CliError error;  // kDone: it succeeded
  Json data;
  std::vector<std::string> cells;
  bool ok() const { return error.code == ExitCode::kDone; }
};

// A word for the RESULT column; the whole sentence goes to standard error.
std::string ResultWord(ExitCode code) {
  switch (code) {
    case ExitCode::kDone:
      return "ok";
    case ExitCode::kNoAnswer:
      return "no answer";
    case ExitCode::kLoginRefused:
      return "login refused";
    case ExitCode::kBridgeBusy:
      return "busy";
    case ExitCode::kBadInput:
      return "bad input";
    case ExitCode::kNoUsableAdapter:
      return "no adapter";
    case ExitCode::kCheckRefused:
      return "refused";
    case ExitCode::kSavedNotVerified:
      return "not verified";
    case ExitCode::kInterrupted:
      return "interrupted";
    default:
      return "failed";
  }
}

std::string CommandName(CommandKind kind) {
  switch (kind) {
    case CommandKind::kInfo:
      return "info";
    case CommandKind::kConfig:
      return "config";
    case CommandKind::kStatus:
      return "status";
    case CommandKind::kSurvey:
      return "survey";
    case CommandKind::kSet:
      return "set";
    case CommandKind::kDiff:
      return "diff";
    case CommandKind::kRestart:
      return "restart";
    case CommandKind::kUpgrade:
      return "upgrade";
    default:
      return "backup";
  }
}

std::vector<std::string> CommandHeaders(CommandKind kind) {
  switch (kind) {
    case CommandKind::kInfo:
      return {"NAME", "FIRMWARE"};
    case CommandKind::kConfig:
      return {"NAME", "SSID", "IP"};
    case CommandKind::kStatus:
      return {"STATE", "SIGNAL", "IP"};
    case CommandKind::kSurvey:
      return {"NETWORKS"};
    case CommandKind::kSet:
      return {"STATE", "CHANGES"};
    case CommandKind::kDiff:
      return {"DIFFERS"};
    case CommandKind::kRestart:
      return {"STATE"};
    case CommandKind::kUpgrade:
      return {"STATE", "BEFORE", "AFTER"};
    default:
      return {"FILE"};
  }
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class FleetCommand final : public Command {
 public:
  FleetCommand(const Invocation& invocation, Core& core, CommandIo& io,
               std::vector<FleetTarget> targets, std::string inventoryPath)
      : Command(invocation, core, io),
        targets_(std::move(targets)),
        inventoryPath_(std::move(inventoryPath)),
        results_(targets_.size()) {}

  int Execute() override {
    const int code = Run();
    if (inv_.command != CommandKind::kDiff) return code;
    // diff exits as diff(1) does: 1 means "different", so a usage error says 2.
    if (code == kDiffered) return kDiffDiffers;
    return code == ToInt(ExitCode::kUsage) ? kDiffUsage : code;
  }

 private:
  // Run's code for a diff whose bridges were all read and some differ.
  static constexpr int kDiffered = -1;

  int Run() {
    CliError error;
    if (io_.host == nullptr || !io_.newDriver || io_.clock == nullptr) {
      return Fail({ExitCode::kUsage,
                   "Several bridges cannot be worked with at once here; name "
                   "one bridge at a time."});
    }
    if (inv_.watch) {
      return Fail({ExitCode::kUsage,
                   "status --watch follows one bridge found by a search, not an entry of the "
                   "inventory; name the bridge by its MAC address: kx520ctl status " +
                       FormatMac(targets_.front().mac) + " --watch."});
    }
    if (inv_.command == CommandKind::kBackup && !PrepareBackupTarget(error)) return Fail(error);
    if (inv_.command == CommandKind::kSet) {
      if (const std::optional<int> code = PrepareSet()) return *code;
    }
    if (inv_.command == CommandKind::kUpgrade) {
      if (const std::optional<int> code = PrepareUpgrade()) return *code;
    }
    if (inv_.command == CommandKind::kDiff) {
      const BackupReadResult read = ReadBackupFile(*inv_.against, io_.interrupt.Descriptor());
      if (read.error != BackupReadError::kNone) {
        return Fail(BackupReadFailure(read, *inv_.against, "compare"));
      }
      reference_ = read.backup.block;
    }
    if (!PrepareAdapters(error)) return Fail(error);
    std::vector<std::string> adapters;
    if (!ChooseAdapters(adapters, error)) return Fail(error);
    std::vector<std::string> passwords(targets_.size());
    if (!ObtainPasswords(passwords)) {
      Wipe(passwords);
      return Interrupted();
    }
    // One engine per adapter, one adapter after another; all the bridges of one at once.
    std::vector<std::string> order;
    for (const std::string& adapter : adapters) {
      if (std::find(order.begin(), order.end(), adapter) == order.end()) order.push_back(adapter);
    }
    if (inv_.command == CommandKind::kSet || inv_.command == CommandKind::kUpgrade) {
      RefuseSharedAddresses(order, adapters);
    }
    for (const std::string& adapter : order) {
      std::vector<std::size_t> group;
      for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (adapters[i] == adapter && results_[i].ok() && !started_[i]) group.push_back(i);
      }
      RunOn(adapter, group, passwords);
      if (io_.interrupt.Requested()) break;
    }
    if (inv_.command == CommandKind::kSet && !io_.interrupt.Requested()) {
      const int code = WriteAll(order, adapters, passwords);
      Wipe(passwords);
      return code;
    }
    if (inv_.command == CommandKind::kUpgrade && !io_.interrupt.Requested()) {
      const int code = UpgradeAll(order, adapters, passwords);
      Wipe(passwords);
      return code;
    }
    Wipe(passwords);
    if (io_.interrupt.Requested() && inv_.command == CommandKind::kRestart) {
      Report();
      io_.err << "Interrupted: the bridges told to restart were not waited for.\n";
      return ToInt(ExitCode::kInterrupted);
    }
    if (io_.interrupt.Requested()) return Interrupted();
    const int code = Report();
    if (inv_.command != CommandKind::kDiff || code != ToInt(ExitCode::kDone)) return code;
    return std::find(differs_.begin(), differs_.end(), true) != differs_.end() ? kDiffered : code;
  }

  std::string Describe(std::size_t i) const {
    const FleetTarget& t = targets_[i];
    return t.entry != nullptr ? t.name + " (" + FormatMac(t.mac) + ")" : FormatMac(t.mac);
  }

  void SetFailure(std::size_t i, CliError error) {
    results_[i].error = std::move(error);
    started_[i] = true;
  }

  static void Wipe(std::vector<std::string>& passwords) {
    for (std::string& p : passwords)
      std::fill(p.begin(), p.end(), '\0');
  }

  // backup: FILE is the folder for one file per bridge; for one bridge it may name the file.
  bool PrepareBackupTarget(CliError& error) {
    if (IsFolder(inv_.file)) {
      folder_ = true;
      return true;
    }
    if (targets_.size() > 1) {
      error = {ExitCode::kBadInput, "The backup folder " + inv_.file +
                                        " is not an existing folder; create it, or name the "
                                        "folder that gets one file per bridge."};
      return false;
    }
    const ReplacePolicy policy = inv_.force ? ReplacePolicy::kRegularFile : ReplacePolicy::kNothing;
    const WriteTargetCheck target = CheckWriteTarget(inv_.file, policy);
    if (!target.ok()) {
      error = {ExitCode::kBadInput, "The backup file " + inv_.file + " cannot be written (" +
                                        (target.error == EEXIST ? std::string("it exists already")
                                                                : std::strerror(target.error)) +
                                        "); name a new file, or add --force to replace it."};
      return false;
    }
    return true;
  }

  // The adapter each target is reached on: its entry's, else the one -i, else the only usable
  // one. Every name must be a usable adapter.
  bool ChooseAdapters(std::vector<std::string>& adapters, CliError& error) {
    const Adapter& adapter = core_.adapter;
    std::string usable;
    for (int slot = 0; slot < adapter.usableCount(); ++slot) {
      if (!usable.empty()) usable += ", ";
      usable += adapter.usableName(slot);
    }
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      const FleetTarget& t = targets_[i];
      std::string name;
      if (t.entry != nullptr && t.entry->adapter) {
        name = *t.entry->adapter;
      } else if (inv_.interfaces.size() == 1) {
        name = inv_.interfaces.front();
      } else if (adapter.usableCount() == 1) {
        name = adapter.usableName(0);
      } else {
        error = {ExitCode::kUsage,
                 "It is not known on which adapter " + Describe(i) + " answers (" + usable +
                     " can be used); add adapter = \"NAME\" to its entry in the inventory, or "
                     "name one adapter with -i."};
        return false;
      }
      bool found = false;
      for (int slot = 0; slot < adapter.usableCount(); ++slot) {
        found = found || adapter.usableName(slot) == name;
      }
      if (!found) {
        error = {ExitCode::kNoUsableAdapter,
                 "The adapter " + Printable(name) + " of " + Describe(i) +
                     " is not a usable Ethernet adapter; name one of these: " + usable + "."};
        return false;
      }
      adapters.push_back(name);
    }
    return true;
  }

  // The passwords, one target after another; a failure is that target's. False when the user
  // interrupted.
  bool ObtainPasswords(std::vector<std::string>& passwords) {
    started_.assign(targets_.size(), false);
    std::optional<std::string> shared;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      const FleetTarget& t = targets_[i];
      CliError error;
      if (t.entry != nullptr) {
        if (!ObtainEntryPassword(*t.entry, inventoryPath_, io_.interrupt.Descriptor(), passwords[i],
                                 error)) {
          if (error.code == ExitCode::kInterrupted) return false;
          SetFailure(i, error);
        }
        continue;
      }
      if (!shared) {
        std::string password;
        if (!ObtainPassword({inv_.passwordFile, io_.environmentPassword, io_.prompt,
                             io_.interrupt.Descriptor()},
                            "Password for the bridges outside the inventory: ", password, error)) {
          if (io_.interrupt.Requested() || error.code == ExitCode::kInterrupted) return false;
          SetFailure(i, error);
          continue;
        }
        shared = std::move(password);
      }
      passwords[i] = *shared;
    }
    if (shared) std::fill(shared->begin(), shared->end(), '\0');
    return !io_.interrupt.Requested();
  }

  // Logs in to the targets `group` on `adapterName` all at once, reads what the command needs
  // from each, and releases every connection.
  void RunOn(const std::string& adapterName, const std::vector<std::size_t>& group,
             const std::vector<std::string>& passwords) {
    if (group.empty()) return;
    Say("Logging in to " + std::to_string(group.size()) + " bridge(s) through " + adapterName +
        ".");
    GroupLink link(io_.newDriver(), quiet_, *io_.host);
    if (!OpenAdapter(link.adapter, adapterName, group)) return;
    RequestEngine& engine = link.engine;
    for (std::size_t i : group)
      started_[i] = true;
    std::vector<std::unique_ptr<DeviceSession>> sessions = SessionsFor(engine, group);
    std::vector<RequestOutcome> outcomes =
        LogInAll(engine, sessions, group, [&](std::size_t i) { return passwords[i]; });
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (outcomes[k].ok()) continue;
      const RequestStage stage =
          sessions[k]->LoggedIn() ? RequestStage::kLoad : RequestStage::kLogin;
      SetFailure(group[k], RequestFailure(outcomes[k], stage, Describe(group[k])));
    }
    const CommandOpcode read = inv_.command == CommandKind::kStatus ? CommandOpcode::kGetLinkStatus
                                                                    : CommandOpcode::kSiteSurvey;
    if (!io_.interrupt.Requested() &&
        (inv_.command == CommandKind::kStatus || inv_.command == CommandKind::kSurvey)) {
      std::vector<RequestOutcome> reads(group.size());
      RunAll(engine, sessions, reads, [&](std::size_t k, const CommandPort::Done& done) {
        if (!outcomes[k].ok()) return done(RequestOutcome::Ok());
        sessions[k]->SendHead(read, 0, done);
      });
      for (std::size_t k = 0; k < group.size(); ++k) {
        if (outcomes[k].ok() && !reads[k].ok()) {
          outcomes[k] = reads[k];
          SetFailure(group[k], RequestFailure(reads[k], RequestStage::kLoad, Describe(group[k])));
        }
      }
    }
    if (inv_.command == CommandKind::kRestart && !io_.interrupt.Requested()) {
      return RestartAll(engine, group, sessions, outcomes, passwords);
    }
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (outcomes[k].ok() && !io_.interrupt.Requested()) Finish(group[k], *sessions[k]);
      sessions[k]->Release();
    }
  }

  // Before set or upgrade sends anything: one search on the adapters of `order`, and every
  // target whose MAC address several bridges answered from (a write would reach all of them), or
  // whose adapter's search lost answers (one may have been such a bridge), is refused.
  void RefuseSharedAddresses(const std::vector<std::string>& order,
                             const std::vector<std::string>& adapters) {
    std::vector<SearchPort> ports;
    for (std::size_t k = 0; k < order.size(); ++k)
      ports.push_back({&io_.newDriver(), order[k], static_cast<int>(k)});
    SearchPlan plan;
    plan.wait = Millis(inv_.waitMs);
    plan.cancelled = [this] { return io_.interrupt.Requested(); };
    plan.cancelDescriptor = io_.interrupt.Descriptor();
    Say("Searching for the bridges on " + std::to_string(order.size()) + " adapter(s).");
    const SearchResult found = SearchBridges(ports, DiscoveryFilters(), *io_.clock, plan);
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      if (!results_[i].ok()) continue;
      const int slot =
          static_cast<int>(std::find(order.begin(), order.end(), adapters[i]) - order.begin());
      std::string names;
      int answered = 0;
      for (const SearchAnswer& answer : found.answers) {
        if (answer.slot != slot || answer.info.address.Mac() != targets_[i].mac) continue;
        names +=
            std::string(answered++ == 0 ? "" : ", ") + "\"" + Printable(answer.info.Name()) + "\"";
      }
      if (answered > 1) {
        SetFailure(
            i, {ExitCode::kCheckRefused,
                Describe(i) + " answered as " + std::to_string(answered) + " bridges (" + names +
                    "): they share one MAC address, so a change sent to it would reach "
                    "all of them. Disconnect all but one of them from this segment, then "
                    "try again. Nothing was sent."});
      } else if (std::find(found.lossy.begin(), found.lossy.end(), slot) != found.lossy.end()) {
        SetFailure(i, {ExitCode::kCheckRefused,
                       "The search on " + adapters[i] +
                           " lost answers (the capture dropped frames), so whether another "
                           "bridge answers from the MAC address of " +
                           Describe(i) +
                           " as well is not known; run the command again when the computer is "
                           "less busy. Nothing was sent."});
      }
    }
  }

  // Opens `adapterName` on `adapter`; false, with the failure of each target of `group`, when it
  // cannot be opened.
  bool OpenAdapter(Adapter& adapter, const std::string& adapterName,
                   const std::vector<std::size_t>& group) {
    adapter.EnumerateAdapters();
    int entry = -1;
    for (int e = 0; e < adapter.entryCount(); ++e) {
      if (adapter.entryName(e) == adapterName) entry = e;
    }
    if (entry >= 0 && adapter.Open(entry)) return true;
    for (std::size_t i : group) {
      SetFailure(i, {ExitCode::kNoUsableAdapter, "The adapter " + adapterName +
                                                     " could not be opened for " + Describe(i) +
                                                     "; check it and try again."});
    }
    return false;
  }

  // Logs in to the session of each of `targets` at once, with password(target); the outcomes
  // in their order.
  std::vector<RequestOutcome> LogInAll(RequestEngine& engine,
                                       std::vector<std::unique_ptr<DeviceSession>>& sessions,
                                       const std::vector<std::size_t>& targets,
                                       const std::function<std::string(std::size_t)>& password) {
    std::vector<RequestOutcome> logins(targets.size());
    RunAll(engine, sessions, logins, [&](std::size_t k, const CommandPort::Done& done) {
      sessions[k]->LogIn(password(targets[k]), done);
    });
    return logins;
  }

  // Starts `start` on each session at once and waits until every one has ended.
  void RunAll(RequestEngine& engine, std::vector<std::unique_ptr<DeviceSession>>& sessions,
              std::vector<RequestOutcome>& outcomes,
              const std::function<void(std::size_t, const CommandPort::Done&)>& start) {
    std::size_t left = sessions.size();
    bool allDone = left == 0;
    engine.Engine();  // the time is now, so what starts now waits from now
    for (std::size_t k = 0; k < sessions.size(); ++k) {
      start(k, [&, k](RequestOutcome outcome) {
        outcomes[k] = outcome;
        allDone = --left == 0;
      });
    }
    engine.WaitUntil(allDone);
  }

  // What a bridge whose reads succeeded gave.
  void Finish(std::size_t i, const DeviceSession& session) {
    FleetResult& result = results_[i];
    const DeviceRecords& records = session.Records();
    const bool unsaved = !ConfigCrcMatches(records.config);
    if (unsaved && inv_.command != CommandKind::kBackup && inv_.command != CommandKind::kSet) {
      io_.err << "Note: " << Describe(i)
              << " holds changes that were written but never saved; what is shown includes "
                 "them. Run kx520ctl restart "
              << FormatMac(targets_[i].mac) << " to discard them.\n";
    }
    switch (inv_.command) {
      case CommandKind::kInfo: {
        const InfoView view = MakeInfoView(records.config, records.status);
        result.data = InfoJson(view);
        result.cells = {Printable(view.bridgeName), Printable(view.firmwareVersion)};
        break;
      }
      case CommandKind::kConfig: {
        const ConfigView view = MakeConfigView(records.config);
        result.data = ConfigJson(records.config);
        result.cells = {Printable(view.bridgeName), Printable(view.ssid),
                        result.data["ip"].get<std::string>()};
        break;
      }
      case CommandKind::kStatus: {
        const StatusView view =
            MakeStatusView(LinkStatus(session.ReplyData().first<LinkStatus::kSize>()));
        result.data = StatusJson(view);
        result.cells = {std::string(LinkStateName(view.state)),
                        view.signal ? std::to_string(*view.signal) + "%" : "-",
                        result.data["ip"].get<std::string>()};
        break;
      }
      case CommandKind::kSurvey: {
        const SurveyList list(session.ReplyData().first<SurveyList::kSize>());
        const std::vector<SurveyRow> rows =
            MakeSurveyRows(LoadLe32(session.ReplyArea().data() + command::kLengthOffset), list);
        result.data = SurveyJson(rows);
        result.cells = {std::to_string(rows.size())};
        break;
      }
      case CommandKind::kSet:
        Plan(i, records.config);
        break;
      case CommandKind::kDiff:
        Compare(i, records.config);
        break;
      case CommandKind::kUpgrade:
        PlanUpgrade(i, records);
        break;
      default:
        Backup(i, records, unsaved);
        break;
    }
  }

  void Backup(std::size_t i, const DeviceRecords& records, bool unsaved) {
    FleetResult& result = results_[i];
    if (unsaved && !inv_.includeUnsaved) {
      result.error = {ExitCode::kCheckRefused,
                      Describe(i) +
                          " holds changes that were written but never saved, and a backup would "
                          "keep them. Run kx520ctl restart " +
                          FormatMac(targets_[i].mac) +
                          " to discard them first, or add --include-unsaved to keep them."};
      return;
    }
    BackupFile backup;
    backup.mac = records.config.macAddress();
    backup.time = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    backup.firmwareVersion = records.status.firmwareVersion();
    backup.model = std::string(kModelName);
    backup.block = records.config;
    std::string path = inv_.file;
    BackupWriteResult written;
    if (folder_) {
      // Never over another file of the folder: a name taken meanwhile (another backup of the same
      // bridge in the same second) gives the next one. Each is put in place only while it is free,
      // atomically, so two runs at once never both take one name.
      for (int copy = 1; copy <= kBackupCopies; ++copy) {
        path = (std::filesystem::path(inv_.file) / FleetBackupName(targets_[i], backup.time, copy))
                   .string();
        written = WriteBackupFile(path, backup, ReplacePolicy::kNothing);
        if (written.error != BackupWriteError::kTaken) break;
      }
    } else {
      written = WriteBackupFile(path, backup,
                                inv_.force ? ReplacePolicy::kRegularFile : ReplacePolicy::kNothing);
    }
    if (folder_ && written.error == BackupWriteError::kTaken) {
      result.error = {ExitCode::kBadInput,
                      "Cannot write a backup of " + Describe(i) + " into " + inv_.file + ": the " +
                          std::to_string(kBackupCopies) +
                          " names for its backups in this second are all taken; wait a second "
                          "and run the command again."};
      return;
    }
    if (written.error != BackupWriteError::kNone) {
      result.error = {
          ExitCode::kBadInput,
          "Cannot write the backup file " + path + " of " + Describe(i) + " (" +
              (written.error == BackupWriteError::kTaken ? std::string("a file of that name exists")
                                                         : written.cause.message()) +
              "); check the folder and that you may write there."};
      return;
    }
    result.data = {{"file", path}};
    result.cells = {path};
  }

  // diff --against: the fields of target `i` that differ from the reference backup's. A bridge's
  // own name, IP address and MAC address are left out unless --field names them.
  void Compare(std::size_t i, const DeviceConfig& config) {
    static constexpr std::string_view kOwn[] = {"name", "ip", "mac"};
    const auto compared = [this](std::string_view key) {
      if (!inv_.fields.empty()) {
        return std::find(inv_.fields.begin(), inv_.fields.end(), key) != inv_.fields.end();
      }
      return std::find(std::begin(kOwn), std::end(kOwn), key) == std::end(kOwn);
    };
    Json list = Json::array();
    std::string keys;
    for (const FieldDifference& d : DiffConfigFields(config, reference_)) {
      if (!compared(d.key)) continue;
      keys += (keys.empty() ? "" : ", ") + std::string(d.key);
      if (d.secret) {
        list.push_back({{"field", d.key}, {"secret", true}});
      } else {
        list.push_back({{"field", d.key}, {"a", d.a}, {"b", d.b}});
      }
    }
    differs_.resize(targets_.size(), false);
    differs_[i] = !list.empty();
    results_[i].data = {{"same", list.empty()}, {"differences", list}};
    results_[i].cells = {keys.empty() ? "-" : keys};
  }

  // --- set on several bridges ---
  //
  // Each bridge is logged in to, read and given its block (Plan, through set's own block maker),
  // and the changes of all are shown; after one confirmation the bridges of each adapter are
  // logged in to again, checked to still give the same block, and written all at once, each as
  // one bridge is (write, read back, commit, restart), then logged in to again with the password
  // written to see that each shows the new settings. Once the writes of an adapter have begun,
  // an interruption no longer cuts them short: every bridge ends untouched or completely written.

  // Reads what set needs before anything is sent; a value ends the command with that code.
  std::optional<int> PrepareSet() {
    if (targets_.size() > 1 && (inv_.set.name || inv_.set.ip)) {
      return Fail({ExitCode::kUsage,
                   "Each bridge has a name and an IP address of its own, and --name or --ip would "
                   "give several bridges the same one; set those one bridge at a time. Nothing "
                   "was sent."});
    }
    setInv_ = inv_;
    setInv_.yes = true;  // a region change is agreed to with the confirmation of the whole run
    setInv_.dryRun = false;
    makerIo_.emplace(CommandIo{
        .out = io_.out, .err = makerErr_, .interrupt = io_.interrupt, .environmentPassword = {}});
    makerIo_->prompt = io_.prompt;
    makerIo_->standardInput = io_.standardInput;
    makerIo_->programPath = io_.programPath;
    makerIo_->wepMarker = io_.wepMarker;
    maker_ = NewSetBlockMaker(setInv_, core_, *makerIo_);
    plans_.assign(targets_.size(), std::nullopt);
    changes_.assign(targets_.size(), {});
    changesJson_.assign(targets_.size(), Json::array());
    if (const std::optional<int> code = maker_->PrepareOnce()) {
      io_.err << TakeMakerText() << '\n';
      return code;
    }
    if (AsksToWrite() && !io_.confirm) {
      return Fail({ExitCode::kUsage,
                   "Writing several bridges asks for confirmation, and there is no terminal to "
                   "ask on; add --yes to write them without asking (see the changes first with "
                   "--dry-run). Nothing was sent."});
    }
    return std::nullopt;
  }

  // Whether the writes wait for the user's yes: on several bridges, unless --yes or --dry-run (one
  // bridge is written without a question, as set on one bridge always is).
  bool AsksToWrite() const { return targets_.size() > 1 && !inv_.yes && !inv_.dryRun; }

  // What the block maker wrote to its err since it was last taken, without the line end.
  std::string TakeMakerText() {
    std::string text = makerErr_.str();
    makerErr_.str({});
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  }

  // The block that set makes of `current`, or the failure of target `i`.
  std::optional<DeviceConfig> MakeBlock(std::size_t i, const DeviceConfig& current) {
    DeviceConfig block = current;
    if (const std::optional<int> code = maker_->MakeBlock(current, block)) {
      SetFailure(i, {static_cast<ExitCode>(*code), Describe(i) + ": " + TakeMakerText()});
      return std::nullopt;
    }
    return block;
  }

  // The block and changes of target `i`, whose configuration is `current`.
  void Plan(std::size_t i, const DeviceConfig& current) {
    if (!ConfigCrcMatches(current) && !inv_.includeUnsaved) {
      SetFailure(i, {ExitCode::kCheckRefused,
                     Describe(i) +
                         " holds changes that were written but never saved (an earlier write did "
                         "not finish), and this change would keep them. Run kx520ctl restart " +
                         FormatMac(targets_[i].mac) +
                         " to discard them first, or add --include-unsaved to keep them. "
                         "Nothing was sent."});
      return;
    }
    plans_[i] = MakeBlock(i, current);
    if (!plans_[i]) return;
    changes_[i] = ConfigChanges(current, *plans_[i]);
    changesJson_[i] = ConfigChangesJson(current, *plans_[i]);
    SetState(i, changes_[i].empty() ? "unchanged" : inv_.dryRun ? "would change" : "not written");
  }

  bool Changes(std::size_t i) const { return plans_[i] && !changes_[i].empty(); }

  // What became of target `i`: its STATE cell, its CHANGES and its document.
  void SetState(std::size_t i, const std::string& state) {
    std::string fields;
    for (const ConfigChange& c : changes_[i])
      fields += (fields.empty() ? "" : ", ") + c.field;
    results_[i].cells = {state, fields.empty() ? "-" : Printable(fields)};
    results_[i].data = {{"state", state}, {"changes", changesJson_[i]}};
  }

  // The changes of every bridge that was read, as the user confirms them.
  void ShowPlans(std::ostream& out) {
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      if (!plans_[i]) continue;
      if (changes_[i].empty()) {
        out << Printable(Describe(i)) << ": nothing to change; it already has these settings.\n";
        continue;
      }
      out << Printable(Describe(i)) << ":\n";
      TextTable table({"  Setting", "Now", "New"});
      for (const ConfigChange& c : changes_[i]) {
        // A text from the bridge cannot drive the terminal.
        table.AddRow({"  " + c.field, Printable(c.before), Printable(c.after)});
      }
      table.Print(out);
    }
  }

  // After the plans: the confirmation, the writes adapter by adapter, the summary.
  int WriteAll(const std::vector<std::string>& order, const std::vector<std::string>& adapters,
               const std::vector<std::string>& passwords) {
    std::size_t toWrite = 0;
    bool region = false;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      if (!results_[i].ok() || !Changes(i)) continue;
      ++toWrite;
      for (const ConfigChange& c : changes_[i])
        region = region || c.field == "Region";
    }
    if (!inv_.json) ShowPlans(io_.out);
    if (inv_.dryRun) {
      io_.err << "Dry run: nothing was sent to any bridge.\n";
      return Report();
    }
    if (toWrite > 0 && AsksToWrite()) {
      if (inv_.json) ShowPlans(io_.err);
      const std::string question =
          std::string(region ? "Choosing a region other than the one where a bridge is used may "
                               "break the law. "
                             : "") +
          "Write these changes to " + std::to_string(toWrite) + " bridge(s)?";
      if (!io_.confirm(question)) {
        return Fail({ExitCode::kUsage, "The changes were not confirmed; no bridge was written."});
      }
    }
    for (const std::string& adapter : order) {
      std::vector<std::size_t> group;
      for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (adapters[i] == adapter && results_[i].ok() && Changes(i)) group.push_back(i);
      }
      WriteOn(adapter, group, passwords);
    }
    bool settled = false;
    for (std::size_t i = 0; i < targets_.size(); ++i)
      settled = settled || (results_[i].ok() && plans_[i]);
    if (settled) {
      maker_->Settled();
      const std::string said = TakeMakerText();
      if (!said.empty()) io_.err << said << '\n';
    }
    const int code = Report();
    if (!io_.interrupt.Requested()) return code;
    io_.err << "Interrupted: each bridge above is either completely written or untouched, as its "
               "STATE says.\n";
    return ToInt(ExitCode::kInterrupted);
  }

  void LeaveUntouched(std::size_t i) {
    SetFailure(i, {ExitCode::kInterrupted,
                   Describe(i) + " was left untouched: the run was interrupted before its write "
                                 "began. Run the command again to write it."});
    SetState(i, "untouched");
  }

  // A session on `engine` for each target of `group`, at its MAC address, in the group's order.
  std::vector<std::unique_ptr<DeviceSession>> SessionsFor(RequestEngine& engine,
                                                          const std::vector<std::size_t>& group) {
    std::vector<std::unique_ptr<DeviceSession>> sessions;
    for (std::size_t i : group) {
      sessions.push_back(
          std::make_unique<DeviceSession>(engine.Engine(), PeerAddress::FromMac(targets_[i].mac)));
    }
    return sessions;
  }

  // Logs in to `group` on `adapterName` again and writes each its planned block, all at once.
  void WriteOn(const std::string& adapterName, const std::vector<std::size_t>& group,
               const std::vector<std::string>& passwords) {
    if (group.empty()) return;
    if (io_.interrupt.Requested()) {
      for (std::size_t i : group)
        LeaveUntouched(i);
      return;
    }
    Say("Writing " + std::to_string(group.size()) + " bridge(s) through " + adapterName + ".");
    GroupLink link(io_.newDriver(), quiet_, *io_.host);
    if (!OpenAdapter(link.adapter, adapterName, group)) return;
    RequestEngine& engine = link.engine;
    std::vector<std::unique_ptr<DeviceSession>> sessions = SessionsFor(engine, group);
    const std::vector<RequestOutcome> logins =
        LogInAll(engine, sessions, group, [&](std::size_t i) { return passwords[i]; });
    std::vector<bool> go(group.size(), false);
    for (std::size_t k = 0; k < group.size(); ++k) {
      const std::size_t i = group[k];
      if (io_.interrupt.Requested()) {
        LeaveUntouched(i);
      } else if (!logins[k].ok()) {
        const RequestStage stage =
            sessions[k]->LoggedIn() ? RequestStage::kLoad : RequestStage::kLogin;
        SetFailure(i, RequestFailure(logins[k], stage, Describe(i)));
      } else if (const std::optional<DeviceConfig> block =
                     MakeBlock(i, sessions[k]->Records().config)) {
        go[k] = *block == *plans_[i];
        if (!go[k]) {
          SetFailure(
              i, {ExitCode::kCheckRefused,
                  Describe(i) + " was changed by someone else since its changes were shown, so it "
                                "was not written; run the command again to see its changes now."});
        }
      }
    }
    // From here every write that begins is finished, interrupted or not: the interruption no
    // longer cuts the waits short, and no write is cancelled.
    io_.interrupt.ShieldWaits(true);
    std::vector<ConfigWriteOutcome> written(group.size());
    std::size_t left = static_cast<std::size_t>(std::count(go.begin(), go.end(), true));
    bool allDone = left == 0;
    engine.Engine();  // the time is now, so what starts now waits from now
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (!go[k]) continue;
      WriteConfigAndRestart(*sessions[k], sessions[k]->Records(), *plans_[group[k]], {},
                            [&, k](const ConfigWriteOutcome& outcome) {
                              written[k] = outcome;
                              allDone = --left == 0;
                            });
    }
    engine.WaitUntil(allDone);
    io_.interrupt.ShieldWaits(false);
    std::vector<std::size_t> restarted;
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (!go[k]) continue;
      if (written[k].ok()) {
        restarted.push_back(group[k]);
        SetState(group[k], "written, not verified");
      } else {
        SetFailure(group[k], WriteFailure(group[k], written[k]));
      }
    }
    for (std::unique_ptr<DeviceSession>& session : sessions)
      session->Release();
    AwaitReturn(engine, restarted, [this](std::size_t i) { return plans_[i]->password(); });
  }

  // restart: tells the logged-in bridges of `group` to restart, all at once, and waits until each
  // answers again. Releases every session.
  void RestartAll(RequestEngine& engine, const std::vector<std::size_t>& group,
                  std::vector<std::unique_ptr<DeviceSession>>& sessions,
                  const std::vector<RequestOutcome>& logins,
                  const std::vector<std::string>& passwords) {
    std::vector<std::size_t> restarted;
    std::size_t left = 0;
    for (const RequestOutcome& login : logins)
      left += login.ok() ? 1U : 0U;
    bool allDone = left == 0;
    engine.Engine();  // the time is now, so what starts now waits from now
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (!logins[k].ok()) continue;
      restarted.push_back(group[k]);
      results_[group[k]].cells = {"told to restart"};
      results_[group[k]].data = {{"state", "told to restart"}};
      RepeatCommand(*sessions[k], CommandOpcode::kRestart, [&] { allDone = --left == 0; });
    }
    engine.WaitUntil(allDone);
    for (std::unique_ptr<DeviceSession>& session : sessions)
      session->Release();
    AwaitReturn(engine, restarted, [&passwords](std::size_t i) { return passwords[i]; });
  }

  // The failure of a write that did not commit (or whose commit was not confirmed).
  CliError WriteFailure(std::size_t i, const ConfigWriteOutcome& outcome) {
    const std::string putBack =
        outcome.workingCopy == WorkingCopy::kNotPutBack
            ? " What was already written could not be put back; run kx520ctl restart " +
                  FormatMac(targets_[i].mac) + " to discard it once it answers."
            : std::string();
    if (SavedAfterWrite(outcome) == ChangeSaved::kCommitUnknown) {
      return {ExitCodeOf(ChangeSaved::kCommitUnknown),
              Describe(i) +
                  " did not answer the commit, so it may or may not have saved the new "
                  "configuration; it was not restarted." +
                  putBack + " Once it answers, run kx520ctl restart " + FormatMac(targets_[i].mac) +
                  ", then kx520ctl config to see which configuration it keeps."};
    }
    std::string happened = "read back differently from what was written";
    if (outcome.step != ConfigWriteStep::kReadBackDiffers) {
      happened = outcome.request.Unanswered() ? "stopped answering during the write"
                                              : "refused a request of the write";
    }
    return {ExitCodeOf(ChangeSaved::kNotSaved),
            Describe(i) + " " + happened +
                "; nothing was committed, so it keeps its stored "
                "configuration." +
                putBack + " Check it and run the command again."};
  }

  // Logs in to the restarted bridges `restarted` again, with `password` of each (set: the one
  // written), until each answers (set: shows its new block), or the time for its return has
  // passed.
  void AwaitReturn(RequestEngine& engine, std::vector<std::size_t> restarted,
                   const std::function<std::string(std::size_t)>& password) {
    const bool set = inv_.command == CommandKind::kSet;
    const bool upgrade = inv_.command == CommandKind::kUpgrade;
    const TimePoint deadline = io_.host->Now() + 2 * kReturnRounds * kReturnPause;
    while (!restarted.empty() && io_.host->Now() < deadline && io_.interrupt.Pause(kReturnPause)) {
      std::vector<std::unique_ptr<DeviceSession>> sessions = SessionsFor(engine, restarted);
      const std::vector<RequestOutcome> logins = LogInAll(engine, sessions, restarted, password);
      std::vector<std::size_t> still;
      for (std::size_t k = 0; k < restarted.size(); ++k) {
        const std::size_t i = restarted[k];
        const bool refused =
            logins[k].kind == RequestOutcome::Kind::kBridgeStatus && !sessions[k]->LoggedIn();
        if (upgrade && (logins[k].ok() || refused)) {
          Verify(i, *sessions[k], logins[k]);
        } else if (!set && (logins[k].ok() || refused)) {
          results_[i].cells = {"restarted"};  // it answers again
          results_[i].data = {{"state", "restarted"}};
        } else if (logins[k].ok()) {
          SetState(i, "written");
          const ChangeSaved saved = SavedOnReturn(*plans_[i], sessions[k]->Records().config);
          if (saved != ChangeSaved::kVerified) {
            SetFailure(i, {ExitCodeOf(saved),
                           "Saved, but " + Describe(i) +
                               " restarted showing other settings than were written (another "
                               "tool may have changed them meanwhile); run kx520ctl config to "
                               "see what it keeps."});
          }
        } else if (refused) {
          SetState(i, "written");
          SetFailure(i, {ExitCodeOf(ChangeSaved::kSavedOtherwise),
                         "Saved, but " + Describe(i) +
                             " restarted and now refuses the password that was written; check "
                             "the new password file."});
        } else {
          still.push_back(i);
        }
        sessions[k]->Release();
      }
      restarted = std::move(still);
    }
    if (io_.interrupt.Requested()) return;  // its return not seen: the state says so
    for (std::size_t i : restarted) {
      if (upgrade) {
        SetFailure(i, {ExitCode::kNoAnswer,
                       "The image was sent and " + Describe(i) +
                           " restarted, but it has not answered since; check that it is on and "
                           "connected, then run kx520ctl info on it to see its firmware version."});
        continue;
      }
      if (!set) {
        SetFailure(i, {ExitCode::kNoAnswer,
                       Describe(i) +
                           " was told to restart but has not answered again; check that it is on "
                           "and connected, then run kx520ctl list."});
        continue;
      }
      // It confirmed the Commit: the change is stored, only not read back (STATE "written, not
      // verified").
      SetFailure(i, SavedNotVerified(Describe(i), targets_[i].mac));
    }
  }

  // --- upgrade on several bridges ---
  //
  // The image is read and checked once; each bridge is logged in to, read and checked against it
  // (its own size limit), and each one's version now and after is listed. After one confirmation
  // the bridges of each adapter are logged in to again and upgraded all at once through the
  // upgrade loop of one bridge, then restarted and logged in to again to read the version they
  // run. Once a bridge's transfer has begun an interruption no longer cuts it short; no bridge
  // starts its transfer after one.

  // Checks the image file before anything is sent (its size limit is each bridge's own, known
  // after the login); a value ends the command with that code.
  std::optional<int> PrepareUpgrade() {
    const ImageFileCheck early =
        CheckImageFile(inv_.image, std::numeric_limits<std::uint32_t>::max());
    if (!early.valid()) return Fail(BadImageError(inv_.image, early.verdict, early.file));
    imageHeader_ = early.header;
    upgrades_.assign(targets_.size(), {});
    if (!inv_.yes && !inv_.dryRun && !io_.confirm) {
      return Fail({ExitCode::kUsage,
                   "Upgrading several bridges asks for confirmation, and there is no terminal to "
                   "ask on; add --yes to upgrade them without asking (see each one's version "
                   "first with --dry-run). Nothing was sent."});
    }
    return std::nullopt;
  }

  std::string ImageVersion() const { return Printable(imageHeader_.firmwareVersion()); }

  // Target `i` was read: the version it runs and the size limit the image must keep.
  void PlanUpgrade(std::size_t i, const DeviceRecords& records) {
    UpgradeState& u = upgrades_[i];
    u.before = Printable(records.status.firmwareVersion());
    u.imageMaxSize = records.info.imageMaxSize();
    u.planned = true;
    SetUpgradeState(i, inv_.dryRun ? "would upgrade" : "not started");
  }

  // Reads the image into memory once, no more of it than the largest limit of the bridges read
  // allows, and checks that copy against each bridge's own limit: a bridge it does not fit fails
  // before anything is sent to it. A value ends the command with that code (the file changed
  // since it was checked).
  std::optional<int> LoadImage() {
    std::uint32_t largest = 0;
    for (const UpgradeState& u : upgrades_) {
      if (u.planned) largest = std::max(largest, u.imageMaxSize);
    }
    image_ = LoadImageFile(inv_.image, largest);
    if (!image_.valid() && image_.verdict != ImageCheck::kTooLarge) {
      return Fail(BadImageError(inv_.image, image_.verdict, image_.file));
    }
    if (image_.valid()) imageHeader_ = image_.header;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      UpgradeState& u = upgrades_[i];
      if (!u.planned) continue;
      const ImageCheck fits = image_.valid() ? CheckImageHeader(Bytes(image_.bytes),
                                                                image_.bytes.size(), u.imageMaxSize)
                                             : image_.verdict;
      if (fits == ImageCheck::kValid) continue;
      u.planned = false;
      SetFailure(i, {ExitCode::kBadInput,
                     Describe(i) + ": " + BadImageError(inv_.image, fits, image_.file).message});
      SetUpgradeState(i, "not started");
    }
    return std::nullopt;
  }

  // What became of target `i`: its STATE, BEFORE and AFTER cells and its document.
  void SetUpgradeState(std::size_t i, const std::string& state) {
    const UpgradeState& u = upgrades_[i];
    results_[i].cells = {state, u.before.empty() ? "-" : u.before,
                         u.after ? *u.after : std::string("-")};
    results_[i].data = {{"state", state},
                        {"version_before", u.before.empty() ? Json() : Json(u.before)},
                        {"version_image", ImageVersion()},
                        {"version_after", u.after ? Json(*u.after) : Json()},
                        {"verified", u.verified}};
  }

  // Each planned bridge's version now and after, as the user confirms them.
  void ShowUpgradePlans(std::ostream& out) {
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      const UpgradeState& u = upgrades_[i];
      if (!u.planned || !results_[i].ok()) continue;
      out << Printable(Describe(i)) << ": ";
      if (u.before == ImageVersion()) {
        // A flash written only in part reports the new version too, so it is sent all the same.
        out << "already runs " << u.before << "; the image is sent again\n";
      } else {
        out << u.before << " -> " << ImageVersion() << '\n';
      }
    }
  }

  // After the reads: the list, the confirmation, the upgrades adapter by adapter, the summary.
  int UpgradeAll(const std::vector<std::string>& order, const std::vector<std::string>& adapters,
                 const std::vector<std::string>& passwords) {
    if (const std::optional<int> code = LoadImage()) return *code;
    std::size_t planned = 0;
    for (std::size_t i = 0; i < targets_.size(); ++i)
      planned += upgrades_[i].planned && results_[i].ok() ? 1U : 0U;
    if (!inv_.json) ShowUpgradePlans(io_.out);
    if (inv_.dryRun) {
      io_.err << "Dry run: no image was sent to any bridge.\n";
      return Report();
    }
    if (planned > 0 && !inv_.yes) {
      if (inv_.json) ShowUpgradePlans(io_.err);
      if (!io_.confirm("Upgrade the firmware of " + std::to_string(planned) + " bridge(s) to " +
                       ImageVersion() + "? [y/N] ")) {
        if (io_.interrupt.Requested()) return Interrupted();
        return Fail({ExitCode::kUsage, "The upgrade was not confirmed; no bridge was changed."});
      }
    }
    for (const std::string& adapter : order) {
      std::vector<std::size_t> group;
      for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (adapters[i] == adapter && results_[i].ok() && upgrades_[i].planned) group.push_back(i);
      }
      UpgradeOn(adapter, group, passwords);
    }
    const int code = Report();
    if (!io_.interrupt.Requested()) return code;
    io_.err << "Interrupted: the transfers that had begun were finished and no other began; each "
               "bridge's STATE above says what became of it.\n";
    return ToInt(ExitCode::kInterrupted);
  }

  void LeaveNotStarted(std::size_t i) {
    SetFailure(i, {ExitCode::kInterrupted,
                   Describe(i) + " was not upgraded: the run was interrupted before its transfer "
                                 "began, so it keeps its firmware. Run the command again to "
                                 "upgrade it."});
    SetUpgradeState(i, "not started");
  }

  // Logs in to `group` on `adapterName` again and upgrades them all at once, then restarts each
  // one that took the image and waits until it answers with the image's version.
  void UpgradeOn(const std::string& adapterName, const std::vector<std::size_t>& group,
                 const std::vector<std::string>& passwords) {
    if (group.empty()) return;
    if (io_.interrupt.Requested()) {
      for (std::size_t i : group)
        LeaveNotStarted(i);
      return;
    }
    Say("Upgrading " + std::to_string(group.size()) + " bridge(s) through " + adapterName + ".");
    GroupLink link(io_.newDriver(), quiet_, *io_.host);
    if (!OpenAdapter(link.adapter, adapterName, group)) return;
    RequestEngine& engine = link.engine;
    std::vector<std::unique_ptr<DeviceSession>> sessions = SessionsFor(engine, group);
    const std::vector<RequestOutcome> logins =
        LogInAll(engine, sessions, group, [&](std::size_t i) { return passwords[i]; });
    std::vector<std::unique_ptr<SessionUpgradePort>> ports;
    std::vector<std::size_t> going;  // positions in `group`
    for (std::size_t k = 0; k < group.size(); ++k) {
      const std::size_t i = group[k];
      ports.push_back(std::make_unique<SessionUpgradePort>(*sessions[k], passwords[i]));
      if (io_.interrupt.Requested()) {
        LeaveNotStarted(i);
      } else if (!logins[k].ok()) {
        const RequestStage stage =
            sessions[k]->LoggedIn() ? RequestStage::kLoad : RequestStage::kLogin;
        SetFailure(i, RequestFailure(logins[k], stage, Describe(i)));
        SetUpgradeState(i, "not started");
      } else {
        going.push_back(k);
      }
    }
    // From here a transfer that begins is finished, interrupted or not; an interruption only
    // keeps the bridges that have not begun theirs from beginning.
    io_.interrupt.ShieldWaits(true);
    ProtocolEngine& protocol = engine.Engine();  // the time is now
    progress_.assign(targets_.size(), {});
    shown_.clear();
    for (std::size_t k : going)
      shown_.push_back(group[k]);
    std::vector<UpgradeOutcome> outcomes(group.size());
    std::vector<bool> begun(group.size(), false);
    std::size_t left = going.size();
    bool allDone = left == 0;
    for (std::size_t k : going) {
      const std::size_t i = group[k];
      PausingUpgradeHooks hooks;
      hooks.progress = [this, i](int percent, std::size_t done, std::size_t total) {
        if (done == 0) return;  // the start of an attempt and the end of a transfer
        progress_[i] = {percent, done, total};
        DrawProgress();
      };
      hooks.stop = [this, k, &begun, &ports] {
        if (begun[k]) return false;
        if (io_.interrupt.Requested()) return true;
        // An attempt without an upgrade restart is a transfer: from now on it is finished.
        begun[k] = ports[k]->Info().upgradeRestartNeeded() == 0;
        return false;
      };
      hooks.pause = [&protocol](Millis pause, std::function<void()> resume) {
        protocol.StartTimer(protocol.Now() + pause, std::move(resume));
      };
      RunUpgrade(*ports[k], image_.bytes, std::move(hooks), [&, k](const UpgradeOutcome& outcome) {
        outcomes[k] = outcome;
        allDone = --left == 0;
      });
    }
    engine.WaitUntil(allDone);
    EndProgress();
    // Each bridge that took the image is restarted into it, all at once.
    std::vector<std::size_t> restarted;
    std::size_t restarting = 0;
    for (std::size_t k : going)
      restarting += outcomes[k].ok ? 1U : 0U;
    bool allRestarted = restarting == 0;
    engine.Engine();  // the time is now, so what starts now waits from now
    for (std::size_t k : going) {
      const std::size_t i = group[k];
      if (outcomes[k].stopped) {
        LeaveNotStarted(i);  // stopped only before its first transfer
        continue;
      }
      if (!outcomes[k].ok) {
        SetFailure(i, UpgradeFailureError(outcomes[k], false,
                                          sessions[k]->Records().status.firmwareVersion()));
        SetUpgradeState(i, "failed");
        continue;
      }
      restarted.push_back(i);
      SetUpgradeState(i, "upgraded, not verified");
      RepeatCommand(*sessions[k], CommandOpcode::kRestart,
                    [&] { allRestarted = --restarting == 0; });
    }
    engine.WaitUntil(allRestarted);
    io_.interrupt.ShieldWaits(false);
    for (std::unique_ptr<DeviceSession>& session : sessions)
      session->Release();
    AwaitReturn(engine, restarted, [&passwords](std::size_t i) { return passwords[i]; });
  }

  // An upgraded bridge answered again (or refused its password): the version it runs now.
  void Verify(std::size_t i, const DeviceSession& session, const RequestOutcome& login) {
    UpgradeState& u = upgrades_[i];
    if (!login.ok()) {
      SetFailure(i, {ExitCode::kLoginRefused,
                     "The image was sent and " + Describe(i) +
                         " restarted, but it now refuses its password, so its version could not "
                         "be read; check the password, then run kx520ctl info on it."});
      return;
    }
    u.after = Printable(session.Records().status.firmwareVersion());
    u.verified = session.Records().status.firmwareVersion() == imageHeader_.firmwareVersion();
    if (u.verified) {
      SetUpgradeState(i, "upgraded");
      return;
    }
    SetUpgradeState(i, "failed");
    SetFailure(i, {ExitCode::kBridgeRefused,
                   Describe(i) + " runs firmware " + *u.after +
                       " after the restart, not the image's " + ImageVersion() +
                       "; run kx520ctl upgrade again, and if that does not help, power the bridge "
                       "off and on before trying once more."});
  }

  // On a terminal (and without --json), one line per bridge being upgraded, redrawn in place.
  void DrawProgress() {
    if (!io_.outTerminal || inv_.json || shown_.empty()) return;
    if (drawn_) io_.out << "\x1b[" << shown_.size() << 'A';
    for (std::size_t i : shown_) {
      const Progress& p = progress_[i];
      char numbers[64];
      std::snprintf(numbers, sizeof numbers, "%3d%% %zu/%zu bytes", p.percent, p.done,
                    p.total != 0 ? p.total : image_.bytes.size());
      io_.out << "\r\x1b[2K" << Printable(targets_[i].name) << "  " << numbers << '\n';
    }
    io_.out.flush();
    drawn_ = true;
  }

  void EndProgress() { drawn_ = false; }

  int Report() {
    std::size_t failed = 0;
    if (inv_.json) {
      for (std::size_t i = 0; i < targets_.size(); ++i) {
        const FleetResult& r = results_[i];
        Json line = {
            {"bridge", targets_[i].name}, {"mac", FormatMac(targets_[i].mac)}, {"ok", r.ok()}};
        if (r.ok()) {
          line[CommandName(inv_.command)] = r.data;
        } else {
          // A write that failed or never began still says what became of the bridge.
          if (!r.data.is_null()) line[CommandName(inv_.command)] = r.data;
          line["error"] = ErrorJson(r.error)["error"];
        }
        EmitJson(io_.out, line);
      }
    } else {
      std::vector<std::string> headers = {"BRIDGE", "MAC", "RESULT"};
      for (std::string& h : CommandHeaders(inv_.command))
        headers.push_back(std::move(h));
      TextTable table(headers);
      for (std::size_t i = 0; i < targets_.size(); ++i) {
        std::vector<std::string> cells = {Printable(targets_[i].name), FormatMac(targets_[i].mac),
                                          ResultWord(results_[i].error.code)};
        for (std::string& c : results_[i].cells)
          cells.push_back(std::move(c));
        table.AddRow(std::move(cells));
      }
      table.Print(io_.out);
    }
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      if (results_[i].ok()) continue;
      ++failed;
      // Most sentences name the bridge already; the others get its name in front.
      const std::string& message = results_[i].error.message;
      if (message.find(Describe(i)) == std::string::npos) io_.err << Describe(i) << ": ";
      io_.err << message << '\n';
    }
    if (failed == 0) return ToInt(ExitCode::kDone);
    if (targets_.size() == 1) return ToInt(results_.front().error.code);
    io_.err << failed << " of " << targets_.size() << " bridges failed.\n";
    return ToInt(ExitCode::kSomeFailed);
  }

  std::vector<FleetTarget> targets_;
  std::string inventoryPath_;
  std::vector<FleetResult> results_;
  std::vector<bool> started_;  // logged in to, or ended before that
  bool folder_ = false;        // backup: FILE is the folder of one file per bridge
  // set: the invocation and surroundings of set's block maker (its err is kept apart, so that
  // each failure becomes its bridge's), the block and changes of each target that was read.
  Invocation setInv_;
  std::ostringstream makerErr_;
  std::optional<CommandIo> makerIo_;
  std::unique_ptr<ConfigBlockMaker> maker_;
  std::vector<std::optional<DeviceConfig>> plans_;
  std::vector<std::vector<ConfigChange>> changes_;
  std::vector<Json> changesJson_;  // the same for --json, in set's words
  // diff --against: the reference backup's block, and which targets differ from it.
  DeviceConfig reference_;
  std::vector<bool> differs_;
  // upgrade: the image as read and checked once, what became of each target, and the progress
  // lines of the bridges being upgraded (those of one adapter at a time).
  struct UpgradeState {
    bool planned = false;  // read, and (once the image is read) the image fits it
    std::string before;
    std::uint32_t imageMaxSize = 0;
    std::optional<std::string> after;  // read after its restart
    bool verified = false;             // it runs the image's version
  };
  struct Progress {
    int percent = 0;
    std::size_t done = 0;
    std::size_t total = 0;
  };
  ImageHeader imageHeader_;  // of the file as checked, then of the copy read
  LoadedImage image_;
  std::vector<UpgradeState> upgrades_;
  std::vector<Progress> progress_;
  std::vector<std::size_t> shown_;
  bool drawn_ = false;
  std::ostream quiet_{nullptr};
};

}  // namespace

bool WantsFleet(const Invocation& inv, const Inventory* inventory) {
  switch (inv.command) {
    case CommandKind::kInfo:
    case CommandKind::kConfig:
    case CommandKind::kStatus:
    case CommandKind::kSurvey:
    case CommandKind::kBackup:
    case CommandKind::kSet:
    case CommandKind::kRestart:
    case CommandKind::kUpgrade:
      break;
    case CommandKind::kDiff:
      return inv.against.has_value();
    default:
      return false;
  }
  if (inv.all || !inv.tags.empty() || inv.bridges.size() > 1) return true;
  return inv.bridges.size() == 1 && inventory != nullptr &&
         inventory->Find(inv.bridges.front()) != nullptr;
}

bool ChooseTargets(const Invocation& inv, const Inventory* inventory,
                   const std::string& inventoryPath, std::vector<FleetTarget>& targets,
                   CliError& error) {
  targets.clear();
  const auto add = [&targets](FleetTarget target) {
    const bool seen = std::any_of(targets.begin(), targets.end(),
                                  [&](const FleetTarget& t) { return t.mac == target.mac; });
    if (!seen) targets.push_back(std::move(target));
  };
  if ((inv.all || !inv.tags.empty()) && inventory == nullptr) {
    error = {ExitCode::kUsage,
             "--all and --tag choose bridges of the inventory, and there is none " +
                 (inventoryPath.empty() ? std::string("named") : "at " + inventoryPath) +
                 "; write one (see kx520ctl --help) or name it with "
                 "--inventory FILE."};
    return false;
  }
  if (inv.all) {
    for (const InventoryEntry& e : inventory->entries)
      add({e.name, e.mac, &e});
    if (targets.empty()) {
      error = {ExitCode::kNoSuchBridge,
               "The inventory " + inventoryPath +
                   " lists no bridge; add a table [bridge.NAME] for each."};
      return false;
    }
    return true;
  }
  if (!inv.tags.empty()) {
    for (const InventoryEntry& e : inventory->entries) {
      const bool tagged =
          std::any_of(inv.tags.begin(), inv.tags.end(),
                      [&](const std::string& tag) { return inventory->HasTag(e, tag); });
      if (tagged) add({e.name, e.mac, &e});
    }
    if (targets.empty()) {
      std::string tags;
      for (const std::string& tag : inv.tags)
        tags += (tags.empty() ? "" : ", ") + tag;
      error = {ExitCode::kNoSuchBridge, "No bridge of the inventory " + inventoryPath +
                                            " carries the tag " + tags +
                                            "; check the tags = [...] of its entries."};
      return false;
    }
  }
  for (const std::string& ref : inv.bridges) {
    if (const InventoryEntry* e = inventory != nullptr ? inventory->Find(ref) : nullptr) {
      add({e->name, e->mac, e});
    } else if (const std::optional<MacAddress> mac = ParseMac(ref)) {
      const InventoryEntry* known = nullptr;
      if (inventory != nullptr) {
        for (const InventoryEntry& listed : inventory->entries) {
          if (listed.mac == *mac) known = &listed;
        }
      }
      add(known != nullptr ? FleetTarget{known->name, known->mac, known}
                           : FleetTarget{FormatMac(*mac), *mac, nullptr});
    } else {
      error = {ExitCode::kNoSuchBridge,
               "\"" + Printable(ref) + "\" is neither a bridge of the inventory" +
                   (inventory != nullptr ? " " + inventoryPath : std::string()) +
                   " nor a MAC address; among several bridges each must be one of those."};
      return false;
    }
  }
  return true;
}

std::string FleetBackupName(const FleetTarget& target, std::int64_t unixSeconds, int copy) {
  std::string name;
  if (target.entry != nullptr) {
    for (const char c : target.name) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
      name += plain ? c : '_';
    }
    name += '_';
  }
  const std::string stamp =
      UtcFileStamp(std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)));
  const std::string suffix = copy > 1 ? "-" + std::to_string(copy) : std::string();
  return name + FormatMac(target.mac) + "_" + stamp + suffix + ".kxb";
}

std::unique_ptr<Command> NewFleetCommand(const Invocation& invocation, Core& core, CommandIo& io,
                                         std::vector<FleetTarget> targets,
                                         std::string inventoryPath) {
  return std::make_unique<FleetCommand>(invocation, core, io, std::move(targets),
                                        std::move(inventoryPath));
}

}  // namespace kx
