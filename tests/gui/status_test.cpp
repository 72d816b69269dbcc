// The Status and Stations pages of the logged-in window against a simulated bridge on the
// virtual clock: the status tick with each kind of link, a bridge that stops answering, the site
// survey in the grid and the network-name list, and the buttons each page shows.
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "app/ui/main_window.h"
#include "named_control.h"
#include "settings/ip_text.h"
#include "settings/status_display.h"
#include "settings/tables.h"
#include "settings/ui/about_page.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/stations_page.h"
#include "settings/ui/status_page.h"
#include "sim_rig.h"
#include "support/sim/sent_commands.h"
#include "ui/form_controls.h"
#include "ui/toolkit.h"
#include "upgrade/ui/upgrade_page.h"

// Drives the logged-in window against a simulated bridge and checks what its labels, grid, combo
// box, buttons and timers show. Each test builds its own window with adjusted bridge settings,
// makes sure the login worked, calls a slot or clicks a button, and lets SimRig::Settle run the
// work to its end before it reads the widgets by object name. That order matters, because a tick
// returns before the bridge has answered. Faults such as muting or a delayed answer belong to the
// simulated bridge, some set before the login and some switched between steps.
Q_DECLARE_METATYPE(kx::sim::LinkMode)
Q_DECLARE_METATYPE(kx::MacAddress)

namespace kx::ui::testing {

namespace {

// The first test compares the label with this address written out as text, so the constant and
// those strings must change together.
constexpr MacAddress kOfficeAp{0x00, 0x0c, 0x43, 0xab, 0xcd, 0xef};

// A window logged in to one simulated bridge whose settings `adjust` changes first.
struct LoggedIn : LoggedInWindow {
  using LoggedInWindow::LoggedInWindow;
  // The label is looked up afresh at each call, so a text saved before a step can be compared with
  // the one shown after it.
  QString Text(const char* name) {
    return Named<QLabel>(Named<StatusPage>(&form(), "statusPage"), name)->text();
  }
  QProgressBar* Bar() {
    return Named<QProgressBar>(Named<StatusPage>(&form(), "statusPage"), "signalStrengthBar");
  }
  QLabel* ConnectTo() {
    return Named<QLabel>(Named<StatusPage>(&form(), "statusPage"), "connectToValue");
  }
  // Column comes first, then row. Row 0 holds the headings, so survey entry i stands in row i + 1.
  QString Cell(int column, int row) {
    return Named<StationsPage>(&form(), "stationsPage")->Cell(column, row);
  }
  // Logged in with the status loop running, no return to the login screen pending.
  bool StillLoggedIn() {
    // isVisibleTo asks whether the pages would show if the form did, so the answer does not depend
    // on the window being on screen. Both timers are needed: a logout stops the status timer and
    // starts the browse timer.
    return Named<QTabWidget>(&form(), "pages")->isVisibleTo(&form()) &&
           Named<QTimer>(&form(), "statusTimer")->isActive() &&
           !Named<QTimer>(&form(), "browseTimer")->isActive();
  }
};

// Builds an access point from its number alone, so a test can call it again to get the expected
// values instead of storing them. Ap(3) has an address ending in 04, the name net3, channel 4 and
// signal 15.
sim::AccessPoint Ap(int n) {
  sim::AccessPoint ap;
  ap.bssid = {0x00, 0x0c, 0x43, 0x00, 0x00, static_cast<std::uint8_t>(n + 1)};
  ap.ssid = "net" + std::to_string(n);
  // Even numbers get the capability that the grid shows as WEP On, odd ones the value that shows
  // as WEP Off.
  ap.capability = n % 2 == 0 ? 0x0010 : 0x0001;
  // Wraps to stay within 1 to 14: Ap(13) is on channel 14 and Ap(14) on channel 1 again.
  ap.channel = static_cast<std::uint8_t>(n % 14 + 1);
  // Ap(19), the highest used here, gives 95. Numbers above 20 would pass 100 percent.
  ap.signal = static_cast<std::uint8_t>(n * 5);
  return ap;
}

// Room for one line of `label`'s text: its contents less the margins and the indent that a
// framed label keeps before a left-aligned text.
int LineRoom(const QLabel* label) {
  // A negative indent tells QLabel to choose one itself: half the width of an x when there is a
  // frame, none otherwise. The same rule is repeated here because indent() returns only the
  // negative setting.
  int indent = label->indent();
  if (indent < 0) {
    indent = label->frameWidth() > 0
                 ? label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label->margin()
                 : 0;
  }
  // contentsRect already leaves out the frame. The margin counts on both sides, the indent only on
  // the side the text starts from. With a width of 200, no margin and an x 6 wide, 197 remain.
  return label->contentsRect().width() - 2 * label->margin() - indent;
}

}  // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data supplies
// the rows for the test of the same name, which then runs once per row, so the two names must stay
// in step.
class StatusTest : public QObject {
  Q_OBJECT

 private slots:
  void tickShowsTheLink_data();
  void tickShowsTheLink();
  void tickReturnsBeforeTheBridgeAnswers();
  void countersMoveOnBetweenTicks();
  void silentBridgeLogsOutOnTheSecondFailedTickInARow();
  void aSuccessBetweenFailuresKeepsTheLogin();
  void historyAndAlignment();
  void tickYieldsToAWaitInProgress();
  void logoutDuringATickEndsTheLoop();
  void surveyFillsTheGrid_data();
  void surveyFillsTheGrid();
  void failedSurveyKeepsTheGrid();
  void networkNamesFromTheSurvey();
  void buttonsPerPage();
  void largerWindowGrowsThePagesAndShowsEveryColumn();
  void linkTextsFitTheirPlaces_data();
  void linkTextsFitTheirPlaces();
};

void StatusTest::tickShowsTheLink_data() {
  // A column of this type works only because its metatype is declared at global scope above.
  QTest::addColumn<sim::LinkMode>("mode");
  QTest::newRow("state 100") << sim::LinkMode::kSignal;
  QTest::newRow("state 101") << sim::LinkMode::kNoSignal;
  QTest::newRow("scanning") << sim::LinkMode::kScanning;
}

void StatusTest::tickShowsTheLink() {
  QFETCH(sim::LinkMode, mode);
  LoggedIn w([&](sim::BridgeSettings& s) {
    s.link = mode;
    // The one survey entry carries the name, address and channel that the two linked states are
    // expected to show.
    s.survey = {{kOfficeAp, "OfficeNet", 0x0010, 11, 60}};
    s.ssid = "OfficeNet";
  });
  QVERIFY(w.loggedIn);
  w.form().onStatusTick();
  SimRig::Settle(w.form());
  QVERIFY(w.StillLoggedIn());
  QCOMPARE(w.form().StatusMissCount(), 0);
  // Expected texts are built from the record the window kept of the last answer, so the test need
  // not predict the simulator's counters and signal.
  const LinkStatus& sent = w.form().LastLinkStatus();
  // The channel comes from the record whatever the state (the simulator says 0 while scanning).
  const QString channel =
      sent.channel() == 11
          ? QString::fromLatin1(ChannelLabels[10].data(), qsizetype(ChannelLabels[10].size()))
          : QString();
  QCOMPARE(w.Text("channelValue"), channel);
  // Pins the channel itself. Without this, a linked state that wrongly reported 0 would expect an
  // empty label above and pass.
  QCOMPARE(sent.channel(), mode == sim::LinkMode::kScanning ? 0 : 11);
  QCOMPARE(w.Text("ipAddressValue"), QString::fromStdString(FormatIp(sent.ipAddress())));
  switch (mode) {
    case sim::LinkMode::kSignal:
      QCOMPARE(w.Text("connectToValue"), QStringLiteral("OfficeNet  00-0c-43-ab-cd-ef"));
      QVERIFY(w.Bar()->isEnabled());
      QCOMPARE(w.Bar()->value(), int(sent.signal()));
      QCOMPARE(w.Text("signalPercent"), QString::number(sent.signal()) + QLatin1Char('%'));
      // Counters are padded to four places: 7 is shown as three blanks and the digit, and the
      // comparison includes the blanks.
      QCOMPARE(w.Text("receivedValue"), QString::asprintf("%4d", sent.rxCount()));
      QCOMPARE(w.Text("transmittedValue"), QString::asprintf("%4d", sent.txCount()));
      break;
    case sim::LinkMode::kNoSignal:
      QCOMPARE(w.Text("connectToValue"), QStringLiteral("OfficeNet  00-0c-43-ab-cd-ef"));
      // Without a signal reading the bar is full but disabled, so its value alone does not tell
      // this state from a perfect signal.
      QVERIFY(!w.Bar()->isEnabled());
      QCOMPARE(w.Bar()->value(), 100);
      QCOMPARE(w.Text("signalPercent"), QStringLiteral("N/A"));
      QCOMPARE(w.Text("receivedValue"), QString::asprintf("%4d", sent.rxCount()));
      break;
    case sim::LinkMode::kScanning:
      QCOMPARE(w.Text("connectToValue"), QStringLiteral("Scanning . . ."));
      // Scanning empties the bar and the counters, while the missing percentage reads the same as
      // in the state without a signal.
      QCOMPARE(w.Bar()->value(), 0);
      QCOMPARE(w.Text("signalPercent"), QStringLiteral("N/A"));
      QCOMPARE(w.Text("receivedValue"), QString());
      QCOMPARE(w.Text("transmittedValue"), QString());
      break;
  }
}

// A tick starts the read and returns: nothing is shown yet, a tick meanwhile sends nothing and
// only reschedules, and the link shows once the bridge has answered.
void StatusTest::tickReturnsBeforeTheBridgeAnswers() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  // Attached before the first tick so that no finish can be missed.
  QSignalSpy finished(&w.form(), &MainWindow::statusTickFinished);
  // Drops the commands of the login, so the list compared at the end holds only what the ticks
  // sent.
  w.rig.segment.ClearSent();
  w.form().onStatusTick();
  QVERIFY(w.form().StatusTickRunning());
  QCOMPARE(w.Text("connectToValue"), QString());
  w.form().onStatusTick();
  QVERIFY(Named<QTimer>(&w.form(), "statusTimer")->isActive());

  SimRig::Settle(w.form());
  QVERIFY(!w.form().StatusTickRunning());
  // Two ticks were called but one finished: the second found the first still running.
  QCOMPARE(finished.count(), 1);
  QVERIFY(!w.Text("connectToValue").isEmpty());
  // Comparing the whole list proves both that the read went out and that the second tick added
  // nothing to it.
  QCOMPARE(SentOpcodes(w.rig.segment, w.rig.stations.front()->id()),
           std::vector<CommandOpcode>{CommandOpcode::kGetLinkStatus});
  QVERIFY(w.StillLoggedIn());
}

void StatusTest::countersMoveOnBetweenTicks() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  w.form().onStatusTick();
  SimRig::Settle(w.form());
  const QString rx = w.Text("receivedValue");
  const QString tx = w.Text("transmittedValue");
  // Virtual time must pass here for the counters to move. Two seconds is also the normal tick
  // interval.
  w.rig.segment.RunFor(Millis(2000));
  w.form().onStatusTick();
  SimRig::Settle(w.form());
  QVERIFY(w.Text("receivedValue") != rx);
  QVERIFY(w.Text("transmittedValue") != tx);
  QVERIFY(w.StillLoggedIn());
}

void StatusTest::silentBridgeLogsOutOnTheSecondFailedTickInARow() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  // A good tick comes first so the labels have text. Otherwise the later checks could not tell a
  // kept text from one that was never set, or a cleared one from an empty start.
  w.form().onStatusTick();
  SimRig::Settle(w.form());
  const QString linked = w.Text("connectToValue");
  QVERIFY(!linked.isEmpty());

  w.bridge().faults().mute = true;
  w.form().onStatusTick();
  SimRig::Settle(w.form());
  QCOMPARE(w.form().StatusMissCount(), 1);
  QVERIFY(w.StillLoggedIn());
  QCOMPARE(w.Text("connectToValue"), linked);  // the first failure is silent

  w.form().onStatusTick();
  SimRig::Settle(w.form());
  // Zero here does not mean a good read: the count starts over when the second miss ends the
  // login. The timers below tell the two cases apart.
  QCOMPARE(w.form().StatusMissCount(), 0);
  QVERIFY(!Named<QTimer>(&w.form(), "statusTimer")->isActive());
  QVERIFY(Named<QTimer>(&w.form(), "browseTimer")
              ->isActive());  // the return to the login screen has begun
  for (const char* name :
       {"connectToValue", "channelValue", "ipAddressValue", "transmittedValue", "receivedValue"})
    QCOMPARE(w.Text(name), QString());
  QCOMPARE(w.Bar()->value(), 0);
  QCOMPARE(w.Text("signalPercent"), QStringLiteral("N/A"));
  QCOMPARE(w.ConnectTo()->y(), 16);
  QCOMPARE(w.ConnectTo()->height(), 17);
  QVERIFY(w.shown.notices.isEmpty());  // no message
}

// Only misses in a row count. The count goes 1, 0, 1; if the good tick did not reset it, the third
// tick would be the second miss and would log out.
void StatusTest::aSuccessBetweenFailuresKeepsTheLogin() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  w.bridge().faults().mute = true;
  w.form().onStatusTick();
  SimRig::Settle(w.form());
  w.bridge().faults().mute = false;
  w.form().onStatusTick();
  SimRig::Settle(w.form());
  QCOMPARE(w.form().StatusMissCount(), 0);
  w.bridge().faults().mute = true;
  w.form().onStatusTick();
  SimRig::Settle(w.form());
  QCOMPARE(w.form().StatusMissCount(), 1);
  QVERIFY(w.StillLoggedIn());
}

void StatusTest::historyAndAlignment() {
  LoggedIn w([](sim::BridgeSettings& s) { s.signalBase = 40; });
  QVERIFY(w.loggedIn);
  auto* page = Named<StatusPage>(&w.form(), "statusPage");
  auto* timer = Named<QTimer>(&w.form(), "statusTimer");
  QVERIFY(Named<QWidget>(page, "signalHistoryGraph")->isVisibleTo(page));
  w.form().onStatusTick();
  SimRig::Settle(w.form());
  w.bridge().faults().mute = true;
  w.form().onStatusTick();  // no answer: a gap
  SimRig::Settle(w.form());
  w.bridge().faults().mute = false;
  // Every tick adds a point, answered or not. The miss is stored as a point without a percentage,
  // which keeps the gap in its place in time.
  QCOMPARE(page->History().Points().size(), std::size_t{2});
  QVERIFY(page->History().Points().front().percent.has_value());
  QVERIFY(!page->History().Points().back().percent.has_value());

  // Aligning reads four times a second and shows the reading in large figures with its peak.
  Named<QPushButton>(page, "alignButton")->click();
  QVERIFY(page->Aligning());
  // Four readings a second make 1000 / 4 = 250 ms.
  QCOMPARE(timer->interval(), 250);
  QVERIFY(Named<QWidget>(page, "alignmentPanel")->isVisibleTo(page));
  int peak = 0;
  for (int i = 0; i < 3; ++i) {
    w.form().onStatusTick();
    SimRig::Settle(w.form());
    const int signal = w.form().LastLinkStatus().signal();
    // Follows the highest reading on its own, because the signal may differ from tick to tick and
    // the last one need not be the peak.
    peak = std::max(peak, signal);
    QCOMPARE(Named<QLabel>(page, "alignmentSignal")->text(), QStringLiteral("%1%").arg(signal));
  }
  QVERIFY(Named<QLabel>(page, "alignmentPeak")->text().contains(QStringLiteral("%1%").arg(peak)));
  // Alignment counts only the readings since it was switched on, so the two earlier ticks are not
  // among them.
  QCOMPARE(page->Alignment().readings, std::size_t{3});
  Named<QSpinBox>(page, "alignmentRate")->setValue(10);
  // Ten a second make 100 ms, and the new rate reaches the timer without alignment being stopped
  // and started.
  QCOMPARE(timer->interval(), 100);
  // The history runs on through alignment: two points from before and three from the loop.
  QCOMPARE(page->History().Points().size(), std::size_t{5});

  // Stop returns to the two-second tick; a logout ends alignment too, a login clears the history.
  Named<QPushButton>(page, "stopAlignButton")->click();
  QVERIFY(!page->Aligning());
  QCOMPARE(timer->interval(), 2000);
  // Alignment is switched on again so that the logout has something to end.
  Named<QPushButton>(page, "alignButton")->click();
  w.form().onLogoutClicked();
  QVERIFY(!page->Aligning());
  QCOMPARE(timer->interval(), 2000);
}

void StatusTest::tickYieldsToAWaitInProgress() {
  // Answers take 300 ms, so a callback posted for 100 ms falls inside the wait.
  LoggedIn w([](sim::BridgeSettings& s) { s.faults.delay = Millis(300); });
  QVERIFY(w.loggedIn);
  bool ranInsideTheWait = false;
  bool restarted = false;
  // A tick that comes while the survey of the Re-Scan button waits.
  w.rig.host.inner.Post(Millis(100), [&] {
    // Results are carried out in flags, because a failing QVERIFY inside the callback would return
    // only from the callback and not from the test.
    ranInsideTheWait = w.rig.core.engine.WaitInProgress();
    // Stopping the timer first makes the check after the tick meaningful: if it is active again,
    // the tick itself restarted it.
    Named<QTimer>(&w.form(), "statusTimer")->stop();
    w.form().onStatusTick();
    restarted = Named<QTimer>(&w.form(), "statusTimer")->isActive();
  });
  w.form().onReScanClicked();
  SimRig::Settle(w.form());
  QVERIFY(ranInsideTheWait);
  QVERIFY(restarted);
  // A tick that gives way to another wait is not a miss, so a long survey cannot bring a logout
  // closer.
  QCOMPARE(w.form().StatusMissCount(), 0);
  QCOMPARE(w.Text("connectToValue"), QString());  // nothing was read
  QVERIFY(!w.Cell(0, 1).isEmpty());               // and the survey went on undisturbed
}

void StatusTest::logoutDuringATickEndsTheLoop() {
  LoggedIn w([](sim::BridgeSettings& s) { s.faults.delay = Millis(300); });
  QVERIFY(w.loggedIn);
  bool clickedDuringTheWait = false;
  // Posted before the tick starts, so the click arrives at 100 ms while the answer is still due at
  // 300 ms.
  w.rig.host.inner.Post(Millis(100), [&] {
    clickedDuringTheWait = w.rig.core.engine.WaitInProgress();
    Named<QPushButton>(&w.form(), "logoutButton")->click();
  });
  w.form().onStatusTick();
  SimRig::Settle(w.form());
  // Guards the test itself: a click outside the wait would let the timer checks pass without
  // trying the case meant here.
  QVERIFY(clickedDuringTheWait);
  QVERIFY(!Named<QTimer>(&w.form(), "statusTimer")
               ->isActive());  // the tick did not switch the loop on again
  QVERIFY(Named<QTimer>(&w.form(), "browseTimer")->isActive());
}

void StatusTest::surveyFillsTheGrid_data() {
  QTest::addColumn<int>("heard");
  QTest::addColumn<int>("filledRows");
  QTest::newRow("none") << 0 << 0;
  QTest::newRow("three") << 3 << 3;
  // The grid has room for sixteen entries, so the last four of twenty are dropped.
  QTest::newRow("twenty") << 20 << 16;
}

void StatusTest::surveyFillsTheGrid() {
  QFETCH(int, heard);
  QFETCH(int, filledRows);
  LoggedIn w([&](sim::BridgeSettings& s) {
    // Removes the default entries, so that the none row really hears nothing.
    s.survey.clear();
    for (int i = 0; i < heard; ++i)
      s.survey.push_back(Ap(i));
    // An all-zero address marks an unused slot. It keeps its row, so with three heard, rows 1 and
    // 2 have text and row 3 is blank; filledRows counts slots, not rows with text.
    if (heard > 2) s.survey[2].bssid = {};  // an empty slot in the middle
  });
  QVERIFY(w.loggedIn);
  // What an earlier survey left is emptied whatever this one brings.
  std::array<SurveyCells, kSurveyGridRows> stale{};
  // Old text in every row makes a blank cell below proof that the survey cleared it, not merely
  // that nothing was written there.
  for (auto& row : stale)
    row = {"stale", "stale", "stale", "stale", "stale"};
  Named<StationsPage>(&w.form(), "stationsPage")->ShowSurvey(stale);

  w.form().onReScanClicked();
  SimRig::Settle(w.form());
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
    // Ap(0) has signal 0, which the grid shows as a percent sign with blanks and no digit.
    QCOMPARE(w.Cell(3, row), ap.signal == 0 ? QStringLiteral("            %")
                                            : QString::asprintf("          %2d%%", ap.signal));
    QCOMPARE(w.Cell(4, row),
             i % 2 == 0 ? QStringLiteral("    WEP On") : QStringLiteral("    WEP Off"));
  }
  // The row after the sixteenth entry reads as empty even when twenty were heard.
  QCOMPARE(w.Cell(0, 17), QString());
}

void StatusTest::failedSurveyKeepsTheGrid() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  w.form().onReScanClicked();
  SimRig::Settle(w.form());
  const QString first = w.Cell(0, 1);
  QVERIFY(!first.isEmpty());
  // Muted only after one good survey, so the grid has content that a failed one could lose.
  w.bridge().faults().mute = true;
  w.form().onReScanClicked();
  SimRig::Settle(w.form());
  QCOMPARE(w.Cell(0, 1), first);
  QVERIFY(w.shown.notices.isEmpty());
}

void StatusTest::networkNamesFromTheSurvey() {
  LoggedIn w([](sim::BridgeSettings& s) {
    s.survey = {Ap(0), Ap(1), Ap(2)};
    s.survey[1].bssid = {};  // still offered in the list
  });
  QVERIFY(w.loggedIn);
  auto* box =
      Named<QComboBox>(Named<ConfigurationPage>(&w.form(), "configurationPage"), "networkNameBox");

  // The typed name is also in the survey, so refilling the list must select its entry rather than
  // leave loose text.
  box->setEditText(QStringLiteral("net1"));
  w.form().onNetworkNamesWanted();
  SimRig::Settle(w.form());
  QCOMPARE(box->count(), 3);
  // Entries keep the order of the survey, which puts net1 at index 1 although its slot has no
  // address. The grid would leave that row blank.
  QCOMPARE(box->itemText(1), QStringLiteral("net1"));
  QCOMPARE(box->currentIndex(), 1);
  QCOMPARE(box->currentText(), QStringLiteral("net1"));

  // A name the survey did not hear stays typed.
  box->setEditText(QStringLiteral("hidden-net"));
  w.form().onNetworkNamesWanted();
  SimRig::Settle(w.form());
  // Still three and not six: each survey replaces the list instead of adding to it.
  QCOMPARE(box->count(), 3);
  QCOMPARE(box->currentText(), QStringLiteral("hidden-net"));

  // A survey that fails keeps what the user typed.
  w.bridge().faults().mute = true;
  // A text not used before shows that the failure neither cleared the box nor brought an earlier
  // name back.
  box->setEditText(QStringLiteral("typed"));
  w.form().onNetworkNamesWanted();
  SimRig::Settle(w.form());
  QCOMPARE(box->currentText(), QStringLiteral("typed"));
}

void StatusTest::buttonsPerPage() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  MainWindow& f = w.form();
  const auto visible = [&](QPushButton* b) { return b->isVisibleTo(&f); };
  // The upgrade page swaps the four common buttons for its own three. Starting here also makes the
  // later move to the Stations page a real change of page.
  Named<QTabWidget>(&f, "pages")->setCurrentWidget(Named<UpgradePage>(&f, "upgradePage"));
  for (QPushButton* b :
       {Named<QPushButton>(&f, "upgradeButton"), Named<QPushButton>(&f, "upgradeCancelButton"),
        Named<QPushButton>(&f, "upgradeLogoutButton")})
    QVERIFY2(visible(b), qPrintable(b->objectName()));
  for (QPushButton* b :
       {Named<QPushButton>(&f, "applyButton"), Named<QPushButton>(&f, "cancelButton"),
        Named<QPushButton>(&f, "okButton"), Named<QPushButton>(&f, "logoutButton")})
    QVERIFY2(!visible(b), qPrintable(b->objectName()));

  // Nothing has surveyed so far, so the text found after the change of page must come from opening
  // the Stations page.
  QVERIFY(w.Cell(0, 1).isEmpty());
  Named<QTabWidget>(&f, "pages")
      ->setCurrentWidget(Named<StationsPage>(&f, "stationsPage"));  // surveys
  SimRig::Settle(f);
  QVERIFY(!w.Cell(0, 1).isEmpty());
  for (QPushButton* b :
       {Named<QPushButton>(&f, "upgradeButton"), Named<QPushButton>(&f, "upgradeCancelButton"),
        Named<QPushButton>(&f, "upgradeLogoutButton")})
    QVERIFY2(!visible(b), qPrintable(b->objectName()));
  for (QPushButton* b :
       {Named<QPushButton>(&f, "applyButton"), Named<QPushButton>(&f, "cancelButton"),
        Named<QPushButton>(&f, "okButton"), Named<QPushButton>(&f, "logoutButton")})
    QVERIFY2(visible(b), qPrintable(b->objectName()));
  QCOMPARE(Named<QPushButton>(&f, "applyButton")->text(), QStringLiteral("Apply"));
  QCOMPARE(Named<QPushButton>(&f, "cancelButton")->text(), QStringLiteral("Cancel"));
  QCOMPARE(Named<QPushButton>(&f, "okButton")->text(), QStringLiteral("OK"));
  QCOMPARE(Named<QPushButton>(&f, "logoutButton")->text(), QStringLiteral("Logout"));

  // The common buttons go with every page visited here except the upgrade page.
  Named<QTabWidget>(&f, "pages")->setCurrentWidget(Named<AboutPage>(&f, "aboutPage"));
  QVERIFY(visible(Named<QPushButton>(&f, "applyButton")));
  QVERIFY(!visible(Named<QPushButton>(&f, "upgradeButton")));
}

void StatusTest::largerWindowGrowsThePagesAndShowsEveryColumn() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  MainWindow& f = w.form();
  // The test measures geometry and waits for resizes, so the window has to be really shown.
  f.show();
  auto* pages = Named<QTabWidget>(&f, "pages");
  pages->setCurrentWidget(Named<StationsPage>(&f, "stationsPage"));
  auto* grid = Named<QTableWidget>(&f, "surveyGrid");
  auto* apply = Named<QPushButton>(&f, "applyButton");
  // A column counts as shown only if it lies wholly inside the viewport. One starting at 250 and
  // 90 wide ends at 340 and fails in a viewport of 322; a negative start means it is scrolled off
  // to the left.
  const auto everyColumnShows = [grid] {
    const QHeaderView* header = grid->horizontalHeader();
    for (int c = 0; c < grid->columnCount(); ++c) {
      const int left = header->sectionViewportPosition(c);
      if (left < 0 || left + header->sectionSize(c) > grid->viewport()->width()) return false;
    }
    return true;
  };
  // The designed size, as before: the grid at its place, its last columns beyond its width.
  QCOMPARE(f.size(), QSize(MainWindow::kClientWidth, MainWindow::kClientHeight));
  QCOMPARE(grid->geometry(), QRect(4, 4, 322, 296));
  // Checked at the small size too, so that the later success is due to the resize.
  QVERIFY(!everyColumnShows());

  f.resize(720, 640);
  // Resizing may take effect only after events are handled, so the QTRY macros keep the event loop
  // running until the value fits or time runs out.
  QTRY_COMPARE(f.size(), QSize(720, 640));
  QTRY_VERIFY(everyColumnShows());
  // All the added width and height goes to the pages: 344 by 380 at the designed size, plus the
  // difference between the new and the designed window.
  QCOMPARE(pages->size(),
           QSize(344 + 720 - MainWindow::kClientWidth, 380 + 640 - MainWindow::kClientHeight));
  QVERIFY(grid->height() > 296);
  // The buttons stay below the pages, inside the window.
  QVERIFY(apply->isVisibleTo(&f));
  QVERIFY(apply->geometry().top() > pages->geometry().bottom());
  QVERIFY(f.rect().contains(apply->geometry()));

  // Smaller than designed is not possible; back at the designed size all is as it was.
  f.resize(200, 200);
  // The window stops at its designed size, and the exact positions below show that growing and
  // shrinking leaves no drift.
  QTRY_COMPARE(f.size(), QSize(MainWindow::kClientWidth, MainWindow::kClientHeight));
  QTRY_COMPARE(grid->geometry(), QRect(4, 4, 322, 296));
  QCOMPARE(apply->geometry(), QRect(264, 392, 75, 25));
}

void StatusTest::linkTextsFitTheirPlaces_data() {
  QTest::addColumn<QString>("ssid");
  QTest::addColumn<MacAddress>("bssid");
  QTest::addColumn<int>("channel");
  QTest::addColumn<int>("signal");
  // The rows vary what makes a text wide: the length of the name, digits or letters in the
  // address, one or two digits in the channel, and a signal of 100 with its third digit.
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
  w.form().onStatusTick();
  SimRig::Settle(w.form());
  QLabel* connectTo = w.ConnectTo();
  QVERIFY(connectTo->text().startsWith(ssid));
  // Comes before the width check, which measures the whole text as one line and says nothing
  // useful about a label grown to hold more.
  QCOMPARE(connectTo->height(), kLabelHeight);
  QVERIFY2(connectTo->fontMetrics().horizontalAdvance(connectTo->text()) <= LineRoom(connectTo),
           qPrintable(connectTo->text()));

  w.form().onReScanClicked();
  SimRig::Settle(w.form());
  auto* grid = Named<TextGrid>(Named<StationsPage>(&w.form(), "stationsPage"), "surveyGrid");
  // Makes sure the row is filled, since empty cells would fit any column.
  QCOMPARE(w.Cell(0, 1), ssid);
  for (int column = 0; column < grid->ColCount(); ++column) {
    const int room = CellTextRoom(grid, grid->columnWidth(column));
    const QString heading = w.Cell(column, 0);
    const QString cell = w.Cell(column, 1);
    // Heading and cell share the same room, but each is measured with the font metrics of its own
    // widget, as header and grid may use different fonts.
    QVERIFY2(grid->horizontalHeader()->fontMetrics().horizontalAdvance(heading) <= room,
             qPrintable(heading));
    QVERIFY2(grid->fontMetrics().horizontalAdvance(cell) <= room, qPrintable(cell));
  }
}

}  // namespace kx::ui::testing

// Supplies main with the application object that widgets need. The generated moc code is included
// after it because the class is defined in this source file, and moc output has to follow the
// class definition.
QTEST_MAIN(kx::ui::testing::StatusTest)
#include "status_test.moc"
