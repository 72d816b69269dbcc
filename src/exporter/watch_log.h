// The exporter's log lines about where it reaches its bridges: what a search found for a bridge
// whose login got no answer, and what the exporter did about it. One line each, naming the bridge
// by its inventory name and MAC address; never a password.
#pragma once

#include <string>

#include "exporter/bridge_watch.h"

namespace kx {

// The line for `report` about `target` (the target the report names).
std::string FollowLogLine(const WatchTarget& target, const FollowReport& report);

}  // namespace kx
