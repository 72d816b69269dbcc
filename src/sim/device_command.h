// The device command as the bridge reads it: the shared layout and opcodes, the bridge's status
// words, and the names the log gives the commands.
#pragma once

#include <cstdint>
#include <string_view>

#include "device/command_layout.h"
#include "protocol/bridge_status.h"

namespace kx::sim {

using Opcode = CommandOpcode;

// The command's name as the log shows it; "" for an opcode the bridge does not know.
constexpr std::string_view OpcodeName(std::uint8_t opcode) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::kRestart:
      return "Restart";
    case Opcode::kReadMemory:
      return "ReadMemory";
    case Opcode::kWriteMemory:
      return "WriteMemory";
    case Opcode::kUpgradeRestart:
      return "UpgradeRestart";
    case Opcode::kGetInfo:
      return "GetInfo";
    case Opcode::kProgramImage:
      return "ProgramImage";
    case Opcode::kCommit:
      return "Commit";
    case Opcode::kGetLinkStatus:
      return "GetLinkStatus";
    case Opcode::kSiteSurvey:
      return "SiteSurvey";
  }
  return "";
}

}  // namespace kx::sim
