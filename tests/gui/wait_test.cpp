// The GUI wait host: the window lives on during a request's wait, nothing spins, and a reply
// that makes the adapter's descriptor readable ends the wait at once.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "gui_rig.h"
#include "link/adapter.h"
#include "protocol/codec.h"
#include "protocol/request_engine.h"

namespace kx::ui::testing {
namespace {

constexpr MacAddress kBridge{0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};

// Passes every wait through to the Qt host and counts how often a wait had to block.
class CountingHost final : public WaitHost {
 public:
  explicit CountingHost(WaitHost& inner) : inner_(inner) {}
  TimePoint Now() const override { return inner_.Now(); }
  void StartTimer(Millis interval) override { inner_.StartTimer(interval); }
  bool TimerRunning() const override { return inner_.TimerRunning(); }
  bool Pump(CAdapter& adapter, Millis limit) override {
    ++pumps;
    return inner_.Pump(adapter, limit);
  }
  void ProcessEvents() override { inner_.ProcessEvents(); }

  int pumps = 0;

 private:
  WaitHost& inner_;
};

// A real selectable descriptor (an eventfd) for the fake driver, readable when a frame arrives,
// as libpcap's descriptor is. A frame "on the wire" reaches the driver only once the descriptor
// has signalled, from another thread: nothing but the descriptor can wake the waiting event loop
// for it.
class Wire {
 public:
  explicit Wire(FakePacketDriver& driver)
      : driver_(driver), fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    driver_.SetDescriptor(fd_, [this] {
      std::uint64_t count = 0;
      if (read(fd_, &count, sizeof count) > 0 && !onWire_.empty()) {
        driver_.Arrive(onWire_);
        onWire_.clear();
      }
    });
  }
  ~Wire() {
    if (thread_.joinable()) thread_.join();
    driver_.SetDescriptor(-1);
    close(fd_);
  }

  // The frame has arrived already.
  void Arrive(Bytes frame) {
    driver_.Arrive(frame);
    Signal(fd_);
  }
  // The frame arrives `delay` from now.
  void ArriveFromWire(std::vector<std::uint8_t> frame, std::chrono::milliseconds delay) {
    onWire_ = std::move(frame);
    thread_ = std::thread([fd = fd_, delay] {
      std::this_thread::sleep_for(delay);
      Signal(fd);
    });
  }
  // The descriptor fails for good, as a capture descriptor does when its interface goes away: a
  // pipe whose writer has gone reports hang-up at every look.
  void Break() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    close(ends[1]);
    dup2(ends[0], fd_);
    close(ends[0]);
  }

 private:
  static void Signal(int fd) {
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  }

  FakePacketDriver& driver_;
  int fd_;
  std::vector<std::uint8_t> onWire_;
  std::thread thread_;
};

// The bridge's acceptance of connect request `transactionId`: connection 1.
std::vector<std::uint8_t> ConnectReply(std::uint16_t transactionId) {
  std::array<std::uint8_t, 64> message{};
  const ConnectionMessage reply{.subType = kSubTypeConnectReply,
                                .status = 0,
                                .connectionIndex = 1,
                                .userName = {},
                                .password = {}};
  const std::size_t length = EncodeMessage(message, ProtocolSettings{}, transactionId, reply);
  std::vector<std::uint8_t> frame(kStation.begin(), kStation.end());
  frame.insert(frame.end(), kBridge.begin(), kBridge.end());
  frame.push_back(0xAA);
  frame.push_back(0xAA);
  frame.insert(frame.end(), message.begin(), message.begin() + std::ptrdiff_t(length));
  return frame;
}

class PaintCounter final : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

}  // namespace

class WaitTest : public QObject {
  Q_OBJECT

 private slots:
  void windowLivesOnDuringALongWait();
  void replyOnTheDescriptorEndsTheWait_data();
  void replyOnTheDescriptorEndsTheWait();
  void descriptorInErrorDoesNotSpin();
};

void WaitTest::windowLivesOnDuringALongWait() {
  // No adapter is open: the wait still blocks in the event loop until the wait timer fires.
  VirtualClock clock;
  FakePacketDriver driver(clock);
  std::ostringstream diagnostics;
  CAdapter adapter(driver, diagnostics);
  WindowWaitHost waitHost;
  CountingHost host(waitHost);
  RequestEngine engine(adapter, host);
  engine.SetProtocolSettings(1500, 0, 1000);  // one attempt: a single 1000 ms wait

  PaintCounter window;
  window.resize(120, 80);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  const int paintsBefore = window.paints;

  QElapsedTimer elapsed;
  qint64 firedAt = -1;
  bool waiting = false;
  int nested = -1;
  QTimer::singleShot(300, Qt::PreciseTimer, &window, [&] {
    firedAt = elapsed.elapsed();
    waiting = engine.WaitInProgress();
    std::uint16_t index = 0;
    nested = engine.Connect(PeerAddress::FromMac(kBridge), "user", "other", index);
    window.update();
  });
  std::uint16_t index = 0;
  elapsed.start();
  const int result = engine.Connect(PeerAddress::FromMac(kBridge), "user", "secret", index);
  const qint64 took = elapsed.elapsed();

  // The timer fired on time inside the wait, and a request of the same kind started there was
  // refused at once.
  QVERIFY2(firedAt >= 295 && firedAt <= 350, qPrintable(QString::number(firedAt)));
  QVERIFY(waiting);
  QCOMPARE(nested, kResultBusy);
  QVERIFY(window.paints > paintsBefore);  // repainted during the wait
  // The request still timed out as it should: one whole wait, less than two.
  QCOMPARE(result, kResultNoReply);
  QVERIFY2(took >= 995 && took < 2000, qPrintable(QString::number(took)));
  QVERIFY(!engine.WaitInProgress());
  // Blocking, not spinning: a handful of wake-ups (timer, repaint, the wait timer), not thousands.
  QVERIFY2(host.pumps < 20, qPrintable(QString::number(host.pumps)));
}

void WaitTest::replyOnTheDescriptorEndsTheWait_data() {
  QTest::addColumn<int>("arrivesAfter");  // ms into the wait; -1: already waiting before it
  QTest::newRow("arrives during the wait") << 200;
  QTest::newRow("already waiting") << -1;
}

void WaitTest::replyOnTheDescriptorEndsTheWait() {
  QFETCH(int, arrivesAfter);
  VirtualClock clock;
  FakePacketDriver driver(clock);
  driver.AddAdapter(GoodAdapter());
  Wire wire(driver);
  std::ostringstream diagnostics;
  CAdapter adapter(driver, diagnostics);
  WindowWaitHost waitHost;
  RequestEngine engine(adapter, waitHost);
  adapter.LinkStartup();
  QVERIFY(adapter.Open(adapter.usableEntry(0)));
  QVERIFY(adapter.Descriptor() >= 0);
  engine.SetProtocolSettings(1500, 0, 1000);

  const std::vector<std::uint8_t> reply = ConnectReply(engine.NextTransactionIdPeek());
  // Timed from before the arrival is scheduled, so a busy machine cannot make the reply look
  // early.
  QElapsedTimer elapsed;
  elapsed.start();
  if (arrivesAfter < 0) {
    wire.Arrive(reply);
  } else {
    wire.ArriveFromWire(reply, std::chrono::milliseconds(arrivesAfter));
  }
  std::uint16_t index = 0;
  const int result = engine.Connect(PeerAddress::FromMac(kBridge), "user", "secret", index);
  const qint64 took = elapsed.elapsed();

  QCOMPARE(result, kResultOk);
  QCOMPARE(int{index}, 1);
  const qint64 expected = std::max(arrivesAfter, 0);
  // ended by the reply, well before the 1000 ms the wait would otherwise last.
  QVERIFY2(took >= expected - 5 && took < expected + 600, qPrintable(QString::number(took)));
}

void WaitTest::descriptorInErrorDoesNotSpin() {
  VirtualClock clock;
  FakePacketDriver driver(clock);
  driver.AddAdapter(GoodAdapter());
  Wire wire(driver);
  std::ostringstream diagnostics;
  CAdapter adapter(driver, diagnostics);
  WindowWaitHost waitHost;
  CountingHost host(waitHost);
  RequestEngine engine(adapter, host);
  adapter.LinkStartup();
  QVERIFY(adapter.Open(adapter.usableEntry(0)));
  engine.SetProtocolSettings(1500, 0, 1000);
  wire.Break();

  QElapsedTimer elapsed;
  elapsed.start();
  std::uint16_t index = 0;
  const int result = engine.Connect(PeerAddress::FromMac(kBridge), "user", "secret", index);
  const qint64 took = elapsed.elapsed();

  QCOMPARE(result, kResultNoReply);
  QVERIFY2(took >= 995 && took < 2000, qPrintable(QString::number(took)));
  QVERIFY2(host.pumps < 20, qPrintable(QString::number(host.pumps)));
}

}  // namespace kx::ui::testing

QTEST_MAIN(kx::ui::testing::WaitTest)
#include "wait_test.moc"
