// What the answer to one device command looks like: how long to wait for it, and what a reply
// must echo and carry to be taken as that answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/command_layout.h"
#include "protocol/protocol_engine.h"

namespace kx {

// Milliseconds of each wait for the reply to `opcode`: the commands a bridge answers get the
// command wait, the restarts (never answered) the short one.
std::uint16_t CommandWaitTime(CommandOpcode opcode);

// What the reply to one command must echo and carry to be taken as its answer. Another station
// on the segment can replay any genuine reply of the bridge with the current transaction id and
// the bridge's address; only the echoed head and the size of the data tell the answer to this
// command from the answer to another.
struct ExpectedReply {
  CommandOpcode opcode = CommandOpcode::kRestart;
  std::uint32_t address = 0;
  // Data bytes after the head that a reply with status 0 carries: minData..maxData, or none at
  // all when headerOnly.
  std::size_t minData = 0;
  std::size_t maxData = 0;
  bool headerOnly = false;

  // The engine's check for this reply; it refers to this value, which must outlive the exchange.
  ReplyCheck Check() const;
};

// The answer expected to `opcode` at `address` with `lengthField` in its head.
ExpectedReply ExpectReply(CommandOpcode opcode, std::uint32_t address, std::uint32_t lengthField);

}  // namespace kx
