// The device command as the bridge reads it: the shared layout, opcodes and their names, and the
// bridge's status words.
#pragma once

#include <cstdint>

#include "device/command_layout.h"
#include "protocol/bridge_status.h"

namespace kx::sim {

using Opcode = CommandOpcode;

}  // namespace kx::sim
