// The Upgrade page's handlers: Browse, Upgrade and the page's Cancel.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include "app/core.h"
#include "app/ui/form1.h"
#include "app/ui/message_forms.h"
#include "upgrade/firmware_upgrade.h"
#include "upgrade/image_file.h"
#include "upgrade/ui/upgrade_page.h"

namespace kx::ui {

namespace {

const QString kInvalidImage = QStringLiteral("Invalid Firmware File!!");

// "Upgrade Failed!!", and after a transfer that was cut short where it stopped and what the
// bridge's flash now holds: once the image's first chunk (its header) is programmed, the bridge
// reports the new version although the rest may be missing.
QString FailureText(const UpgradeOutcome& outcome) {
  const QString failed = QStringLiteral("Upgrade Failed!!");
  const TransferOutcome* cut = outcome.FurthestFailure();
  if (cut == nullptr) return failed;
  QString flash;
  switch (outcome.Flash()) {
    case FlashState::kPart:
      flash = QStringLiteral(
          "The bridge's flash holds only part of the new image, and the bridge "
          "reports the new version although the rest is missing. Run the "
          "upgrade again before restarting the bridge.");
      break;
    case FlashState::kMaybePart:
      flash = QStringLiteral(
          "The bridge's flash may hold part of the new image, and the bridge "
          "may report the new version although the rest is missing. Run the "
          "upgrade again before restarting the bridge.");
      break;
    case FlashState::kUntouched:
      flash = QStringLiteral(
          "Nothing of the new image was programmed; the bridge keeps its "
          "firmware. Check the bridge and try again.");
      break;
  }
  return failed + QStringLiteral("\n\nThe transfer stopped at byte %1 of %2. %3")
                      .arg(cut->failedOffset)
                      .arg(outcome.imageSize)
                      .arg(flash);
}

FirmwareView ViewOf(const ImageHeader& header) {
  // 8-bit texts, shown byte for byte.
  const auto text = [](const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
  };
  return {text(header.firmwareVersion()), text(header.firmwareDate()), text(header.firmwareTime())};
}

}  // namespace

void TForm1::ConnectUpgrade() {
  connect(tsUpgrade, &UpgradePage::browseClicked, this, &TForm1::btFileClick);
  connect(btUpgrade, &QPushButton::clicked, this, &TForm1::btUpgradeClick);
  connect(btCancel2, &QPushButton::clicked, this, &TForm1::btCancel2Click);
}

void TForm1::btFileClick() {
  if (upgradeRunning_) return;
  const QString filter = QStringLiteral("Img files (*.bin *.BIN)");
  const QString chosen = options_.openImageFile
                             ? options_.openImageFile(filter)
                             : QFileDialog::getOpenFileName(this, QString(), QString(), filter);
  if (!chosen.isEmpty()) tsUpgrade->SetImagePath(chosen);
  const QString path = tsUpgrade->ImagePath();
  if (path.isEmpty()) return;
  // A file that cannot be opened is as unusable as one that is not an image.
  const ImageFileCheck check =
      CheckImageFile(path.toStdString(), core_.Channel().Info().imageMaxSize());
  if (check.valid()) {
    tsUpgrade->ShowChosen(ViewOf(check.header));
    return;
  }
  ShowNotice(kInvalidImage);
  tsUpgrade->SetImagePath(QString());
}

void TForm1::LockForUpgrade(bool locked) {
  upgradeRunning_ = locked;
  // Nothing that logs out, writes the configuration, changes page or starts a second upgrade
  // may run while chunks are on their way; afterwards each control is as it was before.
  if (locked) {
    enabledBeforeUpgrade_.clear();
    for (QWidget* control :
         std::initializer_list<QWidget*>{btUpgrade, btCancel2, btLogout2, btApply, btOK, btCancel,
                                         PageControl1->tabBar(), tsUpgrade}) {
      enabledBeforeUpgrade_.emplace_back(control, control->isEnabled());
      control->setEnabled(false);
    }
    return;
  }
  for (const auto& [control, enabled] : enabledBeforeUpgrade_) {
    control->setEnabled(enabled);
  }
  enabledBeforeUpgrade_.clear();
}

void TForm1::btUpgradeClick() {
  if (upgradeRunning_) return;
  const QString path = tsUpgrade->ImagePath();
  if (path.isEmpty()) return;
  // The file is read once; the bytes checked are the bytes sent.
  const LoadedImage image =
      LoadImageFile(path.toStdString(), core_.Channel().Info().imageMaxSize());
  if (!image.valid()) {
    ShowNotice(kInvalidImage);
    tsUpgrade->SetImagePath(QString());
    return;
  }
  LockForUpgrade(true);
  StatusTimer->stop();

  UpgradeHooks hooks;
  hooks.progress = [this](int percent, std::size_t, std::size_t) {
    tsUpgrade->ShowProgress(percent);
  };
  hooks.wait = [this](Millis pause) {
    if (options_.upgradePause) {
      options_.upgradePause(pause);
      return;
    }
    QEventLoop loop;
    QTimer::singleShot(pause, &loop, &QEventLoop::quit);
    loop.exec();
  };
  const UpgradeOutcome outcome = RunUpgrade(core_.Channel(), image.bytes, hooks);
  LockForUpgrade(false);

  if (!outcome.ok) {
    ShowNotice(FailureText(outcome));
    // Still logged in to the bridge with its old firmware: the status loop watches it again,
    // so a bridge that went silent logs the user out as on any page.
    if (StatusLoopMayGoOn()) StatusTimer->start();
    return;
  }
  if (notices_ != nullptr) {
    notices_->Timer1->start();
    notices_->btMessageOK->hide();
  }
  ShowNotice(QStringLiteral("Upgrade Successfully!!"));
  (void)core_.Channel().RepeatCommand(CommandOpcode::kRestart);
  BrowseTimer->start();
}

void TForm1::btCancel2Click() {
  if (upgradeRunning_) return;
  ShowDeviceSettings();
  btApply->setEnabled(false);
  close();
}

}  // namespace kx::ui
