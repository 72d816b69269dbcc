// The link layer on a real wire: Adapter over PcapDriver on one end of a veth pair between two
// private network namespaces, and a raw AF_PACKET responder on the other end. This binary counts
// the calls of the global operator new made on each thread, to show that receiving through
// PcapDriver allocates nothing per frame.
#include <linux/capability.h>
#include <net/ethernet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "link/adapter.h"
#include "link/filter_program.h"
#include "link/pcap_driver.h"
#include "support/alloc/counting_new.h"
#include "support/netns.h"
#include "support/netns_test.h"
#include "support/raw_socket.h"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;
using FrameBytes = std::vector<std::uint8_t>;

FrameBytes MakeFrame(const MacAddress& to, const MacAddress& from, std::uint16_t etherType,
                     std::size_t size, std::uint8_t fill) {
  FrameBytes frame(size, fill);
  std::copy(to.begin(), to.end(), frame.begin());
  std::copy(from.begin(), from.end(), frame.begin() + 6);
  StoreBe16(frame.data() + 12, etherType);
  return frame;
}

std::chrono::microseconds ThreadCpuTime() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// A raw station in namespace B: records every frame that arrives and answers each frame of the
// management EtherType with, first, an IPv4-typed frame and then the same frame sent back with
// the addresses swapped, `delay` later.
class Responder {
 public:
  Responder(NetnsPair& pair, std::chrono::milliseconds delay)
      : delay_(delay),
        station_(pair, NetnsPair::kB, ETH_P_ALL, 14,
                 [this](int fd, const std::uint8_t* frame, std::size_t length) {
                   Answer(fd, FrameBytes(frame, frame + length));
                 }) {}
  bool ok() const { return station_.ok(); }
  std::vector<FrameBytes> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Answer(int fd, const FrameBytes& frame) {
    {
      std::lock_guard lock(mutex_);
      received_.push_back(frame);
    }
    if (frame.size() < 14 || LoadBe16(frame.data() + 12) != kManagementEtherType) return;
    FrameBytes echo = frame;
    std::copy(frame.begin() + 6, frame.begin() + 12, echo.begin());
    std::copy(frame.begin(), frame.begin() + 6, echo.begin() + 6);
    FrameBytes other = echo;
    StoreBe16(other.data() + 12, 0x0800);
    send(fd, other.data(), other.size(), 0);
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);  // the bridge's think time
    send(fd, echo.data(), echo.size(), 0);
  }

  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::vector<FrameBytes> received_;
  RawStation station_;  // last: its thread ends before the members above go
};

class Recorder final : public FrameHandler {
 public:
  void OnFrame(const std::uint8_t* frame, std::int32_t length) override {
    frames.emplace_back(frame, frame + length);
  }
  std::vector<FrameBytes> frames;
};

class LinkWireTest : public NetnsPairTest {
 protected:
  // Runs `body` in namespace A with a started-up adapter opened on the veth end.
  void WithOpenAdapter(const std::function<void(Adapter&)>& body) {
    ASSERT_TRUE(pair_->RunIn(NetnsPair::kA, [&] {
      PcapDriver driver;
      std::ostringstream out;
      Adapter adapter(driver, out);
      adapter.LinkStartup();
      ASSERT_EQ(adapter.usableCount(), 1) << driver.LastErrorText();
      ASSERT_TRUE(adapter.Open(adapter.usableEntry(0))) << driver.LastErrorText();
      body(adapter);
    }));
  }
};

TEST_F(LinkWireTest, ProbeFindsTheVethEndWithItsAddress) {
  ASSERT_TRUE(pair_->RunIn(NetnsPair::kA, [&] {
    PcapDriver driver;
    std::ostringstream out;
    Adapter adapter(driver, out);
    adapter.LinkStartup();
    // Only the veth end: loopback is left out.
    ASSERT_EQ(adapter.usableCount(), 1);
    EXPECT_EQ(adapter.usableName(0), pair_->iface(NetnsPair::kA));
    EXPECT_EQ(adapter.usableMac(0), pair_->mac(NetnsPair::kA));
    EXPECT_FALSE(adapter.AllFailedForPermission());
    EXPECT_FALSE(adapter.IsOpen());
  }));
}

TEST_F(LinkWireTest, FramesTravelWholeBothWaysAndOtherEtherTypesStayOut) {
  Responder responder(*pair_, std::chrono::milliseconds(0));
  ASSERT_TRUE(responder.ok());
  const MacAddress a = pair_->mac(NetnsPair::kA);
  const MacAddress b = pair_->mac(NetnsPair::kB);
  const std::vector<FrameBytes> requests = {MakeFrame(b, a, kManagementEtherType, 60, 0x11),
                                            MakeFrame(b, a, kManagementEtherType, 1514, 0x22)};
  WithOpenAdapter([&](Adapter& adapter) {
    Recorder recorder;
    adapter.SetReceiveHandler(&recorder);
    for (const auto& request : requests) {
      adapter.SendFrame(request.data(), static_cast<std::int32_t>(request.size()));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (recorder.frames.size() < requests.size() && Clock::now() < deadline) {
      adapter.PumpReceive(200);
    }
    adapter.PumpReceive(100);  // anything that would follow
    adapter.CancelReceive();
    ASSERT_EQ(recorder.frames.size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(recorder.frames[i].size(), requests[i].size());
      EXPECT_TRUE(std::equal(a.begin(), a.end(), recorder.frames[i].begin()));
      EXPECT_EQ(LoadBe16(recorder.frames[i].data() + 12), kManagementEtherType);
      EXPECT_TRUE(
          std::equal(requests[i].begin() + 14, requests[i].end(), recorder.frames[i].begin() + 14));
    }
  });
  const auto arrived = responder.received();
  std::vector<FrameBytes> management;
  for (const auto& frame : arrived) {
    if (LoadBe16(frame.data() + 12) == kManagementEtherType) management.push_back(frame);
  }
  EXPECT_EQ(management, requests);
}

TEST_F(LinkWireTest, PumpEndsSoonAfterAFrameAndIdlesWithoutCpu) {
  Responder responder(*pair_, std::chrono::milliseconds(100));
  ASSERT_TRUE(responder.ok());
  const MacAddress a = pair_->mac(NetnsPair::kA);
  const MacAddress b = pair_->mac(NetnsPair::kB);
  WithOpenAdapter([&](Adapter& adapter) {
    Recorder recorder;
    adapter.SetReceiveHandler(&recorder);

    // No traffic: the whole time passes, almost all of it asleep.
    auto start = Clock::now();
    auto cpu = ThreadCpuTime();
    EXPECT_FALSE(adapter.PumpReceive(500));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_LT(ThreadCpuTime() - cpu, std::chrono::milliseconds(50));  // a spinning wait: ~500

    // A reply 100 ms after the request ends a 3 s wait long before its end.
    const auto request = MakeFrame(b, a, kManagementEtherType, 60, 0x33);
    adapter.SendFrame(request.data(), static_cast<std::int32_t>(request.size()));
    start = Clock::now();
    EXPECT_TRUE(adapter.PumpReceive(3000));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    ASSERT_EQ(recorder.frames.size(), 1u);
    adapter.CancelReceive();
  });
}

// Capabilities are per thread: this drops CAP_NET_RAW from the calling thread only.
bool DropRawCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
  return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(LinkWireTest, WithoutRawCapabilityEveryOpenFailsForPermission) {
  ASSERT_TRUE(pair_->RunIn(NetnsPair::kA, [&] {
    ASSERT_TRUE(DropRawCapability());
    PcapDriver driver;
    std::ostringstream out;
    Adapter adapter(driver, out);
    adapter.LinkStartup();
    EXPECT_EQ(adapter.entryCount(), 1);
    EXPECT_EQ(adapter.usableCount(), 0);
    EXPECT_TRUE(adapter.AllFailedForPermission());
    EXPECT_EQ(adapter.LastOpenFailure(), OpenFailure::kPermissionDenied);
    EXPECT_FALSE(adapter.LastOpenFailureText().empty());
  }));
}

TEST_F(LinkWireTest, DriverListsTheVethEndAndNamesAMissingInterface) {
  ASSERT_TRUE(pair_->RunIn(NetnsPair::kA, [&] {
    PcapDriver driver;
    const std::vector<InterfaceInfo> list = driver.ListInterfaces();
    ASSERT_EQ(list.size(), 1u);  // loopback and "any" are left out
    EXPECT_EQ(list[0].name, pair_->iface(NetnsPair::kA));
    EXPECT_EQ(list[0].address, pair_->mac(NetnsPair::kA));
    EXPECT_TRUE(list[0].ethernet);
    EXPECT_TRUE(list[0].up);
    EXPECT_TRUE(list[0].carrier);

    const OpenResult missing = driver.Open("kxnothere0");
    EXPECT_EQ(missing.error, OpenError::kNoSuchDevice);
    const OpenResult opened = driver.Open(list[0].name);
    ASSERT_TRUE(opened.ok()) << opened.text;
    EXPECT_TRUE(opened.ethernet);
    EXPECT_EQ(opened.address, pair_->mac(NetnsPair::kA));
    EXPECT_GE(driver.SelectableDescriptor(), 0);
    EXPECT_EQ(driver.Open(list[0].name).error, OpenError::kOther);  // one at a time
    driver.Close();
    EXPECT_EQ(driver.SelectableDescriptor(), -1);
  }));
}

// Counts the frames it is given and checks they lie in place (not copied out for it).
class CountingSink final : public FrameSink {
 public:
  void OnFrame(Bytes frame) override {
    ++frames;
    length = frame.size();
  }
  long frames = 0;
  std::size_t length = 0;
};

TEST_F(LinkWireTest, ReceivingThroughTheDriverAllocatesNothingPerFrame) {
  Responder responder(*pair_, std::chrono::milliseconds(0));
  ASSERT_TRUE(responder.ok());
  const MacAddress a = pair_->mac(NetnsPair::kA);
  const MacAddress b = pair_->mac(NetnsPair::kB);
  ASSERT_TRUE(pair_->RunIn(NetnsPair::kA, [&] {
    PcapDriver driver(PcapDriverOptions{.bufferBytes = 256 * 1024});
    ASSERT_TRUE(driver.Open(pair_->iface(NetnsPair::kA)).ok()) << driver.LastErrorText();
    const auto program = ManagementFilterProgram();
    ASSERT_TRUE(driver.SetFilter(program));
    const FrameBytes request = MakeFrame(b, a, kManagementEtherType, 60, 0x44);
    CountingSink sink;
    // One request, and pumps until its echo is in; the IPv4-typed frame before it stays out.
    auto roundTrip = [&]() -> bool {
      const long before = sink.frames;
      if (!driver.Send(request)) return false;
      for (int i = 0; i < 50 && sink.frames == before; ++i)
        driver.Pump(sink, 100);
      return sink.frames == before + 1;
    };
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(roundTrip());  // libpcap's ring and the descriptor come into being
    constexpr int kFrames = 500;
    const long before = testing::ThreadAllocations();
    int answered = 0;
    for (int i = 0; i < kFrames; ++i)
      answered += roundTrip() ? 1 : 0;
    const long allocations = testing::ThreadAllocations() - before;
    EXPECT_EQ(answered, kFrames);
    EXPECT_EQ(allocations, 0) << "over " << kFrames << " frames";
    EXPECT_EQ(sink.length, request.size());
  }));
}

TEST_F(LinkWireTest, FramesTheRingHadNoRoomForAreCountedFromEachOpen) {
  const MacAddress a = pair_->mac(NetnsPair::kA);
  const MacAddress b = pair_->mac(NetnsPair::kB);
  constexpr int kFrames = 300;
  // kFrames management frames for A from B, at once.
  const auto burst = [&] {
    return pair_->RunIn(NetnsPair::kB, [&] {
      PcapDriver sender;
      ASSERT_TRUE(sender.Open(pair_->iface(NetnsPair::kB)).ok()) << sender.LastErrorText();
      for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(
            sender.Send(MakeFrame(a, b, kManagementEtherType, 1000, static_cast<std::uint8_t>(i))));
      }
    });
  };
  ASSERT_TRUE(pair_->RunIn(NetnsPair::kA, [&] {
    // A ring far too small for the burst.
    PcapDriver driver(PcapDriverOptions{.bufferBytes = 64 * 1024});
    const std::string iface = pair_->iface(NetnsPair::kA);
    ASSERT_TRUE(driver.Open(iface).ok()) << driver.LastErrorText();
    const auto program = ManagementFilterProgram();
    ASSERT_TRUE(driver.SetFilter(program));
    EXPECT_EQ(driver.DroppedFrames(), 0U);
    ASSERT_TRUE(burst());
    CountingSink sink;
    while (driver.Pump(sink, 200) != PumpResult::kTimeout) {
    }
    const std::uint64_t dropped = driver.DroppedFrames();
    EXPECT_GT(dropped, 0U);
    EXPECT_EQ(static_cast<std::uint64_t>(sink.frames) + dropped,
              static_cast<std::uint64_t>(kFrames));

    // The ring of a closed interface fills and overflows too; none of that is the next opening's.
    driver.Close();
    EXPECT_EQ(driver.DroppedFrames(), 0U);
    ASSERT_TRUE(burst());
    ASSERT_TRUE(driver.Open(iface).ok()) << driver.LastErrorText();
    EXPECT_EQ(driver.DroppedFrames(), 0U);
  }));
}

}  // namespace
}  // namespace kx
