#include "cli/fleet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "cli/outcome_messages.h"
#include "cli/render.h"
#include "common/file_io.h"
#include "common/mac_text.h"
#include "common/time_text.h"
#include "device/config_crc.h"
#include "device/device_session.h"
#include "protocol/product_identity.h"
#include "protocol/request_engine.h"
#include "protocol/settings.h"
#include "settings/backup_file.h"
#include "settings/device_views.h"

namespace kx {

namespace {

using Json = nlohmann::json;

// What one bridge gave: its failure, or its document and table cells.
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
    CliError error;
    if (io_.host == nullptr || !io_.newDriver) {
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
    for (const std::string& adapter : order) {
      std::vector<std::size_t> group;
      for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (adapters[i] == adapter && results_[i].ok() && !started_[i]) group.push_back(i);
      }
      RunOn(adapter, group, passwords);
      if (io_.interrupt.Requested()) break;
    }
    Wipe(passwords);
    if (io_.interrupt.Requested()) return Interrupted();
    return Report();
  }

 private:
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
    const CAdapter& adapter = core_.adapter;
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
    CAdapter adapter(io_.newDriver(), quiet_);
    adapter.EnumerateAdapters();
    int entry = -1;
    for (int e = 0; e < adapter.entryCount(); ++e) {
      if (adapter.entryName(e) == adapterName) entry = e;
    }
    if (entry < 0 || !adapter.Open(entry)) {
      for (std::size_t i : group) {
        SetFailure(i, {ExitCode::kNoUsableAdapter, "The adapter " + adapterName +
                                                       " could not be opened for " + Describe(i) +
                                                       "; check it and try again."});
      }
      return;
    }
    RequestEngine engine(adapter, *io_.host);
    engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
    std::vector<std::unique_ptr<DeviceSession>> sessions;
    for (std::size_t i : group) {
      started_[i] = true;
      sessions.push_back(
          std::make_unique<DeviceSession>(engine.Engine(), PeerAddress::FromMac(targets_[i].mac)));
    }
    std::vector<RequestOutcome> outcomes(group.size());
    RunAll(engine, sessions, outcomes, [&](std::size_t k, const CommandPort::Done& done) {
      sessions[k]->LogIn(passwords[group[k]], done);
    });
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
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (outcomes[k].ok() && !io_.interrupt.Requested()) Finish(group[k], *sessions[k]);
      sessions[k]->Release();
    }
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
    if (unsaved && inv_.command != CommandKind::kBackup) {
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
    ReplacePolicy policy = inv_.force ? ReplacePolicy::kRegularFile : ReplacePolicy::kNothing;
    if (folder_) {
      path =
          (std::filesystem::path(inv_.file) / FleetBackupName(targets_[i], backup.time)).string();
      policy = ReplacePolicy::kNothing;  // never over another file of the folder
    }
    const BackupWriteResult written = WriteBackupFile(path, backup, policy);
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
      break;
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

std::string FleetBackupName(const FleetTarget& target, std::int64_t unixSeconds) {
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
  return name + FormatMac(target.mac) + "_" + stamp + ".kxb";
}

std::unique_ptr<Command> NewFleetCommand(const Invocation& invocation, Core& core, CommandIo& io,
                                         std::vector<FleetTarget> targets,
                                         std::string inventoryPath) {
  return std::make_unique<FleetCommand>(invocation, core, io, std::move(targets),
                                        std::move(inventoryPath));
}

}  // namespace kx
