#include "cli/commands.h"

#include <memory>

#include "cli/command.h"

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

}  // namespace

int RunInvocation(const Invocation& invocation, Core& core, CommandIo& io) {
  for (const Registration& command : kCommands) {
    if (command.kind == invocation.command) return command.make(invocation, core, io)->Execute();
  }
  return ToInt(ExitCode::kUsage);
}

}  // namespace kx
