// The status words of the bridge's connect and utility replies, and of the utility's own answers
// to a bridge's probe. The bridge model uses the same names.
#pragma once

#include <cstdint>

namespace kx {

inline constexpr std::uint16_t kStatusOk = 0;
// Busy, ask again: the utility sends the request again, and a bridge that says nothing else
// counts as one that does not answer.
inline constexpr std::uint16_t kStatusBusy = 2;
inline constexpr std::uint16_t kStatusNoConnection = 6;      // index not open for this sender
inline constexpr std::uint16_t kStatusBadLogin = 7;          // wrong user name or password
inline constexpr std::uint16_t kStatusNoFreeConnection = 8;  // all 8 connections in use
inline constexpr std::uint16_t kStatusBadAddress = 9;        // outside what the command may touch
inline constexpr std::uint16_t kStatusBadLength = 10;   // piece above 512 bytes or missing data
inline constexpr std::uint16_t kStatusBadCrc = 11;      // Commit: crc does not match
inline constexpr std::uint16_t kStatusBadCommand = 12;  // unknown opcode or short payload
inline constexpr std::uint16_t kStatusNotReady = 13;    // ProgramImage before UpgradeRestart
// WriteMemory: the memory did not take the data (the simulator's injected fault).
inline constexpr std::uint16_t kStatusWriteFailed = 14;

}  // namespace kx
