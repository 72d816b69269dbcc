/*
 * Builds fake adapters and the rig that GUI tests run on. The constructor fills the fake driver,
 * and CreateWindows then makes the windows over the rig's core and lock. Their options divert
 * message boxes and notices into the caller's record.
 */
#include "gui_rig.h"

namespace kx::ui::testing {

FakeAdapterEntry GoodAdapter(const std::string& name) {
  FakeAdapterEntry entry;
  entry.name = name;
  entry.address = kStation;
  return entry;
}

FakeAdapterEntry DeniedAdapter(const std::string& name) {
  FakeAdapterEntry entry;
  entry.name = name;
  entry.alwaysFailWith = OpenError::kPermissionDenied;
  return entry;
}

GuiRig::GuiRig(std::vector<FakeAdapterEntry> adapters) {
  for (FakeAdapterEntry& entry : adapters)
    driver.AddAdapter(std::move(entry));
}

std::string GuiRig::LockPath() const {
  // Runs while the rig's members are still being built, to make the lock, so dir must stay
  // declared before it.
  return dir.filePath(QStringLiteral("kx520-util.lock")).toStdString();
}

WindowOptions GuiRig::RecordingOptions(Shown& shown) const {
  WindowOptions options;
  options.programPath = QStringLiteral("/opt/kx520/bin/kx520-util");
  options.wepMarker.state = dir.filePath(QStringLiteral("WEP")).toStdString();
  // Keeps a reference, so the record must outlive the windows.
  options.messageBox = [&shown](const QString& caption, const QString& text) {
    shown.boxes.emplace_back(caption, text);
  };
  options.notice = [&shown](const QString& text) { shown.notices << text; };
  return options;
}

std::unique_ptr<AppWindows> GuiRig::CreateWindows(Shown& shown) {
  return std::make_unique<AppWindows>(core, lock, RecordingOptions(shown));
}

}  // namespace kx::ui::testing
