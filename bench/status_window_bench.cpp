// The main window logged in to kx520-sim on a real wire, run by bench/section_window.sh on a
// private veth pair with the simulator on the far end:
//
//   status_window_bench IFACE BRIDGE_MAC PASSWORD SIM_PID [CPU_SECONDS]
//
// Builds the windows as kx520-util does (the Qt wait host, libpcap, the offscreen platform when
// no display is set, -i IFACE), logs in through the login screen, then:
//   1. memory: opens the Stations page (one site survey) and back, and reads the peak resident
//      memory so far (getrusage's ru_maxrss); target below 60 MB;
//   2. CPU: lets the window sit on the Status page for CPU_SECONDS (default 60) and reads the
//      process's user + system time over it; target below 0.2% of one core;
//   3. alignment: the same time with the Status page aligning (four reads a second); target
//      below 1% of one core;
//   4. responsiveness: stops the simulator (SIGTERM to SIM_PID, which the section started) so
//      the next status read waits for a bridge that no longer answers (4 tries of 1000 ms and an
//      address refresh); while it waits, a second thread posts an event every 5 ms stamped with
//      its time; the handler records how late it ran and asks a widget for a repaint, whose
//      paint event records how late it came. The 99th percentiles; target 20 ms.
// Prints a report and, last, one "key=value ..." line for the harness.
#include <sys/resource.h>
#include <sys/types.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/core.h"
#include "app/instance_lock.h"
#include "app/ui/app_windows.h"
#include "common/clock.h"
#include "link/pcap_driver.h"
#include "protocol/console_wait_host.h"
#include "protocol/settings.h"
#include "settings/tables.h"
#include "settings/ui/stations_page.h"
#include "settings/ui/status_page.h"

namespace {

using namespace kx;
using Steady = std::chrono::steady_clock;

// The window's control of kind `Control` named `name`, as the GUI tests find it; ends the
// benchmark when there is none.
template <typename Control>
Control* Named(const QObject* root, const char* name) {
  auto* control = root->findChild<Control*>(QString::fromLatin1(name));
  if (control == nullptr) {
    std::fprintf(stderr, "the window has no control named %s\n", name);
    std::exit(3);
  }
  return control;
}

double MsSince(Steady::time_point t) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(at, samples.size() - 1)];
}

// Runs the event loop for `ms` milliseconds.
void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The process's CPU time over `seconds` of the event loop, and the wall time that took.
struct CpuUse {
  double seconds = 0;
  double wall = 0;
  double Percent() const { return wall > 0 ? 100.0 * seconds / wall : 0; }
};
CpuUse MeasureCpu(int seconds) {
  const double cpuStart = CpuSeconds();
  const auto wallStart = Steady::now();
  RunFor(seconds * 1000);
  return {CpuSeconds() - cpuStart, MsSince(wallStart) / 1000.0};
}

// A stamped event from the posting thread.
class StampEvent final : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  explicit StampEvent(Steady::time_point at) : QEvent(Kind()), posted(at) {}
  Steady::time_point posted;
};

// Records how late stamped events and the repaints they ask for are handled, while `measuring`.
class LatencyProbe final : public QObject {
 public:
  LatencyProbe(QWidget* painted, const Core& core) : painted_(painted), core_(core) {
    painted_->installEventFilter(this);
  }

  bool event(QEvent* e) override {
    if (e->type() != StampEvent::Kind()) return QObject::event(e);
    if (core_.engine.WaitInProgress()) {
      posted.push_back(MsSince(static_cast<StampEvent*>(e)->posted));
      if (!repaintAsked_) {
        repaintAsked_ = true;
        repaintAt_ = Steady::now();
        painted_->update();
      }
    }
    return true;
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == painted_ && e->type() == QEvent::Paint && repaintAsked_) {
      repaints.push_back(MsSince(repaintAt_));
      repaintAsked_ = false;
    }
    return false;
  }

  std::vector<double> posted;
  std::vector<double> repaints;

 private:
  QWidget* painted_;
  const Core& core_;
  bool repaintAsked_ = false;
  Steady::time_point repaintAt_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s IFACE BRIDGE_MAC PASSWORD SIM_PID [CPU_SECONDS]\n", argv[0]);
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string iface = argv[1];
  const auto bridge = ParseMac(argv[2]);
  const std::string password = argv[3];
  const auto simPid = static_cast<pid_t>(std::atol(argv[4]));
  const int cpuSeconds = argc > 5 ? std::atoi(argv[5]) : 60;
  if (!bridge || simPid <= 0 || cpuSeconds <= 0) {
    std::fprintf(stderr, "bad arguments\n");
    return 2;
  }

  QApplication app(argc, argv);
  PcapDriver driver(PcapDriverOptions{.bufferBytes = 256 * 1024});
  const std::string lockPath =
      "/tmp/kx520-window-bench-" + std::to_string(static_cast<long>(getpid())) + ".lock";
  InstanceLock lock(lockPath);
  const SteadyClock clock;
  ConsoleWaitHost waitHost(clock);
  Core core(driver, waitHost);
  ui::WindowOptions options;
  options.messageBox = [](const QString&, const QString& text) {
    std::fprintf(stderr, "message box: %s\n", qPrintable(text));
  };
  options.notice = [](const QString& text) {
    std::fprintf(stderr, "notice: %s\n", qPrintable(text));
  };
  options.interfaces = QStringList{QString::fromStdString(iface)};
  ui::AppWindows windows(core, lock, options);
  ui::MainWindow& form = windows.mainWindow;
  form.show();

  // Log in through the login screen: its discovery, the bridge chosen in the list, the password
  // typed, Login pressed.
  Named<QTimer>(&form, "browseTimer")->stop();
  form.onBrowseTick();
  int position = -1;
  for (int i = 0; i < core.bridges.BridgeCount(); ++i) {
    if (core.bridges.Entry(i).info.address.Mac() == *bridge) position = i;
  }
  auto* list = form.findChild<QComboBox*>(QStringLiteral("bridgeBox"));
  auto* passwordEdit = form.findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
  if (position < 0 || list == nullptr || passwordEdit == nullptr) {
    std::fprintf(stderr, "the simulated bridge did not answer the discovery\n");
    std::remove(lockPath.c_str());
    return 3;
  }
  list->setCurrentIndex(position);
  passwordEdit->setText(QString::fromStdString(password));
  Named<QPushButton>(&form, "loginButton")->click();
  if (Named<QTabWidget>(&form, "pages")->isHidden() ||
      !Named<QTimer>(&form, "statusTimer")->isActive()) {
    std::fprintf(stderr, "the login failed\n");
    std::remove(lockPath.c_str());
    return 3;
  }
  RunFor(2500);  // the first status tick

  // 1. Peak memory after the login and one survey.
  Named<QTabWidget>(&form, "pages")
      ->setCurrentWidget(Named<ui::StationsPage>(&form, "stationsPage"));
  RunFor(200);
  Named<QTabWidget>(&form, "pages")->setCurrentWidget(Named<ui::StatusPage>(&form, "statusPage"));
  const double rssMb = PeakRssMb();
  std::printf("peak resident memory after login and a survey: %.1f MB (target < 60 MB)\n", rssMb);

  // 2. CPU on the Status page.
  const CpuUse idle = MeasureCpu(cpuSeconds);
  const double cpuUsed = idle.seconds;
  const double wall = idle.wall;
  const double cpuPercent = idle.Percent();
  const int misses = form.StatusMissCount();
  std::printf(
      "CPU on the Status page over %.1f s: %.3f%% of one core (%.0f ms; target < 0.2%%)"
      "%s\n",
      wall, cpuPercent, cpuUsed * 1000.0, misses != 0 ? " [a status tick failed]" : "");

  // 3. CPU while aligning: the status read four times a second, the readout drawn each time.
  auto* statusPage = Named<ui::StatusPage>(&form, "statusPage");
  statusPage->StartAlignment();
  const CpuUse aligning = MeasureCpu(cpuSeconds);
  const double alignUsed = aligning.seconds;
  const double alignWall = aligning.wall;
  const double alignPercent = aligning.Percent();
  const std::size_t alignReads = statusPage->Alignment().readings;
  statusPage->StopAlignment();
  std::printf(
      "CPU while aligning (%zu reads in %.1f s): %.3f%% of one core (%.0f ms; target < 1%%)\n",
      alignReads, alignWall, alignPercent, alignUsed * 1000.0);

  // 4. Responsiveness while a status read waits for a bridge that stopped answering.
  LatencyProbe probe(Named<ui::StatusPage>(&form, "statusPage"), core);
  kill(simPid, SIGTERM);
  std::atomic<bool> posting{true};
  std::thread poster([&] {
    while (posting.load()) {
      QCoreApplication::postEvent(&probe, new StampEvent(Steady::now()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto waitStart = Steady::now();
  // The next tick fails after its tries; stop once it has (or after 15 s).
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (form.StatusMissCount() >= 1 || MsSince(waitStart) > 15000) loop.quit();
  });
  check.start(50);
  loop.exec();
  posting = false;
  poster.join();
  const double postedP99 = Percentile(probe.posted, 0.99);
  const double repaintP99 = Percentile(probe.repaints, 0.99);
  std::printf(
      "during a %.1f s unanswered status read: posted events p99 %.2f ms (max %.2f, n=%zu),"
      " repaints p99 %.2f ms (max %.2f, n=%zu) (target <= 20 ms)\n",
      MsSince(waitStart) / 1000.0, postedP99, Percentile(probe.posted, 1.0), probe.posted.size(),
      repaintP99, Percentile(probe.repaints, 1.0), probe.repaints.size());

  std::printf(
      "window_rss_mb=%.1f window_cpu_percent=%.3f window_posted_p99_ms=%.2f "
      "window_repaint_p99_ms=%.2f window_align_cpu_percent=%.3f\n",
      rssMb, cpuPercent, postedP99, repaintP99, alignPercent);
  form.close();
  std::remove(lockPath.c_str());
  return 0;
}
