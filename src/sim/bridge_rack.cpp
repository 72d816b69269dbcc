/*
 * Holds the frames of several simulated bridges until they are due and drives each bridge's timed
 * work. Hear and CollectDue both give a bridge a QueueSink, which turns the frame's delay into a
 * due time and stores a copy through Queue. CollectDue then moves what is due from pending_ to
 * due_, where TakeDue hands it over. A frame names its bridge by index into bridges_, so that
 * vector may only grow at its end.
 */
#include "sim/bridge_rack.h"

#include <algorithm>

#include "protocol/codec.h"

namespace kx::sim {

// Queues what one bridge sends, stamped with the time of the call that made it.
class BridgeRack::QueueSink final : public FrameSink {
 public:
  QueueSink(BridgeRack& rack, TimePoint now, std::size_t bridge)
      : rack_(rack), now_(now), bridge_(bridge) {}
  void Send(Millis delay, Bytes frame) override { rack_.Queue(now_ + delay, bridge_, frame); }

 private:
  BridgeRack& rack_;
  TimePoint now_;
  std::size_t bridge_;
};

std::size_t BridgeRack::Add(BridgeModel bridge) {
  bridges_.push_back(std::move(bridge));
  return bridges_.size() - 1;
}

// The source check covers the whole rack before any bridge receives, so a rack's own frame reaches
// none of them, its sender included. A frame that cannot be split has no known source and is still
// offered to all.
void BridgeRack::Hear(TimePoint now, Bytes frame) {
  // The bridges of a rack do not hear each other.
  if (const std::optional<EthernetFrame> parts = SplitEthernetFrame(frame)) {
    for (const BridgeModel& b : bridges_) {
      if (b.mac() == parts->source) return;
    }
  }
  for (std::size_t i = 0; i < bridges_.size(); ++i) {
    QueueSink sink(*this, now, i);
    bridges_[i].Receive(now, frame, sink);
  }
}

std::vector<RackFrame> BridgeRack::TakeDue(TimePoint now) {
  CollectDue(now);
  std::vector<RackFrame> out;
  out.reserve(due_.size());
  for (Pending& p : due_)
    out.push_back(std::move(p.frame));
  due_.clear();
  return out;
}

void BridgeRack::CollectDue(TimePoint now) {
  // Probes run first, so one sent without delay leaves in this same batch.
  for (std::size_t i = 0; i < bridges_.size(); ++i) {
    const std::optional<TimePoint> deadline = bridges_[i].NextDeadline();
    if (deadline && *deadline <= now) {
      QueueSink sink(*this, now, i);
      bridges_[i].Advance(now, sink);
    }
  }
  // Must be empty before the swap below, or old frames would land in pending_ and leave again.
  due_.clear();
  if (pending_.empty()) return;
  // Usually everything pending is due at once (a reply, sent without delay): no partition.
  if (std::all_of(pending_.begin(), pending_.end(),
                  [now](const Pending& p) { return p.due <= now; })) {
    std::swap(due_, pending_);
  } else {
    // Frames still waiting go to the front, so everything from split onwards is due.
    const auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                             [now](const Pending& p) { return p.due > now; });
    due_.assign(std::make_move_iterator(split), std::make_move_iterator(pending_.end()));
    pending_.erase(split, pending_.end());
  }
  if (due_.size() > 1) {
    // std::sort does not keep equal elements in place, so the running order number settles ties.
    std::sort(due_.begin(), due_.end(), [](const Pending& a, const Pending& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
  }
}

void BridgeRack::RecycleDue() {
  for (Pending& p : due_) {
    if (p.frame.frame.capacity() != 0) spare_.push_back(std::move(p.frame.frame));
  }
  due_.clear();
}

std::optional<TimePoint> BridgeRack::NextWake() const {
  std::optional<TimePoint> next;
  const auto consider = [&next](TimePoint t) {
    if (!next || t < *next) next = t;
  };
  for (const Pending& p : pending_)
    consider(p.due);
  for (const BridgeModel& b : bridges_) {
    if (const auto deadline = b.NextDeadline()) consider(*deadline);
  }
  return next;
}

void BridgeRack::Queue(TimePoint due, std::size_t bridge, Bytes frame) {
  std::vector<std::uint8_t> buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  // The sink's frame is valid only during the call, hence the copy; assign reuses the spare
  // buffer's capacity.
  buffer.assign(frame.begin(), frame.end());
  pending_.push_back({due, nextOrder_++, {bridge, std::move(buffer)}});
}

}  // namespace kx::sim
