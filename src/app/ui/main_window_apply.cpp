// MainWindow's Apply, OK and Cancel, and the change handlers that enable Apply.
//
// Apply reads the Configuration page into a ConfigEdit and takes the Security page's state as
// the window holds it; the checks, the store into a copy of the loaded block and the safe write
// are the settings logic's (settings/apply.h, settings/config_write.h).
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/core.h"
#include "app/ui/engine_driver.h"
#include "app/ui/main_window.h"
#include "app/ui/message_windows.h"
#include "device/config_crc.h"
#include "security/ui/security_page.h"
#include "settings/apply.h"
#include "settings/config_write.h"
#include "settings/tables.h"
#include "settings/ui/configuration_page.h"
#include "ui/toolkit.h"

namespace kx::ui {
namespace {

// The Configuration page's values as Apply reads them; the channel of the selected item comes
// from the table the last display filled.
ConfigEdit ReadConfigEdit(const ConfigurationView& view, const OfferedChannels& offered) {
  ConfigEdit edit;
  edit.bridgeName = Bytes8(view.bridgeName);
  edit.ssid = Bytes8(view.networkName);
  edit.regionIndex = view.region;
  edit.dhcp = view.addressing == Addressing::kAutomatic;
  edit.ipAddress = Bytes8(view.ip);
  edit.subnetMask = Bytes8(view.subnetMask);
  edit.gateway = Bytes8(view.gateway);
  edit.oldPassword = Bytes8(view.oldPassword);
  edit.newPassword = Bytes8(view.newPassword);
  edit.confirmPassword = Bytes8(view.confirmPassword);
  edit.infrastructure = view.networkMode == NetworkMode::kInfrastructure;
  if (view.channel >= 0 && static_cast<std::size_t>(view.channel) < offered.entries.size()) {
    const int channel = offered.entries[static_cast<std::size_t>(view.channel)];
    if (channel > 0) edit.channel = channel;
  }
  return edit;
}

// What a failed write left on the bridge, as a sentence for the window.
QString WorkingCopyText(const ConfigWriteOutcome& outcome) {
  switch (outcome.workingCopy) {
    case WorkingCopy::kUntouched:
      return {};
    case WorkingCopy::kPutBack:
      return QStringLiteral(" What was already written was undone.");
    case WorkingCopy::kNotPutBack:
      break;
  }
  return QStringLiteral(
      " What was already written could not be undone: until the bridge restarts, it shows "
      "settings that were never saved. Restart it (switch it off and on) before the next Apply.");
}

// What the window says when the bridge did not take the settings. Nothing was committed and
// nothing restarted: the bridge runs on with the settings it had.
QString WriteFailureText(const ConfigWriteOutcome& outcome) {
  QString text;
  switch (outcome.step) {
    case ConfigWriteStep::kWritePiece:
      text = outcome.request.Unanswered()
                 ? QStringLiteral(
                       "The settings were not saved: the bridge stopped answering while they "
                       "were written. It keeps its previous settings.")
                 : QStringLiteral(
                       "The settings were not saved: the bridge refused them while they were "
                       "written. It keeps its previous settings.");
      break;
    case ConfigWriteStep::kReadPiece:
      text = QStringLiteral(
          "The settings were not saved: the bridge did not let them be read back for checking. "
          "It keeps its previous settings.");
      break;
    case ConfigWriteStep::kReadBackDiffers:
      text = QStringLiteral(
          "The settings were not saved: the bridge did not store them as they were sent. It "
          "keeps its previous settings.");
      break;
    case ConfigWriteStep::kCommit:
      if (outcome.request.Unanswered()) {
        return QStringLiteral(
                   "The bridge did not answer when told to save the settings, so it may or may "
                   "not have saved them; it was not restarted.") +
               WorkingCopyText(outcome) +
               QStringLiteral(" Restart the bridge, log in again and check its settings.");
      }
      text = QStringLiteral(
          "The settings were not saved: the bridge refused to save them, so it was not "
          "restarted. It keeps its previous settings.");
      break;
    case ConfigWriteStep::kCancelled:  // the window does not cancel a write
    case ConfigWriteStep::kDone:
      return {};
  }
  return text + WorkingCopyText(outcome) +
         QStringLiteral(" Check the bridge and press Apply again.");
}

// The cause of a failed key check, for the line below "Invalid Key Format!!"; empty for the
// default key's own failures, which the message says enough about.
QString KeyCheckCause(const SecurityCheckResult& check, const SecurityPageState& page) {
  const auto digits = static_cast<int>(2 * KeyBytesOf(page.wepMode));
  switch (check.verdict) {
    case SecurityCheck::kKeyLength:
    case SecurityCheck::kKeyNotHex:
      return QStringLiteral(
                 "Key%1 is not a whole key: type %2 hexadecimal digits (0-9, A-F), or empty the "
                 "field to keep the bridge's key.")
          .arg(check.key + 1)
          .arg(digits);
    case SecurityCheck::kKeptKeyLength: {
      QStringList keys;
      for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
        if ((check.keptKeys & (1U << i)) != 0) keys << QStringLiteral("Key%1").arg(i + 1);
      }
      const QString named = keys.size() == 1
                                ? keys.front()
                                : keys.mid(0, keys.size() - 1).join(QStringLiteral(", ")) +
                                      QStringLiteral(" and ") + keys.back();
      return QStringLiteral(
                 "The bridge's keys are %1-bit keys, and %2 would keep them. Enter %2 for %3-bit "
                 "WEP (%4 hexadecimal digits each), or create the keys with a passphrase.")
          .arg(page.storedKeyBytes == kWep64KeyBytes ? 64 : 128)
          .arg(named)
          .arg(page.wepMode == WepMode::kWep64 ? 64 : 128)
          .arg(digits);
    }
    case SecurityCheck::kOk:
    case SecurityCheck::kDefaultKeyEmpty:
    case SecurityCheck::kDefaultKeyLength:
    case SecurityCheck::kDefaultKeyNotHex:
      break;
  }
  return {};
}

// Asked before an Apply when the block the bridge gave at login does not match its checksum: it
// holds what an earlier write left unsaved, and an Apply would save it too.
const char* const kUnsavedQuestionText =
    "The bridge holds settings that were never saved. Save them together with yours? (No: nothing "
    "is sent.)";

// Said once per Apply when the WEP marker file could not be written; the bridge's settings
// matter more, so Apply goes on.
QString MarkerNotSavedText(const kx::WepMarkerPlace& marker) {
  const QString lead = QStringLiteral(
      "The key format (passphrase or manual entry) could not be remembered on this computer: ");
  const QString until =
      QStringLiteral("; until then the Security page may show the wrong key format.");
  if (marker.state.empty()) {
    return lead +
           QStringLiteral(
               "no home folder is known to keep it in. Set HOME to your home "
               "folder") +
           until;
  }
  return lead +
         QStringLiteral(
             "the file %1 could not be written. Make sure that its folder may be "
             "written to")
             .arg(QString::fromStdString(marker.state.string())) +
         until;
}

}  // namespace

void MainWindow::ConnectApply() {
  connect(applyButton_, &QPushButton::clicked, this, &MainWindow::onApplyClicked);
  connect(okButton_, &QPushButton::clicked, this, &MainWindow::onOkClicked);
  connect(cancelButton_, &QPushButton::clicked, this, &MainWindow::onCancelClicked);
  connect(configurationPage_, &ConfigurationPage::changed, this,
          &MainWindow::onConfigurationChanged);
  connect(configurationPage_, &ConfigurationPage::addressingClicked, this,
          &MainWindow::onAddressingClicked);
  connect(configurationPage_, &ConfigurationPage::networkModeClicked, this,
          &MainWindow::onNetworkModeClicked);
}

void MainWindow::EnableApplyOn(const QWidget* page) {
  if (pages_->currentWidget() == page) applyButton_->setEnabled(true);
}

void MainWindow::onConfigurationChanged() {
  EnableApplyOn(configurationPage_);
}

void MainWindow::onAddressingClicked(Addressing addressing) {
  if (pages_->currentWidget() != configurationPage_ || addressing == Addressing::kNone) return;
  applyButton_->setEnabled(true);
  configurationPage_->SetAddressOpen(addressing == Addressing::kFixed);
}

void MainWindow::onNetworkModeClicked(NetworkMode mode) {
  if (pages_->currentWidget() != configurationPage_ || mode == NetworkMode::kNone) return;
  applyButton_->setEnabled(true);
  configurationPage_->SetChannelOpen(mode == NetworkMode::kAdHoc);
}

void MainWindow::onApplyClicked() {
  if (writeRunning_) return;
  const ConfigEdit edit = ReadConfigEdit(configurationPage_->Read(), OfferedChannelTable());
  const SecurityPageState security = securityPage_->State();
  if (ConfigCrcMatches(core_.Channel().Config())) {
    PlanApplyAndWrite(edit, security, std::nullopt);
    return;
  }
  if (question_ == nullptr) {
    closeAfterApply_ = false;
    return;
  }
  // The questions return at once: Apply goes on from the answer, with the values of the click.
  question_->Open(QString::fromLatin1(kUnsavedQuestionText),
                  [window = QPointer<MainWindow>(this), edit, security](int answer) {
                    MainWindow* const self = window.data();
                    if (self == nullptr || self->closed_) return;
                    if (answer == kModalCancel) {
                      self->closeAfterApply_ = false;
                      return;
                    }
                    self->PlanApplyAndWrite(edit, security, std::nullopt);
                  });
}

void MainWindow::PlanApplyAndWrite(const ConfigEdit& edit, const SecurityPageState& security,
                                   std::optional<bool> regionAnswer) {
  ApplyHooks hooks;
  bool regionAsked = false;
  hooks.confirmRegionChange = [&regionAsked, regionAnswer] {
    regionAsked = true;
    return regionAnswer.value_or(false);
  };
  SecurityCheckResult keyCheck;
  hooks.checkSecurity = [&security, &keyCheck] {
    keyCheck = CheckSecurityPage(security);
    return keyCheck.ok();
  };
  // The marker file is written once the bridge took the settings (FinishApply), so a failed
  // write leaves the marker describing the keys the bridge still has.
  hooks.storeSecurity = [&security](DeviceConfig& block) { StoreSecurityFields(security, block); };

  const ApplyPlan plan = PlanApply(edit, core_.Channel().Config(), hooks);
  if (regionAsked && !regionAnswer) {
    // A change of region is asked first; the checks run again with the answer.
    const auto answered = [window = QPointer<MainWindow>(this), edit, security](int answer) {
      MainWindow* const self = window.data();
      if (self != nullptr && !self->closed_) {
        self->PlanApplyAndWrite(edit, security, answer == kModalOk);
      }
    };
    if (question_ == nullptr) {
      answered(kModalCancel);
      return;
    }
    question_->Open({}, answered);
    return;
  }
  if (plan.check != ApplyCheck::kPassed) {
    closeAfterApply_ = false;
    QString notice = Latin1(ApplyNotice(plan.check));
    const QString cause =
        plan.check == ApplyCheck::kInvalidKey ? KeyCheckCause(keyCheck, security) : QString();
    if (!cause.isEmpty()) notice += QStringLiteral("\n") + cause;
    if (!notice.isEmpty()) ShowNotice(notice, nullptr);
    return;
  }

  // The status ticks must not compete with the write for the command channel.
  const bool statusRunning = statusTimer_->isActive();
  statusTimer_->stop();
  applyButton_->setEnabled(false);
  const KeyFormat marker = MarkerFormatOf(security);
  if (!plan.changed) {
    // The bridge already holds these settings: nothing is sent and it keeps running.
    FinishApply(marker, false, statusRunning);
    return;
  }

  LockForWrite(true);
  const auto write = [window = QPointer<MainWindow>(this), block = plan.block, marker,
                      statusRunning] {
    MainWindow* const self = window.data();
    if (self == nullptr) return;
    // A tick whose second miss logged out while the write waited for it: nothing is sent.
    if (!self->StatusLoopMayGoOn() || self->pages_->isHidden()) {
      self->closeAfterApply_ = false;
      self->LockForWrite(false);
      self->CloseIfAsked();
      return;
    }
    self->statusTimer_->stop();  // a tick that ended meanwhile switched it on again
    CommandChannel& port = self->core_.Channel();
    WriteConfigAndRestart(static_cast<CommandPort&>(port), port.Records(), block, {},
                          [window, marker, statusRunning](const ConfigWriteOutcome& written) {
                            if (MainWindow* const target = window.data())
                              target->FinishWrite(written, marker, statusRunning);
                          });
    self->engineDriver_->Kick();
  };
  WhenChannelFree(write);
}

void MainWindow::LockForWrite(bool locked) {
  writeRunning_ = locked;
  if (locked) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    enabledBeforeWrite_.clear();
    for (QWidget* control : std::initializer_list<QWidget*>{applyButton_, okButton_, cancelButton_,
                                                            logoutButton_, pages_->tabBar()}) {
      enabledBeforeWrite_.emplace_back(control, control->isEnabled());
      control->setEnabled(false);
    }
    return;
  }
  for (const auto& [control, enabled] : enabledBeforeWrite_)
    control->setEnabled(enabled);
  enabledBeforeWrite_.clear();
  QApplication::restoreOverrideCursor();
}

void MainWindow::FinishWrite(const ConfigWriteOutcome& written, KeyFormat marker,
                             bool statusRunning) {
  LockForWrite(false);
  if (!written.ok()) {
    // Nothing committed, nothing restarted: still logged in, the pages keep what the user set.
    closeAfterApply_ = false;
    applyButton_->setEnabled(true);
    ShowNotice(WriteFailureText(written), [window = QPointer<MainWindow>(this), statusRunning] {
      MainWindow* const self = window.data();
      if (self == nullptr) return;
      if (statusRunning && self->StatusLoopMayGoOn()) self->statusTimer_->start();
      self->CloseIfAsked();
    });
    return;
  }
  FinishApply(marker, true, statusRunning);
}

void MainWindow::FinishApply(KeyFormat marker, bool written, bool statusRunning) {
  const auto rest = [window = QPointer<MainWindow>(this), written, statusRunning] {
    MainWindow* const self = window.data();
    if (self == nullptr) return;
    if (written) {
      // The bridge restarts with the new settings; the next tick shows the login screen and
      // finds it again. The status ticks stay off until the next login.
      self->browseTimer_->start();
    } else if (statusRunning && self->StatusLoopMayGoOn()) {
      self->statusTimer_->start();
    }
    self->CloseIfAsked();
  };
  if (!WriteWepMarker(marker, options_.wepMarker).ok()) {
    ShowNotice(MarkerNotSavedText(options_.wepMarker), rest);
    return;
  }
  rest();
}

void MainWindow::CloseIfAsked() {
  if (closeAfterApply_ || closeAfterWrite_) close();
}

void MainWindow::onOkClicked() {
  if (writeRunning_) return;
  closeAfterApply_ = true;
  // Apply closes the window at its end unless it stopped.
  if (applyButton_->isEnabled()) {
    onApplyClicked();
    return;
  }
  close();
}

void MainWindow::onCancelClicked() {
  if (writeRunning_) return;
  ShowDeviceSettings();
  applyButton_->setEnabled(false);
  close();
}

}  // namespace kx::ui
