// MainWindow's side of the Security page: the page keeps its state and runs the security logic on
// every change; the window shows the bridge's settings on it and enables Apply when it reports a
// change.
#include <QPushButton>
#include <QTabWidget>
#include <string>

#include "app/core.h"
#include "app/ui/main_window.h"
#include "security/ui/security_page.h"
#include "settings/ui/status_page.h"

namespace kx::ui {

void MainWindow::ConnectSecurityPage() {
  connect(securityPage_, &SecurityPage::changed, this, [this] { EnableApplyOn(securityPage_); });
}

const SecurityPageState& MainWindow::SecurityState() const {
  return securityPage_->State();
}

void MainWindow::ShowSecurityPage() {
  const DeviceConfig& config = core_.Channel().Config();
  securityPage_->Show(
      kx::ShowSecurityPage(config, ReadWepMarker(options_.wepMarker), securityPage_->State()));
  const std::string_view encryption = EncryptionText(config);
  statusPage_->ShowEncryption(
      QString::fromLatin1(encryption.data(), static_cast<qsizetype>(encryption.size())));
}

}  // namespace kx::ui
