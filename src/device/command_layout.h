// The device command: the payload of a utility request that tells the bridge what to do, and the
// reply payload it answers with. Numbers are little-endian, unlike the protocol's own big-endian
// fields.
//
//   request                                   reply
//   0   opcode (u8), 3 reserved bytes (0)     0   opcode echoed, 3 zero bytes
//   4   address (u32): device memory address  4   address echoed
//   8   length (u32): piece length            8   length: 16 + the data bytes that follow
//   12  4 reserved bytes (0)                  12  4 zero bytes
//   16  data, 0..512 bytes (WriteMemory)      16  data
//
// The bridge, the utility's command channel and the test stations all read this one description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kx {

enum class CommandOpcode : std::uint8_t {
  kRestart = 0,          // no reply awaited
  kReadMemory = 1,       // reply data: the piece
  kWriteMemory = 2,      // sends 16 + piece bytes
  kUpgradeRestart = 3,   // no reply awaited
  kGetInfo = 16,         // reply data: DeviceInfo
  kProgramImage = 17,    // address: imageAddress + bytes of the new image done so far
  kCommit = 48,          // makes the written configuration block the stored one
  kGetLinkStatus = 224,  // reply data: LinkStatus
  kSiteSurvey = 225,     // reply data: SurveyList
};

// The command's name as logs and decoders show it; "" for an opcode the bridge does not know.
constexpr std::string_view OpcodeName(std::uint8_t opcode) {
  switch (static_cast<CommandOpcode>(opcode)) {
    case CommandOpcode::kRestart:
      return "Restart";
    case CommandOpcode::kReadMemory:
      return "ReadMemory";
    case CommandOpcode::kWriteMemory:
      return "WriteMemory";
    case CommandOpcode::kUpgradeRestart:
      return "UpgradeRestart";
    case CommandOpcode::kGetInfo:
      return "GetInfo";
    case CommandOpcode::kProgramImage:
      return "ProgramImage";
    case CommandOpcode::kCommit:
      return "Commit";
    case CommandOpcode::kGetLinkStatus:
      return "GetLinkStatus";
    case CommandOpcode::kSiteSurvey:
      return "SiteSurvey";
  }
  return "";
}

namespace command {
inline constexpr std::size_t kOpcodeOffset = 0;
inline constexpr std::size_t kAddressOffset = 4;
inline constexpr std::size_t kLengthOffset = 8;
inline constexpr std::size_t kHeaderSize = 16;  // also the data offset of command and reply
// The payload length of a command that is its header alone (GetLinkStatus, SiteSurvey, Commit).
inline constexpr std::int32_t kHeaderOnlyLength = static_cast<std::int32_t>(kHeaderSize);
// The most bytes one ReadMemory or WriteMemory moves.
inline constexpr std::size_t kMaxPiece = 512;
// Wait per try of the commands the bridge does not answer (Restart, UpgradeRestart), and of
// every other command.
inline constexpr std::uint16_t kUnansweredWaitMs = 1;
inline constexpr std::uint16_t kCommandWaitMs = 1000;

// Whether the bridge answers the command at all.
constexpr bool Answered(CommandOpcode opcode) {
  return opcode != CommandOpcode::kRestart && opcode != CommandOpcode::kUpgradeRestart;
}
}  // namespace command

}  // namespace kx
