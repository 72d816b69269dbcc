// The pieces the waiting loops of kx520ctl and the simulator are built from: the lazily armed alarm
// and the epoll wait.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>

#include <array>
#include <chrono>

#include "common/lazy_alarm.h"
#include "common/ready_wait.h"
#include "support/test_pipe.h"

namespace kx {
namespace {

using std::chrono::seconds;

// Generous bounds: only an alarm set for the wrong deadline (seconds away) misses them.
constexpr Millis kSoon{20};
constexpr Millis kFarAway{60'000};
constexpr int kPatienceMs = 5'000;

bool Readable(int descriptor, int timeoutMs) {
  pollfd p{descriptor, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

TEST(LazyAlarm, RingsAtItsTimeAndIsQuietAfterRang) {
  LazyAlarm alarm;
  ASSERT_TRUE(alarm.ok());
  const TimePoint now = std::chrono::steady_clock::now();
  ASSERT_TRUE(alarm.RingBy(now, now + kSoon));
  ASSERT_TRUE(Readable(alarm.descriptor(), kPatienceMs));
  EXPECT_GE(std::chrono::steady_clock::now() - now, kSoon);  // not before its time
  alarm.Rang();
  EXPECT_FALSE(Readable(alarm.descriptor(), 0));
}

TEST(LazyAlarm, KeepsAnEarlierAlarmAndBringsALaterOneForward) {
  LazyAlarm alarm;
  TimePoint now = std::chrono::steady_clock::now();
  ASSERT_TRUE(alarm.RingBy(now, now + kSoon));
  // A later deadline keeps the alarm that is set: it rings soon, not a minute from now.
  ASSERT_TRUE(alarm.RingBy(now, now + kFarAway));
  EXPECT_TRUE(Readable(alarm.descriptor(), kPatienceMs));
  alarm.Rang();

  now = std::chrono::steady_clock::now();
  ASSERT_TRUE(alarm.RingBy(now, now + kFarAway));
  // A sooner deadline arms it again.
  ASSERT_TRUE(alarm.RingBy(now, now + kSoon));
  EXPECT_TRUE(Readable(alarm.descriptor(), kPatienceMs));
}

TEST(LazyAlarm, AnAlarmThatHasRungIsArmedAgainForTheNextDeadline) {
  LazyAlarm alarm;
  TimePoint now = std::chrono::steady_clock::now();
  ASSERT_TRUE(alarm.RingBy(now, now + Millis(1)));
  ASSERT_TRUE(Readable(alarm.descriptor(), kPatienceMs));
  // Nobody took the ring, but its time has passed: arming takes it back.
  now = std::chrono::steady_clock::now();
  ASSERT_TRUE(alarm.RingBy(now, now + kFarAway));
  EXPECT_FALSE(Readable(alarm.descriptor(), 0));
}

TEST(LazyAlarm, ADeadlineThatHasComeIsLeftToTheCaller) {
  LazyAlarm alarm;
  const TimePoint now = std::chrono::steady_clock::now();
  EXPECT_FALSE(alarm.RingBy(now, now));
  EXPECT_FALSE(alarm.RingBy(now, now - seconds(1)));
}

TEST(ReadyWait, ReportsTheKeyOfWhatIsReadyUntilForgotten) {
  ReadyWait waiter;
  ASSERT_TRUE(waiter.ok());
  TestPipe a;
  TestPipe b;
  ASSERT_TRUE(waiter.Watch(a.reading(), 1));
  ASSERT_TRUE(waiter.Watch(b.reading(), 2));
  std::array<ReadyWait::Ready, 4> ready{};
  EXPECT_EQ(waiter.Wait(ready, 0), 0);

  b.Put();
  ASSERT_EQ(waiter.Wait(ready, kPatienceMs), 1);
  EXPECT_EQ(ready[0].key, 2u);
  EXPECT_NE(ready[0].events & EPOLLIN, 0u);

  // Watching again changes the key.
  ASSERT_TRUE(waiter.Watch(b.reading(), 7));
  ASSERT_EQ(waiter.Wait(ready, 0), 1);
  EXPECT_EQ(ready[0].key, 7u);

  waiter.Forget(b.reading());
  EXPECT_EQ(waiter.Wait(ready, 0), 0);
  EXPECT_FALSE(waiter.Watch(-1, 3));
}

TEST(ReadyWait, ADescriptorWatchedForArrivalsIsReportedOncePerArrival) {
  ReadyWait waiter;
  TestPipe readable;
  TestPipe arrivals;
  ASSERT_TRUE(waiter.Watch(readable.reading(), 1));
  ASSERT_TRUE(waiter.Watch(arrivals.reading(), 2, ReadyWait::Trigger::kArrival));
  readable.Put();
  arrivals.Put();
  std::array<ReadyWait::Ready, 4> ready{};
  ASSERT_EQ(waiter.Wait(ready, kPatienceMs), 2);
  // Nothing was read from either: the one still readable is reported again, the other is not
  // until something more arrives.
  ASSERT_EQ(waiter.Wait(ready, 0), 1);
  EXPECT_EQ(ready[0].key, 1u);
  waiter.Forget(readable.reading());
  arrivals.Put();
  ASSERT_EQ(waiter.Wait(ready, kPatienceMs), 1);
  EXPECT_EQ(ready[0].key, 2u);
  EXPECT_EQ(waiter.Wait(ready, 0), 0);
}

TEST(ReadyWait, AHungUpDescriptorIsReportedAsSuch) {
  ReadyWait waiter;
  TestPipe a;
  ASSERT_TRUE(waiter.Watch(a.reading(), 1));
  a.HangUp();
  std::array<ReadyWait::Ready, 1> ready{};
  ASSERT_EQ(waiter.Wait(ready, kPatienceMs), 1);
  EXPECT_NE(ready[0].events & EPOLLHUP, 0u);
}

}  // namespace
}  // namespace kx
