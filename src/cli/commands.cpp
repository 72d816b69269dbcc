#include "cli/commands.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/fleet.h"
#include "cli/inventory.h"
#include "cli/render.h"
#include "common/small_file.h"

namespace kx {

namespace {

struct Registration {
  CommandKind kind;
  CommandFactory make;
};

// Every command, one file each; a new command is one file and one entry here.
constexpr Registration kCommands[] = {
    {CommandKind::kList, &NewListCommand},       {CommandKind::kInfo, &NewInfoCommand},
    {CommandKind::kConfig, &NewConfigCommand},   {CommandKind::kStatus, &NewStatusCommand},
    {CommandKind::kSurvey, &NewSurveyCommand},   {CommandKind::kKeygen, &NewKeygenCommand},
    {CommandKind::kSet, &NewSetCommand},         {CommandKind::kBackup, &NewBackupCommand},
    {CommandKind::kRestore, &NewRestoreCommand}, {CommandKind::kUpgrade, &NewUpgradeCommand},
    {CommandKind::kRestart, &NewRestartCommand}, {CommandKind::kDiff, &NewDiffCommand},
    {CommandKind::kAlign, &NewAlignCommand},
};

// The text of the file at `path`, or nothing when there is none to read.
std::string FileTextAt(const std::optional<std::string>& path) {
  if (!path || path->empty()) return {};
  const SmallFile file = ReadSmallFile(*path, {.limit = 1024 * 1024});
  if (!file.ok()) return {};
  return std::string(file.bytes.begin(), file.bytes.end());
}

// __complete bridges: the names of the inventory and the MAC addresses of the last list, one a
// line. Whatever cannot be read offers nothing; completion never reports an error.
int CompleteBridges(const Invocation& inv, const CommandIo& io) {
  const std::string inventory = FileTextAt(inv.inventory ? inv.inventory : io.defaultInventory);
  for (const std::string& candidate : BridgeCandidates(inventory, FileTextAt(io.listCache)))
    io.out << candidate << '\n';
  return ToInt(ExitCode::kDone);
}

}  // namespace

bool LoadInventory(const Invocation& inv, const CommandIo& io, std::optional<Inventory>& inventory,
                   std::string& path, CliError& error) {
  path = inv.inventory.value_or(io.defaultInventory.value_or(""));
  if (path.empty()) return true;
  if (!inv.inventory) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return true;
  }
  inventory.emplace();
  return ReadInventory(path, *inventory, error);
}

void ReportFailure(CommandIo& io, bool json, const CliError& error, std::optional<int> exitCode) {
  io.err << error.message << '\n';
  if (json) {
    nlohmann::json object = ErrorJson(error);
    if (exitCode) object["error"]["exit_code"] = *exitCode;
    EmitJson(io.out, object);
    io.out.flush();
  }
}

int RunInvocation(const Invocation& invocation, Core& core, CommandIo& io) {
  if (invocation.command == CommandKind::kCompleteBridges) return CompleteBridges(invocation, io);
  if (!invocation.bridges.empty() || invocation.all || !invocation.tags.empty()) {
    std::optional<Inventory> inventory;
    std::string path;
    CliError error;
    // diff exits as diff(1) does: 1 means "different", so a usage error says 2.
    const auto code = [&invocation](ExitCode failure) {
      const bool diff = invocation.command == CommandKind::kDiff;
      return diff && failure == ExitCode::kUsage ? kDiffUsage : ToInt(failure);
    };
    if (!LoadInventory(invocation, io, inventory, path, error)) {
      ReportFailure(io, invocation.json, error, code(error.code));
      return code(error.code);
    }
    const Inventory* known = inventory ? &*inventory : nullptr;
    if (WantsFleet(invocation, known)) {
      std::vector<FleetTarget> targets;
      if (!ChooseTargets(invocation, known, path, targets, error)) {
        ReportFailure(io, invocation.json, error, code(error.code));
        return code(error.code);
      }
      return NewFleetCommand(invocation, core, io, std::move(targets), path)->Execute();
    }
  }
  for (const Registration& command : kCommands) {
    if (command.kind == invocation.command) return command.make(invocation, core, io)->Execute();
  }
  return ToInt(ExitCode::kUsage);
}

}  // namespace kx
