/*
 * Runs the program's windows over simulated stations in virtual time. SimRig creates the stations
 * and adds each to StationsDriver, which passes filters, frames and pumping to the one station
 * that is open. Calls go in a fixed order: CreateWindows() first, then Discover() to fill the
 * bridge list, then LogIn() to pick an item from it. The last two end in Settle(), which runs the
 * engine's requests until none is left. VirtualWindowHost handles Qt's pending events together
 * with the virtual ones.
 */
#include "sim_rig.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "app/ui/login_panel.h"
#include "named_control.h"

namespace kx::ui::testing {

void StationsDriver::Add(VirtualAdapter& station) {
  stations_.push_back(&station);
}

void StationsDriver::SetFacts(const std::string& name, bool ethernet, bool up, bool carrier) {
  InterfaceInfo& info = facts_[name];
  info.name = name;
  info.ethernet = ethernet;
  info.up = up;
  info.carrier = carrier;
}

std::vector<InterfaceInfo> StationsDriver::ListInterfaces() {
  std::vector<InterfaceInfo> list;
  for (VirtualAdapter* station : stations_) {
    // Takes the first entry of the station's own list, which must not be empty. Facts set by a
    // test replace the three flags, while the rest stays the station's.
    InterfaceInfo info = station->ListInterfaces().front();
    if (const auto facts = facts_.find(info.name); facts != facts_.end()) {
      info.ethernet = facts->second.ethernet;
      info.up = facts->second.up;
      info.carrier = facts->second.carrier;
    }
    list.push_back(info);
  }
  return list;
}

OpenResult StationsDriver::Open(const std::string& name) {
  OpenResult result;
  if (open_ != nullptr) {
    result.error = OpenError::kOther;
    result.text = "an interface is open already";
    return result;
  }
  // An interface that is down cannot be opened, as with libpcap.
  if (const auto facts = facts_.find(name); facts != facts_.end() && !facts->second.up) {
    result.error = OpenError::kOther;
    result.text = "That device is not up";
    return result;
  }
  for (VirtualAdapter* station : stations_) {
    if (station->name() != name) continue;
    result = station->Open(name);
    // Recorded only on success, so a failed attempt leaves the driver free to open another
    // interface.
    if (result.ok()) open_ = station;
    return result;
  }
  result.error = OpenError::kNoSuchDevice;
  return result;
}

void StationsDriver::Close() {
  if (open_ != nullptr) open_->Close();
  open_ = nullptr;
}

bool StationsDriver::SetFilter(Bytes program) {
  return open_ != nullptr && open_->SetFilter(program);
}

bool StationsDriver::Send(Bytes frame) {
  return open_ != nullptr && open_->Send(frame);
}

PumpResult StationsDriver::Pump(FrameSink& sink, std::int32_t milliseconds) {
  // With nothing open the first station lets the virtual time pass.
  if (open_ != nullptr) return open_->Pump(sink, milliseconds);
  // Needs at least one station, since front() of an empty vector is undefined.
  return stations_.front()->Pump(sink, milliseconds);
}

void VirtualWindowHost::ProcessEvents() {
  QCoreApplication::processEvents();
  inner.ProcessEvents();
}

SimRig::SimRig(int adapters) {
  for (int i = 0; i < adapters; ++i) {
    // Gives each station its own address: eth0 ends in 0x10, eth1 in 0x11.
    const auto last = static_cast<std::uint8_t>(0x10 + i);
    VirtualAdapter& station =
        segment.AddAdapterStation("eth" + std::to_string(i), {0x00, 0x1b, 0x21, 0x3a, 0x4c, last});
    stations.push_back(&station);
    driver.Add(station);
  }
}

std::unique_ptr<AppWindows> SimRig::CreateWindows(Shown& shown, QStringList interfaces) {
  WindowOptions options;
  options.programPath = QStringLiteral("/opt/kx520/bin/kx520-util");
  // Captured by reference, so shown must outlive the windows.
  options.messageBox = [&shown](const QString& caption, const QString& text) {
    shown.boxes.emplace_back(caption, text);
  };
  options.notice = [&shown](const QString& text) { shown.notices << text; };
  options.interfaces = std::move(interfaces);
  options.wepMarker.state = dir.filePath(QStringLiteral("WEP")).toStdString();
  auto windows = std::make_unique<AppWindows>(core, lock, std::move(options));
  Named<QTimer>(&windows->mainWindow, "browseTimer")->stop();
  return windows;
}

void SimRig::Discover(MainWindow& form) {
  Named<QTimer>(&form, "browseTimer")->stop();
  form.onBrowseTick();
  Settle(form);
}

bool SimRig::LogIn(MainWindow& form, int item, const QString& password) {
  Named<QComboBox>(&form, "bridgeBox")->setCurrentIndex(item);
  Named<QLineEdit>(&form, "passwordEdit")->setText(password);
  Named<QPushButton>(&form, "loginButton")->click();
  Settle(form);
  // isHidden() reads the widget's own flag, so the answer is right even if the window was never
  // shown; isVisible() would then be false in any case.
  return !Named<QTabWidget>(&form, "pages")->isHidden();
}

QStringList SimRig::Items(const MainWindow& form) {
  const auto* list = Named<QComboBox>(&form, "bridgeBox");
  QStringList items;
  for (int i = 0; i < list->count(); ++i)
    items << list->itemText(i);
  return items;
}

void SimRig::Settle(MainWindow& form) {
  form.core().Requests().RunUntilIdle();
}

}  // namespace kx::ui::testing
