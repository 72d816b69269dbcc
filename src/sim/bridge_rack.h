// BridgeRack: several simulated bridges on one wire, for a host that owns the real interface.
//
// The host hands it every frame heard (Hear), asks for the frames whose time has come
// (TakeDue) and sleeps until NextWake. The rack keeps the frames the bridges send until their
// delay has passed and runs the bridges' probes. It is pure: time comes in as arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "sim/bridge_model.h"

namespace kx::sim {

struct RackFrame {
  std::size_t bridge = 0;  // index of the bridge that sends it
  std::vector<std::uint8_t> frame;
};

class BridgeRack {
 public:
  // Adds a bridge; returns its index.
  std::size_t Add(BridgeModel bridge);
  std::size_t size() const { return bridges_.size(); }
  BridgeModel& bridge(std::size_t i) { return bridges_[i]; }
  const BridgeModel& bridge(std::size_t i) const { return bridges_[i]; }

  // Offers a frame heard on the wire at `now` to every bridge; a frame sent by one of the rack's
  // own bridges is not offered back to the others.
  void Hear(TimePoint now, Bytes frame);
  // Runs the probes due by `now` and returns the frames due to leave by then, oldest first
  // (frames due at the same time leave in the order they were made).
  std::vector<RackFrame> TakeDue(TimePoint now);
  // The same, handing each frame to `send(bridge index, frame bytes)` in that order and keeping
  // its buffer for a later frame: once the rack has warmed up, nothing is allocated. `send` must
  // not call back into the rack.
  template <typename Send>
  void SendDue(TimePoint now, Send&& send) {
    CollectDue(now);
    for (const Pending& p : due_)
      send(p.frame.bridge, Bytes(p.frame.frame));
    RecycleDue();
  }
  // When TakeDue next has something to do; nullopt when nothing is pending or scheduled.
  std::optional<TimePoint> NextWake() const;

 private:
  struct Pending {
    TimePoint due;
    std::uint64_t order;
    RackFrame frame;
  };
  class QueueSink;
  void Queue(TimePoint due, std::size_t bridge, Bytes frame);
  // Runs the due probes and moves the frames due by `now` to due_, in the order they leave.
  void CollectDue(TimePoint now);
  // Empties due_, keeping the frames' buffers in spare_.
  void RecycleDue();

  std::vector<BridgeModel> bridges_;
  std::vector<Pending> pending_;
  std::vector<Pending> due_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::uint64_t nextOrder_ = 0;
};

}  // namespace kx::sim
