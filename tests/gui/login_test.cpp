// The login screen over simulated bridges: the bridge list, the password field, login, logout
// and rediscovery, why a list is empty, and a window that lives on during discovery.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "app/ui/login_panel.h"
#include "named_control.h"
#include "settings/tables.h"
#include "settings/ui/status_page.h"
#include "sim_rig.h"
#include "support/lossy_driver.h"
#include "support/sim/sent_commands.h"
#include "support/sim/utility_station.h"
#include "ui/toolkit.h"
#include "upgrade/ui/upgrade_page.h"

namespace kx::ui::testing {
namespace {

// Builds addresses that differ in the last byte alone, so the order of the list follows from that
// byte: Mac(0x0a) is shown as 02-4b-58-35-32-0a and comes before Mac(0x20).
MacAddress Mac(std::uint8_t last) {
  return {0x02, 0x4b, 0x58, 0x35, 0x32, last};
}

// Frames the utility put on the segment from its adapter station `station`.
int FramesFrom(const SimRig& rig, std::size_t station) {
  // A recorded frame carries the sender's id on the segment, not its place in the rig, so the
  // place is translated first. Frames of the bridges and of other stations are left out, and the
  // count starts at the last ClearSent(). The station must be one the rig has.
  const int id = rig.stations[station]->id();
  return static_cast<int>(std::count_if(rig.segment.sent().begin(), rig.segment.sent().end(),
                                        [id](const auto& frame) { return frame.from == id; }));
}

}  // namespace

// Each test makes its own rig, so bridges, frames and virtual time are not shared between tests.
// The override cursor belongs to the whole application, though, which is why several tests check
// that it is gone at their end: one left behind would show up in the tests that follow.
class LoginTest : public QObject {
  Q_OBJECT

 private slots:
  void bridgesAreListedByAddressWithBrowseLast();
  void bridgeHeardOnTwoAdaptersIsListedOnceWithItsFirstAdapter();
  void addressesSharingAnIdentityAreBothListedAndNoted();
  void aBridgeFollowedToANewAddressShowsThereOnThePanel();
  void moreBridgesThanTheListShowsAreCountedOnThePanel();
  void lostAnswersAndBridgesSharingAMacAreNotedOnThePanel();
  void emptyListHasOnlyBrowseAndSaysWhy();
  void choosingBrowseDiscoversAgain();
  void enterInThePasswordFieldLogsIn();
  void passwordFieldTakesOnlyPrintableCharactersAndBackspace();
  void failedLoginsSayWhyAndStayOnTheLoginScreen_data();
  void failedLoginsSayWhyAndStayOnTheLoginScreen();
  void loginWithBrowseSelectedDoesNothing();
  void logoutStopsTheStatusTimerAndRediscovers_data();
  void logoutStopsTheStatusTimerAndRediscovers();
  void lostBridgeIsNamedAndChosenAgainOnlyWhenItIsBack_data();
  void lostBridgeIsNamedAndChosenAgainOnlyWhenItIsBack();
  void emptyListReasons_data();
  void emptyListReasons();
  void permissionProblemStaysOnThePanel();
  void interfacesNamedOnTheCommandLineLimitTheSearch();
  void unknownInterfaceIsNamedAndNothingIsSearched();
  void windowEventsRunDuringDiscovery();
  void discoveryReturnsAtOnceAndTheEventLoopRunsWhileItsPassWaits();
  void closingTheWindowDuringDiscoveryEndsItCleanly();
  void loginReturnsAtOnceWithThePanelGreyUntilItEnds();
  void closingTheWindowDuringALoginDropsItAndReleasesItsConnection();
  void aWindowDestroyedWhileItsRequestsRunIsNeverCalledBack();
};

void LoginTest::bridgesAreListedByAddressWithBrowseLast() {
  SimRig rig;
  // Added first but with the higher address, so a list kept in the order of adding would put this
  // bridge on top and fail.
  rig.bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(0x20);
    s.name = "roof";
  });
  rig.bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(0x0a);
    s.name = "cellar";
  });
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  form.show();
  // Waits for the active window, not merely an exposed one, because a field can have the keyboard
  // focus only in the active window.
  QVERIFY(QTest::qWaitForWindowActive(&form));
  SimRig::Discover(form);

  QCOMPARE(SimRig::Items(form),
           QStringList({"cellar 02-4b-58-35-32-0a", "roof 02-4b-58-35-32-20", "BROWSE"}));
  QCOMPARE(Named<QComboBox>(&form, "bridgeBox")->currentIndex(), 0);
  QVERIFY(Named<QPushButton>(&form, "loginButton")->isEnabled());
  QVERIFY(Named<QPushButton>(&form, "exitButton")->isEnabled());
  QVERIFY(Named<QComboBox>(&form, "bridgeBox")->isEnabled());
  auto* password = Named<QLineEdit>(&form, "passwordEdit");
  QVERIFY(password->isEnabled());
  // The focus may arrive with a later event, so the check is repeated while the event loop runs.
  QTRY_VERIFY(password->hasFocus());
  QVERIFY(Named<LoginPanel>(&form, "loginPanel")->LinkProblem().isEmpty());
  QVERIFY(!form.DiscoveryRunning());
  QVERIFY(shown.notices.isEmpty());
}

void LoginTest::bridgeHeardOnTwoAdaptersIsListedOnceWithItsFirstAdapter() {
  SimRig rig(2);  // both stations share the segment: every bridge answers on both
  rig.bridges.Add([](sim::BridgeSettings& s) { s.name = "lobby"; });
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  SimRig::Discover(windows->mainWindow);

  QCOMPARE(SimRig::Items(windows->mainWindow), QStringList({"lobby 02-4b-58-35-32-01", "BROWSE"}));
  // Both adapters hear the bridge, and the entry keeps the slot of the first one, 0. The login
  // below uses that slot to pick the adapter it opens.
  QCOMPARE(rig.core.bridges.Entry(0).adapterSlot, 0);
  // The login goes through the adapter the bridge answered on first.
  QVERIFY(SimRig::LogIn(windows->mainWindow, 0, QStringLiteral("admin")));
  QCOMPARE(rig.core.login.ActiveAdapterIndex(), 0);
}

void LoginTest::addressesSharingAnIdentityAreBothListedAndNoted() {
  // Two answers with one identity: a bridge, and a station that claims to be it.
  SimRig rig;
  rig.bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(0x30);
    s.name = "real";
  });
  // Carries the identity of the bridge above under its own MAC address. 0x05 sorts before 0x30, so
  // this one takes row 0 and "real" takes row 1.
  rig.bridges.Add([](sim::BridgeSettings& s) {
    s.mac = Mac(0x05);
    s.identity = Mac(0x30);
    s.name = "claims";
  });
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  SimRig::Discover(form);

  QCOMPARE(SimRig::Items(form),
           QStringList({"claims 02-4b-58-35-32-05", "real 02-4b-58-35-32-30", "BROWSE"}));
  QVERIFY(Named<LoginPanel>(&form, "loginPanel")->LinkProblem().isEmpty());
  const QString note = Named<LoginPanel>(&form, "loginPanel")->ListNote();
  // Only the opening of the note is compared, which leaves the advice after it free to change.
  QVERIFY2(note.startsWith(QStringLiteral(
               "02-4b-58-35-32-05 and 02-4b-58-35-32-30 answer with the same identity")),
           qPrintable(note));
  // isVisible() is true only when the window around the label is shown as well, hence the show()
  // at the start of this test.
  QVERIFY(Named<QLabel>(&form, "listNote")->isVisible());

  // The password goes to the one chosen, and only to it.
  rig.segment.ClearSent();
  // Row 1 is "real". The sent frames were cleared just before, so the two counts below cover this
  // login alone.
  QVERIFY(SimRig::LogIn(form, 1, QStringLiteral("admin")));
  QCOMPARE(ConnectRequestsTo(rig.segment, Mac(0x30)), 1);
  QCOMPARE(ConnectRequestsTo(rig.segment, Mac(0x05)), 0);
}

void LoginTest::aBridgeFollowedToANewAddressShowsThereOnThePanel() {
  SimRig rig;
  rig.bridges.Add([](sim::BridgeSettings& s) {
    s.name = "mover";
    s.moveOnRestart = true;
    // The bridge is away for 500 ms of virtual time after a restart and then answers from another
    // address; the 1000 ms run further down is long enough to cover that.
    s.restartTime = Millis(500);
  });
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  SimRig::Discover(form);
  const MacAddress before = rig.bridges.mac(0);
  // Someone else restarts the bridge; it comes back from another address.
  UtilityStation other(rig.segment, {0x00, 0x1b, 0x21, 0x00, 0x00, 0x99});
  // Connect fills in the index of the connection, and Command needs it to reach the bridge over
  // that same connection.
  std::uint16_t index = 0;
  QCOMPARE(other.Connect(before, "admin", index), kResultOk);
  other.Command(index, 0, 0, 0);
  rig.segment.RunFor(Millis(1000));
  const MacAddress after = rig.bridges.mac(0);
  // Without this check the test could pass on a bridge that never moved and so prove nothing about
  // following it.
  QVERIFY(after != before);

  // The login follows it there (and is refused the wrong password there).
  QVERIFY(!SimRig::LogIn(form, 0, QStringLiteral("wrong")));
  // The single notice is the refusal; following the bridge to its new address raises none. The
  // wrong password also keeps the login panel in front, so its list and its note can be read
  // below.
  QCOMPARE(shown.notices.size(), 1);
  QVERIFY(shown.notices.front().startsWith(QStringLiteral("Invalid Password!!\n")));
  const QString now = QString::fromStdString(FormatMac(after));
  // The row is rewritten in place with the new address and stays selected, without another search.
  QCOMPARE(SimRig::Items(form), QStringList({"mover " + now, "BROWSE"}));
  QCOMPARE(Named<QComboBox>(&form, "bridgeBox")->currentIndex(), 0);
  QCOMPARE(Named<LoginPanel>(&form, "loginPanel")->ListNote(),
           QStringLiteral("mover no longer answers at %1; followed it to %2, which answers with "
                          "its identity.")
               .arg(QString::fromStdString(FormatMac(before)), now));
}

void LoginTest::moreBridgesThanTheListShowsAreCountedOnThePanel() {
  SimRig rig;
  // The list holds 100 bridges, as the note says, so 130 answer here and the 30 left over have to
  // be counted instead of silently dropped.
  for (int i = 0; i < kMaxBridges + 30; ++i)
    rig.bridges.Add();
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  SimRig::Discover(form);

  // One row more than the limit, because BROWSE is added after the bridges and does not use up a
  // bridge's place.
  QCOMPARE(SimRig::Items(form).size(), kMaxBridges + 1);
  QCOMPARE(Named<LoginPanel>(&form, "loginPanel")->ListNote(),
           QStringLiteral("30 more bridges answered than this list can show (it shows 100). To "
                          "reach one of them, use kx520ctl, or start the program with -i naming "
                          "only the adapter it is on."));
  QVERIFY(Named<QPushButton>(&form, "loginButton")->isEnabled());
}

void LoginTest::lostAnswersAndBridgesSharingAMacAreNotedOnThePanel() {
  SimRig rig;
  rig.bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(0x01);
    s.name = "One";
  });
  // Same MAC address as "One" but another identity: the list has one row per address, so these two
  // bridges end up sharing a row.
  rig.bridges.Add([](sim::BridgeSettings& s) {
    s.mac = Mac(0x01);
    s.identity = Mac(0x11);
    s.name = "Two";
  });
  rig.bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(0x02);
    s.name = "unheard";
  });
  // The capture loses every answer of the third bridge.
  rig.lossy.lose = [](Bytes frame) {
    const MacAddress lost = Mac(0x02);
    // An Ethernet frame starts with the six bytes of the destination, so the sender's address
    // begins at byte 6. Other frames of that bridge would still get through; only its discovery
    // answers are lost.
    return IsDiscoveryAnswer(frame) && std::equal(lost.begin(), lost.end(), frame.begin() + 6);
  };
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  SimRig::Discover(form);

  // One row for the shared address and one for BROWSE; the bridge whose answers were lost has no
  // row.
  QCOMPARE(SimRig::Items(form).size(), 2);
  const QString note = Named<LoginPanel>(&form, "loginPanel")->ListNote();
  QVERIFY2(note.startsWith(QStringLiteral(
               "The search lost answers: the network adapter dropped frames while the bridges "
               "answered, so up to 1 bridge(s) may be missing from this list.")),
           qPrintable(note));
  // Which of the two bridges answers first is not fixed, so the name in the list decides the order
  // expected in the note.
  const bool oneFirst = SimRig::Items(form).front().startsWith(QStringLiteral("One "));
  QVERIFY2(note.contains(QStringLiteral("02-4b-58-35-32-01 answered as 2 bridges (%1): they share "
                                        "one MAC address")
                             .arg(oneFirst ? QStringLiteral("\"One\", \"Two\"")
                                           : QStringLiteral("\"Two\", \"One\""))),
           qPrintable(note));

  // Heard in full, the list has nothing lost to note.
  rig.lossy.lose = nullptr;
  SimRig::Discover(form);
  // The shared address still has a single row; the third bridge, now heard, and BROWSE make it
  // three.
  QCOMPARE(SimRig::Items(form).size(), 3);
  // The note need not be empty, since two bridges still share an address. Only the word about lost
  // answers has to be gone.
  QVERIFY2(!Named<LoginPanel>(&form, "loginPanel")->ListNote().contains(QStringLiteral("lost")),
           qPrintable(Named<LoginPanel>(&form, "loginPanel")->ListNote()));
}

void LoginTest::emptyListHasOnlyBrowseAndSaysWhy() {
  SimRig rig;
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  SimRig::Discover(form);

  QCOMPARE(SimRig::Items(form), QStringList({"BROWSE"}));
  // BROWSE is not preselected: no row is current, which goes together with the disabled Login
  // button below.
  QCOMPARE(Named<QComboBox>(&form, "bridgeBox")->currentIndex(), -1);
  QVERIFY(!Named<QPushButton>(&form, "loginButton")->isEnabled());
  // Nothing to log in to, but the program can be left without the close box.
  QVERIFY(Named<QPushButton>(&form, "exitButton")->isEnabled());
  QVERIFY(Named<QLineEdit>(&form, "passwordEdit")->isEnabled());
  QVERIFY2(Named<LoginPanel>(&form, "loginPanel")
               ->LinkProblem()
               .startsWith(QStringLiteral("No bridge answered on 1 adapter (eth0).")),
           qPrintable(Named<LoginPanel>(&form, "loginPanel")->LinkProblem()));
  // Said on the panel, not in a message window.
  QVERIFY(shown.notices.isEmpty());
  // Neither of the two seams was used, so an empty search does not stop the user with a window to
  // dismiss.
  QVERIFY(shown.boxes.empty());

  // A bridge powered on later is found by the next discovery, and the advice goes.
  rig.bridges.Add();
  SimRig::Discover(form);
  // The new bridge and BROWSE. The search starts the list afresh, so BROWSE is not there twice.
  QCOMPARE(SimRig::Items(form).size(), 2);
  QVERIFY(Named<LoginPanel>(&form, "loginPanel")->LinkProblem().isEmpty());
}

void LoginTest::choosingBrowseDiscoversAgain() {
  SimRig rig;
  rig.bridges.Add();
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  SimRig::Discover(form);
  QVERIFY(!Named<QTimer>(&form, "browseTimer")->isActive());

  auto* list = Named<QComboBox>(&form, "bridgeBox");
  list->setCurrentIndex(0);
  // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so the
  // test emits it by hand after setting the row.
  emit list->activated(0);  // the user chooses the bridge: nothing to do
  QVERIFY(!Named<QTimer>(&form, "browseTimer")->isActive());
  list->setCurrentIndex(1);
  emit list->activated(1);  // "BROWSE"
  // Choosing the row only starts the timer; the search itself begins with the timer's tick one
  // second later.
  QVERIFY(Named<QTimer>(&form, "browseTimer")->isActive());
  QCOMPARE(Named<QTimer>(&form, "browseTimer")->interval(), 1000);
}

void LoginTest::enterInThePasswordFieldLogsIn() {
  SimRig rig;
  rig.bridges.Add([](sim::BridgeSettings& s) { s.password = "s3cret"; });
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  SimRig::Discover(form);

  auto* password = Named<QLineEdit>(&form, "passwordEdit");
  // The keys are typed one by one instead of set as a text, so they pass through the field's own
  // filter on their way in.
  QTest::keyClicks(password, QStringLiteral("s3cret"));
  QTest::keyClick(password, Qt::Key_Return);
  // Clicking or pressing Enter merely starts the login; its end needs virtual time to pass, which
  // Settle provides before anything is checked.
  SimRig::Settle(form);

  QVERIFY(shown.notices.isEmpty());
  QVERIFY(Named<QTabWidget>(&form, "pages")->isVisible());
  QVERIFY(Named<LoginPanel>(&form, "loginPanel")->isHidden());
  // After a login the Status page is the one in front.
  QCOMPARE(Named<QTabWidget>(&form, "pages")->currentWidget(),
           Named<StatusPage>(&form, "statusPage"));
  // The Enter key never reached the field.
  QCOMPARE(password->text(), QStringLiteral("s3cret"));
  for (QPushButton* shownButton :
       {Named<QPushButton>(&form, "applyButton"), Named<QPushButton>(&form, "cancelButton"),
        Named<QPushButton>(&form, "okButton"), Named<QPushButton>(&form, "logoutButton")}) {
    QVERIFY2(shownButton->isVisible(), qPrintable(shownButton->objectName()));
  }
  QVERIFY(!Named<QPushButton>(&form, "applyButton")->isEnabled());
  QVERIFY(Named<QPushButton>(&form, "loginButton")->isHidden());
  QVERIFY(Named<QPushButton>(&form, "exitButton")->isHidden());
  QVERIFY(Named<QTimer>(&form, "statusTimer")->isActive());
  // Exactly one connection: an Enter key handled both by the field and by a button would have
  // opened two.
  QCOMPARE(rig.bridges.bridge(0).Connections().size(), std::size_t{1});
}

void LoginTest::passwordFieldTakesOnlyPrintableCharactersAndBackspace() {
  SimRig rig;
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  SimRig::Discover(form);  // no bridge: Login is disabled, so Enter does nothing

  auto* password = Named<QLineEdit>(&form, "passwordEdit");
  // The space and the tilde are the first and the last printable ASCII characters, so both ends of
  // the accepted range are covered.
  QTest::keyClicks(password, QStringLiteral("ab~ "));
  QTest::keyClick(password, Qt::Key_Return);
  QTest::keyClick(password, Qt::Key_B, Qt::ControlModifier);  // character 2
  QTest::keyClick(password, Qt::Key_Escape);
  // The event carries its text explicitly: a character that can be printed but lies outside ASCII,
  // which the field must refuse as well.
  QTest::sendKeyEvent(QTest::Click, password, Qt::Key_Eacute, QStringLiteral("\u00e9"),
                      Qt::NoModifier);
  QCOMPARE(password->text(), QStringLiteral("ab~ "));
  QTest::keyClick(password, Qt::Key_Backspace);
  QCOMPARE(password->text(), QStringLiteral("ab~"));
  // The Enter pressed among the other keys did nothing: no notice came up and, as the next line
  // shows, no login took place.
  QVERIFY(shown.notices.isEmpty());
  QVERIFY(Named<QTabWidget>(&form, "pages")->isHidden());
}

void LoginTest::failedLoginsSayWhyAndStayOnTheLoginScreen_data() {
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QString>("notice");
  // Tells whether the login puts any frame on the wire; the test also expects the adapter to be
  // open afterwards exactly in those rows.
  QTest::addColumn<bool>("sent");

  const QString connectFailed = QStringLiteral("Connected failed!!\n\n");
  // A refusal names the bridge's status and claims nothing about what it means.
  QTest::newRow("wrong password")
      << "wrong"
      << ""
      << "Invalid Password!!\nThe bridge refused the login (status 7). Check the password and "
         "try again."
      << true;
  // 33 characters, one more than the 32 a bridge keeps. The login is refused before a frame is
  // sent, so there is no status to name and the notice is just its first line.
  QTest::newRow("longer than a bridge keeps") << QString(33, QLatin1Char('a')) << ""
                                              << "Invalid Password!!" << false;
  QTest::newRow("no reply") << "admin"
                            << "mute"
                            << connectFailed +
                                   "The bridge did not answer. Check that it is powered on and "
                                   "its cable is plugged in, then try again."
                            << true;
  // The password is right here, yet the text is that of a wrong one with another number: the
  // notice reports status 8 and does not interpret it.
  QTest::newRow("refused with another status")
      << "admin"
      << "full"
      << "Invalid Password!!\nThe bridge refused the login (status 8). Check the password and "
         "try again."
      << true;
}

void LoginTest::failedLoginsSayWhyAndStayOnTheLoginScreen() {
  QFETCH(QString, password);
  QFETCH(QString, fault);
  QFETCH(QString, notice);
  QFETCH(bool, sent);

  SimRig rig;
  rig.bridges.Add();
  UtilityStation other(rig.segment, {0x00, 0x1b, 0x21, 0x00, 0x00, 0x99});
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  SimRig::Discover(form);
  // The faults are set after the search, because a bridge that was mute from the start would not
  // be in the list to log in to.
  if (fault == QStringLiteral("mute")) rig.bridges.bridge(0).faults().mute = true;
  if (fault == QStringLiteral("full")) {
    // Eight connections held by another station use up the bridge's places, so the window's login
    // is the ninth and is refused with status 8.
    for (int i = 0; i < 8; ++i) {
      std::uint16_t index = 0;
      QCOMPARE(other.Connect(rig.bridges.mac(0), "admin", index), kResultOk);
    }
  }
  // Counted after the set-up and for the window's own adapter only, so neither the search nor the
  // other station's connections enter into the comparison.
  const int framesBefore = FramesFrom(rig, 0);

  QVERIFY(!SimRig::LogIn(form, 0, password));
  // Comparing the whole list also shows that a failure is reported once and not repeated.
  QCOMPARE(shown.notices, QStringList({notice}));
  QCOMPARE(FramesFrom(rig, 0) > framesBefore, sent);
  QVERIFY(!Named<LoginPanel>(&form, "loginPanel")->isHidden());
  QVERIFY(Named<QPushButton>(&form, "loginButton")->isEnabled());
  QVERIFY(!Named<QTimer>(&form, "statusTimer")->isActive());
  QCOMPARE(QApplication::overrideCursor(), nullptr);
  // The bridge and BROWSE are still listed: a failed login does not empty the list, and the user
  // can try again at once.
  QCOMPARE(SimRig::Items(form).size(), 2);
  // The adapter of that bridge stays open, as after every login that reached the connect.
  QCOMPARE(rig.core.adapter.IsOpen(), sent);
}

void LoginTest::loginWithBrowseSelectedDoesNothing() {
  SimRig rig;
  rig.bridges.Add();
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  SimRig::Discover(form);
  const int framesBefore = FramesFrom(rig, 0);

  // With one bridge in the list, row 1 is BROWSE.
  QVERIFY(!SimRig::LogIn(form, 1, QStringLiteral("admin")));
  QVERIFY(shown.notices.isEmpty());
  QCOMPARE(FramesFrom(rig, 0), framesBefore);
  // The search closed its adapter when it ended, and this login has not opened one again.
  QVERIFY(!rig.core.adapter.IsOpen());
}

// Both logout buttons have to behave alike, so the same test runs once for each, found by its
// object name.
void LoginTest::logoutStopsTheStatusTimerAndRediscovers_data() {
  QTest::addColumn<QString>("button");
  QTest::newRow("logoutButton") << "logoutButton";
  QTest::newRow("btLogout2 of the Upgrade page") << "upgradeLogoutButton";
}

void LoginTest::logoutStopsTheStatusTimerAndRediscovers() {
  QFETCH(QString, button);
  SimRig rig;
  rig.bridges.Add([](sim::BridgeSettings& s) { s.name = "first"; });
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  SimRig::Discover(form);
  QVERIFY(SimRig::LogIn(form, 0, QStringLiteral("admin")));
  // Logged in, the caption names the bridge.
  QCOMPARE(form.windowTitle(),
           QStringLiteral("VELTRIX KX520 Configuration Utility - first (02-4b-58-35-32-01)"));
  // That button goes with the Upgrade page, so the page is brought to the front before the click.
  if (button == QStringLiteral("upgradeLogoutButton"))
    Named<QTabWidget>(&form, "pages")->setCurrentWidget(Named<UpgradePage>(&form, "upgradePage"));
  const int framesBefore = FramesFrom(rig, 0);
  // Added only after the login, so its row in the final list proves that a new search ran and that
  // the old list was not simply shown again.
  rig.bridges.Add([](sim::BridgeSettings& s) { s.name = "second"; });

  // The spy is created after the first search, so a count of 1 at the end means the search that
  // followed the logout.
  QSignalSpy finished(&form, &MainWindow::discoveryFinished);
  form.findChild<QPushButton*>(button)->click();
  QVERIFY(!Named<QTimer>(&form, "statusTimer")->isActive());
  QVERIFY(Named<QTimer>(&form, "browseTimer")->isActive());
  QCOMPARE(Named<QTimer>(&form, "browseTimer")->interval(), 1000);
  // Nothing goes to the bridge on logout; the pages stay until the tick.
  QCOMPARE(FramesFrom(rig, 0), framesBefore);
  // The pages are still up right after the click. They give way to the login panel only once the
  // timer has ticked, which the checks after Settle confirm.
  QVERIFY(Named<QTabWidget>(&form, "pages")->isVisible());

  // The tick starts the discovery; the virtual time lets it end.
  QTRY_VERIFY(form.DiscoveryRunning());
  SimRig::Settle(form);
  QCOMPARE(finished.count(), 1);
  QVERIFY(Named<QTabWidget>(&form, "pages")->isHidden());
  QVERIFY(Named<LoginPanel>(&form, "loginPanel")->isVisible());
  QVERIFY(Named<QPushButton>(&form, "loginButton")->isVisible());
  QVERIFY(Named<QPushButton>(&form, "exitButton")->isVisible());
  for (QPushButton* hidden :
       {Named<QPushButton>(&form, "applyButton"), Named<QPushButton>(&form, "cancelButton"),
        Named<QPushButton>(&form, "okButton"), Named<QPushButton>(&form, "logoutButton"),
        Named<QPushButton>(&form, "upgradeButton"),
        Named<QPushButton>(&form, "upgradeLogoutButton"),
        Named<QPushButton>(&form, "upgradeCancelButton")}) {
    QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
  }
  // The bridge's name leaves the caption with the logout.
  QCOMPARE(form.windowTitle(), QStringLiteral("VELTRIX KX520 Configuration Utility"));
  QCOMPARE(SimRig::Items(form),
           QStringList({"first 02-4b-58-35-32-01", "second 02-4b-58-35-32-02", "BROWSE"}));
  // The timer is off again after its tick; left running, it would search anew every second while
  // the user types a password.
  QVERIFY(!Named<QTimer>(&form, "browseTimer")->isActive());
}

void LoginTest::lostBridgeIsNamedAndChosenAgainOnlyWhenItIsBack_data() {
  QTest::addColumn<QString>("back");  // "", "at once", "moved"
  QTest::addColumn<QStringList>("items");
  QTest::addColumn<int>("selected");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("advice");

  const QString lost =
      QStringLiteral("Lost the bridge roof (02-4b-58-35-32-20): it stopped answering.");
  // The lost bridge is missing from the list, so the selection goes to alpha in row 0 and the
  // password is cleared: it belonged to roof.
  QTest::newRow("still silent")
      << "" << QStringList({"alpha 02-4b-58-35-32-0a", "BROWSE"}) << 0 << ""
      << lost + " Check that it is powered on and connected, then choose BROWSE to search again.";
  // roof is back at its old address, so it is selected in row 1 with its password kept, ready for
  // a new login.
  QTest::newRow("back at once") << "at once"
                                << QStringList({"alpha 02-4b-58-35-32-0a", "roof 02-4b-58-35-32-20",
                                                "BROWSE"})
                                << 1 << "admin" << lost + " It answers again; log in to go on.";
  // The address is another one, 30 instead of 20, but the identity is that of the lost bridge.
  // That is enough to select it and keep the password, while the advice still names the address
  // where it was lost.
  QTest::newRow("back from another address")
      << "moved" << QStringList({"alpha 02-4b-58-35-32-0a", "roof 02-4b-58-35-32-30", "BROWSE"})
      << 1 << "admin" << lost + " It answers again; log in to go on.";
}

void LoginTest::lostBridgeIsNamedAndChosenAgainOnlyWhenItIsBack() {
  QFETCH(QString, back);
  QFETCH(QStringList, items);
  QFETCH(int, selected);
  QFETCH(QString, password);
  QFETCH(QString, advice);

  SimRig rig;
  rig.bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(0x0a);
    s.name = "alpha";
  });
  rig.bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(0x20);
    s.name = "roof";
  });
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  SimRig::Discover(form);
  QVERIFY(SimRig::LogIn(form, 1, QStringLiteral("admin")));
  // Brings the Upgrade page with its own buttons to the front, so that the button check at the end
  // has something that must have been hidden.
  Named<QTabWidget>(&form, "pages")->setCurrentWidget(Named<UpgradePage>(&form, "upgradePage"));

  // Two silent status ticks in a row log out.
  rig.bridges.bridge(1).faults().mute = true;
  // Each tick is followed by Settle so that its read runs out unanswered before the next one
  // starts; that makes two separate misses, and the second one logs out.
  form.onStatusTick();
  SimRig::Settle(form);
  form.onStatusTick();
  SimRig::Settle(form);
  QVERIFY(Named<QTimer>(&form, "browseTimer")->isActive());
  // The bridge changes after the logout and before the new search, so only that search can notice
  // that it is back.
  if (back == QStringLiteral("at once")) rig.bridges.bridge(1).faults().mute = false;
  if (back == QStringLiteral("moved")) {
    // The old station stays mute. A third one now answers with the lost bridge's identity from a
    // new address, which is how a move looks from outside.
    rig.bridges.Add([](sim::BridgeSettings& s) {
      s.mac = Mac(0x30);
      s.identity = Mac(0x20);
      s.name = "roof";
    });
  }
  SimRig::Discover(form);

  QCOMPARE(SimRig::Items(form), items);
  QCOMPARE(Named<QComboBox>(&form, "bridgeBox")->currentIndex(), selected);
  // Never another bridge with the lost one's password.
  QCOMPARE(Named<QLineEdit>(&form, "passwordEdit")->text(), password);
  QCOMPARE(Named<LoginPanel>(&form, "loginPanel")->LinkProblem(), advice);
  QVERIFY(shown.notices.isEmpty());
  // The login screen shows only its own buttons, whatever page was in front.
  for (QPushButton* button : form.findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
    // Only direct children of the window were collected, so buttons inside the pages do not count
    // here. The check works both ways: the login screen's own two buttons must be shown and each
    // of the others must be hidden.
    const bool own = button == Named<QPushButton>(&form, "loginButton") ||
                     button == Named<QPushButton>(&form, "exitButton");
    QVERIFY2(button->isHidden() != own, qPrintable(button->objectName()));
  }
  QCOMPARE(form.windowTitle(), QStringLiteral("VELTRIX KX520 Configuration Utility"));
  // What the user types afterwards stays theirs.
  Named<QLineEdit>(&form, "passwordEdit")->setText(QStringLiteral("typed later"));
  // A second search must not bring back the remembered password over what was typed, nor move the
  // selection.
  SimRig::Discover(form);
  QCOMPARE(Named<QLineEdit>(&form, "passwordEdit")->text(), QStringLiteral("typed later"));
  QCOMPARE(Named<QComboBox>(&form, "bridgeBox")->currentIndex(), selected);

  // A login says nothing more of it.
  if (selected == 1) {
    // Runs only for the rows in which the bridge came back. Once this login has succeeded the loss
    // is settled, so the search after the logout leaves the panel without advice.
    QVERIFY(SimRig::LogIn(form, 1, QStringLiteral("admin")));
    form.onLogoutClicked();
    SimRig::Discover(form);
    QVERIFY(Named<LoginPanel>(&form, "loginPanel")->LinkProblem().isEmpty());
  }
}

void LoginTest::emptyListReasons_data() {
  QTest::addColumn<QString>("eth0");  // link facts: "", "not ethernet", "down", "no carrier"
  QTest::addColumn<QString>("eth1");
  QTest::addColumn<QString>("advice");

  // Neither adapter can be searched, so the advice gives the reason for each and asks for a new
  // start instead of offering BROWSE.
  QTest::newRow("nothing usable")
      << "not ethernet"
      << "down"
      << "No bridge can be found: this computer has no usable Ethernet adapter. Left out: eth0 "
         "(not Ethernet), eth1 (down). Connect the bridge's cable to an Ethernet adapter and "
         "bring it up, then start the program again.";
  // A missing carrier does not rule an adapter out: eth1 is searched and counted among the two,
  // and the advice merely mentions it.
  QTest::newRow("no answer, one without carrier")
      << ""
      << "no carrier"
      << "No bridge answered on 2 adapters (eth0, eth1). eth1 has no carrier. Check that the "
         "bridge is powered on and its cable is plugged in. Then choose BROWSE to search again.";
  // An adapter that is down is left out of the search and of the count, and as long as another one
  // is usable it is not mentioned.
  QTest::newRow("no answer on the one usable adapter")
      << "down"
      << ""
      << "No bridge answered on 1 adapter (eth1). Check that the bridge is powered on and its "
         "cable is plugged in. Then choose BROWSE to search again.";
}

void LoginTest::emptyListReasons() {
  QFETCH(QString, eth0);
  QFETCH(QString, eth1);
  QFETCH(QString, advice);

  SimRig rig(2);
  // Turns the row's word into three flags of which at most one is false: "down" gives true, false,
  // true. An empty word leaves the adapter as the rig made it.
  const auto facts = [&rig](const char* name, const QString& fact) {
    if (fact.isEmpty()) return;
    rig.driver.SetFacts(name, fact != QStringLiteral("not ethernet"),
                        fact != QStringLiteral("down"), fact != QStringLiteral("no carrier"));
  };
  // The facts are set before the windows are made, so they hold from the first look at the
  // adapters.
  facts("eth0", eth0);
  facts("eth1", eth1);
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  SimRig::Discover(windows->mainWindow);

  QCOMPARE(SimRig::Items(windows->mainWindow), QStringList({"BROWSE"}));
  QCOMPARE(Named<LoginPanel>(&windows->mainWindow, "loginPanel")->LinkProblem(), advice);
  QVERIFY(shown.notices.isEmpty());
  QVERIFY(shown.boxes.empty());
}

void LoginTest::permissionProblemStaysOnThePanel() {
  // Needs no simulated bridge, since the only adapter refuses every open and no frame can leave.
  GuiRig rig({DeniedAdapter("eth0")});
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  // With the timer stopped, the two ticks called by hand are the only searches. The second one is
  // there to show that it does not raise the message box again.
  Named<QTimer>(&form, "browseTimer")->stop();
  form.onBrowseTick();
  form.onBrowseTick();

  QCOMPARE(Named<LoginPanel>(&form, "loginPanel")->LinkProblem(), form.PermissionAdvice());
  // The path in the advice is the programPath that RecordingOptions sets, so the text does not
  // depend on where the test itself runs from.
  QVERIFY(form.PermissionAdvice().contains(
      QStringLiteral("sudo setcap cap_net_raw+ep /opt/kx520/bin/kx520-util")));
  // The message box comes once, at start-up, not at every discovery.
  QTRY_COMPARE(shown.boxes.size(), std::size_t{1});
  QCOMPARE(SimRig::Items(form), QStringList({"BROWSE"}));
  QVERIFY(Named<QPushButton>(&form, "exitButton")->isEnabled());
}

void LoginTest::interfacesNamedOnTheCommandLineLimitTheSearch() {
  SimRig rig(2);
  rig.bridges.Add();
  Shown shown;
  auto windows = rig.CreateWindows(shown, {QStringLiteral("eth1")});
  SimRig::Discover(windows->mainWindow);

  QCOMPARE(SimRig::Items(windows->mainWindow).size(), 2);
  // The slot counts all adapters of the driver, not just the named ones, so eth1 keeps slot 1
  // although it is the only one searched.
  QCOMPARE(rig.core.bridges.Entry(0).adapterSlot, 1);
  QCOMPARE(FramesFrom(rig, 0), 0);
  QVERIFY(FramesFrom(rig, 1) > 0);
}

void LoginTest::unknownInterfaceIsNamedAndNothingIsSearched() {
  SimRig rig(2);
  rig.bridges.Add();
  Shown shown;
  // One name is good and one is not. The unknown one stops the whole search, so nothing is sent on
  // eth1 either, and a mistyped option cannot pass for an empty network.
  auto windows = rig.CreateWindows(shown, {QStringLiteral("eth1"), QStringLiteral("wlan7")});
  SimRig::Discover(windows->mainWindow);

  QCOMPARE(SimRig::Items(windows->mainWindow), QStringList({"BROWSE"}));
  QCOMPARE(Named<LoginPanel>(&windows->mainWindow, "loginPanel")->LinkProblem(),
           QStringLiteral("No usable Ethernet adapter is named wlan7. Start the program again "
                          "with -i naming one of: eth0, eth1."));
  QCOMPARE(FramesFrom(rig, 0) + FramesFrom(rig, 1), 0);
}

void LoginTest::windowEventsRunDuringDiscovery() {
  SimRig rig(2);
  rig.bridges.Add();
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  // A window event queued before the tick (a timer, a repaint) runs while the passes wait.
  bool ranDuringDiscovery = false;
  // Queued before the search starts, so it can run only if the event loop gets its turn while the
  // search is on.
  QTimer::singleShot(0, &form, [&] { ranDuringDiscovery = form.DiscoveryRunning(); });
  // And one that comes up in the middle of the first wait.
  // Meanwhile the inputs wait in their waiting colour, under the hourglass.
  bool inputClosed = false;
  bool waitingColour = false;
  bool hourglass = false;
  // Runs 500 ms of virtual time into the search. The results go into variables that are checked
  // afterwards, because a QVERIFY that fails in here would return from the lambda alone and the
  // test would go on.
  rig.host.inner.Post(Millis(500), [&] {
    auto* list = Named<QComboBox>(&form, "bridgeBox");
    auto* password = Named<QLineEdit>(&form, "passwordEdit");
    inputClosed = !list->isEnabled() && !password->isEnabled() &&
                  !Named<QPushButton>(&form, "loginButton")->isEnabled() &&
                  !Named<QPushButton>(&form, "exitButton")->isEnabled();
    waitingColour =
        password->palette().color(QPalette::Base) == ColourValue(InputColour::kInactiveBorder);
    hourglass = QApplication::overrideCursor() != nullptr &&
                QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    // Asks for a repaint in the middle of the wait, which the window has to take without
    // disturbing the search.
    form.update();
  });
  SimRig::Discover(form);

  QVERIFY(ranDuringDiscovery);
  QVERIFY(inputClosed);
  QVERIFY(waitingColour);
  QVERIFY(hourglass);
  QCOMPARE(SimRig::Items(form).size(), 2);
  QCOMPARE(QApplication::overrideCursor(), nullptr);
  // The field's normal colour is back, as well as the cursor; both were changed only for the time
  // of the search.
  QCOMPARE(Named<QLineEdit>(&form, "passwordEdit")->palette().color(QPalette::Base),
           ColourValue(InputColour::kWindow));
}

void LoginTest::discoveryReturnsAtOnceAndTheEventLoopRunsWhileItsPassWaits() {
  SimRig rig(2);
  rig.bridges.Add([](sim::BridgeSettings& s) { s.name = "lobby"; });
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  QSignalSpy finished(&form, &MainWindow::discoveryFinished);

  // The tick is called directly because SimRig::Discover would run the search to its end, while
  // this test looks at the moment in between.
  form.onBrowseTick();
  // The tick has returned with the first pass waiting, and nothing waits inside it.
  QVERIFY(form.DiscoveryRunning());
  // The engine is not inside a wait of its own: the search is pending as a request, and control is
  // back with the caller.
  QVERIFY(!rig.core.engine.WaitInProgress());
  QCOMPARE(rig.core.login.ActiveAdapterIndex(), 0);
  QCOMPARE(finished.count(), 0);
  // A window event runs from the test's own event loop meanwhile, not from inside a wait.
  bool ranBesideTheWait = false;
  // Checks both conditions at the moment the event runs. It would also run from a wait nested in
  // the search, but then the engine would report a wait in progress and the flag would stay false.
  QTimer::singleShot(0, &form, [&] {
    ranBesideTheWait = form.DiscoveryRunning() && !rig.core.engine.WaitInProgress();
  });
  QTRY_VERIFY(ranBesideTheWait);
  QVERIFY(!Named<QComboBox>(&form, "bridgeBox")->isEnabled());

  SimRig::Settle(form);
  QCOMPARE(finished.count(), 1);
  QCOMPARE(SimRig::Items(form), QStringList({"lobby 02-4b-58-35-32-01", "BROWSE"}));
  QCOMPARE(FramesFrom(rig, 0), 2);  // two passes on each adapter
  // The second adapter gets as many passes as the first, even though the bridge had already been
  // found there.
  QCOMPARE(FramesFrom(rig, 1), 2);
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void LoginTest::closingTheWindowDuringDiscoveryEndsItCleanly() {
  SimRig rig(2);
  rig.bridges.Add();
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QSignalSpy ended(&form, &MainWindow::ended);
  QSignalSpy finished(&form, &MainWindow::discoveryFinished);

  // The close box during the first adapter's first pass (Exit is greyed while the list builds).
  const TimePoint start = rig.clock.Now();
  // The close comes from inside the search, at 500 ms of virtual time, when the first pass is
  // still waiting for answers.
  rig.host.inner.Post(Millis(500), [&] { form.close(); });
  SimRig::Discover(form);

  // The window reports its end once, while the abandoned search is not reported as finished;
  // nothing may act on its incomplete list.
  QCOMPARE(ended.count(), 1);
  QCOMPARE(finished.count(), 0);
  QVERIFY(!form.DiscoveryRunning());
  QVERIFY(!rig.core.adapter.IsOpen());
  // The second adapter was never searched, and the first gave up after its passes.
  QCOMPARE(FramesFrom(rig, 1), 0);
  // The limit is in virtual time, so it does not depend on the speed of the machine.
  QVERIFY(rig.clock.Now() - start <= Millis(2000));
  // A timer still running here would start another search for a window that has already ended.
  QVERIFY(!Named<QTimer>(&form, "browseTimer")->isActive());
}

void LoginTest::loginReturnsAtOnceWithThePanelGreyUntilItEnds() {
  SimRig rig;
  rig.bridges.Add();
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  SimRig::Discover(form);
  auto* list = Named<QComboBox>(&form, "bridgeBox");
  auto* password = Named<QLineEdit>(&form, "passwordEdit");
  auto* login = Named<QPushButton>(&form, "loginButton");
  password->setText(QStringLiteral("admin"));
  QSignalSpy finished(&form, &MainWindow::loginFinished);

  login->click();
  // Returned with the connect waiting: the panel is grey, under the hourglass; Exit still leaves.
  QVERIFY(rig.core.login.LoginRunning());
  // As with the search, the click has returned and the connect is pending in the engine, with no
  // wait nested inside the click.
  QVERIFY(!rig.core.engine.WaitInProgress());
  QVERIFY(!list->isEnabled());
  QVERIFY(!password->isEnabled());
  QVERIFY(!login->isEnabled());
  // Unlike during a search, Exit can be used while a login runs; the next test leaves the window
  // that way.
  QVERIFY(Named<QPushButton>(&form, "exitButton")->isEnabled());
  QVERIFY(QApplication::overrideCursor() != nullptr &&
          QApplication::overrideCursor()->shape() == Qt::WaitCursor);
  QVERIFY(Named<QTabWidget>(&form, "pages")->isHidden());
  // Another start meanwhile sends nothing more.
  form.onLoginClicked();
  // The slot was called directly, past the greyed button, so the login itself has to turn down a
  // second start. Nothing may be reported as finished yet.
  QCOMPARE(finished.count(), 0);

  SimRig::Settle(form);
  QCOMPARE(finished.count(), 1);
  QVERIFY(!Named<QTabWidget>(&form, "pages")->isHidden());
  QCOMPARE(QApplication::overrideCursor(), nullptr);
  // One request and one connection on the bridge confirm that the second start was dropped and not
  // queued behind the first.
  QCOMPARE(ConnectRequestsTo(rig.segment, rig.bridges.mac(0)), 1);
  QCOMPARE(rig.bridges.bridge(0).Connections().size(), std::size_t{1});
  QVERIFY(shown.notices.isEmpty());
}

void LoginTest::closingTheWindowDuringALoginDropsItAndReleasesItsConnection() {
  SimRig rig;
  rig.bridges.Add();
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  SimRig::Discover(form);
  QSignalSpy ended(&form, &MainWindow::ended);
  Named<QLineEdit>(&form, "passwordEdit")->setText(QStringLiteral("admin"));
  Named<QPushButton>(&form, "loginButton")->click();
  QVERIFY(rig.core.login.LoginRunning());

  Named<QPushButton>(&form, "exitButton")->click();
  // The window ends at the click, before any time has passed, and does not hold the user up until
  // the bridge has replied.
  QCOMPARE(ended.count(), 1);
  // The login still runs to its end in the engine, so that its connection can be released when the
  // bridge's reply comes.
  SimRig::Settle(form);
  rig.segment.RunFor(Millis(10));  // the close message is not awaited

  // The bridge let the login in, but the closed window shows nothing of it and keeps nothing.
  QVERIFY(!rig.core.login.LoginRunning());
  QVERIFY(Named<QTabWidget>(&form, "pages")->isHidden());
  QVERIFY(!Named<QTimer>(&form, "statusTimer")->isActive());
  QVERIFY(shown.notices.isEmpty());
  // A connection left behind would keep one of the bridge's places taken; the test of failed
  // logins shows that eight of them shut everyone else out.
  QVERIFY(rig.bridges.bridge(0).Connections().empty());
  QVERIFY(!rig.core.adapter.IsOpen());
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void LoginTest::aWindowDestroyedWhileItsRequestsRunIsNeverCalledBack() {
  // A discovery under way: the series ends after the adapter it searches, and shows nothing.
  {
    // The block gives this half its own rig and windows, gone before the second half starts.
    SimRig rig(2);
    rig.bridges.Add();
    Shown shown;
    auto windows = rig.CreateWindows(shown);
    // The tick returns with the search pending, so the windows can be destroyed while the core
    // still holds a request they started.
    windows->mainWindow.onBrowseTick();
    QVERIFY(rig.core.bridges.DiscoveryRunning());
    windows.reset();
    // The rig, and with it the core, outlives the windows. Running the requests out here is the
    // point of the test: a callback still bound to the destroyed window would now use freed
    // memory.
    rig.core.Requests().RunUntilIdle();
    QVERIFY(!rig.core.bridges.DiscoveryRunning());
    // No frame left the second adapter, so the series did stop after the one it was searching.
    QCOMPARE(FramesFrom(rig, 1), 0);
    // The window had put up the hourglass, and its destruction has to take it down, since no later
    // step of the search can.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }
  // A login under way: its connection is released.
  SimRig rig;
  rig.bridges.Add();
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  SimRig::Discover(windows->mainWindow);
  Named<QLineEdit>(&windows->mainWindow, "passwordEdit")->setText(QStringLiteral("admin"));
  Named<QPushButton>(&windows->mainWindow, "loginButton")->click();
  QVERIFY(rig.core.login.LoginRunning());
  // Destroys the window between the sending of the connect and its reply, the moment at which
  // nobody is left to take the connection over.
  windows.reset();
  rig.core.Requests().RunUntilIdle();
  // Gives the close message time to reach the bridge; running the requests out does not wait for
  // it.
  rig.segment.RunFor(Millis(10));
  QVERIFY(!rig.core.login.LoginRunning());
  QVERIFY(rig.bridges.bridge(0).Connections().empty());
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

}  // namespace kx::ui::testing

// Makes the main function for this class alone, so the login tests are a program of their own with
// one application object shared by all of them.
QTEST_MAIN(kx::ui::testing::LoginTest)
#include "login_test.moc"
