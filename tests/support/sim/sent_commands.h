// The device commands a station sent on a virtual segment: each valid utility request it sent,
// decoded to the opcode, address and length of the command it carries, in the order sent. And
// the connect requests (which carry the password) that reached one address.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "device/command_layout.h"
#include "link/virtual_segment.h"
#include "protocol/codec.h"

namespace kx {

struct SentCommand {
  CommandOpcode opcode;
  std::uint32_t address;
  std::uint32_t length;
  friend bool operator==(const SentCommand&, const SentCommand&) = default;
};

inline std::vector<SentCommand> SentCommands(const VirtualSegment& segment, int station) {
  std::vector<SentCommand> out;
  for (const VirtualSegment::SentFrame& frame : segment.sent()) {
    const std::optional<EthernetFrame> parts = ReadEthernetFrame(frame.bytes);
    if (frame.from != station || !parts) continue;
    MessageHeader header;
    Bytes body;
    if (!ValidateMessage(parts->message, header, body) || header.type != kTypeUtilityRequest) {
      continue;
    }
    const std::optional<UtilityRequestFields> request = DecodeUtilityRequest(body);
    if (request && request->payload && request->payload->size() >= command::kHeaderSize) {
      const Bytes cmd = *request->payload;
      out.push_back({static_cast<CommandOpcode>(cmd[command::kOpcodeOffset]),
                     LoadLe32(cmd.data() + command::kAddressOffset),
                     LoadLe32(cmd.data() + command::kLengthOffset)});
    }
  }
  return out;
}

inline std::vector<CommandOpcode> SentOpcodes(const VirtualSegment& segment, int station) {
  std::vector<CommandOpcode> opcodes;
  for (const SentCommand& c : SentCommands(segment, station))
    opcodes.push_back(c.opcode);
  return opcodes;
}

inline bool SentOpcode(const VirtualSegment& segment, int station, CommandOpcode opcode) {
  const std::vector<CommandOpcode> ops = SentOpcodes(segment, station);
  return std::find(ops.begin(), ops.end(), opcode) != ops.end();
}

// Connect requests sent on `segment` (by any station) to the station with address `to`.
inline int ConnectRequestsTo(const VirtualSegment& segment, const MacAddress& to) {
  return static_cast<int>(std::count_if(
      segment.sent().begin(), segment.sent().end(), [&](const VirtualSegment::SentFrame& frame) {
        const std::optional<EthernetFrame> parts = ReadEthernetFrame(frame.bytes);
        MessageHeader header;
        Bytes body;
        return parts && parts->destination == to && ValidateMessage(parts->message, header, body) &&
               header.type == kTypeConnection &&
               DecodeConnectionMessage(body).value_or(ConnectionFields{}).subType ==
                   kSubTypeConnectRequest;
      }));
}

}  // namespace kx
