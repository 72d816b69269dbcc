// The link layer on a real wire: CAdapter over PcapDriver on one end of a veth pair between two
// private network namespaces, and a raw AF_PACKET responder on the other end.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "link/adapter.h"
#include "link/filter_program.h"
#include "link/pcap_driver.h"
#include "link/service_control.h"
#include "support/netns.h"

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
  Responder(NetnsPair& pair, std::chrono::milliseconds delay) : pair_(pair), delay_(delay) {
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { pair_.RunIn(NetnsPair::kB, [this] { Serve(); }); });
    std::unique_lock lock(mutex_);
    // Start-up handshake only: the socket is bound before the test sends anything.
    while (!ready_)
      readyCv_.wait(lock);
  }
  ~Responder() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stop_, &one, sizeof one);
    thread_.join();
    close(stop_);
  }
  bool ok() const { return ok_; }
  std::vector<FrameBytes> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Serve() {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex(pair_.iface(NetnsPair::kB).c_str()));
    ok_ = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    readyCv_.notify_all();
    if (!ok_) return;
    std::uint8_t buffer[2048];
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) break;
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n =
          recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 14 || from.sll_pkttype == PACKET_OUTGOING) continue;
      FrameBytes frame(buffer, buffer + n);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(frame);
      }
      if (LoadBe16(frame.data() + 12) != kManagementEtherType) continue;
      FrameBytes echo = frame;
      std::copy(frame.begin() + 6, frame.begin() + 12, echo.begin());
      std::copy(frame.begin(), frame.begin() + 6, echo.begin() + 6);
      FrameBytes other = echo;
      StoreBe16(other.data() + 12, 0x0800);
      send(fd, other.data(), other.size(), 0);
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);  // the bridge's think time
      send(fd, echo.data(), echo.size(), 0);
    }
    close(fd);
  }

  NetnsPair& pair_;
  std::chrono::milliseconds delay_;
  int stop_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable readyCv_;
  bool ready_ = false;
  bool ok_ = false;
  std::vector<FrameBytes> received_;
};

class Recorder final : public FrameHandler {
 public:
  void OnFrame(const std::uint8_t* frame, std::int32_t length) override {
    frames.emplace_back(frame, frame + length);
  }
  std::vector<FrameBytes> frames;
};

class LinkWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!NetnsPair::Available(&why)) GTEST_SKIP() << why;
    pair_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(pair_->ok()) << pair_->error();
  }
  // Runs `body` in namespace A with a started-up adapter opened on the veth end.
  void WithOpenAdapter(const std::function<void(CAdapter&)>& body) {
    ASSERT_TRUE(pair_->RunIn(NetnsPair::kA, [&] {
      PcapDriver driver;
      std::ostringstream out;
      LinuxServiceControl services(out);
      CAdapter adapter(driver, services, out);
      adapter.LinkStartup();
      ASSERT_EQ(adapter.usableCount(), 1) << driver.LastErrorText();
      ASSERT_TRUE(adapter.Open(adapter.usableEntry(0))) << driver.LastErrorText();
      body(adapter);
    }));
  }
  std::unique_ptr<NetnsPair> pair_;
};

TEST_F(LinkWireTest, ProbeFindsTheVethEndWithItsAddress) {
  ASSERT_TRUE(pair_->RunIn(NetnsPair::kA, [&] {
    PcapDriver driver;
    std::ostringstream out;
    LinuxServiceControl services(out);
    CAdapter adapter(driver, services, out);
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
  WithOpenAdapter([&](CAdapter& adapter) {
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
  WithOpenAdapter([&](CAdapter& adapter) {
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
    LinuxServiceControl services(out);
    CAdapter adapter(driver, services, out);
    adapter.LinkStartup();
    EXPECT_EQ(adapter.entryCount(), 1);
    EXPECT_EQ(adapter.usableCount(), 0);
    EXPECT_TRUE(adapter.AllFailedForPermission());
    EXPECT_EQ(adapter.LastOpenFailure(), OpenFailure::kPermissionDenied);
    EXPECT_EQ(driver.LastError(), win32::kAccessDenied);
  }));
}

}  // namespace
}  // namespace kx
