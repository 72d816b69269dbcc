#include "sim/bridge_rack.h"

#include <algorithm>

namespace kx::sim {

std::size_t BridgeRack::Add(BridgeModel bridge) {
  bridges_.push_back(std::move(bridge));
  return bridges_.size() - 1;
}

void BridgeRack::Hear(TimePoint now, Bytes frame) {
  if (frame.size() >= 12) {
    for (const BridgeModel& b : bridges_) {
      if (std::equal(b.mac().begin(), b.mac().end(), frame.begin() + 6)) return;
    }
  }
  for (std::size_t i = 0; i < bridges_.size(); ++i) {
    Queue(now, i, bridges_[i].Receive(now, frame));
  }
}

std::vector<RackFrame> BridgeRack::TakeDue(TimePoint now) {
  for (std::size_t i = 0; i < bridges_.size(); ++i) {
    const std::optional<TimePoint> deadline = bridges_[i].NextDeadline();
    if (deadline && *deadline <= now) Queue(now, i, bridges_[i].Advance(now));
  }
  const auto byDueThenOrder = [](const Pending& a, const Pending& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  };
  std::vector<RackFrame> out;
  if (pending_.empty()) return out;
  // Usually everything pending is due at once (a reply, sent without delay): no partition.
  if (std::all_of(pending_.begin(), pending_.end(),
                  [now](const Pending& p) { return p.due <= now; })) {
    std::sort(pending_.begin(), pending_.end(), byDueThenOrder);
    out.reserve(pending_.size());
    for (Pending& p : pending_)
      out.push_back(std::move(p.frame));
    pending_.clear();
    return out;
  }
  std::vector<Pending> due;
  const auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                           [now](const Pending& p) { return p.due > now; });
  due.assign(std::make_move_iterator(split), std::make_move_iterator(pending_.end()));
  pending_.erase(split, pending_.end());
  std::sort(due.begin(), due.end(), byDueThenOrder);
  out.reserve(due.size());
  for (Pending& p : due)
    out.push_back(std::move(p.frame));
  return out;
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

void BridgeRack::Queue(TimePoint now, std::size_t bridge, SentFrames frames) {
  for (SentFrame& f : frames) {
    pending_.push_back({now + f.delay, nextOrder_++, {bridge, std::move(f.frame)}});
  }
}

}  // namespace kx::sim
