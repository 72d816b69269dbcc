// The device command payload that travels inside a utility request, and the reply payload, as
// the bridge reads and writes them. Numbers are little-endian.
//
//   request                               reply
//   0   opcode (u8), 3 reserved bytes     0   opcode echoed, 3 zero bytes
//   4   address (u32)                     4   address echoed
//   8   length (u32)                      8   length: 16 + the data bytes that follow
//   12  4 reserved bytes                  12  4 zero bytes
//   16  data (WriteMemory: the piece)     16  data
#pragma once

#include <cstdint>
#include <string_view>

namespace kx::sim {

inline constexpr std::size_t kCommandHeaderSize = 16;
inline constexpr std::size_t kCommandOpcodeOffset = 0;
inline constexpr std::size_t kCommandAddressOffset = 4;
inline constexpr std::size_t kCommandLengthOffset = 8;

enum class Opcode : std::uint8_t {
  kRestart = 0,
  kReadMemory = 1,
  kWriteMemory = 2,
  kUpgradeRestart = 3,
  kGetInfo = 16,
  kProgramImage = 17,
  kCommit = 48,
  kGetLinkStatus = 224,
  kSiteSurvey = 225,
};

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

// Status words of the bridge's connect and utility replies. 2 means "busy, ask again"; the
// others are refusals that end the utility's request with that status.
inline constexpr std::uint16_t kStatusOk = 0;
inline constexpr std::uint16_t kStatusBusy = 2;
inline constexpr std::uint16_t kStatusNoConnection = 6;      // index not open for this sender
inline constexpr std::uint16_t kStatusBadLogin = 7;          // wrong user name or password
inline constexpr std::uint16_t kStatusNoFreeConnection = 8;  // all 8 connections in use
inline constexpr std::uint16_t kStatusBadAddress = 9;        // outside what the command may touch
inline constexpr std::uint16_t kStatusBadLength = 10;   // piece above 512 bytes or missing data
inline constexpr std::uint16_t kStatusBadCrc = 11;      // Commit: crc does not match
inline constexpr std::uint16_t kStatusBadCommand = 12;  // unknown opcode or short payload
inline constexpr std::uint16_t kStatusNotReady = 13;    // ProgramImage before UpgradeRestart

// WriteMemory: the memory did not take the data (an injected fault).
inline constexpr std::uint16_t kStatusWriteFailed = 14;

}  // namespace kx::sim
