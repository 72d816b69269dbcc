// TForm1's Status page and site survey: the link-status tick every two seconds while logged in,
// the Stations grid, the network-name drop-down and which buttons each page shows.
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>

#include "app/core.h"
#include "app/ui/form1.h"
#include "device/command_layout.h"
#include "settings/status_display.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/stations_page.h"
#include "settings/ui/status_page.h"
#include "upgrade/ui/upgrade_page.h"

namespace kx::ui {

namespace {

constexpr std::int32_t kHeaderOnly = static_cast<std::int32_t>(command::kHeaderSize);

QString FromBridge(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void TForm1::ConnectStatusPages() {
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
  connect(tsStations, &StationsPage::reScanClicked, this, &TForm1::btReScanClick);
  connect(tsConfiguration, &ConfigurationPage::networkNamesWanted, this, &TForm1::cbSSIDDropDown);
}

void TForm1::StatusTimerTimer() {
  // Off while the tick works, on again at its end: ticks never overlap, and a tick that finds
  // another exchange waiting only reschedules itself.
  StatusTimer->stop();
  if (core_.engine.WaitInProgress()) {
    StatusTimer->start();
    return;
  }
  CommandChannel& channel = core_.Channel();
  const RequestOutcome outcome = channel.SendCommand(CommandOpcode::kGetLinkStatus, 0, kHeaderOnly);
  // The wait let the window's events run: a Logout, or closing the window, ends the loop for
  // good, and no tick may start it again.
  if (!StatusLoopMayGoOn()) return;
  if (outcome) {
    statusMissCount_ = 0;
    lastLinkStatus_ = LinkStatus(channel.ReplyData().first<LinkStatus::kSize>());
    tsStatus->ShowLink(MakeStatusDisplay(lastLinkStatus_));
    StatusTimer->start();
    return;
  }
  // One failed tick is tolerated; the second in a row clears the page and logs out.
  if (statusMissCount_ < 1) {
    ++statusMissCount_;
    StatusTimer->start();
    return;
  }
  statusMissCount_ = 0;
  tsStatus->ShowLink(LostLinkDisplay());
  btBrowseClick();  // the Logout button: back to the login screen
  // The login panel says which bridge was lost, and selects it again once it answers.
  const int position = core_.login.SelectedBridge();
  if (position >= 0 && position < core_.bridges.BridgeCount()) {
    const BridgeInfo& info = core_.bridges.Entry(position).info;
    lostBridge_ = LostBridge{BridgeLabel(position), info.address.Mac(), info.identity, false};
  }
}

bool TForm1::StatusLoopMayGoOn() const {
  // A pending return to the login screen (Logout) or a closed window ends the loop.
  return !BrowseTimer->isActive() && !closed_;
}

void TForm1::RunSiteSurvey() {
  CommandChannel& channel = core_.Channel();
  // A survey that fails (busy while a status read waits, or no answer) keeps the grid as it is.
  if (!channel.SendCommand(CommandOpcode::kSiteSurvey, 0, kHeaderOnly)) return;
  const std::uint32_t length = channel.ReplyLength();
  if (length > command::kHeaderSize) {
    lastSurvey_ = SurveyList(channel.ReplyData().first<SurveyList::kSize>());
    tsStations->ShowSurvey(MakeSurveyGrid(length, lastSurvey_));
  } else {
    tsStations->ShowSurvey({});
  }
}

void TForm1::btReScanClick() {
  RunSiteSurvey();
}

void TForm1::cbSSIDDropDown() {
  const QString typed = tsConfiguration->Read().networkName;
  CommandChannel& channel = core_.Channel();
  // A failed survey leaves the box as it was, the user's text included.
  if (!channel.SendCommand(CommandOpcode::kSiteSurvey, 0, kHeaderOnly)) return;
  const std::uint32_t length = channel.ReplyLength();
  QStringList names;
  int selected = -1;
  if (length > command::kHeaderSize) {
    lastSurvey_ = SurveyList(channel.ReplyData().first<SurveyList::kSize>());
    for (const std::string& name : SurveyNetworkNames(length, lastSurvey_)) {
      if (FromBridge(name) == typed) selected = static_cast<int>(names.size());
      names << FromBridge(name);
    }
  }
  // The last name equal to the text is selected; when none is, the box keeps the text.
  tsConfiguration->ShowNetworkNames(names, selected, typed);
}

void TForm1::PageControl1Change() {
  // The page control is hidden on the login screen, where these buttons are not the page's.
  if (PageControl1->isHidden()) return;
  const bool upgrade = PageControl1->currentWidget() == tsUpgrade;
  if (!upgrade && PageControl1->currentWidget() == tsStations) RunSiteSurvey();
  for (QPushButton* button : {btUpgrade, btCancel2, btLogout2})
    button->setVisible(upgrade);
  for (QPushButton* button : {btApply, btCancel, btOK, btBrowse})
    button->setVisible(!upgrade);
  if (!upgrade) {
    btApply->setText(QStringLiteral("Apply"));
    btCancel->setText(QStringLiteral("Cancel"));
    btOK->setText(QStringLiteral("OK"));
    btBrowse->setText(QStringLiteral("Logout"));
  }
}

}  // namespace kx::ui
