// The Status and Stations pages of the logged-in window against a simulated bridge on the
// virtual clock: the status tick with each kind of link, a bridge that stops answering, the site
// survey in the grid and the network-name list, and the buttons each page shows.
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "app/ui/form1.h"
#include "named_control.h"
#include "settings/ip_text.h"
#include "settings/status_display.h"
#include "settings/tables.h"
#include "settings/ui/about_page.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/stations_page.h"
#include "settings/ui/status_page.h"
#include "sim_rig.h"
#include "ui/form_controls.h"
#include "ui/toolkit.h"
#include "upgrade/ui/upgrade_page.h"

Q_DECLARE_METATYPE(kx::sim::LinkMode)
Q_DECLARE_METATYPE(kx::MacAddress)

namespace kx::ui::testing {

namespace {

constexpr MacAddress kOfficeAp{0x00, 0x0c, 0x43, 0xab, 0xcd, 0xef};

// A window logged in to one simulated bridge whose settings `adjust` changes first.
struct LoggedIn : LoggedInWindow {
  using LoggedInWindow::LoggedInWindow;
  QString Text(const char* name) { return Named<QLabel>(form().tsStatus, name)->text(); }
  QProgressBar* Bar() { return Named<QProgressBar>(form().tsStatus, "pbSignalStrenth"); }
  QLabel* ConnectTo() { return Named<QLabel>(form().tsStatus, "stConnectTo"); }
  QString Cell(int column, int row) { return form().tsStations->Cell(column, row); }
  // Logged in with the status loop running, no return to the login screen pending.
  bool StillLoggedIn() {
    return form().PageControl1->isVisibleTo(&form()) && form().StatusTimer->isActive() &&
           !form().BrowseTimer->isActive();
  }
};

sim::AccessPoint Ap(int n) {
  sim::AccessPoint ap;
  ap.bssid = {0x00, 0x0c, 0x43, 0x00, 0x00, static_cast<std::uint8_t>(n + 1)};
  ap.ssid = "net" + std::to_string(n);
  ap.capability = n % 2 == 0 ? 0x0010 : 0x0001;
  ap.channel = static_cast<std::uint8_t>(n % 14 + 1);
  ap.signal = static_cast<std::uint8_t>(n * 5);
  return ap;
}

// Room for one line of `label`'s text: its contents less the margins and the indent that a
// framed label keeps before a left-aligned text.
int LineRoom(const QLabel* label) {
  int indent = label->indent();
  if (indent < 0) {
    indent = label->frameWidth() > 0
                 ? label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label->margin()
                 : 0;
  }
  return label->contentsRect().width() - 2 * label->margin() - indent;
}

}  // namespace

class StatusTest : public QObject {
  Q_OBJECT

 private slots:
  void tickShowsTheLink_data();
  void tickShowsTheLink();
  void countersMoveOnBetweenTicks();
  void silentBridgeLogsOutOnTheSecondFailedTickInARow();
  void aSuccessBetweenFailuresKeepsTheLogin();
  void tickYieldsToAWaitInProgress();
  void logoutDuringATickEndsTheLoop();
  void surveyFillsTheGrid_data();
  void surveyFillsTheGrid();
  void failedSurveyKeepsTheGrid();
  void networkNamesFromTheSurvey();
  void buttonsPerPage();
  void linkTextsFitTheirPlaces_data();
  void linkTextsFitTheirPlaces();
};

void StatusTest::tickShowsTheLink_data() {
  QTest::addColumn<sim::LinkMode>("mode");
  QTest::newRow("state 100") << sim::LinkMode::kSignal;
  QTest::newRow("state 101") << sim::LinkMode::kNoSignal;
  QTest::newRow("scanning") << sim::LinkMode::kScanning;
}

void StatusTest::tickShowsTheLink() {
  QFETCH(sim::LinkMode, mode);
  LoggedIn w([&](sim::BridgeSettings& s) {
    s.link = mode;
    s.survey = {{kOfficeAp, "OfficeNet", 0x0010, 11, 60}};
    s.ssid = "OfficeNet";
  });
  QVERIFY(w.loggedIn);
  w.form().StatusTimerTimer();
  QVERIFY(w.StillLoggedIn());
  QCOMPARE(w.form().StatusMissCount(), 0);
  const LinkStatus& sent = w.form().LastLinkStatus();
  // The channel comes from the record whatever the state (the simulator says 0 while scanning).
  const QString channel =
      sent.channel() == 11
          ? QString::fromLatin1(ChannelLabels[10].data(), qsizetype(ChannelLabels[10].size()))
          : QString();
  QCOMPARE(w.Text("stChannel"), channel);
  QCOMPARE(sent.channel(), mode == sim::LinkMode::kScanning ? 0 : 11);
  QCOMPARE(w.Text("stIP"), QString::fromStdString(FormatIp(sent.ipAddress())));
  switch (mode) {
    case sim::LinkMode::kSignal:
      QCOMPARE(w.Text("stConnectTo"), QStringLiteral("OfficeNet  00-0c-43-ab-cd-ef"));
      QVERIFY(w.Bar()->isEnabled());
      QCOMPARE(w.Bar()->value(), int(sent.signal()));
      QCOMPARE(w.Text("lbPercent"), QString::number(sent.signal()) + QLatin1Char('%'));
      QCOMPARE(w.Text("stRxCount"), QString::asprintf("%4d", sent.rxCount()));
      QCOMPARE(w.Text("stTxCount"), QString::asprintf("%4d", sent.txCount()));
      break;
    case sim::LinkMode::kNoSignal:
      QCOMPARE(w.Text("stConnectTo"), QStringLiteral("OfficeNet  00-0c-43-ab-cd-ef"));
      QVERIFY(!w.Bar()->isEnabled());
      QCOMPARE(w.Bar()->value(), 100);
      QCOMPARE(w.Text("lbPercent"), QStringLiteral("N/A"));
      QCOMPARE(w.Text("stRxCount"), QString::asprintf("%4d", sent.rxCount()));
      break;
    case sim::LinkMode::kScanning:
      QCOMPARE(w.Text("stConnectTo"), QStringLiteral("Scanning . . ."));
      QCOMPARE(w.Bar()->value(), 0);
      QCOMPARE(w.Text("lbPercent"), QStringLiteral("N/A"));
      QCOMPARE(w.Text("stRxCount"), QString());
      QCOMPARE(w.Text("stTxCount"), QString());
      break;
  }
}

void StatusTest::countersMoveOnBetweenTicks() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  w.form().StatusTimerTimer();
  const QString rx = w.Text("stRxCount");
  const QString tx = w.Text("stTxCount");
  w.rig.segment.RunFor(Millis(2000));
  w.form().StatusTimerTimer();
  QVERIFY(w.Text("stRxCount") != rx);
  QVERIFY(w.Text("stTxCount") != tx);
  QVERIFY(w.StillLoggedIn());
}

void StatusTest::silentBridgeLogsOutOnTheSecondFailedTickInARow() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  w.form().StatusTimerTimer();
  const QString linked = w.Text("stConnectTo");
  QVERIFY(!linked.isEmpty());

  w.bridge().faults().mute = true;
  w.form().StatusTimerTimer();
  QCOMPARE(w.form().StatusMissCount(), 1);
  QVERIFY(w.StillLoggedIn());
  QCOMPARE(w.Text("stConnectTo"), linked);  // the first failure is silent

  w.form().StatusTimerTimer();
  QCOMPARE(w.form().StatusMissCount(), 0);
  QVERIFY(!w.form().StatusTimer->isActive());
  QVERIFY(w.form().BrowseTimer->isActive());  // the return to the login screen has begun
  for (const char* name : {"stConnectTo", "stChannel", "stIP", "stTxCount", "stRxCount"})
    QCOMPARE(w.Text(name), QString());
  QCOMPARE(w.Bar()->value(), 0);
  QCOMPARE(w.Text("lbPercent"), QStringLiteral("N/A"));
  QCOMPARE(w.ConnectTo()->y(), 16);
  QCOMPARE(w.ConnectTo()->height(), 17);
  QVERIFY(w.shown.notices.isEmpty());  // no message
}

void StatusTest::aSuccessBetweenFailuresKeepsTheLogin() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  w.bridge().faults().mute = true;
  w.form().StatusTimerTimer();
  w.bridge().faults().mute = false;
  w.form().StatusTimerTimer();
  QCOMPARE(w.form().StatusMissCount(), 0);
  w.bridge().faults().mute = true;
  w.form().StatusTimerTimer();
  QCOMPARE(w.form().StatusMissCount(), 1);
  QVERIFY(w.StillLoggedIn());
}

void StatusTest::tickYieldsToAWaitInProgress() {
  LoggedIn w([](sim::BridgeSettings& s) { s.faults.delay = Millis(300); });
  QVERIFY(w.loggedIn);
  bool ranInsideTheWait = false;
  bool restarted = false;
  // A tick that comes while the survey of the Re-Scan button waits.
  w.rig.host.inner.Post(Millis(100), [&] {
    ranInsideTheWait = w.rig.core.engine.WaitInProgress();
    w.form().StatusTimer->stop();
    w.form().StatusTimerTimer();
    restarted = w.form().StatusTimer->isActive();
  });
  w.form().btReScanClick();
  QVERIFY(ranInsideTheWait);
  QVERIFY(restarted);
  QCOMPARE(w.form().StatusMissCount(), 0);
  QCOMPARE(w.Text("stConnectTo"), QString());  // nothing was read
  QVERIFY(!w.Cell(0, 1).isEmpty());            // and the survey went on undisturbed
}

void StatusTest::logoutDuringATickEndsTheLoop() {
  LoggedIn w([](sim::BridgeSettings& s) { s.faults.delay = Millis(300); });
  QVERIFY(w.loggedIn);
  bool clickedDuringTheWait = false;
  w.rig.host.inner.Post(Millis(100), [&] {
    clickedDuringTheWait = w.rig.core.engine.WaitInProgress();
    w.form().btBrowse->click();
  });
  w.form().StatusTimerTimer();
  QVERIFY(clickedDuringTheWait);
  QVERIFY(!w.form().StatusTimer->isActive());  // the tick did not switch the loop on again
  QVERIFY(w.form().BrowseTimer->isActive());
}

void StatusTest::surveyFillsTheGrid_data() {
  QTest::addColumn<int>("heard");
  QTest::addColumn<int>("filledRows");
  QTest::newRow("none") << 0 << 0;
  QTest::newRow("three") << 3 << 3;
  QTest::newRow("twenty") << 20 << 16;
}

void StatusTest::surveyFillsTheGrid() {
  QFETCH(int, heard);
  QFETCH(int, filledRows);
  LoggedIn w([&](sim::BridgeSettings& s) {
    s.survey.clear();
    for (int i = 0; i < heard; ++i)
      s.survey.push_back(Ap(i));
    if (heard > 2) s.survey[2].bssid = {};  // an empty slot in the middle
  });
  QVERIFY(w.loggedIn);
  // What an earlier survey left is emptied whatever this one brings.
  std::array<SurveyCells, kSurveyGridRows> stale{};
  for (auto& row : stale)
    row = {"stale", "stale", "stale", "stale", "stale"};
  w.form().tsStations->ShowSurvey(stale);

  w.form().btReScanClick();
  for (int row = 1; row <= 16; ++row) {
    const int i = row - 1;
    if (i >= filledRows || i == 2) {
      for (int c = 0; c < 5; ++c)
        QCOMPARE(w.Cell(c, row), QString());
      continue;
    }
    const sim::AccessPoint ap = Ap(i);
    QCOMPARE(w.Cell(0, row), QString::fromStdString(ap.ssid));
    QCOMPARE(w.Cell(1, row), QString::fromStdString(FormatMac(ap.bssid)));
    QCOMPARE(w.Cell(2, row), QString::asprintf("          %2d", ap.channel));
    QCOMPARE(w.Cell(3, row), ap.signal == 0 ? QStringLiteral("            %")
                                            : QString::asprintf("          %2d%%", ap.signal));
    QCOMPARE(w.Cell(4, row),
             i % 2 == 0 ? QStringLiteral("    WEP On") : QStringLiteral("    WEP Off"));
  }
  QCOMPARE(w.Cell(0, 17), QString());
}

void StatusTest::failedSurveyKeepsTheGrid() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  w.form().btReScanClick();
  const QString first = w.Cell(0, 1);
  QVERIFY(!first.isEmpty());
  w.bridge().faults().mute = true;
  w.form().btReScanClick();
  QCOMPARE(w.Cell(0, 1), first);
  QVERIFY(w.shown.notices.isEmpty());
}

void StatusTest::networkNamesFromTheSurvey() {
  LoggedIn w([](sim::BridgeSettings& s) {
    s.survey = {Ap(0), Ap(1), Ap(2)};
    s.survey[1].bssid = {};  // still offered in the list
  });
  QVERIFY(w.loggedIn);
  auto* box = Named<QComboBox>(w.form().tsConfiguration, "cbSSID");

  box->setEditText(QStringLiteral("net1"));
  w.form().cbSSIDDropDown();
  QCOMPARE(box->count(), 3);
  QCOMPARE(box->itemText(1), QStringLiteral("net1"));
  QCOMPARE(box->currentIndex(), 1);
  QCOMPARE(box->currentText(), QStringLiteral("net1"));

  // A name the survey did not hear stays typed.
  box->setEditText(QStringLiteral("hidden-net"));
  w.form().cbSSIDDropDown();
  QCOMPARE(box->count(), 3);
  QCOMPARE(box->currentText(), QStringLiteral("hidden-net"));

  // A survey that fails keeps what the user typed.
  w.bridge().faults().mute = true;
  box->setEditText(QStringLiteral("typed"));
  w.form().cbSSIDDropDown();
  QCOMPARE(box->currentText(), QStringLiteral("typed"));
}

void StatusTest::buttonsPerPage() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  TForm1& f = w.form();
  const auto visible = [&](QPushButton* b) { return b->isVisibleTo(&f); };
  f.PageControl1->setCurrentWidget(f.tsUpgrade);
  for (QPushButton* b : {f.btUpgrade, f.btCancel2, f.btLogout2})
    QVERIFY2(visible(b), qPrintable(b->objectName()));
  for (QPushButton* b : {f.btApply, f.btCancel, f.btOK, f.btBrowse})
    QVERIFY2(!visible(b), qPrintable(b->objectName()));

  QVERIFY(w.Cell(0, 1).isEmpty());
  f.PageControl1->setCurrentWidget(f.tsStations);  // surveys
  QVERIFY(!w.Cell(0, 1).isEmpty());
  for (QPushButton* b : {f.btUpgrade, f.btCancel2, f.btLogout2})
    QVERIFY2(!visible(b), qPrintable(b->objectName()));
  for (QPushButton* b : {f.btApply, f.btCancel, f.btOK, f.btBrowse})
    QVERIFY2(visible(b), qPrintable(b->objectName()));
  QCOMPARE(f.btApply->text(), QStringLiteral("Apply"));
  QCOMPARE(f.btCancel->text(), QStringLiteral("Cancel"));
  QCOMPARE(f.btOK->text(), QStringLiteral("OK"));
  QCOMPARE(f.btBrowse->text(), QStringLiteral("Logout"));

  f.PageControl1->setCurrentWidget(f.tsAbout);
  QVERIFY(visible(f.btApply));
  QVERIFY(!visible(f.btUpgrade));
}

void StatusTest::linkTextsFitTheirPlaces_data() {
  QTest::addColumn<QString>("ssid");
  QTest::addColumn<MacAddress>("bssid");
  QTest::addColumn<int>("channel");
  QTest::addColumn<int>("signal");
  QTest::newRow("digits") << "Workshop" << MacAddress{0x06, 0x35, 0x32, 0x01, 0x00, 0x01} << 6
                          << 75;
  QTest::newRow("nine characters")
      << "warehouse" << MacAddress{0x88, 0x88, 0x88, 0x88, 0x88, 0x88} << 14 << 100;
  QTest::newRow("hex letters") << "Office-2" << MacAddress{0xdb, 0xdd, 0xeb, 0xdb, 0xdd, 0xeb} << 11
                               << 48;
}

// The Connect-to text of a network name that keeps one line, and every heading and cell of the
// Stations grid, fit their places in the window's font: none is cut or pushed to a hidden line.
void StatusTest::linkTextsFitTheirPlaces() {
  QFETCH(QString, ssid);
  QFETCH(MacAddress, bssid);
  QFETCH(int, channel);
  QFETCH(int, signal);
  LoggedIn w([&](sim::BridgeSettings& s) {
    s.ssid = ssid.toStdString();
    s.channel = static_cast<std::uint8_t>(channel);
    s.survey = {{bssid, ssid.toStdString(), 0x0001, static_cast<std::uint8_t>(channel),
                 static_cast<std::uint8_t>(signal)}};
  });
  QVERIFY(w.loggedIn);
  w.form().StatusTimerTimer();
  QLabel* connectTo = w.ConnectTo();
  QVERIFY(connectTo->text().startsWith(ssid));
  QCOMPARE(connectTo->height(), kLabelHeight);
  QVERIFY2(connectTo->fontMetrics().horizontalAdvance(connectTo->text()) <= LineRoom(connectTo),
           qPrintable(connectTo->text()));

  w.form().btReScanClick();
  auto* grid = Named<TStringGrid>(w.form().tsStations, "StringGrid1");
  QCOMPARE(w.Cell(0, 1), ssid);
  for (int column = 0; column < grid->ColCount(); ++column) {
    const int room = CellTextRoom(grid, grid->columnWidth(column));
    const QString heading = w.Cell(column, 0);
    const QString cell = w.Cell(column, 1);
    QVERIFY2(grid->horizontalHeader()->fontMetrics().horizontalAdvance(heading) <= room,
             qPrintable(heading));
    QVERIFY2(grid->fontMetrics().horizontalAdvance(cell) <= room, qPrintable(cell));
  }
}

}  // namespace kx::ui::testing

QTEST_MAIN(kx::ui::testing::StatusTest)
#include "status_test.moc"
