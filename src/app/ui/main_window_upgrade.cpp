// The Upgrade page's handlers: Browse, Upgrade and the page's Cancel.
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include "app/core.h"
#include "app/ui/engine_driver.h"
#include "app/ui/main_window.h"
#include "app/ui/message_windows.h"
#include "upgrade/firmware_upgrade.h"
#include "upgrade/image_file.h"
#include "upgrade/ui/upgrade_page.h"

namespace kx::ui {

namespace {

const QString kInvalidImage = QStringLiteral("Invalid Firmware File!!");

// "Upgrade Failed!!", and after a transfer that was cut short where it stopped and what the
// bridge's flash now holds. The bridge runs, and reports, the firmware it started with
// (`runningVersion`) until it restarts; once the image's first chunk (its header) is programmed,
// a restart would make it report the new version although the rest may be missing.
QString FailureText(const UpgradeOutcome& outcome, const QString& runningVersion) {
  const QString failed = QStringLiteral("Upgrade Failed!!");
  const TransferOutcome* cut = outcome.FurthestFailure();
  if (cut == nullptr) return failed;
  const QString until =
      QStringLiteral("Until it restarts, the bridge still runs and reports version %1; ")
          .arg(runningVersion);
  QString flash;
  switch (outcome.Flash()) {
    case FlashState::kPart:
      flash = QStringLiteral("The bridge's flash holds only part of the new image. ") + until +
              QStringLiteral(
                  "after a restart it would report the new version although the rest is "
                  "missing. Run the upgrade again before restarting the bridge.");
      break;
    case FlashState::kMaybePart:
      flash = QStringLiteral("The bridge's flash may hold part of the new image. ") + until +
              QStringLiteral(
                  "after a restart it may report the new version although the rest is "
                  "missing. Run the upgrade again before restarting the bridge.");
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

void MainWindow::ConnectUpgrade() {
  connect(upgradePage_, &UpgradePage::browseClicked, this, &MainWindow::onBrowseClicked);
  connect(upgradeButton_, &QPushButton::clicked, this, &MainWindow::onUpgradeClicked);
  connect(upgradeCancelButton_, &QPushButton::clicked, this, &MainWindow::onUpgradeCancelClicked);
  upgradePauseTimer_ = new QTimer(this);
  upgradePauseTimer_->setObjectName(QStringLiteral("upgradePauseTimer"));
  upgradePauseTimer_->setSingleShot(true);
  connect(upgradePauseTimer_, &QTimer::timeout, this, &MainWindow::onUpgradePauseEnded);
}

void MainWindow::onBrowseClicked() {
  if (upgradeRunning_) return;
  const QString filter = QStringLiteral("Img files (*.bin *.BIN)");
  const QString chosen = options_.openImageFile
                             ? options_.openImageFile(filter)
                             : QFileDialog::getOpenFileName(this, QString(), QString(), filter);
  if (!chosen.isEmpty()) upgradePage_->SetImagePath(chosen);
  const QString path = upgradePage_->ImagePath();
  if (path.isEmpty()) return;
  // A file that cannot be opened is as unusable as one that is not an image.
  const ImageFileCheck check =
      CheckImageFile(path.toStdString(), core_.Channel().Info().imageMaxSize());
  if (check.valid()) {
    upgradePage_->ShowChosen(ViewOf(check.header));
    return;
  }
  ShowNotice(kInvalidImage, nullptr);
  upgradePage_->SetImagePath(QString());
}

void MainWindow::LockForUpgrade(bool locked) {
  upgradeRunning_ = locked;
  // Nothing that logs out, writes the configuration, changes page or starts a second upgrade
  // may run while chunks are on their way; afterwards each control is as it was before.
  if (locked) {
    enabledBeforeUpgrade_.clear();
    for (QWidget* control : std::initializer_list<QWidget*>{
             upgradeButton_, upgradeCancelButton_, upgradeLogoutButton_, applyButton_, okButton_,
             cancelButton_, pages_->tabBar(), upgradePage_}) {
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

void MainWindow::onUpgradeClicked() {
  if (upgradeRunning_) return;
  const QString path = upgradePage_->ImagePath();
  if (path.isEmpty()) return;
  // The file is read once; the bytes checked are the bytes sent.
  LoadedImage image = LoadImageFile(path.toStdString(), core_.Channel().Info().imageMaxSize());
  if (!image.valid()) {
    ShowNotice(kInvalidImage, nullptr);
    upgradePage_->SetImagePath(QString());
    return;
  }
  LockForUpgrade(true);
  statusTimer_->stop();

  PausingUpgradeHooks hooks;
  hooks.progress = [this](int percent, std::size_t, std::size_t) {
    upgradePage_->ShowProgress(percent);
  };
  hooks.pause = [this](Millis pause, std::function<void()> resume) {
    if (options_.upgradePause) {
      options_.upgradePause(pause);
      resume();
      return;
    }
    // The window lives on during the pause, still locked; the upgrade goes on from the timer.
    upgradeResume_ = std::move(resume);
    upgradePauseTimer_->start(static_cast<int>(pause.count()));
  };
  // The image's bytes stay with the window until the upgrade has ended.
  upgradeImage_ = std::move(image.bytes);
  WhenChannelFree([window = QPointer<MainWindow>(this), hooks = std::move(hooks)]() mutable {
    MainWindow* const self = window.data();
    if (self == nullptr) return;
    // The read that had the channel logged out after its second miss: nothing is sent.
    if (!self->StatusLoopMayGoOn()) {
      self->LockForUpgrade(false);
      self->upgradeImage_.clear();
      return;
    }
    RunUpgrade(self->core_.Channel(), self->upgradeImage_, std::move(hooks),
               [window](const UpgradeOutcome& outcome) {
                 if (MainWindow* const target = window.data()) target->FinishUpgrade(outcome);
               });
    self->engineDriver_->Kick();
  });
}

void MainWindow::onUpgradePauseEnded() {
  std::function<void()> resume = std::move(upgradeResume_);
  upgradeResume_ = nullptr;
  if (resume) resume();
  engineDriver_->Kick();  // the relogin after the pause has started
}

void MainWindow::FinishUpgrade(const UpgradeOutcome& outcome) {
  LockForUpgrade(false);

  const QPointer<MainWindow> window(this);
  if (!outcome.ok) {
    const std::string running = core_.Channel().Status().firmwareVersion();
    const QString runningVersion =
        QString::fromLatin1(running.data(), static_cast<qsizetype>(running.size()));
    ShowNotice(FailureText(outcome, runningVersion), [window] {
      // Still logged in to the bridge with its old firmware: the status loop watches it again,
      // so a bridge that went silent logs the user out as on any page.
      MainWindow* const self = window.data();
      if (self != nullptr && self->StatusLoopMayGoOn()) self->statusTimer_->start();
    });
    return;
  }
  if (notices_ != nullptr) notices_->CloseNextByItself();
  // Once the message has closed, the bridge restarts into the new firmware and the login
  // screen follows.
  restartPending_ = true;
  ShowNotice(QStringLiteral("Upgrade Successfully!!"), [window] {
    MainWindow* const self = window.data();
    if (self == nullptr) return;
    RepeatCommand(self->core_.Channel(), CommandOpcode::kRestart, [window] {
      MainWindow* const target = window.data();
      if (target == nullptr) return;
      target->restartPending_ = false;
      target->browseTimer_->start();
      target->CloseIfAsked();
    });
    self->engineDriver_->Kick();
  });
}

void MainWindow::onUpgradeCancelClicked() {
  if (upgradeRunning_) return;
  ShowDeviceSettings();
  applyButton_->setEnabled(false);
  close();
}

}  // namespace kx::ui
