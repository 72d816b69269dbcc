/*
 * Clamps link signals to percentages, keeps a time-limited queue of them and folds them into
 * running alignment figures, where a missing reading changes neither peak nor average.
 */
#include "settings/signal_history.h"

#include <algorithm>

namespace kx {

std::optional<int> SignalReading(const LinkStatus& link) {
  if (!link.signalAvailable()) return std::nullopt;
  return std::clamp(int{link.signal()}, 0, 100);
}

void SignalHistory::Add(TimePoint at, std::optional<int> percent) {
  // Keeps points_ in time order, so the trimming below can stop at the first point still within
  // the span.
  if (!points_.empty() && at < points_.back().at) at = points_.back().at;
  points_.push_back({at, percent});
  while (!points_.empty() && points_.front().at < at - span_)
    points_.pop_front();
}

SignalLevel LevelOf(int percent) {
  if (percent < 20) return SignalLevel::kPoor;
  if (percent < 50) return SignalLevel::kFair;
  return SignalLevel::kGood;
}

const AlignmentReadout& AlignmentTracker::Add(std::optional<int> percent) {
  readout_.current = percent;
  readout_.newPeak = false;
  if (!percent) return readout_;
  // A tie is no new peak: after 60, another 60 leaves newPeak false.
  readout_.newPeak = !readout_.peak || *percent > *readout_.peak;
  if (readout_.newPeak) readout_.peak = percent;
  ++readout_.readings;
  sum_ += *percent;
  readout_.average = sum_ / static_cast<double>(readout_.readings);
  return readout_;
}

}  // namespace kx
