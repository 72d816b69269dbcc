/*
 * Checks the bounded queue between the arrival of frames and the sink they are handed to. Each
 * test puts frames in with Arrive and takes them out with Deliver, whose result is the number
 * handed on. The sink can call back into the queue while Deliver is still running, which is how
 * arrival and Clear during delivery are tried.
 */
#include "link/frame_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kx {
namespace {

using Frames = std::vector<std::vector<std::uint8_t>>;

struct Collector final : FrameSink {
  void OnFrame(Bytes frame) override {
    frames.emplace_back(frame.begin(), frame.end());
    if (during) during();
  }
  Frames frames;
  std::function<void()> during;
};

std::vector<std::uint8_t> Bytes3(std::uint8_t n) {
  return {n, n, n};
}

TEST(FrameQueueTest, HandsOnInArrivalOrderAndDropsWhenFull) {
  FrameQueue queue;
  for (std::size_t i = 0; i < FrameQueue::kMaxHeld; ++i)
    ASSERT_TRUE(queue.Arrive(Bytes3(static_cast<std::uint8_t>(i))));
  EXPECT_FALSE(queue.Arrive(Bytes3(0xEE)));  // a full ring drops the frame
  Collector sink;
  EXPECT_EQ(queue.Deliver(sink), FrameQueue::kMaxHeld);
  EXPECT_EQ(sink.frames.front(), Bytes3(0));
  EXPECT_EQ(sink.frames.back(), Bytes3(0xFF));
  EXPECT_TRUE(queue.empty());
}

TEST(FrameQueueTest, FramesArrivingDuringDeliveryFollowAndClearEndsIt) {
  FrameQueue queue;
  queue.Arrive(Bytes3(1));
  Collector sink;
  sink.during = [&] {
    // The frame is stored before this runs, so the size is 1 for the first frame only. Without the
    // condition each delivery would queue another and Deliver would not end.
    if (sink.frames.size() == 1) queue.Arrive(Bytes3(2));  // a peer answering at once
  };
  EXPECT_EQ(queue.Deliver(sink), 2u);
  EXPECT_EQ(sink.frames, (Frames{Bytes3(1), Bytes3(2)}));

  queue.Arrive(Bytes3(3));
  queue.Arrive(Bytes3(4));
  Collector closer;
  closer.during = [&] { queue.Clear(); };  // the interface closed inside the sink
  EXPECT_EQ(queue.Deliver(closer), 1u);
  EXPECT_EQ(closer.frames, Frames{Bytes3(3)});
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace kx
