// The pages and the login panel on their own: what each shows from a plain value, what it reads
// back from its controls, the signals later screens hang their handlers on, and the focus
// order a user tabs through.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "app/ui/login_panel.h"
#include "named_control.h"
#include "security/ui/security_page.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/stations_page.h"
#include "settings/ui/status_page.h"
#include "ui/toolkit.h"
#include "upgrade/ui/upgrade_page.h"

namespace kx::ui::testing {

// Tests the pages and the login panel one at a time, without a main window around them. Most tests
// hand a page a plain value, then compare what it reads back or what its controls, found by name,
// display. Signals are collected in a QSignalSpy or by a lambda that appends to a list. Tests that
// move the focus, type or click first show the page and wait until it is exposed.
class PagesTest : public QObject {
  Q_OBJECT

 private slots:
  void configurationShowsAndReadsItsSettings();
  void configurationSaysWhatChanged();
  void configurationTabsThroughItsInputs();
  void securityMirrorsItsState();
  void securityOpensAndClosesItsInputs();
  void securityKeyFieldsFilterTyping();
  // The rows come from the function with the _data ending, which Qt Test runs first; the test then
  // runs once per row.
  void statusShowsEachLinkState_data();
  void statusShowsEachLinkState();
  void surveyEmptiesTheRowsItDoesNotFill();
  void upgradeBrowseIsSaid();
  void loginPanelListsBridgesAndWaits();
  void loginPanelSaysWhatTheUserWants();
};

namespace {

// A region is an index into this list: 0 is the "-Select Region-" entry and 3 is "USA".
const QStringList kRegions = {"-Select Region-", "Africa", "Asia", "USA"};

}  // namespace

// A round trip: whatever Show puts into the controls, Read must give back unchanged.
void PagesTest::configurationShowsAndReadsItsSettings() {
  ConfigurationPage page;
  // The names go in before Show, because a region is picked by its index and an empty box has
  // nothing to pick.
  page.SetRegionNames(kRegions);
  ConfigurationView shown;
  shown.bridgeName = QStringLiteral("Lobby");
  shown.networkName = QStringLiteral("ANY");
  shown.region = 3;
  shown.addressing = Addressing::kFixed;
  shown.ip = QStringLiteral("192.168.1.20");
  shown.subnetMask = QStringLiteral("255.255.255.0");
  shown.gateway = QStringLiteral("192.168.1.1");
  shown.networkMode = NetworkMode::kAdHoc;
  shown.channels = QStringList{"CH01", "CH06", "CH11"};
  shown.channel = 1;
  shown.newPassword = QStringLiteral("secret");
  shown.confirmPassword = QStringLiteral("secret");
  page.Show(shown);

  const ConfigurationView read = page.Read();
  QCOMPARE(read.bridgeName, shown.bridgeName);
  QCOMPARE(read.networkName, shown.networkName);
  QCOMPARE(read.region, 3);
  // Index 3 counts from 0, so it is the fourth name.
  QCOMPARE(Named<QComboBox>(&page, "regionBox")->currentText(), QStringLiteral("USA"));
  QCOMPARE(read.addressing, Addressing::kFixed);
  QCOMPARE(read.ip, shown.ip);
  QCOMPARE(read.subnetMask, shown.subnetMask);
  QCOMPARE(read.gateway, shown.gateway);
  QCOMPARE(read.networkMode, NetworkMode::kAdHoc);
  QCOMPARE(read.channels, shown.channels);
  QCOMPARE(read.channel, 1);
  // The old password was left unset in the value shown, so it comes back empty.
  QCOMPARE(read.oldPassword, QString());
  QCOMPARE(read.newPassword, shown.newPassword);
  QCOMPARE(read.confirmPassword, shown.confirmPassword);

  // A choice left out keeps the buttons as they are.
  ConfigurationView partial = read;
  partial.addressing = Addressing::kNone;
  partial.networkMode = NetworkMode::kNone;
  page.Show(partial);
  // The kNone values just shown must not uncheck the radios: the choices of the first Show are
  // still read.
  QCOMPARE(page.Read().addressing, Addressing::kFixed);
  QCOMPARE(page.Read().networkMode, NetworkMode::kAdHoc);

  // The names heard by a survey replace the list; with nothing matching, the box shows no text.
  page.ShowNetworkNames({"OfficeNet", "Guest"}, 1);
  // The second argument is the index of the name to select, here the second one.
  QCOMPARE(page.Read().networkName, QStringLiteral("Guest"));
  page.ShowNetworkNames({"OfficeNet"}, -1);
  QCOMPARE(page.Read().networkName, QString());
  // One entry, not three: the list was replaced and not added to, and an unselected name stays in
  // it.
  QCOMPARE(Named<QComboBox>(&page, "networkNameBox")->count(), 1);
}

void PagesTest::configurationSaysWhatChanged() {
  ConfigurationPage page;
  page.SetRegionNames(kRegions);
  // Counts each report of a change; the checks compare counts from before and after an edit.
  QSignalSpy changed(&page, &ConfigurationPage::changed);
  QList<Addressing> addressing;
  connect(&page, &ConfigurationPage::addressingClicked, &page,
          [&addressing](Addressing a) { addressing << a; });

  // setText emits textChanged but not textEdited, so these checks also show that texts set by the
  // program are reported, not only typed ones.
  Named<QLineEdit>(&page, "oldPasswordEdit")->setText(QStringLiteral("old"));
  QCOMPARE(changed.count(), 0);  // an old password alone changes nothing
  for (const char* edit :
       {"bridgeNameEdit", "ipAddressEdit", "newPasswordEdit", "confirmPasswordEdit"}) {
    // Taken anew for each field. The check asks for more reports, not for exactly one more, so a
    // single edit may raise several.
    const qsizetype before = changed.count();
    Named<QLineEdit>(&page, edit)->setText(QStringLiteral("1"));
    QVERIFY2(changed.count() > before, edit);
  }
  const qsizetype before = changed.count();
  // Index 2 is "Asia". A combo box reports an index only when it differs from the current one.
  Named<QComboBox>(&page, "regionBox")->setCurrentIndex(2);
  QVERIFY(changed.count() > before);

  // Checks the program makes are said like the user's, inside the call.
  ConfigurationView view = page.Read();
  view.addressing = Addressing::kAutomatic;
  page.Show(view);
  // Exactly one entry, present as soon as Show returns, so a handler has run before the caller's
  // next line.
  QCOMPARE(addressing, QList<Addressing>{Addressing::kAutomatic});
  page.Show(view);  // already checked: nothing
  QCOMPARE(addressing.size(), 1);

  // Grey address edits take no input.
  page.SetAddressOpen(false);
  // The three address edits close together with the one call.
  for (const char* edit : {"ipAddressEdit", "subnetMaskEdit", "gatewayEdit"})
    QVERIFY(!Named<QLineEdit>(&page, edit)->isEnabled());
  page.SetAddressOpen(true);
  QVERIFY(Named<QLineEdit>(&page, "ipAddressEdit")->isEnabled());
}

// Walks two stretches of the tab order with real key presses. The page has to be on screen for
// that, as keyboard focus needs an exposed window.
void PagesTest::configurationTabsThroughItsInputs() {
  ConfigurationPage page;
  page.SetRegionNames(kRegions);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  // The first name is the starting point and the other two are the stops expected after one Tab
  // each.
  const char* const order[] = {"bridgeNameEdit", "networkNameBox", "regionBox"};
  Named<QWidget>(&page, order[0])->setFocus();
  for (const char* next : {order[1], order[2]}) {
    // The key goes to whatever has the focus now, so each Tab carries on from where the last one
    // led.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The focus may sit on a child inside the named control, such as the edit of a combo box, so
    // either counts.
    QTRY_VERIFY2(Named<QWidget>(&page, next)->hasFocus() ||
                     Named<QWidget>(&page, next)->isAncestorOf(QApplication::focusWidget()),
                 next);
  }
  // Starts afresh at the old password; what lies between the region box and it is not tabbed
  // through here.
  Named<QWidget>(&page, "oldPasswordEdit")->setFocus();
  for (const char* next : {"newPasswordEdit", "confirmPasswordEdit"}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY2(Named<QWidget>(&page, next)->hasFocus(), next);
  }
}

namespace {

// The names count from 1 but the page's key indexes from 0: keys[1] is "keyEdit2", and "keyEdit3"
// reports index 2.
const char* const kKeyNames[] = {"keyEdit1", "keyEdit2", "keyEdit3", "keyEdit4"};

// A page as the display leaves it for a block with WEP on and the given key format.
SecurityPageState Shown(WepMode mode, KeyFormat format) {
  DeviceConfig config;
  config.set_wepEnabled(1);
  // Any mode other than kWep64 gives the 128-bit type; the callers here pass just these two.
  config.set_wepType(mode == WepMode::kWep64 ? kWepType64 : kWepType128);
  config.set_authType(kAuthSharedKey);
  // Counts from 0, so the page checks the radio named "defaultKeyRadio4".
  config.set_defaultKeyIndex(3);
  // No keys are set in the block; the fields of the chosen format show a mask of ten asterisks
  // instead.
  return ShowSecurityPage(config, format);
}

}  // namespace

// Shows several states in a row on one page, because the hard part is the change from one to the
// next: limits, texts and radios left by the earlier state must not leak into the later one.
void PagesTest::securityMirrorsItsState() {
  SecurityPage page;
  QList<int> edited;
  connect(&page, &SecurityPage::keyEdited, &page,
          [&edited](int index, const QString&) { edited << index; });

  SecurityPageState state = Shown(WepMode::kWep128, KeyFormat::kManual);
  // Replaces the mask of the second field only, so one field shows a key and the others the mask.
  state.keys[1] = "0123456789";
  page.Show(state);
  QVERIFY(Named<QRadioButton>(&page, "wep128Radio")->isChecked());
  QCOMPARE(Named<QComboBox>(&page, "authenticationBox")->currentText(),
           QStringLiteral("Shared Key"));
  QVERIFY(Named<QRadioButton>(&page, "manualRadio")->isChecked());
  QVERIFY(Named<QRadioButton>(&page, "defaultKeyRadio4")->isChecked());
  // The format is manual, so the passphrase field has no mask; with kPassphrase it would show one.
  QCOMPARE(Named<QLineEdit>(&page, "passphraseEdit")->text(), QString());
  QCOMPARE(Named<QLineEdit>(&page, "keyEdit1")->text(), QStringLiteral("**********"));
  QCOMPARE(Named<QLineEdit>(&page, "keyEdit2")->text(), QStringLiteral("0123456789"));
  // 26 hexadecimal digits are 104 bits, the secret part of a 128-bit WEP key. A 64-bit key has 40
  // such bits, so its limit is 10 digits.
  for (const char* key : kKeyNames)
    QCOMPARE(Named<QLineEdit>(&page, key)->maxLength(), 26);
  // One report per field, in field order, for a single Show.
  QCOMPARE(edited, (QList<int>{0, 1, 2, 3}));  // the program's texts are reported too

  // A long key followed by a 64-bit page: the field never reports a text cut by the new limit.
  state.keys[1] = "0123456789ABCDEF0123456789";
  page.Show(state);
  QList<QString> texts;
  // Connected after the long key was shown, so the list holds only what the next Show reports.
  connect(&page, &SecurityPage::keyEdited, &page,
          [&texts](int, const QString& text) { texts << text; });
  SecurityPageState wep64 = Shown(WepMode::kWep64, KeyFormat::kManual);
  page.Show(wep64);
  // The text has to be replaced before the limit drops from 26 to 10. The other way round, the key
  // would first be cut to "0123456789" and that remainder reported. The mask has ten characters
  // and just fits.
  QCOMPARE(Named<QLineEdit>(&page, "keyEdit2")->text(), QStringLiteral("**********"));
  QCOMPARE(Named<QLineEdit>(&page, "keyEdit2")->maxLength(), 10);
  // One entry for four fields: the other three held the mask already, and setting an equal text
  // reports nothing.
  QCOMPARE(texts, QList<QString>{QStringLiteral("**********")});

  // None of a group leaves none of its radios checked.
  page.Show(SecurityPageState{});
  // The earlier states left a radio checked in each group. Qt refuses to uncheck the checked
  // button of an exclusive group, so a plain setChecked(false) would not be enough to reach this
  // state.
  for (const char* radio :
       {"wepOffRadio", "wep64Radio", "wep128Radio", "passphraseRadio", "manualRadio",
        "defaultKeyRadio1", "defaultKeyRadio2", "defaultKeyRadio3", "defaultKeyRadio4"}) {
    QVERIFY2(!Named<QRadioButton>(&page, radio)->isChecked(), radio);
  }
  QCOMPARE(Named<QComboBox>(&page, "authenticationBox")->currentIndex(), -1);
}

// With a passphrase the key fields close and the passphrase field opens. With WEP off, everything
// checked here except the radios of the WEP mode closes.
void PagesTest::securityOpensAndClosesItsInputs() {
  SecurityPage page;
  page.Show(Shown(WepMode::kWep64, KeyFormat::kPassphrase));
  QVERIFY(Named<QComboBox>(&page, "authenticationBox")->isEnabled());
  QVERIFY(Named<QRadioButton>(&page, "manualRadio")->isEnabled());
  QVERIFY(Named<QRadioButton>(&page, "defaultKeyRadio2")->isEnabled());
  QVERIFY(Named<QLineEdit>(&page, "passphraseEdit")->isEnabled());
  QCOMPARE(Named<QLineEdit>(&page, "passphraseEdit")->text(), QStringLiteral("**********"));
  for (const char* key : kKeyNames)
    QVERIFY2(!Named<QLineEdit>(&page, key)->isEnabled(), key);
  // Grey and open inputs differ in colour, not only in their enabled state.
  QCOMPARE(Named<QLineEdit>(&page, "keyEdit1")->palette().color(QPalette::Disabled, QPalette::Base),
           ColourValue(InputColour::kMenu));
  // A palette keeps separate colours for disabled and active widgets, so each field is asked for
  // the group it is in.
  QCOMPARE(
      Named<QLineEdit>(&page, "passphraseEdit")->palette().color(QPalette::Active, QPalette::Base),
      ColourValue(InputColour::kWindow));

  // A DeviceConfig with nothing set stands for WEP off.
  page.Show(ShowSecurityPage(DeviceConfig{}, KeyFormat::kManual));
  QVERIFY(Named<QRadioButton>(&page, "wepOffRadio")->isChecked());
  for (const char* radio :
       {"passphraseRadio", "manualRadio", "defaultKeyRadio1", "defaultKeyRadio4"})
    QVERIFY2(!Named<QRadioButton>(&page, radio)->isEnabled(), radio);
  QVERIFY(!Named<QComboBox>(&page, "authenticationBox")->isEnabled());
  QVERIFY(!Named<QLineEdit>(&page, "passphraseEdit")->isEnabled());
  // Radios of the WEP mode stay open whatever the state.
  QVERIFY(Named<QRadioButton>(&page, "wep64Radio")->isEnabled());
}

void PagesTest::securityKeyFieldsFilterTyping() {
  SecurityPage page;
  // The manual format opens the key fields, so typing can reach them.
  page.Show(Shown(WepMode::kWep64, KeyFormat::kManual));
  QList<int> pressed;
  connect(&page, &SecurityPage::keyPressed, &page, [&pressed](int index) { pressed << index; });
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  auto* key3 = Named<QLineEdit>(&page, "keyEdit3");
  key3->setFocus();
  // Traced: "x" is kept, "0123" follows, "g" is refused, "45678" fills the field to ten
  // characters, and "9ABC" is stopped by the limit.
  QTest::keyClicks(key3, QStringLiteral("x0123g456789ABC"));
  // "x" replaced the mask; after it only hexadecimal digits, up to the 10-character limit.
  QCOMPARE(key3->text(), QStringLiteral("x012345678"));
  // Fifteen keys were typed and fifteen reported, although only ten characters went in: keyPressed
  // tells of refused keys too.
  QCOMPARE(pressed.size(), 15);
  // Index 2 is the third field, the one typed into.
  QVERIFY(std::all_of(pressed.begin(), pressed.end(), [](int index) { return index == 2; }));
}

// The first three columns are put into the link status; the rest is what the page must show for
// it. The top and height columns pin where the link text sits: 24 and 17 on one line, 20 and 29
// for the long name.
void PagesTest::statusShowsEachLinkState_data() {
  QTest::addColumn<int>("state");
  QTest::addColumn<int>("signal");
  QTest::addColumn<QString>("ssid");
  QTest::addColumn<QString>("connectTo");
  QTest::addColumn<bool>("barEnabled");
  QTest::addColumn<int>("bar");
  QTest::addColumn<QString>("percent");
  QTest::addColumn<QString>("rx");
  QTest::addColumn<int>("top");
  QTest::addColumn<int>("height");
  // The bytes of the access point address set in the test, as lower-case hexadecimal pairs after
  // two blanks.
  const QString ap = QStringLiteral("  00-11-22-aa-bb-cc");
  QTest::newRow("100 signal 57") << 100 << 57 << "Workshop"
                                 << "Workshop" + ap << true << 57 << "57%"
                                 << "   5" << 24 << 17;
  // The two ends of the range, 0 and 100, go to the bar and the percent text unscaled.
  QTest::newRow("100 signal 0") << 100 << 0 << "Workshop"
                                << "Workshop" + ap << true << 0 << "0%"
                                << "   5" << 24 << 17;
  QTest::newRow("100 signal 100") << 100 << 100 << "123456789"
                                  << "123456789" + ap << true << 100 << "100%"
                                  << "   5" << 24 << 17;
  // In state 101 the signal of 57 is not shown: the bar is full but disabled and the text is
  // "N/A".
  QTest::newRow("101 long name") << 101 << 57 << "1234567890"
                                 << "1234567890" + ap << false << 100 << "N/A"
                                 << "   5" << 20 << 29;
  // Scanning leaves the link text where the last link put it (here: one line, top 24) and the
  // bar enabled or not as it was (here: enabled, as the page starts).
  QTest::newRow("0 scanning") << 0 << 57 << "1234567890"
                              << "Scanning . . ." << true << 0 << "N/A"
                              << "" << 24 << 17;
}

void PagesTest::statusShowsEachLinkState() {
  QFETCH(int, state);
  QFETCH(int, signal);
  QFETCH(QString, ssid);
  StatusPage page;
  // Gives the link text a known place first. The scanning row does not move it, so its expected 24
  // and 17 come from here.
  page.PlaceConnectTo(ConnectToPlace::kOneLine);
  LinkStatus status;
  // The table holds plain ints, while the setters take one byte.
  status.set_state(static_cast<std::uint8_t>(state));
  status.set_signal(static_cast<std::uint8_t>(signal));
  status.set_ssid(ssid.toStdString());
  status.set_bssid({0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC});
  status.set_channel(6);
  status.set_ipAddress({192, 168, 1, 20});
  status.set_rxCount(5);
  status.set_txCount(12345);
  page.ShowLink(MakeStatusDisplay(status));

  const auto* connectTo = Named<QLabel>(&page, "connectToValue");
  const auto* bar = Named<QProgressBar>(&page, "signalStrengthBar");
  // QTEST fetches the expected value from the named column itself, so those columns need no
  // QFETCH.
  QTEST(connectTo->text(), "connectTo");
  QTEST(bar->isEnabled(), "barEnabled");
  QTEST(bar->value(), "bar");
  QTEST(Named<QLabel>(&page, "signalPercent")->text(), "percent");
  QTEST(Named<QLabel>(&page, "receivedValue")->text(), "rx");
  QTEST(connectTo->y(), "top");
  QTEST(connectTo->height(), "height");
  // While scanning, both counts are empty. Otherwise the sent count is shown as it is, whereas the
  // received 5 is padded to "   5".
  QCOMPARE(Named<QLabel>(&page, "transmittedValue")->text(),
           state == 0 ? QString() : QStringLiteral("12345"));
  QCOMPARE(Named<QLabel>(&page, "ipAddressValue")->text(), QStringLiteral("192.168.1.20"));
  // Channel 6 lies at 2407 + 5 x 6 = 2437 MHz. Channel and address are shown in each of the
  // states, scanning included.
  QCOMPARE(Named<QLabel>(&page, "channelValue")->text(), QStringLiteral("6 / 2.437GHz"));

  // A lost link clears every field and puts the link text at its cleared place.
  page.ShowLink(LostLinkDisplay());
  for (const char* name :
       {"connectToValue", "channelValue", "ipAddressValue", "transmittedValue", "receivedValue"})
    QCOMPARE(Named<QLabel>(&page, name)->text(), QString());
  QCOMPARE(bar->value(), 0);
  QCOMPARE(Named<QLabel>(&page, "signalPercent")->text(), QStringLiteral("N/A"));
  // The cleared place, 16 and 17, differs from both places in the table, so the label must have
  // moved whichever row ran.
  QCOMPARE(connectTo->y(), 16);
  QCOMPARE(connectTo->height(), 17);
}

// Fills the whole grid first, so that any text a later survey fails to clear stands out.
void PagesTest::surveyEmptiesTheRowsItDoesNotFill() {
  StationsPage page;
  page.SetHeadings({"Network Name(SSID)", "  AP MAC Address"});
  std::array<SurveyCells, kSurveyGridRows> grid{};
  for (auto& row : grid)
    row = {"A", "00-00-00-00-00-01", "x", "y", "z"};
  page.ShowSurvey(grid);
  grid = {};
  // Entry 1 is left empty on purpose, between two filled ones.
  grid[0] = {"OfficeNet", "00-0c-43-ab-cd-ef", "           6", "          57%", "    WEP On"};
  grid[2] = {"Guest", "00-0c-43-11-22-33", "          11", "            %", "    WEP Off"};
  page.ShowSurvey(grid);
  // Cell takes the column first and then the row. Row 0 holds the headings, so grid[0] appears in
  // row 1 and grid[2] in row 3.
  QCOMPARE(page.Cell(0, 0), QStringLiteral("Network Name(SSID)"));
  QCOMPARE(page.Cell(0, 1), QStringLiteral("OfficeNet"));
  QCOMPARE(page.Cell(1, 1), QStringLiteral("00-0c-43-ab-cd-ef"));
  QCOMPARE(page.Cell(3, 1), QStringLiteral("          57%"));
  QCOMPARE(page.Cell(0, 2), QString());  // a skipped entry leaves its row empty
  QCOMPARE(page.Cell(4, 2), QString());
  QCOMPARE(page.Cell(0, 3), QStringLiteral("Guest"));
  QCOMPARE(page.Cell(0, 16), QString());
  page.ShowSurvey({});
  // Runs up to and including kSurveyRows, because survey rows count from 1.
  for (int row = 1; row <= StationsPage::kSurveyRows; ++row)
    QCOMPARE(page.Cell(0, row), QString());
  // Clearing the survey leaves the headings alone.
  QCOMPARE(page.Cell(1, 0), QStringLiteral("  AP MAC Address"));

  QSignalSpy reScan(&page, &StationsPage::reScanClicked);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  QTest::mouseClick(Named<QPushButton>(&page, "reScanButton"), Qt::LeftButton);
  QTRY_COMPARE(reScan.count(), 1);
}

void PagesTest::upgradeBrowseIsSaid() {
  UpgradePage page;
  QSignalSpy browse(&page, &UpgradePage::browseClicked);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  QTest::mouseClick(Named<QPushButton>(&page, "browseButton"), Qt::LeftButton);
  QTRY_COMPARE(browse.count(), 1);

  // The path may be typed as well as chosen.
  auto* file = Named<QLineEdit>(&page, "imagePathEdit");
  file->setFocus();
  QTest::keyClicks(file, QStringLiteral("/tmp/a.bin"));
  // Read back from the edit, so a typed path counts without Browse having filled it in.
  QCOMPARE(page.ImagePath(), QStringLiteral("/tmp/a.bin"));
}

void PagesTest::loginPanelListsBridgesAndWaits() {
  LoginPanel panel;
  // The "BROWSE" entry is an item of the list too: one item with no bridge, two with one.
  panel.ShowBridges({"BROWSE"}, -1);
  QCOMPARE(panel.BridgeItemCount(), 1);
  QCOMPARE(panel.SelectedBridge(), -1);  // nothing selected when no bridge answered
  panel.ShowBridges({"Lobby 00-0c-43-12-34-56", "BROWSE"}, 0);
  QCOMPARE(panel.SelectedBridge(), 0);
  QCOMPARE(Named<QComboBox>(&panel, "bridgeBox")->currentText(),
           QStringLiteral("Lobby 00-0c-43-12-34-56"));

  panel.SetWaiting(true);
  // While waiting, neither the bridge nor the password can be changed; both open again afterwards.
  QVERIFY(!Named<QComboBox>(&panel, "bridgeBox")->isEnabled());
  QVERIFY(!Named<QLineEdit>(&panel, "passwordEdit")->isEnabled());
  panel.SetWaiting(false);
  QVERIFY(Named<QComboBox>(&panel, "bridgeBox")->isEnabled());
  QVERIFY(Named<QLineEdit>(&panel, "passwordEdit")->isEnabled());

  // The panel is not shown in this test, so isVisible would be false either way. isVisibleTo tells
  // whether the label would appear if the panel did.
  QVERIFY(!Named<QLabel>(&panel, "linkProblem")->isVisibleTo(&panel));
  panel.ShowLinkProblem(QStringLiteral("Run the program as root"));
  QVERIFY(Named<QLabel>(&panel, "linkProblem")->isVisibleTo(&panel));
}

// A selection made by the program stays silent; one made by the user is reported with its index.
void PagesTest::loginPanelSaysWhatTheUserWants() {
  LoginPanel panel;
  panel.ShowBridges({"Lobby 00-0c-43-12-34-56", "BROWSE"}, 0);
  QSignalSpy chosen(&panel, &LoginPanel::bridgeChosen);
  QSignalSpy login(&panel, &LoginPanel::loginWanted);
  panel.show();
  QVERIFY(QTest::qWaitForWindowExposed(&panel));

  panel.ShowBridges({"Lobby 00-0c-43-12-34-56", "BROWSE"}, 1);  // the program's choice
  QCOMPARE(chosen.count(), 0);
  auto* stations = Named<QComboBox>(&panel, "bridgeBox");
  stations->setFocus();
  // Up moves from index 1, selected by the call above, to index 0. Without that call there would
  // be nothing above to move to.
  QTest::keyClick(stations, Qt::Key_Up);  // the user's
  QTRY_COMPARE(chosen.count(), 1);
  // The first argument of the first report: the index of the bridge chosen.
  QCOMPARE(chosen.front().front().toInt(), 0);

  // Focus goes from the list to the password, where Enter asks for the login.
  QTest::keyClick(stations, Qt::Key_Tab);
  auto* password = Named<QLineEdit>(&panel, "passwordEdit");
  QTRY_VERIFY(password->hasFocus());
  QTest::keyClicks(password, QStringLiteral("pw"));
  QTest::keyClick(password, Qt::Key_Return);
  QTRY_COMPARE(login.count(), 1);
  // Asking for the login leaves the password in the field, so whoever handles the signal can still
  // read it.
  QCOMPARE(panel.Password(), QStringLiteral("pw"));
}

}  // namespace kx::ui::testing

QTEST_MAIN(kx::ui::testing::PagesTest)
#include "pages_test.moc"
