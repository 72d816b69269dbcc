// Apply, OK and Cancel in the window logged in to a simulated bridge: what is sent when, what a
// failed write leaves behind, the region question, and which changes enable Apply.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/ui/login_panel.h"
#include "app/ui/message_windows.h"
#include "device/command_layout.h"
#include "device/config_crc.h"
#include "named_control.h"
#include "protocol/codec.h"
#include "security/ui/security_page.h"
#include "security/wep_marker.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/status_page.h"
#include "sim_rig.h"
#include "support/sim/sent_commands.h"

namespace kx::ui::testing {
namespace {

// A window logged in to one simulated bridge, its Configuration page in front.
struct LoggedIn : LoggedInWindow {
  // Edits enable Apply while the Configuration page is the visible one, so it is brought to the
  // front first. The login has already sent frames; clearing the record makes Sent and
  // SentAnything speak of what the test itself causes.
  LoggedIn() {
    Named<QTabWidget>(&form(), "pages")
        ->setCurrentWidget(Named<ConfigurationPage>(&form(), "configurationPage"));
    rig.segment.ClearSent();
  }
  template <typename Control>
  Control* Get(const char* name) {
    return Named<Control>(&form(), name);
  }
  // The region question answers `answer` and counts how often it was asked.
  void AnswerRegionQuestion(int answer) {
    // A second call replaces the answer but not the count, so a test that asks twice under two
    // answers sees questions go from 1 to 2.
    windows->question.SetAnswerSeam([this, answer] {
      ++questions;
      return answer;
    });
  }

  // Looks at the first station, the program's end of the segment, and covers what was sent since
  // the last ClearSent.
  bool Sent(CommandOpcode opcode) const {
    return SentOpcode(rig.segment, rig.stations.front()->id(), opcode);
  }
  // Counts a frame of whatever opcode, so it is stricter than a check for WriteMemory or Commit.
  // Frames from other senders, such as the bridge's replies, do not count.
  bool SentAnything() const {
    return std::any_of(rig.segment.sent().begin(), rig.segment.sent().end(),
                       [this](const VirtualSegment::SentFrame& frame) {
                         return frame.from == rig.stations.front()->id();
                       });
  }
  // Uses isHidden, not isVisible: a child of a window that was never shown is not visible, but it
  // is hidden only when it was hidden explicitly. The check therefore works in tests that do not
  // show the window.
  bool StillLoggedIn() {
    return !Named<QTabWidget>(&form(), "pages")->isHidden() &&
           Named<LoginPanel>(&form(), "loginPanel")->isHidden();
  }

  int questions = 0;
};

// Counts the paint events of the widget it watches.
class PaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // False lets the event go on to the widget, so counting does not keep it from painting.
    return false;
  }
};

}  // namespace

// Tests of the write path, run by Qt Test in the order of the slots; a slot ending in _data
// supplies the rows of its namesake. Each test logs in to a simulated bridge of its own, so faults
// and stored settings do not carry over. A click on Apply starts the write, and SimRig::Settle
// then carries it to its end; checks placed between the two see the write while it waits.
class ApplyTest : public QObject {
  Q_OBJECT

 private slots:
  void applyWithNothingChangedSendsNothing();
  void okWithApplyDisabledClosesWithoutAnExchange();
  void failedWriteKeepsTheUserLoggedInWithTheEdits_data();
  void failedWriteKeepsTheUserLoggedInWithTheEdits();
  void regionChangeIsAskedAndNoSendsNothing();
  void failedCheckSaysWhyAndOkStaysOpen();
  void unwritableMarkerIsSaidOnceAndTheBridgeStillWritten();
  void changesEnableApplyOnlyOnTheVisibleConfigurationPage_data();
  void changesEnableApplyOnlyOnTheVisibleConfigurationPage();
  void cancelShowsTheStoredSettingsAndCloses();
  void securityPageIsCheckedAndStoredWithItsMarker();
  void longStoredNamesAreShownAndWrittenBackWhole();
  void keysOfTheOtherLengthAreNotKept();
  void unsavedSettingsAreSaidAtLoginAndAskedBeforeApply();
  void windowTakesEventsWhileTheWriteWaits();
  void closeDuringTheWriteWaitsForItsOutcome_data();
  void closeDuringTheWriteWaitsForItsOutcome();
  void writeOutlivesItsWindow();
  void applyDuringAStatusReadWritesAfterIt();
  void applyDuringASurveyWritesAfterIt();
  void regionQuestionReturnsAtOnceAndApplyGoesOnFromTheAnswer();
};

void ApplyTest::applyWithNothingChangedSendsNothing() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  QVERIFY(!Named<QPushButton>(&w.form(), "applyButton")->isEnabled());
  auto* name = w.Get<QLineEdit>("bridgeNameEdit");
  const QString stored = name->text();
  // Each setText that changes the text emits textChanged, so the button follows the fact of an
  // edit. Whether the settings differ from the stored ones is decided at the click.
  name->setText(QStringLiteral("Other"));
  name->setText(stored);  // changed back: Apply is enabled, but nothing differs
  QVERIFY(Named<QPushButton>(&w.form(), "applyButton")->isEnabled());

  Named<QPushButton>(&w.form(), "applyButton")->click();
  QVERIFY(!w.SentAnything());
  QVERIFY(w.shown.notices.isEmpty());
  QVERIFY(w.StillLoggedIn());
  // An Apply with nothing to write still counts as done: the button goes grey as after a real
  // write, but the bridge is not restarted and the browse timer that leads back to the login
  // screen stays off.
  QVERIFY(!Named<QPushButton>(&w.form(), "applyButton")->isEnabled());
  QVERIFY(!Named<QTimer>(&w.form(), "browseTimer")->isActive());
  QCOMPARE(w.bridge().restarts(), 0);
}

void ApplyTest::okWithApplyDisabledClosesWithoutAnExchange() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  bool ended = false;
  QObject::connect(&w.form(), &MainWindow::ended, &w.form(), [&ended] { ended = true; });
  // The old password alone is not a change to save. OK therefore closes at once, and the wrong
  // password is neither checked nor reported.
  w.Get<QLineEdit>("oldPasswordEdit")->setText(QStringLiteral("wrong"));  // enables nothing
  QVERIFY(!Named<QPushButton>(&w.form(), "applyButton")->isEnabled());
  Named<QPushButton>(&w.form(), "okButton")->click();
  QVERIFY(ended);
  QVERIFY(!w.SentAnything());
  QVERIFY(w.shown.notices.isEmpty());
}

// Each row sets one fault and the words the notice must contain. Muting the bridge after piece 2
// stops it among the writes; after piece 8 the writes are through and the read-back is what gets
// no answer, so the two rows share a fault but expect different texts.
void ApplyTest::failedWriteKeepsTheUserLoggedInWithTheEdits_data() {
  QTest::addColumn<int>("fault");  // 0 refuse, 1 mute after, 2 garble
  QTest::addColumn<int>("piece");
  QTest::addColumn<QString>("says");
  QTest::newRow("refused piece") << 0 << 3 << "refused them while they were written";
  QTest::newRow("silent while written") << 1 << 2 << "stopped answering while they were written";
  QTest::newRow("silent before the read-back") << 1 << 8 << "read back for checking";
  QTest::newRow("stored differently") << 2 << 5 << "did not store them as they were sent";
}

void ApplyTest::failedWriteKeepsTheUserLoggedInWithTheEdits() {
  QFETCH(int, fault);
  QFETCH(int, piece);
  QFETCH(QString, says);
  LoggedIn w;
  QVERIFY(w.loggedIn);
  // A copy taken before the edit, so the comparison after the failure is with the old settings and
  // not with the bridge's current ones.
  const DeviceConfig storedBefore = w.bridge().storedConfig();
  auto* name = w.Get<QLineEdit>("bridgeNameEdit");
  name->setText(QStringLiteral("Renamed"));
  // A reference to the bridge's own faults: the assignment further down, faults = sim::Faults{},
  // repairs the bridge and not a local copy.
  sim::Faults& faults = w.bridge().faults();
  if (fault == 0) faults.refuseConfigPiece = piece;
  if (fault == 1) faults.muteAfterConfigPiece = piece;
  if (fault == 2) faults.garbleConfigPiece = piece;

  Named<QPushButton>(&w.form(), "applyButton")->click();
  SimRig::Settle(w.form());
  // WriteMemory shows that the write really began. Commit and Restart come after the pieces are
  // written and read back, so a fault in either phase must keep both from being sent, and the
  // stored settings stay as they were.
  QVERIFY(w.Sent(CommandOpcode::kWriteMemory));
  QVERIFY(!w.Sent(CommandOpcode::kCommit));
  QVERIFY(!w.Sent(CommandOpcode::kRestart));
  QCOMPARE(w.bridge().storedConfig(), storedBefore);
  QCOMPARE(w.bridge().restarts(), 0);
  QCOMPARE(w.shown.notices.size(), 1);
  QVERIFY2(w.shown.notices.front().startsWith(QStringLiteral("The settings were not saved")),
           qPrintable(w.shown.notices.front()));
  QVERIFY2(w.shown.notices.front().contains(says), qPrintable(w.shown.notices.front()));
  QVERIFY(w.shown.notices.front().contains(QStringLiteral("press Apply again")));
  // Still logged in, the edit kept, Apply ready for another try; no return to the login screen.
  QVERIFY(w.StillLoggedIn());
  QCOMPARE(name->text(), QStringLiteral("Renamed"));
  QVERIFY(Named<QPushButton>(&w.form(), "applyButton")->isEnabled());
  // An active browse timer would take the user back to the login screen and lose the edit just
  // kept.
  QVERIFY(!Named<QTimer>(&w.form(), "browseTimer")->isActive());

  // The bridge recovers: the same Apply now goes through, commits and restarts it.
  faults = sim::Faults{};
  // Notices and sent frames of the failed try are dropped, so the checks below can be met by the
  // second try alone.
  w.shown.notices.clear();
  w.rig.segment.ClearSent();
  Named<QPushButton>(&w.form(), "applyButton")->click();
  SimRig::Settle(w.form());
  QVERIFY(w.shown.notices.isEmpty());
  QVERIFY(w.Sent(CommandOpcode::kCommit));
  QVERIFY(w.Sent(CommandOpcode::kRestart));
  QCOMPARE(w.bridge().storedConfig().bridgeName(), std::string("Renamed"));
  // The restart count runs over the whole test: 0 after the failed try, 1 now.
  QCOMPARE(w.bridge().restarts(), 1);
  QVERIFY(!Named<QPushButton>(&w.form(), "applyButton")->isEnabled());
  QVERIFY(
      Named<QTimer>(&w.form(), "browseTimer")->isActive());  // its tick returns to the login screen
}

// A write the bridge garbled could not be undone: the next login says the bridge holds unsaved
// settings, and Apply asks before it saves them with the user's own.
void ApplyTest::unsavedSettingsAreSaidAtLoginAndAskedBeforeApply() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  auto* name = w.Get<QLineEdit>("bridgeNameEdit");
  name->setText(QStringLiteral("Garbled"));
  // The garbled piece makes the read-back differ from what was sent. The fault is still in force
  // when the program tries to put the old settings back, and the notice has to say that this
  // failed.
  w.bridge().faults().garbleConfigPiece = 2;
  Named<QPushButton>(&w.form(), "applyButton")->click();
  SimRig::Settle(w.form());
  QCOMPARE(w.shown.notices.size(), 1);
  QVERIFY2(w.shown.notices.front().contains(QStringLiteral("could not be undone")),
           qPrintable(w.shown.notices.front()));
  // Ends the fault without restarting the bridge, so the settings it was left with are still there
  // at the next login.
  w.bridge().faults() = sim::Faults{};

  w.shown.notices.clear();
  // The unsaved state has to be found again from the bridge by a new login, not remembered from
  // the failed Apply. One notice at that login is expected.
  w.form().onLogoutClicked();  // Logout
  SimRig::Discover(w.form());
  QVERIFY(SimRig::LogIn(w.form(), 0, QStringLiteral("admin")));
  QCOMPARE(w.shown.notices.size(), 1);
  QVERIFY2(w.shown.notices.front().contains(QStringLiteral("never saved")),
           qPrintable(w.shown.notices.front()));

  QString asked;
  int answer = kModalCancel;
  // The seam captures by reference: setting answer to kModalOk later changes the reply without a
  // new seam. The text is read while the question is being asked, since afterwards the label goes
  // back to its usual wording.
  w.windows->question.SetAnswerSeam([&] {
    asked = Named<QLabel>(&w.windows->question, "messageText")->text();
    return answer;
  });
  // The page is chosen again after the new login, because edits made on another page would not
  // enable Apply.
  Named<QTabWidget>(&w.form(), "pages")
      ->setCurrentWidget(Named<ConfigurationPage>(&w.form(), "configurationPage"));
  w.Get<QLineEdit>("bridgeNameEdit")->setText(QStringLiteral("Mine"));
  w.rig.segment.ClearSent();
  Named<QPushButton>(&w.form(), "applyButton")->click();
  QVERIFY2(asked.contains(QStringLiteral("never saved")), qPrintable(asked));
  // Cancel must stop the Apply before its first frame, not merely before Commit.
  QVERIFY(!w.SentAnything());
  QVERIFY(w.StillLoggedIn());
  // The region question reads as before afterwards.
  QCOMPARE(Named<QLabel>(&w.windows->question, "messageText")->text(),
           QString::fromLatin1(QuestionWindow::kQuestion));

  answer = kModalOk;
  Named<QPushButton>(&w.form(), "applyButton")->click();
  SimRig::Settle(w.form());
  QVERIFY(w.Sent(CommandOpcode::kCommit));
  // The user's name is what ends up stored, in place of the garbled one.
  QCOMPARE(w.bridge().storedConfig().bridgeName(), std::string("Mine"));
}

// A region change needs a Yes before anything is sent. The test declines once through OK and then
// accepts through Apply, so it also shows that the declined OK leaves no pending close behind.
void ApplyTest::regionChangeIsAskedAndNoSendsNothing() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  w.AnswerRegionQuestion(kModalCancel);
  bool ended = false;
  QObject::connect(&w.form(), &MainWindow::ended, &w.form(), [&ended] { ended = true; });
  auto* region = w.Get<QComboBox>("regionBox");
  region->setCurrentIndex(5);  // "Europe"; the bridge has "USA"
  QVERIFY(Named<QPushButton>(&w.form(), "applyButton")->isEnabled());

  Named<QPushButton>(&w.form(), "okButton")->click();
  QCOMPARE(w.questions, 1);
  QVERIFY(w.shown.notices.isEmpty());
  QVERIFY(!w.SentAnything());
  QVERIFY(!ended);
  QVERIFY(w.StillLoggedIn());
  // OK asks for a close after the write. With the question declined that wish must be dropped, or
  // the Apply below would close the window once it had written.
  QVERIFY(!w.form().ClosesAfterApply());
  QVERIFY(Named<QPushButton>(&w.form(), "applyButton")->isEnabled());
  // Declining keeps the chosen region on the page, so the user can try again without choosing it
  // anew.
  QCOMPARE(region->currentIndex(), 5);

  w.AnswerRegionQuestion(kModalOk);
  Named<QPushButton>(&w.form(), "applyButton")->click();
  SimRig::Settle(w.form());
  QCOMPARE(w.questions, 2);
  QVERIFY(w.Sent(CommandOpcode::kCommit));
  // QCOMPARE wants both sides of the same type; int{} widens the stored number and makes a failure
  // print it as a number.
  QCOMPARE(int{w.bridge().storedConfig().region()}, 5);
}

// The page's own checks run before the write. A failed one yields a single notice, leaves Apply
// enabled for a corrected try and cancels the closing that OK would otherwise bring.
void ApplyTest::failedCheckSaysWhyAndOkStaysOpen() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  bool ended = false;
  QObject::connect(&w.form(), &MainWindow::ended, &w.form(), [&ended] { ended = true; });
  w.Get<QLineEdit>("newPasswordEdit")->setText(QStringLiteral("one"));
  w.Get<QLineEdit>("confirmPasswordEdit")->setText(QStringLiteral("two"));
  Named<QPushButton>(&w.form(), "okButton")->click();
  QCOMPARE(w.shown.notices, QStringList{QStringLiteral("Password Mismatch!!")});
  QVERIFY(!ended);
  QVERIFY(!w.SentAnything());
  QVERIFY(Named<QPushButton>(&w.form(), "applyButton")->isEnabled());
}

void ApplyTest::unwritableMarkerIsSaidOnceAndTheBridgeStillWritten() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  // A folder where the marker file belongs: it cannot be replaced.
  QVERIFY(QDir(w.rig.dir.path()).mkpath(QStringLiteral("WEP/inside")));
  w.Get<QLineEdit>("bridgeNameEdit")->setText(QStringLiteral("Renamed"));
  Named<QPushButton>(&w.form(), "applyButton")->click();
  SimRig::Settle(w.form());
  QCOMPARE(w.shown.notices.size(), 1);
  // The space after %1 pins the end of the path: the notice must name the marker file itself and
  // not a longer name that begins with it.
  QVERIFY(w.shown.notices.front().contains(
      QStringLiteral("file %1 ").arg(QDir(w.rig.dir.path()).filePath(QStringLiteral("WEP")))));
  // The marker is a file on this computer, so its failure is reported but does not hold back the
  // settings: the bridge is still committed and restarted.
  QVERIFY(w.Sent(CommandOpcode::kCommit));
  QCOMPARE(w.bridge().restarts(), 1);
}

// Rows name a control and say whether changing it on the Configuration page enables Apply. The old
// password is the one that does not, as it alone changes no setting.
void ApplyTest::changesEnableApplyOnlyOnTheVisibleConfigurationPage_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<bool>("enables");
  for (const char* edit :
       {"bridgeNameEdit", "ipAddressEdit", "newPasswordEdit", "confirmPasswordEdit"})
    QTest::newRow(edit) << edit << true;
  for (const char* box : {"networkNameBox", "regionBox"})
    QTest::newRow(box) << box << true;
  QTest::newRow("automaticAddressRadio") << "automaticAddressRadio" << true;
  QTest::newRow("oldPasswordEdit") << "oldPasswordEdit" << false;
}

void ApplyTest::changesEnableApplyOnlyOnTheVisibleConfigurationPage() {
  QFETCH(QString, control);
  QFETCH(bool, enables);
  LoggedIn w;
  QVERIFY(w.loggedIn);
  // Looked up as a plain widget, because the rows name controls of different classes; the casts in
  // change() then pick the way to alter each one.
  QObject* target = w.form().findChild<QWidget*>(control);
  QVERIFY(target != nullptr);
  int round = 0;
  const auto change = [&] {
    ++round;
    if (auto* edit = qobject_cast<QLineEdit*>(target)) {
      edit->setText(QStringLiteral("10.0.0.%1").arg(round));
    } else if (auto* box = qobject_cast<QComboBox*>(target)) {
      if (box->isEditable()) {
        box->setEditText(QStringLiteral("Net%1").arg(round));
      } else {
        box->setCurrentIndex(round);
      }
    } else if (qobject_cast<QRadioButton*>(target) != nullptr) {
      // The other addressing button than the one checked.
      auto* automatic = w.Get<QRadioButton>("automaticAddressRadio");
      (automatic->isChecked() ? w.Get<QRadioButton>("fixedAddressRadio") : automatic)
          ->setChecked(true);
    }
  };
  const bool radio = control == QStringLiteral("automaticAddressRadio");
  auto* ip = w.Get<QLineEdit>("ipAddressEdit");

  Named<QTabWidget>(&w.form(), "pages")
      ->setCurrentWidget(Named<StatusPage>(&w.form(), "statusPage"));
  // Remembered before the change, since whether the address edit starts enabled depends on the
  // addressing stored in the bridge.
  const bool ipOpen = ip->isEnabled();
  change();
  QVERIFY(!Named<QPushButton>(&w.form(), "applyButton")->isEnabled());
  // A radio's further effect waits for its page too: the address edits stay as they were.
  QCOMPARE(ip->isEnabled(), ipOpen);

  Named<QTabWidget>(&w.form(), "pages")
      ->setCurrentWidget(Named<ConfigurationPage>(&w.form(), "configurationPage"));
  // The same kind of change as on the Status page, now with the Configuration page in front, so
  // the page is what makes the difference.
  change();
  QCOMPARE(Named<QPushButton>(&w.form(), "applyButton")->isEnabled(), enables);
  // On its own page the radio takes full effect: the address edit is open exactly when the fixed
  // address is selected.
  if (radio) QCOMPARE(ip->isEnabled(), w.Get<QRadioButton>("fixedAddressRadio")->isChecked());
}

void ApplyTest::cancelShowsTheStoredSettingsAndCloses() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  bool ended = false;
  QObject::connect(&w.form(), &MainWindow::ended, &w.form(), [&ended] { ended = true; });
  auto* name = w.Get<QLineEdit>("bridgeNameEdit");
  const QString stored = name->text();
  name->setText(QStringLiteral("Changed"));
  Named<QPushButton>(&w.form(), "cancelButton")->click();
  // Cancel both undoes the edit on the page and closes. The form still exists after ended, which
  // is why its controls can be read here.
  QCOMPARE(name->text(), stored);
  QVERIFY(!Named<QPushButton>(&w.form(), "applyButton")->isEnabled());
  QVERIFY(ended);
  QVERIFY(!w.SentAnything());
}

void ApplyTest::securityPageIsCheckedAndStoredWithItsMarker() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  Named<QTabWidget>(&w.form(), "pages")
      ->setCurrentWidget(Named<SecurityPage>(&w.form(), "securityPage"));
  // Simulated mouse and key events stand in for a user, so the window has to be on screen first.
  // Setting a control from code would skip signals such as clicked and textEdited, which Qt emits
  // for user input.
  w.form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&w.form()));
  QTest::mouseClick(w.Get<QRadioButton>("wep64Radio"), Qt::LeftButton);
  QTest::mouseClick(w.Get<QRadioButton>("defaultKeyRadio2"), Qt::LeftButton);
  auto* key = w.Get<QLineEdit>("keyEdit2");
  // Three digits are no 64-bit key. The digits typed further down are added to them and give
  // 0a1b2c3d4e, the ten digits, or five bytes, that such a key needs.
  QTest::keyClicks(key, QStringLiteral("0a1"));
  Named<QPushButton>(&w.form(), "applyButton")->click();
  QCOMPARE(w.shown.notices, QStringList{QStringLiteral("Invalid Key Format!!")});
  QVERIFY(!w.SentAnything());

  QTest::keyClicks(key, QStringLiteral("b2c3d4e"));
  w.shown.notices.clear();
  Named<QPushButton>(&w.form(), "applyButton")->click();
  SimRig::Settle(w.form());
  QVERIFY(w.shown.notices.isEmpty());
  QVERIFY(w.Sent(CommandOpcode::kCommit));
  DeviceConfig stored = w.bridge().storedConfig();
  QCOMPARE(int{stored.wepType()}, int{kWepType64});
  QCOMPARE(int{stored.wepEnabled()}, 1);
  // The stored index counts from 0, so the second radio button is stored as 1, and keyEdit2
  // likewise lands in key record 1.
  QCOMPARE(int{stored.defaultKeyIndex()}, 1);
  // Takes the first 11 bytes of the key record. The five key bytes stand at offsets 3 to 7 with
  // zeros on both sides, so a key written at the wrong offset fails the comparison.
  const std::vector<std::uint8_t> record(stored.wepKeyBytes(1).begin(),
                                         stored.wepKeyBytes(1).begin() + 11);
  QCOMPARE(record, (std::vector<std::uint8_t>{0, 0, 0, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0, 0, 0}));
  // A key typed by hand, not made from a passphrase, is recorded as kManual in the marker file.
  QCOMPARE(ReadWepMarker(QDir(w.rig.dir.path()).filePath(QStringLiteral("WEP")).toStdString()),
           KeyFormat::kManual);
}

void ApplyTest::longStoredNamesAreShownAndWrittenBackWhole() {
  const QString longName = QStringLiteral("Loading bay north, second floor, rack 12");  // 40
  const QString longNetwork = QStringLiteral("Warehouse-North-Wireless-Backbone-7");    // 35
  const QString heard = QStringLiteral("Warehouse-South-Wireless-Backbone");            // 33
  // The names must be in the bridge before the login, so its settings are filled in through the
  // window's setup function. LoggedIn offers no such step, and the Configuration page is therefore
  // brought to the front below.
  LoggedInWindow w([&](sim::BridgeSettings& s) {
    s.name = longName.toStdString();
    s.ssid = longNetwork.toStdString();
    sim::AccessPoint ap;
    ap.bssid = {0x00, 0x0c, 0x43, 0x00, 0x00, 0x01};
    ap.ssid = heard.toStdString();
    s.survey = {ap};
  });
  QVERIFY(w.loggedIn);
  MainWindow& form = w.form();
  Named<QTabWidget>(&form, "pages")
      ->setCurrentWidget(Named<ConfigurationPage>(&form, "configurationPage"));
  auto* name = Named<QLineEdit>(&form, "bridgeNameEdit");
  auto* network = Named<QComboBox>(&form, "networkNameBox");
  QCOMPARE(name->text(), longName);
  QCOMPARE(network->currentText(), longNetwork);

  // A name picked from the survey is taken whole too.
  form.onNetworkNamesWanted();
  // The survey is answered after the call has returned; the access point's name is in the list
  // once it has settled.
  SimRig::Settle(form);
  // Were the name not in the list, findText would give -1 and the comparison after it would fail.
  network->setCurrentIndex(network->findText(heard));
  QCOMPARE(network->currentText(), heard);
  // Shows the settings held for the device again, which discards the name picked from the survey;
  // the Apply below must therefore write the long stored name.
  form.ShowDeviceSettings();
  QCOMPARE(network->currentText(), longNetwork);

  // Another change is applied; the names go back to the bridge as they came.
  Named<QLineEdit>(&form, "ipAddressEdit")->setText(QStringLiteral("192.168.0.77"));
  Named<QPushButton>(&form, "applyButton")->click();
  SimRig::Settle(form);
  QVERIFY(w.shown.notices.isEmpty());
  const DeviceConfig stored = w.bridge().storedConfig();
  // Both names are beyond the 32 characters that can be typed. They would come back shortened if
  // the write took them through the edit's limit.
  QCOMPARE(QString::fromStdString(stored.bridgeName()), longName);
  QCOMPARE(QString::fromStdString(stored.ssid()), longNetwork);
  QCOMPARE(stored.ipAddress(), (IpOctets{192, 168, 0, 77}));

  // Typing stays within the limit: a shown name is not lengthened, a typed one stops at 32.
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  name->setFocus();
  // False moves the cursor without selecting, so the x would be appended if there were room, not
  // replace the text.
  name->end(false);
  QTest::keyClicks(name, QStringLiteral("x"));
  QCOMPARE(name->text(), longName);
  name->clear();
  // 40 characters are typed and the first 32 stay, up to the comma after "floor"; the eight of "
  // rack 12" are refused.
  QTest::keyClicks(name, longName);
  QCOMPARE(name->text(), longName.left(32));
}

// The bridge runs 64-bit WEP; switched to 128-bit, a key left as it is would keep a 64-bit key
// under the 128-bit type. Apply says which keys to enter and sends nothing until they are.
void ApplyTest::keysOfTheOtherLengthAreNotKept() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  // Changes the program's copy of the settings, not the bridge. The CRC is stamped again because
  // the fields it covers have changed, and ShowDeviceSettings then brings the page in line with
  // the copy.
  DeviceConfig& config = w.rig.core.Channel().Config();
  config.set_wepType(kWepType64);
  config.set_wepEnabled(1);
  StampConfigCrc(config);
  w.form().ShowDeviceSettings();
  Named<QTabWidget>(&w.form(), "pages")
      ->setCurrentWidget(Named<SecurityPage>(&w.form(), "securityPage"));
  w.form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&w.form()));
  QTest::mouseClick(w.Get<QRadioButton>("wep128Radio"), Qt::LeftButton);
  // 26 digits are 13 bytes, the length of a 128-bit WEP key as it is entered.
  const QString key26 = QStringLiteral("00112233445566778899aabbcc");
  QTest::keyClicks(w.Get<QLineEdit>("keyEdit1"), key26);

  Named<QPushButton>(&w.form(), "applyButton")->click();
  // Key1 was typed at the new length, so the notice must leave it out and name the three that
  // would keep their 64-bit content.
  QCOMPARE(w.shown.notices,
           QStringList{QStringLiteral(
               "Invalid Key Format!!\nThe bridge's keys are 64-bit keys, and Key2, Key3 and Key4 "
               "would keep them. Enter Key2, Key3 and Key4 for 128-bit WEP (26 hexadecimal digits "
               "each), or create the keys with a passphrase.")});
  QVERIFY(!w.SentAnything());

  // With these three entered no key of the old length remains, and the same Apply goes through.
  for (const char* name : {"keyEdit2", "keyEdit3", "keyEdit4"})
    QTest::keyClicks(w.Get<QLineEdit>(name), key26);
  w.shown.notices.clear();
  Named<QPushButton>(&w.form(), "applyButton")->click();
  SimRig::Settle(w.form());
  QVERIFY(w.shown.notices.isEmpty());
  QVERIFY(w.Sent(CommandOpcode::kCommit));
  QCOMPARE(int{w.bridge().storedConfig().wepType()}, int{kWepType128});
}

// The click returns as soon as the write has started: while its first piece waits for the
// bridge's reply no wait runs anywhere, the window repaints from the program's own loop, and what
// would disturb the write is greyed and refused.
void ApplyTest::windowTakesEventsWhileTheWriteWaits() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  MainWindow& form = w.form();
  Named<QTimer>(&form, "statusTimer")->stop();  // no status read comes first
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  PaintCounter counter;
  // The filter sits on the main window itself, so repaints of its child controls are not counted.
  form.installEventFilter(&counter);
  QSignalSpy ended(&form, &MainWindow::ended);
  auto* name = w.Get<QLineEdit>("bridgeNameEdit");
  name->setText(QStringLiteral("Renamed"));

  Named<QPushButton>(&form, "applyButton")->click();
  // These checks run straight after the click, before anything is settled. The write is under way,
  // no nested wait is running, and a pending deadline shows that a request awaits its reply; the
  // first piece is out but Commit is not.
  QVERIFY(form.WriteRunning());
  QVERIFY(!w.rig.core.engine.WaitInProgress());
  QVERIFY(w.rig.core.Requests().NextDeadline().has_value());
  QVERIFY(w.Sent(CommandOpcode::kWriteMemory));
  QVERIFY(!w.Sent(CommandOpcode::kCommit));
  for (const char* button : {"applyButton", "okButton", "cancelButton", "logoutButton"})
    QVERIFY2(!Named<QPushButton>(&form, button)->isEnabled(), button);
  QVERIFY(!Named<QTabWidget>(&form, "pages")->tabBar()->isEnabled());
  // The wait cursor is set for the whole application, so the end of the write has to take it back;
  // that is checked after Settle.
  QVERIFY(QApplication::overrideCursor() != nullptr);
  QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

  // update() merely schedules a paint. QTRY_VERIFY runs the event loop until the count rises or
  // its timeout passes, so a rise shows that the window is served during the write.
  const int paints = counter.paints;
  form.update();
  QTRY_VERIFY(counter.paints > paints);
  // A disabled button swallows the click. Calling the handlers directly afterwards gets past the
  // grey buttons and tests the refusal inside them.
  QTest::mouseClick(Named<QPushButton>(&form, "cancelButton"), Qt::LeftButton);
  form.onCancelClicked();  // its handler refuses as well
  form.onOkClicked();
  QCOMPARE(name->text(), QStringLiteral("Renamed"));
  QCOMPARE(ended.count(), 0);
  QVERIFY(form.WriteRunning());

  SimRig::Settle(form);
  QVERIFY(!form.WriteRunning());
  QVERIFY(w.Sent(CommandOpcode::kCommit));
  QCOMPARE(w.bridge().restarts(), 1);
  // The refused Cancel and OK were not stored up for later: the window stays open when the write
  // has ended.
  QCOMPARE(ended.count(), 0);
  QVERIFY(QApplication::overrideCursor() == nullptr);
  QVERIFY(Named<QPushButton>(&form, "logoutButton")->isEnabled());
  QVERIFY(Named<QTimer>(&form, "browseTimer")->isActive());
}

void ApplyTest::closeDuringTheWriteWaitsForItsOutcome_data() {
  QTest::addColumn<bool>("refused");
  QTest::newRow("written") << false;
  QTest::newRow("refused") << true;
}

// Closing the window (close box, Exit, a termination signal) while the write waits lets the write
// end: the bridge gets all of it or none, the outcome is shown, and then the window closes.
void ApplyTest::closeDuringTheWriteWaitsForItsOutcome() {
  QFETCH(bool, refused);
  LoggedIn w;
  QVERIFY(w.loggedIn);
  MainWindow& form = w.form();
  // Holds -1 until ended arrives, then the number of notices shown by that time. One value thus
  // tells both whether the window has closed and whether the outcome was shown before it did.
  int noticesAtTheEnd = -1;
  QObject::connect(&form, &MainWindow::ended, &form,
                   [&] { noticesAtTheEnd = static_cast<int>(w.shown.notices.size()); });
  w.Get<QLineEdit>("bridgeNameEdit")->setText(QStringLiteral("Renamed"));
  if (refused) w.bridge().faults().refuseConfigPiece = 3;

  Named<QPushButton>(&form, "applyButton")->click();
  form.close();
  // close() has returned but the window has not ended: the request is held until the write is
  // over.
  QCOMPARE(noticesAtTheEnd, -1);
  QVERIFY(form.WriteRunning());

  SimRig::Settle(form);
  // A refused write ends with 1 notice shown before the close, a good one with 0; either way the
  // value is no longer -1, so the window did close.
  QCOMPARE(noticesAtTheEnd, refused ? 1 : 0);
  QCOMPARE(w.bridge().restarts(), refused ? 0 : 1);
  QCOMPARE(w.bridge().storedConfig().bridgeName() == "Renamed", !refused);
}

// The window goes (the program ends) while the write waits: the write runs to its end without it.
void ApplyTest::writeOutlivesItsWindow() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  w.Get<QLineEdit>("bridgeNameEdit")->setText(QStringLiteral("Renamed"));
  Named<QPushButton>(&w.form(), "applyButton")->click();
  // Destroys the windows while the first piece awaits its reply. From here w.form() must not be
  // used, which is why the requests are run directly below instead of through SimRig::Settle.
  w.windows.reset();
  // The wait cursor belongs to the application and would outlast the window if its destruction did
  // not restore it.
  QVERIFY(QApplication::overrideCursor() == nullptr);
  w.rig.core.Requests().RunUntilIdle();
  QCOMPARE(w.bridge().restarts(), 1);
  QCOMPARE(w.bridge().storedConfig().bridgeName(), std::string("Renamed"));
}

// Apply while a status read has the command channel: the write starts once the read has ended,
// instead of finding the channel busy.
void ApplyTest::applyDuringAStatusReadWritesAfterIt() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  MainWindow& form = w.form();
  w.Get<QLineEdit>("bridgeNameEdit")->setText(QStringLiteral("Renamed"));
  // Starts the read by calling the timer's handler, so the test need not wait for a tick and knows
  // that the read came first.
  form.onStatusTick();
  QVERIFY(form.StatusTickRunning());
  Named<QPushButton>(&form, "applyButton")->click();
  // The write counts as running while it is still queued, so the window is already guarded against
  // other actions although no WriteMemory has gone out.
  QVERIFY(form.WriteRunning());
  QVERIFY(!w.Sent(CommandOpcode::kWriteMemory));

  SimRig::Settle(form);
  QVERIFY(w.shown.notices.isEmpty());
  QVERIFY(!form.StatusTickRunning());
  QVERIFY(!form.WriteRunning());
  QCOMPARE(w.bridge().storedConfig().bridgeName(), std::string("Renamed"));
  QCOMPARE(w.bridge().restarts(), 1);
  // After the restart the bridge is no longer polled for its status; the browse timer has taken
  // over and leads back to the login screen.
  QVERIFY(!Named<QTimer>(&form, "statusTimer")->isActive());
  QVERIFY(Named<QTimer>(&form, "browseTimer")->isActive());
}

// The network-name list's survey has the channel too: Apply's write waits for its answer.
void ApplyTest::applyDuringASurveyWritesAfterIt() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  MainWindow& form = w.form();
  w.Get<QLineEdit>("bridgeNameEdit")->setText(QStringLiteral("Renamed"));
  form.onNetworkNamesWanted();
  Named<QPushButton>(&form, "applyButton")->click();
  QVERIFY(form.WriteRunning());
  // The click has been accepted, but the survey still holds the channel, so no piece may have been
  // sent.
  QVERIFY(!w.Sent(CommandOpcode::kWriteMemory));

  SimRig::Settle(form);
  // No notice means that neither the survey nor the write ran into a busy channel.
  QVERIFY(w.shown.notices.isEmpty());
  QVERIFY(!form.WriteRunning());
  QCOMPARE(w.bridge().storedConfig().bridgeName(), std::string("Renamed"));
  QCOMPARE(w.bridge().restarts(), 1);
}

// The region question (the real window) returns to the event loop: nothing is sent until Yes,
// and the write then goes on from the answer.
void ApplyTest::regionQuestionReturnsAtOnceAndApplyGoesOnFromTheAnswer() {
  LoggedIn w;
  QVERIFY(w.loggedIn);
  MainWindow& form = w.form();
  QuestionWindow& question = w.windows->question;
  // Removes any prepared answer, so the question appears as a real window and waits for a button.
  question.SetAnswerSeam({});
  w.Get<QComboBox>("regionBox")->setCurrentIndex(5);  // "Europe"; the bridge has "USA"
  QSignalSpy ended(&form, &MainWindow::ended);

  Named<QPushButton>(&form, "okButton")->click();
  QVERIFY(question.isVisible());
  // The click on OK has returned with the question still open. The write has not begun, and the
  // close that OK asks for has not happened either.
  QVERIFY(!form.WriteRunning());
  QVERIFY(!w.SentAnything());
  QCOMPARE(ended.count(), 0);

  QTest::mouseClick(Named<QPushButton>(&question, "yesButton"), Qt::LeftButton);
  // The answer itself starts the write, without a second click on OK.
  QVERIFY(form.WriteRunning());
  SimRig::Settle(form);
  QCOMPARE(int{w.bridge().storedConfig().region()}, 5);
  QCOMPARE(ended.count(), 1);  // OK closes the window after the write
}

}  // namespace kx::ui::testing

// Supplies main with the application object the widgets need. The .moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(kx::ui::testing::ApplyTest)
#include "apply_test.moc"
