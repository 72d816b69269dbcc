// The signal strength over time, as the Status page draws it and as alignment reads it: plain
// values shared by the window and kx520ctl.
//
// SignalHistory keeps the readings of one session for a span of time (the newest reading sets
// the end); a reading may be missing (the bridge was scanning, had no signal reading, or did not
// answer), and a graph shows a gap there. AlignmentTracker follows the readings while someone
// aims an antenna: current, peak and average, and whether a reading set a new peak.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "common/clock.h"
#include "device/records.h"

namespace kx {

// The signal reading of a link-status reply, in percent 0..100 (clamped as the Status page's
// bar clamps it); none when the bridge has no reading (it scans, or is linked without one).
std::optional<int> SignalReading(const LinkStatus& link);

class SignalHistory {
 public:
  struct Point {
    TimePoint at;
    std::optional<int> percent;
  };
  // How long the history reaches back by default: the last fifteen minutes.
  static constexpr std::chrono::minutes kDefaultSpan{15};

  explicit SignalHistory(std::chrono::seconds span = kDefaultSpan) : span_(span) {}

  // Adds a reading taken at `at` (none: no reading then) and forgets those older than the span
  // before it. A reading earlier than the newest one is taken as the newest (clocks of the
  // readers only move on).
  void Add(TimePoint at, std::optional<int> percent);
  void Clear() { points_.clear(); }
  const std::deque<Point>& Points() const { return points_; }
  std::chrono::seconds Span() const { return span_; }

 private:
  std::chrono::seconds span_;
  std::deque<Point> points_;
};

// Where a signal stands: poor below 20%, fair below 50%, good from 50% on. These bounds are
// this tool's own (the bridge gives none); 20% matches the example alert for a weak link.
enum class SignalLevel { kPoor, kFair, kGood };
SignalLevel LevelOf(int percent);

struct AlignmentReadout {
  std::optional<int> current;  // the latest reading; none while the bridge has none
  std::optional<int> peak;     // the highest reading so far
  std::optional<double> average;
  std::size_t readings = 0;  // readings with a value
  bool newPeak = false;      // the latest reading is above every earlier one
};

class AlignmentTracker {
 public:
  // Starts afresh: no peak, no average.
  void Reset() {
    readout_ = {};
    sum_ = 0;
  }
  // Takes the next reading and returns the readout after it.
  const AlignmentReadout& Add(std::optional<int> percent);
  const AlignmentReadout& Readout() const { return readout_; }

 private:
  AlignmentReadout readout_;
  double sum_ = 0;
};

}  // namespace kx
