// BRIDGE, as kx520ctl's commands take it: a MAC address (dashes or colons, either case), a
// bridge name, or the position that `list` shows (1 for the first).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/bridge_list.h"
#include "cli/exit_code.h"

namespace kx {

// Finds the list position (0-based) of the bridge `ref` names among `entries` (the bridges that
// answered one discovery). A text that reads as a MAC address names the bridge answering from
// it; when none does, it names the one bridge that DecideFollow follows it to (another address
// answering with that MAC address as its identity: a bridge that now answers from another
// address), unless `follow` is false, and `notice` then says so in one sentence (otherwise it
// stays empty). Otherwise a name that exactly one bridge carries names it; otherwise a number
// 1..count is a position. Fails with kNoSuchBridge: no such bridge, a name that several bridges
// share (the message lists their MAC addresses), or an address whose identity several others
// claim (listed too). When `complete` is false (the discovery lost answers, BridgeList::
// Complete) a name or a position is refused, since the bridge meant may be one that went unheard
// and the positions are not the full list's, and an address that did not answer is followed
// nowhere.
bool ResolveBridge(std::string_view ref, std::span<const BridgeEntry> entries, bool complete,
                   bool follow, int& position, std::string& notice, CliError& error);

// The sentence kx520ctl says when it follows `bridge` (as the messages name it) from the address
// `from`, which no longer answers, to `to`.
std::string FollowingNotice(std::string_view bridge, const MacAddress& from, const MacAddress& to);

}  // namespace kx
