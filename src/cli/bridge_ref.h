// BRIDGE, as kx520ctl's commands take it: a MAC address (dashes or colons, either case), a
// bridge name, or the position that `list` shows (1 for the first bridge).
#pragma once

#include <span>
#include <string_view>

#include "app/bridge_list.h"
#include "cli/exit_code.h"

namespace kx {

// Finds the list position (0-based) of the bridge `ref` names among `entries`. A text that reads
// as a MAC address names the bridge with that address, or else the bridge whose identity it is
// (a bridge that now answers from another address); otherwise a name that exactly one bridge
// carries names it; otherwise a number 1..count is a position. Fails with kNoSuchBridge: no such
// bridge, or a name that several bridges share (the message lists their MAC addresses).
bool ResolveBridge(std::string_view ref, std::span<const BridgeEntry> entries, int& position,
                   CliError& error);

}  // namespace kx
