// The window's engine driver: it hands the engine what arrives on whichever adapter is open now,
// also after a request's callback closed one adapter and opened the next.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QTest>
#include <array>
#include <cstdint>
#include <sstream>
#include <vector>

#include "app/core.h"
#include "app/ui/engine_driver.h"
#include "gui_rig.h"
#include "protocol/product_identity.h"
#include "protocol/settings.h"
#include "sim/bridge_messages.h"
#include "support/virtual_wait_host.h"

namespace kx::ui::testing {
namespace {

constexpr MacAddress kBridge{0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};

// The answer of kBridge to discovery request `transactionId`, as it arrives at the station.
std::vector<std::uint8_t> AnswerFrame(std::uint16_t transactionId) {
  std::array<std::uint8_t, kMaxFrameSize> message{};
  const sim::DiscoveryAnswer answer{.vendor = kBridgeVendor,
                                    .product = kBridgeProduct,
                                    .brand = kBridgeBrand,
                                    .name = "second",
                                    .identity = kBridge};
  const std::size_t length = sim::EncodeDiscoveryAnswer(message, transactionId, answer);
  return sim::FrameMessage(kStation, kBridge, Bytes(message).first(length));
}

void Signal(int fd) {
  const std::uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

}  // namespace

class EngineDriverTest : public QObject {
  Q_OBJECT

 private slots:
  void followsTheAdapterADiscoveryOpensNext();
};

void EngineDriverTest::followsTheAdapterADiscoveryOpensNext() {
  // Two adapters whose descriptors share one number, as a closed descriptor's number comes back
  // for the next one opened; the engine keeps virtual time, moved by the test.
  VirtualClock clock;
  FakePacketDriver driver(clock);
  driver.AddAdapter(GoodAdapter("eth0"));
  driver.AddAdapter(GoodAdapter("eth1"));
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  QVERIFY(fd >= 0);
  driver.SetDescriptor(fd, [fd] {
    std::uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);
  });
  VirtualWaitHost host(clock);
  std::ostringstream diagnostics;
  Core core(driver, host, diagnostics);
  core.StartUp(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  EngineDriver engineDriver(core);
  // What the driver's timer does when a deadline comes, on the virtual clock.
  const auto passEnds = [&] {
    clock.Advance(Millis(kDiscoveryWaitMs));
    core.Requests().AdvanceToNow();
    engineDriver.Kick();
  };

  bool listed = false;
  QVERIFY(core.StartDiscoverBridges({}, [&listed] { listed = true; }));
  engineDriver.Kick();
  QCOMPARE(core.login.ActiveAdapterIndex(), 0);

  // eth0's descriptor fails (its interface went away), and is left alone from then on.
  int ends[2];
  QVERIFY(pipe2(ends, O_CLOEXEC) == 0);
  close(ends[1]);
  dup2(ends[0], fd);
  close(ends[0]);
  const int pumpsBefore = driver.pumps();
  QTRY_VERIFY(driver.pumps() > pumpsBefore);
  // The number comes back for eth1's descriptor.
  const int fresh = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  dup2(fresh, fd);
  close(fresh);

  passEnds();
  const std::uint16_t transactionId = core.engine.NextTransactionIdPeek();
  passEnds();
  QCOMPARE(core.login.ActiveAdapterIndex(), 1);

  // An answer on eth1 is taken in when its descriptor says so, not at the pass's end.
  driver.Arrive(AnswerFrame(transactionId));
  Signal(fd);
  QTRY_COMPARE(driver.waitingFrames(), std::size_t{0});

  passEnds();
  passEnds();
  QVERIFY(listed);
  QCOMPARE(core.bridges.BridgeCount(), 1);
  QCOMPARE(core.bridges.Entry(0).adapterSlot, 1);
  QCOMPARE(core.bridges.Entry(0).info.Name(), std::string("second"));
  driver.SetDescriptor(-1);
  close(fd);
}

}  // namespace kx::ui::testing

QTEST_MAIN(kx::ui::testing::EngineDriverTest)
#include "engine_driver_test.moc"
