// MainWindow's Status page and site survey: the link-status tick every two seconds while logged in,
// the Stations grid, the network-name drop-down and which buttons each page shows.
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>

#include "app/core.h"
#include "app/ui/engine_driver.h"
#include "app/ui/main_window.h"
#include "device/command_layout.h"
#include "settings/signal_history.h"
#include "settings/status_display.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/stations_page.h"
#include "settings/ui/status_page.h"
#include "ui/toolkit.h"
#include "upgrade/ui/upgrade_page.h"

namespace kx::ui {

namespace {}  // namespace

void MainWindow::ConnectStatusPages() {
  connect(pages_, &QTabWidget::currentChanged, this, [this] { onPageChanged(); });
  connect(stationsPage_, &StationsPage::reScanClicked, this, &MainWindow::onReScanClicked);
  connect(configurationPage_, &ConfigurationPage::networkNamesWanted, this,
          &MainWindow::onNetworkNamesWanted);
  // Alignment reads the status that many times a second; otherwise every two seconds.
  connect(statusPage_, &StatusPage::readRateChanged, this, [this](int readsPerSecond) {
    statusTimer_->setInterval(readsPerSecond > 0 ? 1000 / readsPerSecond : kStatusIntervalMs);
  });
}

void MainWindow::onStatusTick() {
  // Off while the tick works, on again at its end: ticks never overlap, and a tick that finds
  // another request running only reschedules itself.
  statusTimer_->stop();
  if (statusTickRunning_ || core_.engine.WaitInProgress() ||
      core_.Requests().NextDeadline().has_value()) {
    statusTimer_->start();
    return;
  }
  statusTickRunning_ = true;
  core_.Channel().StartCommand(
      CommandOpcode::kGetLinkStatus, 0, command::kHeaderOnlyLength,
      [window = QPointer<MainWindow>(this), session = loginSerial_](RequestOutcome outcome) {
        MainWindow* const self = window.data();
        if (self == nullptr) return;
        self->FinishStatusTick(outcome, session);
        if (MainWindow* const still = window.data()) emit still->statusTickFinished();
      });
  engineDriver_->Kick();
}

void MainWindow::FinishStatusTick(RequestOutcome outcome, std::uint64_t session) {
  statusTickRunning_ = false;
  // A Logout, or closing the window, while the read ran ends the loop for good, and no tick may
  // start it again. A read of a session that has ended since is not this session's reading (nor
  // its miss): the new session's own ticks go on.
  if (!StatusLoopMayGoOn() || session != loginSerial_) return;
  CommandChannel& channel = core_.Channel();
  const TimePoint readAt = std::chrono::steady_clock::now();
  if (outcome) {
    statusMissCount_ = 0;
    lastLinkStatus_ = LinkStatus(channel.ReplyData().first<LinkStatus::kSize>());
    statusPage_->ShowLink(MakeStatusDisplay(lastLinkStatus_));
    statusPage_->AddReading(readAt, SignalReading(lastLinkStatus_));
    statusTimer_->start();
    return;
  }
  // No answer: a gap in the history.
  statusPage_->AddReading(readAt, std::nullopt);
  // One failed tick is tolerated; the second in a row clears the page and logs out.
  if (statusMissCount_ < 1) {
    ++statusMissCount_;
    statusTimer_->start();
    return;
  }
  statusMissCount_ = 0;
  statusPage_->ShowLink(LostLinkDisplay());
  onLogoutClicked();  // the Logout button: back to the login screen
  // The login panel says which bridge was lost, and selects it again once it answers.
  const int position = core_.login.SelectedBridge();
  if (position >= 0 && position < core_.bridges.BridgeCount()) {
    const BridgeInfo& info = core_.bridges.Entry(position).info;
    lostBridge_ = LostBridge{BridgeLabel(position), info.address.Mac(), info.identity, false};
  }
}

bool MainWindow::StatusLoopMayGoOn() const {
  // A pending return to the login screen (Logout) or a closed window ends the loop.
  return !browseTimer_->isActive() && !closed_;
}

void MainWindow::WhenChannelFree(std::function<void()> start) {
  if (statusTickRunning_) {
    connect(this, &MainWindow::statusTickFinished, this, std::move(start),
            Qt::SingleShotConnection);
    return;
  }
  // The network-name list's survey, or the Stations page's.
  if (core_.Channel().CommandRunning()) {
    connect(this, &MainWindow::siteSurveyFinished, this, std::move(start),
            Qt::SingleShotConnection);
    return;
  }
  start();
}

void MainWindow::StartSiteSurvey(std::function<void(std::uint32_t length)> show) {
  // A survey that fails (busy while another request has the channel, or no answer) shows
  // nothing, and so does one that ends after its session: `show` runs only for this session's
  // answer, with the reply's length field; the list is in lastSurvey_ when it exceeds the head.
  core_.Channel().StartCommand(CommandOpcode::kSiteSurvey, 0, command::kHeaderOnlyLength,
                               [window = QPointer<MainWindow>(this), session = loginSerial_,
                                show = std::move(show)](RequestOutcome outcome) {
                                 MainWindow* const self = window.data();
                                 if (self == nullptr) return;
                                 if (outcome && session == self->loginSerial_ && !self->closed_) {
                                   const CommandChannel& channel = self->core_.Channel();
                                   const std::uint32_t length = channel.ReplyLength();
                                   if (length > command::kHeaderSize) {
                                     self->lastSurvey_ =
                                         SurveyList(channel.ReplyData().first<SurveyList::kSize>());
                                   }
                                   show(length);
                                 }
                                 if (MainWindow* const still = window.data())
                                   emit still->siteSurveyFinished();
                               });
  engineDriver_->Kick();
}

void MainWindow::RunSiteSurvey() {
  StartSiteSurvey([this](std::uint32_t length) {
    if (length > command::kHeaderSize) {
      stationsPage_->ShowSurvey(MakeSurveyGrid(length, lastSurvey_));
    } else {
      stationsPage_->ShowSurvey({});
    }
  });
}

void MainWindow::onReScanClicked() {
  RunSiteSurvey();
}

void MainWindow::onNetworkNamesWanted() {
  // A failed survey leaves the box as it was, the user's text included.
  StartSiteSurvey([this](std::uint32_t length) {
    // What the box holds when the names arrive.
    const QString typed = configurationPage_->Read().networkName;
    QStringList names;
    int selected = -1;
    if (length > command::kHeaderSize) {
      for (const std::string& name : SurveyNetworkNames(length, lastSurvey_)) {
        if (Latin1(name) == typed) selected = static_cast<int>(names.size());
        names << Latin1(name);
      }
    }
    // The last name equal to the text is selected; when none is, the box keeps the text.
    configurationPage_->ShowNetworkNames(names, selected, typed);
  });
}

void MainWindow::onPageChanged() {
  // The page control is hidden on the login screen, where these buttons are not the page's.
  if (pages_->isHidden()) return;
  const bool upgrade = pages_->currentWidget() == upgradePage_;
  if (!upgrade && pages_->currentWidget() == stationsPage_) RunSiteSurvey();
  for (QPushButton* button : {upgradeButton_, upgradeCancelButton_, upgradeLogoutButton_})
    button->setVisible(upgrade);
  for (QPushButton* button : {applyButton_, cancelButton_, okButton_, logoutButton_})
    button->setVisible(!upgrade);
  if (!upgrade) {
    applyButton_->setText(QStringLiteral("Apply"));
    cancelButton_->setText(QStringLiteral("Cancel"));
    okButton_->setText(QStringLiteral("OK"));
    logoutButton_->setText(QStringLiteral("Logout"));
  }
}

}  // namespace kx::ui
