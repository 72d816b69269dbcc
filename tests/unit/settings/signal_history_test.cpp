// The signal over time: the history's span and gaps, the alignment readout's peak and average.
#include "settings/signal_history.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Readings run from i = 0 to i = 360, two seconds apart, so the newest lies 720 s, or 12 minutes,
// after the start. With a span of 10 minutes the history keeps i = 60 to i = 360.
TEST(SignalHistory, KeepsItsSpanBeforeTheNewestReadingWithGaps) {
  SignalHistory history(minutes(10));
  const TimePoint start{std::chrono::hours(1)};
  for (int i = 0; i <= 12 * 30; ++i) {  // one reading every 2 s for 12 minutes
    const std::optional<int> reading = i % 10 == 0 ? std::nullopt : std::optional<int>(i % 100);
    history.Add(start + seconds(2 * i), reading);
  }
  ASSERT_FALSE(history.Points().empty());
  EXPECT_EQ(history.Points().back().at, start + minutes(12));
  EXPECT_EQ(history.Points().front().at, start + minutes(2));
  // The reading exactly 10 minutes old still counts as inside the span: 360 - 60 + 1 = 301. The
  // gaps, one in ten, hold a point of their own and are counted.
  EXPECT_EQ(history.Points().size(), 301u);
  EXPECT_FALSE(history.Points().back().percent.has_value());  // reading 360: a gap

  // A reading stamped earlier than the newest (another reader's clock) is not put before it.
  history.Add(start, 40);
  EXPECT_EQ(history.Points().back().at, start + minutes(12));
  EXPECT_EQ(history.Points().back().percent, 40);
}

TEST(SignalReading, OnlyInTheStateWithAReadingAndClampedToThePercentRange) {
  LinkStatus link;
  link.set_signal(57);
  // The signal byte stays 57 throughout, so the state alone decides whether there is a reading.
  for (const auto& [state, expected] :
       {std::pair<int, std::optional<int>>{100, 57}, {101, std::nullopt}, {0, std::nullopt}}) {
    SCOPED_TRACE(state);
    link.set_state(static_cast<std::uint8_t>(state));
    EXPECT_EQ(SignalReading(link), expected);
  }
  link.set_state(100);
  link.set_signal(180);
  EXPECT_EQ(SignalReading(link), 100);
}

TEST(AlignmentTracker, PeakAverageAndNewPeaks) {
  AlignmentTracker tracker;
  struct Step {
    std::optional<int> reading;
    std::optional<int> peak;
    bool newPeak;
  };
  // A gap leaves the peak alone, and a reading equal to the peak (the second 45) is not a new one.
  const Step steps[] = {{30, 30, true}, {25, 30, false}, {std::nullopt, 30, false},
                        {45, 45, true}, {45, 45, false}, {44, 45, false}};
  for (const Step& step : steps) {
    const AlignmentReadout& r = tracker.Add(step.reading);
    EXPECT_EQ(r.current, step.reading);
    EXPECT_EQ(r.peak, step.peak);
    EXPECT_EQ(r.newPeak, step.newPeak);
  }
  EXPECT_EQ(tracker.Readout().readings, 5u);
  // The gap adds nothing to the sum or to the count, so the divisor is 5 although Add ran six
  // times.
  EXPECT_DOUBLE_EQ(*tracker.Readout().average, (30 + 25 + 45 + 45 + 44) / 5.0);
  tracker.Reset();
  EXPECT_FALSE(tracker.Readout().peak);
  // 10 is far below the earlier 45, so it is a new peak only if Reset really forgot the old one.
  EXPECT_TRUE(tracker.Add(10).newPeak);
  // Each level includes its lower bound: 20 is already fair and 50 already good.
  EXPECT_EQ(LevelOf(19), SignalLevel::kPoor);
  EXPECT_EQ(LevelOf(20), SignalLevel::kFair);
  EXPECT_EQ(LevelOf(50), SignalLevel::kGood);
}

}  // namespace
}  // namespace kx
