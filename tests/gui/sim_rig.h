// The window over simulated bridges: the program's objects on a virtual segment with bridges of
// the simulator, every wait on the virtual clock, so a discovery or a login takes no real time
// while the window's events still run during each wait.
//
//   SimRig rig;                               // one adapter station "eth0"
//   rig.bridges.Add([](auto& s) { s.name = "roof"; });
//   Shown shown;
//   auto windows = rig.CreateWindows(shown);  // probes the adapters
//   rig.Discover(windows->mainWindow);             // what the browseTimer_ tick runs, now
//   rig.LogIn(windows->mainWindow, 0, "admin");
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/instance_lock.h"
#include "app/ui/app_windows.h"
#include "gui_rig.h"
#include "link/virtual_segment.h"
#include "support/lossy_driver.h"
#include "support/sim/simulated_bridges.h"
#include "support/virtual_wait_host.h"

namespace kx::ui::testing {

// Several adapter stations (of one segment or of several) as the interfaces of one system, in the
// order they were added. A test may change the link facts an interface is listed with.
class StationsDriver final : public PacketDriver {
 public:
  void Add(VirtualAdapter& station);
  // Lists `name` with these facts from now on (it still opens as the station does).
  void SetFacts(const std::string& name, bool ethernet, bool up, bool carrier);

  std::vector<InterfaceInfo> ListInterfaces() override;
  OpenResult Open(const std::string& name) override;
  void Close() override;
  bool SetFilter(Bytes program) override;
  bool Send(Bytes frame) override;
  int SelectableDescriptor() const override { return -1; }
  PumpResult Pump(FrameSink& sink, std::int32_t milliseconds) override;
  std::uint64_t DroppedFrames() const override {
    return open_ != nullptr ? open_->DroppedFrames() : 0;
  }

 private:
  std::vector<VirtualAdapter*> stations_;
  std::map<std::string, InterfaceInfo> facts_;
  VirtualAdapter* open_ = nullptr;
};

// The Core's wait host: waits on the virtual clock, and every ProcessEvents also runs the
// window's pending events (posted events, zero timers, input), as the program's host does.
class VirtualWindowHost final : public WaitHost {
 public:
  explicit VirtualWindowHost(VirtualClock& clock) : inner(clock) {}
  TimePoint Now() const override { return inner.Now(); }
  void StartTimer(Millis interval) override { inner.StartTimer(interval); }
  bool TimerRunning() const override { return inner.TimerRunning(); }
  bool Pump(Adapter& adapter, Millis limit) override { return inner.Pump(adapter, limit); }
  void ProcessEvents() override;

  // Test code posted here runs at its virtual time from inside a wait.
  VirtualWaitHost inner;
};

class SimRig {
 public:
  // `adapters` adapter stations named eth0, eth1, ... on the one segment.
  explicit SimRig(int adapters = 1);

  // The windows as main creates them (the creation handler probes the adapters), recording the
  // modal windows' texts into `shown`. The browseTimer_ is stopped: tests run the discovery.
  std::unique_ptr<AppWindows> CreateWindows(Shown& shown, QStringList interfaces = {});
  // Runs the browseTimer_'s tick now (the screen's discovery) and lets it end.
  static void Discover(MainWindow& form);
  // Selects list item `item`, types `password`, presses Login and lets the login end; true when
  // the pages show.
  static bool LogIn(MainWindow& form, int item, const QString& password);
  // The items of the bridge list.
  static QStringList Items(const MainWindow& form);
  // Lets the virtual time run until no request of `form` waits: the replies and deadlines that
  // the program's event loop hands to the engine. Call it right after a tick or click that
  // starts a request, before looking at what it shows.
  static void Settle(MainWindow& form);

  QTemporaryDir dir;
  VirtualClock clock;
  VirtualSegment segment{clock};
  SimulatedBridges bridges{segment};
  std::vector<VirtualAdapter*> stations;
  StationsDriver driver;
  // Loses nothing until a test says which frames the capture loses.
  LossyDriver lossy{driver, clock};
  std::ostringstream diagnostics;
  VirtualWindowHost host{clock};
  Core core{lossy, host, diagnostics};
  InstanceLock lock{dir.filePath(QStringLiteral("kx520-util.lock")).toStdString()};
};

// A window logged in to one simulated bridge whose settings `adjust` changes first; a test's
// own fixture derives from it for what it reads of the window.
struct LoggedInWindow {
  explicit LoggedInWindow(const std::function<void(sim::BridgeSettings&)>& adjust = {}) {
    rig.bridges.Add(adjust);
    windows = rig.CreateWindows(shown);
    SimRig::Discover(form());
    loggedIn = SimRig::LogIn(form(), 0, QStringLiteral("admin"));
  }
  MainWindow& form() { return windows->mainWindow; }
  sim::BridgeModel& bridge() { return rig.bridges.bridge(0); }

  SimRig rig;
  Shown shown;
  std::unique_ptr<AppWindows> windows;
  bool loggedIn = false;
};

}  // namespace kx::ui::testing
