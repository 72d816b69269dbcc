// Start-up of the main window: what its creation handler leaves behind, the login state, the
// message table's effect on the picture message box, the controls the screens rely on, and the
// permission case.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "app/ui/login_panel.h"
#include "gui_rig.h"
#include "named_control.h"
#include "settings/tables.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/stations_page.h"
#include "ui/toolkit.h"

namespace kx::ui::testing {

// Each test creates a new set of windows over fake adapters and reads the controls by object name,
// so a renamed control breaks these tests. Tests that depend on the screen or the event loop show
// the window and wait for it; the others read properties that are already set once the windows
// exist.
class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void windowComesUpInTheLoginState();
  void buttonsShareFourPlaces();
  void pagesCarryTheirControls();
  void everyAddressApplyWritesShowsWithItsCaption();
  void addressEditKeepsDigitsAndDots_data();
  void addressEditKeepsDigitsAndDots();
  void permissionProblemIsSaidOnce_data();
  void permissionProblemIsSaidOnce();
};

void StartupTest::windowComesUpInTheLoginState() {
  // Two usable adapters, so start-up has nothing to complain about; the adapter count and the
  // empty list of message boxes below both depend on this.
  GuiRig rig({GoodAdapter("eth0"), GoodAdapter("eth1")});
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  QCOMPARE(form.windowTitle(), QStringLiteral("VELTRIX KX520 Configuration Utility"));
  QCOMPARE(form.size(), QSize(352, 426));
  QVERIFY(!form.TerminateRequested());

  // Link start-up probed both adapters; the protocol settings are the start-up ones.
  QCOMPARE(rig.core.adapter.usableCount(), 2);
  QCOMPARE(rig.core.engine.Settings().maximumFrameSize, 1500);
  // The braces give both sides of QCOMPARE the same type, which it requires, and would not compile
  // if the field could hold values beyond an int.
  QCOMPARE(int{rig.core.engine.Settings().retryCount}, 3);
  QCOMPARE(int{rig.core.engine.Settings().waitTime}, 1000);

  const auto* country = Named<QComboBox>(&form, "regionBox");
  QCOMPARE(country->count(), 12);
  // The list follows the order of the table, so an index in the box is also an index into
  // RegionNames.
  for (int i = 0; i < 12; ++i) {
    QCOMPARE(country->itemText(i).toStdString(), std::string(RegionNames[std::size_t(i)]));
  }
  // The leading spaces are part of the headings and are compared too.
  const QStringList headings = {"Network Name(SSID)", "  AP MAC Address", "    Channel",
                                "  Signal Strength", "    Security"};
  for (int c = 0; c < 5; ++c)
    QCOMPARE(Named<StationsPage>(&form, "stationsPage")->Cell(c, 0), headings[c]);
  QCOMPARE(Named<QLabel>(&form, "connectToValue")->geometry().top(), 24);
  QCOMPARE(Named<QLabel>(&form, "connectToValue")->height(), 17);
  QCOMPARE(Named<QLabel>(&form, "modelNameValue")->text(),
           QStringLiteral("KX520 Wireless Ethernet Bridge"));
  const QImage logo = Named<QLabel>(&form, "logo")->pixmap().toImage();
  // Checked before the comparisons, because two null images count as equal and missing pictures
  // would otherwise pass.
  QVERIFY(!logo.isNull());
  for (const char* image : {"loginLogo", "statusLogo", "aboutLogo"})
    QCOMPARE(Named<QLabel>(&form, image)->pixmap().toImage(), logo);

  // isVisible() means something here only because the window is on screen; it is false for every
  // child of a window that isn't shown.
  QVERIFY(Named<LoginPanel>(&form, "loginPanel")->isVisible());
  QVERIFY(!Named<QTabWidget>(&form, "pages")->isVisible());
  QVERIFY(Named<QPushButton>(&form, "loginButton")->isVisible());
  QVERIFY(Named<QPushButton>(&form, "exitButton")->isVisible());
  for (QPushButton* hidden :
       {Named<QPushButton>(&form, "applyButton"), Named<QPushButton>(&form, "cancelButton"),
        Named<QPushButton>(&form, "okButton"), Named<QPushButton>(&form, "logoutButton"),
        Named<QPushButton>(&form, "upgradeButton"),
        Named<QPushButton>(&form, "upgradeCancelButton"),
        Named<QPushButton>(&form, "upgradeLogoutButton")}) {
    QVERIFY2(!hidden->isVisible(), qPrintable(hidden->objectName()));
  }
  // Apply is disabled as well as hidden, so it doesn't come up ready to press when the pages first
  // appear.
  QVERIFY(!Named<QPushButton>(&form, "applyButton")->isEnabled());
  QVERIFY(!Named<QLabel>(&form, "linkProblem")->isVisible());

  // The first discovery comes one interval later; the status loop waits for a login.
  QVERIFY(Named<QTimer>(&form, "browseTimer")->isActive());
  QCOMPARE(Named<QTimer>(&form, "browseTimer")->interval(), 1000);
  QVERIFY(!Named<QTimer>(&form, "statusTimer")->isActive());
  QCOMPARE(Named<QTimer>(&form, "statusTimer")->interval(), 2000);
  // Nothing may pop up during a normal start.
  QVERIFY(shown.boxes.empty());
}

void StartupTest::buttonsShareFourPlaces() {
  GuiRig rig;
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  struct Row {
    const char* name;
    const char* caption;
    int place;  // 0 to 3, left to right
  };
  // Buttons with the same place number belong to different screens and cover each other, so no two
  // of them may show at once. Place 2, for example, holds Cancel, Exit and the Cancel of the
  // upgrade.
  const Row rows[] = {
      {"logoutButton", "Logout", 0},
      {"okButton", "OK", 1},
      {"upgradeLogoutButton", "Logout", 1},
      {"cancelButton", "Cancel", 2},
      {"exitButton", "Exit", 2},
      {"upgradeCancelButton", "Cancel", 2},
      {"upgradeButton", "Upgrade", 3},
      {"loginButton", "Login", 3},
      {"applyButton", "Apply", 3},
  };
  // A default QRect is null, which marks a place whose position isn't known yet.
  QRect places[4];
  for (const Row& row : rows) {
    const auto* button = Named<QPushButton>(&form, row.name);
    QCOMPARE(button->text(), QString::fromLatin1(row.caption));
    // Below the pages and the login panel, inside the window.
    QVERIFY2(button->geometry().top() >= Named<QTabWidget>(&form, "pages")->geometry().bottom(),
             row.name);
    QVERIFY2(form.rect().contains(button->geometry()), row.name);
    QRect& place = places[row.place];
    // The first button of a place fixes its rectangle and the later ones must match it. For place
    // 3 that is upgradeButton, which loginButton and applyButton then have to cover exactly.
    if (place.isNull()) place = button->geometry();
    QVERIFY2(button->geometry() == place, row.name);  // buttons of one place cover each other
  }
  for (int i = 1; i < 4; ++i) {
    // QRect::right() is the last column inside the rectangle, so a strict comparison lets
    // neighbours touch but not share a pixel.
    QVERIFY(places[i - 1].right() < places[i].left());  // side by side, none overlapping
    QCOMPARE(places[i].top(), places[0].top());
  }
}

void StartupTest::pagesCarryTheirControls() {
  GuiRig rig;
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;

  QStringList pages;
  for (int i = 0; i < Named<QTabWidget>(&form, "pages")->count(); ++i)
    pages << Named<QTabWidget>(&form, "pages")->tabText(i);
  // Compares names and order together, so a page that is added, moved or renamed fails here.
  QCOMPARE(pages,
           QStringList({"Status", "Configuration", "Security", "Stations", "Upgrade", "About"}));

  // Lengths the edits enforce on typing.
  const std::pair<const char*, int> lengths[] = {
      {"bridgeNameEdit", 32},      {"oldPasswordEdit", 32}, {"newPasswordEdit", 32},
      {"confirmPasswordEdit", 32}, {"passphraseEdit", 128}, {"ipAddressEdit", 15},
      {"subnetMaskEdit", 15},      {"gatewayEdit", 15},
  };
  for (const auto& [name, length] : lengths)
    QCOMPARE(Named<QLineEdit>(&form, name)->maxLength(), length);
  for (const char* name : {"networkNameBox", "channelBox"}) {
    auto* box = Named<QComboBox>(&form, name);
    QVERIFY(box->isEditable());
    // An editable combo box has no length limit of its own; the limit sits on the line edit inside
    // it.
    QCOMPARE(box->lineEdit()->maxLength(), 32);
  }
  for (const char* secret :
       {"passwordEdit", "oldPasswordEdit", "newPasswordEdit", "confirmPasswordEdit"})
    QCOMPARE(Named<QLineEdit>(&form, secret)->echoMode(), QLineEdit::Password);
  for (const char* address : {"ipAddressEdit", "subnetMaskEdit", "gatewayEdit"})
    QVERIFY(!Named<QLineEdit>(&form, address)->inputMask().isEmpty());
  QVERIFY(!Named<QComboBox>(&form, "regionBox")->isEditable());
  const auto* auth = Named<QComboBox>(&form, "authenticationBox");
  QVERIFY(!auth->isEditable());
  QCOMPARE(auth->count(), 3);
  // The order matters as well as the words, because other code selects these entries by index:
  // index 2 is Shared Key.
  QCOMPARE(auth->itemText(0), QStringLiteral("Auto"));
  QCOMPARE(auth->itemText(1), QStringLiteral("Open System"));
  QCOMPARE(auth->itemText(2), QStringLiteral("Shared Key"));

  // Present but hidden: they keep what the bridge holds.
  for (const char* hidden : {"channelBox", "channelCaption", "infrastructureRadio", "adHocRadio"}) {
    // This window is never shown, so isVisible() would be false for every control. isHidden()
    // tells the ones hidden on purpose from the rest.
    QVERIFY2(Named<QWidget>(&form, hidden)->isHidden(), hidden);
  }

  // Captions of the choices, in their groups.
  const std::pair<const char*, const char*> captions[] = {
      {"automaticAddressRadio", "Obtain an IP Address Automatically"},
      {"fixedAddressRadio", "Use The Following IP Address"},
      {"wepOffRadio", "Disable"},
      {"wep64Radio", "WEP 64bit"},
      {"wep128Radio", "WEP 128bit"},
      {"passphraseRadio", "Create with Passphrase"},
      {"manualRadio", "Manual Entry"},
      {"defaultKeyRadio1", "Key1"},
      {"defaultKeyRadio4", "Key4"},
      {"reScanButton", "Re-Scan"},
      {"browseButton", "Browse"},
  };
  // QAbstractButton is the common base of radio buttons and push buttons, so one loop covers both.
  for (const auto& [name, caption] : captions)
    QCOMPARE(Named<QAbstractButton>(&form, name)->text(), QString::fromLatin1(caption));
  const std::pair<const char*, const char*> groups[] = {
      {"addressGroup", "IP Address"},
      {"passwordGroup", "Password"},
      {"encryptionGroup", "Encryption"},
      {"keyFormatGroup", "Key Format"},
      {"keysGroup", "Encryption Keys (Hex 0-9 A-F)"},
      {"firmwareUpgradeGroup", "Firmware Upgrade"},
      {"installedVersionGroup", "Current Version"},
      {"chosenVersionGroup", "New Version"},
      {"deviceGroup", "Device"},
      {"utilityGroup", "Wireless LAN Configuration Utility"},
  };
  for (const auto& [name, title] : groups)
    QCOMPARE(Named<QGroupBox>(&form, name)->title(), QString::fromLatin1(title));

  // No radio of the Security page is checked at start, and each group is exclusive.
  for (const char* radio :
       {"wepOffRadio", "wep64Radio", "wep128Radio", "passphraseRadio", "manualRadio",
        "defaultKeyRadio1", "defaultKeyRadio2", "defaultKeyRadio3", "defaultKeyRadio4"}) {
    // The name is passed as the message, so a failure says which radio was checked.
    QVERIFY2(!Named<QRadioButton>(&form, radio)->isChecked(), radio);
  }
  // Checking Key4 must uncheck Key2, while checking "Manual Entry" must leave Key4 alone. This
  // shows that the default keys and the key formats are separate groups although they share a
  // page.
  Named<QRadioButton>(&form, "defaultKeyRadio2")->setChecked(true);
  Named<QRadioButton>(&form, "defaultKeyRadio4")->setChecked(true);
  Named<QRadioButton>(&form, "manualRadio")->setChecked(true);
  QVERIFY(!Named<QRadioButton>(&form, "defaultKeyRadio2")->isChecked());
  QVERIFY(Named<QRadioButton>(&form, "defaultKeyRadio4")->isChecked());
  QVERIFY(Named<QRadioButton>(&form, "manualRadio")->isChecked());

  const auto* grid = Named<TextGrid>(&form, "surveyGrid");
  QCOMPARE(grid->ColCount(), 5);
  QCOMPARE(grid->RowCount(), 20);
  QCOMPARE(grid->columnWidth(0), 121);
  QCOMPARE(grid->columnWidth(4), 67);
  for (const char* bar : {"signalStrengthBar", "progressBar"}) {
    // The range is 0 to 100, so a percentage can be set as the value without scaling.
    QCOMPARE(Named<QProgressBar>(&form, bar)->minimum(), 0);
    QCOMPARE(Named<QProgressBar>(&form, bar)->maximum(), 100);
  }
}

// Apply writes the IP address, the subnet mask and the gateway: all three show, one below the
// other with their captions, inside the page of the window as it is.
void StartupTest::everyAddressApplyWritesShowsWithItsCaption() {
  GuiRig rig;
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  // The pages are hidden until a login, so the test shows them itself and brings the right one to
  // the front before it reads any geometry.
  Named<QTabWidget>(&form, "pages")->show();
  Named<QTabWidget>(&form, "pages")
      ->setCurrentWidget(Named<ConfigurationPage>(&form, "configurationPage"));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QWidget* page = Named<ConfigurationPage>(&form, "configurationPage");
  const auto* group = Named<QGroupBox>(page, "addressGroup");
  const auto* passwords = Named<QGroupBox>(page, "passwordGroup");
  // geometry() is given in the parent's coordinates, which is why it is compared with the page's
  // own rect() and not with its place in the window.
  QVERIFY(page->rect().contains(group->geometry()));
  QVERIFY(page->rect().contains(passwords->geometry()));
  QVERIFY(group->geometry().bottom() < passwords->geometry().top());

  const std::pair<const char*, const char*> rows[] = {{"ipAddressEdit", "IP Address:"},
                                                      {"subnetMaskEdit", "Subnet Mask:"},
                                                      {"gatewayEdit", "Default Gateway:"}};
  // Carries the bottom edge of the row above. It starts at the radio button, and each edit must
  // begin below it before moving it down, which proves the order of the rows and that they don't
  // overlap.
  int below = Named<QRadioButton>(page, "fixedAddressRadio")->geometry().bottom();
  for (const auto& [name, caption] : rows) {
    const auto* edit = Named<QLineEdit>(page, name);
    // isVisibleTo() ignores whether the window itself is showing and asks only about the widgets
    // between the edit and the form.
    QVERIFY2(edit->isVisibleTo(&form), name);
    QVERIFY2(edit->y() > below, name);
    QVERIFY2(group->contentsRect().contains(edit->geometry()), name);
    below = edit->geometry().bottom();
    // Its caption on its row, left of it, whole.
    const QLabel* label = nullptr;
    // The caption is found by its text, so the label needs no object name. If none matches, the
    // pointer stays null and the next check reports the caption.
    for (const QLabel* candidate : group->findChildren<QLabel*>()) {
      if (candidate->text() == QString::fromLatin1(caption)) label = candidate;
    }
    QVERIFY2(label != nullptr && label->isVisibleTo(&form), caption);
    // Two vertical ranges overlap when each one ends no earlier than the other begins. A label
    // from 40 to 56 beside an edit from 42 to 62 passes, since 56 >= 42 and 40 <= 62.
    QVERIFY2(label->geometry().bottom() >= edit->y() && label->y() <= edit->geometry().bottom(),
             caption);
    QVERIFY2(label->geometry().right() < edit->x(), caption);
    // Compares the width of the text in the label's font with the width of the label, so a caption
    // that would be cut off fails.
    QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), caption);
  }
}

void StartupTest::addressEditKeepsDigitsAndDots_data() {
  QTest::addColumn<QString>("set");
  QTest::addColumn<QString>("text");
  QTest::newRow("short groups") << "192.168.0.1"
                                << "192.168.0.1";
  QTest::newRow("full groups") << "255.255.255.255"
                               << "255.255.255.255";
  QTest::newRow("zeros") << "0.0.0.0"
                         << "0.0.0.0";
  // The separators belong to the input mask and remain when there are no digits, so an empty
  // address reads back as three dots and not as an empty string.
  QTest::newRow("empty") << ""
                         << "...";
}

void StartupTest::addressEditKeepsDigitsAndDots() {
  QFETCH(QString, set);
  QFETCH(QString, text);
  GuiRig rig;
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  ConfigurationPage& page = *Named<ConfigurationPage>(&windows->mainWindow, "configurationPage");
  ConfigurationView view;
  // All three fields get the same value, so one row tests each of them.
  view.ip = view.subnetMask = view.gateway = set;
  page.Show(view);
  const ConfigurationView read = page.Read();
  QCOMPARE(read.ip, text);
  QCOMPARE(read.subnetMask, text);
  QCOMPARE(read.gateway, text);
  // The displayed text has a fixed length, four groups of three plus three dots, however short the
  // address is.
  for (const char* name : {"ipAddressEdit", "subnetMaskEdit", "gatewayEdit"})
    QCOMPARE(Named<QLineEdit>(&page, name)->displayText().size(), 15);
}

void StartupTest::permissionProblemIsSaidOnce_data() {
  QTest::addColumn<int>("good");
  QTest::addColumn<int>("denied");
  QTest::addColumn<bool>("said");
  // The advice appears only if at least one adapter was denied and none is usable. One usable
  // adapter is enough to work with, and with no adapters at all permissions are not the problem.
  QTest::newRow("every adapter denied") << 0 << 2 << true;
  QTest::newRow("one adapter usable") << 1 << 1 << false;
  QTest::newRow("no adapter at all") << 0 << 0 << false;
}

void StartupTest::permissionProblemIsSaidOnce() {
  QFETCH(int, good);
  QFETCH(int, denied);
  QFETCH(bool, said);
  std::vector<FakeAdapterEntry> adapters;
  for (int i = 0; i < good; ++i)
    adapters.push_back(GoodAdapter("good" + std::to_string(i)));
  for (int i = 0; i < denied; ++i)
    adapters.push_back(DeniedAdapter("denied" + std::to_string(i)));
  GuiRig rig(adapters);
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // The advice is said from the event loop once the window is up; a zero timer started now
  // runs after it.
  bool settled = false;
  QTimer::singleShot(0, &form, [&settled] { settled = true; });
  // QTRY_VERIFY runs the event loop until the flag is set, which also gives the advice its chance
  // to appear. Without it, the rows that expect silence would pass too early.
  QTRY_VERIFY(settled);

  const auto* problem = Named<QLabel>(&form, "linkProblem");
  QCOMPARE(problem->isVisible(), said);
  QCOMPARE(shown.boxes.size(), said ? std::size_t{1} : std::size_t{0});
  // The rest reads the first message box, which exists only when the advice was given.
  if (!said) return;
  const QString advice = shown.boxes.front().second;
  // The label repeats the text of the box, so the advice stays readable after the box is closed.
  QCOMPARE(problem->text(), advice);
  QVERIFY(advice.contains(QStringLiteral("root")));
  // The command must be complete, with the program's full path, so that it can be copied and run
  // as it stands.
  QVERIFY(advice.contains(QStringLiteral("sudo setcap cap_net_raw+ep /opt/kx520/bin/kx520-util")));

  // A return to the login screen does not say it again.
  form.onBrowseTick();
  // Reset before the second timer starts; otherwise the flag from the first round would end the
  // wait at once and a repeated message could be missed.
  settled = false;
  QTimer::singleShot(0, &form, [&settled] { settled = true; });
  QTRY_VERIFY(settled);
  QCOMPARE(shown.boxes.size(), std::size_t{1});
  // Only the message box is limited to one appearance; the label goes on showing the problem.
  QVERIFY(problem->isVisible());
}

}  // namespace kx::ui::testing

// Provides main() with a QApplication and runs the private slots. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(kx::ui::testing::StartupTest)
#include "startup_test.moc"
