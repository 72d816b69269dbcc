// What the GUI tests share: the one-of-each objects of the program over a fake packet driver,
// and window options whose seams record the texts the modal windows would show.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/core.h"
#include "app/instance_lock.h"
#include "app/ui/app_windows.h"
#include "common/clock.h"
#include "support/fake_packet_driver.h"
#include "support/virtual_wait_host.h"

namespace kx::ui::testing {

inline constexpr MacAddress kStation{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// An adapter that opens cleanly with the station address kStation.
FakeAdapterEntry GoodAdapter(const std::string& name = "eth0");
// An adapter that every open refuses for lack of permission.
FakeAdapterEntry DeniedAdapter(const std::string& name = "eth1");

// The texts that reached the seams.
struct Shown {
  std::vector<std::pair<QString, QString>> boxes;  // caption, text
  QStringList notices;
};

// The program's objects for one test: fake driver on a virtual clock, the Qt wait
// host, the Core, a private directory for the message table and the lock file.
class GuiRig {
 public:
  explicit GuiRig(std::vector<FakeAdapterEntry> adapters = {GoodAdapter()});

  std::string LockPath() const;
  // Options that read the rig's message table and record into `shown`.
  WindowOptions RecordingOptions(Shown& shown) const;
  // The windows as main creates them, with a lock on the rig's lock file.
  std::unique_ptr<AppWindows> CreateWindows(Shown& shown);

  QTemporaryDir dir;
  VirtualClock clock;
  FakePacketDriver driver{clock};
  std::ostringstream diagnostics;
  VirtualWaitHost waitHost{clock};
  Core core{driver, waitHost, diagnostics};
  InstanceLock lock{LockPath()};
};

}  // namespace kx::ui::testing
