// SearchBridges: discovery on several interfaces at once, for a program that has no window to
// keep alive (kx520ctl).
//
// Each interface to search is a SearchPort: a PacketDriver of its own (not the program's
// Adapter, which stays closed meanwhile), so that all of them can be open together. The search
// opens every port (two tries, as the window does), broadcasts the discovery request on each,
// and listens on all of them within one shared deadline: N interfaces cost one wait, not N. The
// request goes out again at evenly spread moments of the wait, so an answer lost on the wire
// gets as many chances as the window's passes give it. The search ends early once an answer
// satisfies `enough` (a bridge looked up by its MAC address has answered), or when `cancelled`
// says so; otherwise at the deadline. Every port is closed again before it returns.
//
// A port whose capture dropped frames during the wait (PacketDriver::DroppedFrames) may have
// lost answers: it is searched again, the request sent anew for another whole wait, at most
// `repeats` times, while the others are still listened to. What a port drops in its last wait
// is what may be missing from it (a bridge that answered none of its requests had an answer
// dropped in that wait too), and the result says so.
//
// A bridge is heard once per port, however often it answers; a station answering from the
// address of another with another name or identity is an answer of its own (SameAnswer).
//
// Waiting: when every open port has a selectable descriptor (libpcap), one poll() covers them
// all (and the cancel descriptor), so an answer is handled the moment it arrives. Drivers without
// one (the virtual segment of the tests) are pumped in turn in short slices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/packet_driver.h"
#include "protocol/codec.h"
#include "protocol/connections.h"

namespace kx {

struct SearchPort {
  PacketDriver* driver = nullptr;  // nothing open on it; outlives the search
  std::string name;                // the interface to open
  int slot = 0;                    // the caller's number for it, carried into the answers
};

struct SearchAnswer {
  int slot = 0;  // the port it was heard on
  BridgeInfo info;
};

struct SearchPlan {
  // The whole search, from the first request to the deadline.
  Millis wait{1000};
  // How many times the request goes out on every port: at the start and then evenly spread
  // over the wait (2: at 0 and at wait / 2).
  int sends = 2;
  // Distinct bridges kept per port; answers of further bridges on a full port are dropped (and
  // counted). No limit unless the caller sets one.
  std::size_t capacity = std::numeric_limits<std::size_t>::max();
  // The search ends as soon as an answer satisfies this; may be empty.
  std::function<bool(const BridgeInfo&)> enough;
  // The search ends when this turns true (checked between waits); may be empty.
  std::function<bool()> cancelled;
  // Becomes readable when the search should end (a signal); -1 for none.
  int cancelDescriptor = -1;
  // How many more waits a port whose capture dropped frames gets.
  int repeats = 2;
};

struct SearchResult {
  // In the order they arrived; one per bridge address and port.
  std::vector<SearchAnswer> answers;
  // Ports that could not be opened twice in a row (they were left out), by slot.
  std::vector<int> unopened;
  // True when `enough` ended the search before its deadline.
  bool stoppedEarly = false;
  // Bridges (distinct addresses, counted per port) whose answers were dropped because their port
  // had kept `capacity` bridges already.
  std::size_t dropped = 0;
  // Answers that may be missing because a port's capture dropped frames in each of its waits:
  // the frames dropped in the last one, summed over the ports. 0 when every port had a wait that
  // dropped nothing, or the search ended early.
  std::uint64_t lost = 0;
  // The ports (by slot) whose capture dropped frames in their last wait too.
  std::vector<int> lossy;
  // Waits run, the first one included (more when a port was searched again).
  int waits = 0;
};

// Searches `ports` with the three discovery filters, timed by `clock` (which drivers on a
// virtual clock move while they wait).
SearchResult SearchBridges(const std::vector<SearchPort>& ports,
                           const std::array<TaggedField, 3>& filters, const Clock& clock,
                           const SearchPlan& plan);

}  // namespace kx
