// The Security page inside the main window: the key fields' filter for typing and pasting, the
// handlers that run inside one another, and when a change enables Apply.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/ui/login_panel.h"
#include "gui_rig.h"
#include "named_control.h"
#include "security/ui/security_page.h"
#include "security/wep_keys.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/status_page.h"

namespace kx::ui::testing {

// Each test builds its own Window, so no state carries over. It changes the controls through key
// events, mouse clicks or setters, then compares what the widgets show with what SecurityState()
// holds. A slot ending in _data supplies the rows for the slot of the same name, which fetches one
// row per run with QFETCH.
class SecurityTest : public QObject {
  Q_OBJECT

 private slots:
  void typingIntoAKeyField_data();
  void typingIntoAKeyField();
  void pastingIntoAKeyField_data();
  void pastingIntoAKeyField();
  void pasteFromTheContextMenuIsFiltered();
  void emptyingThePassphraseEmptiesTheKeysAtOnce();
  void programCheckingARadioRunsItsHandler();
  void shorterKeysCutLongerOnes();
  void changesEnableApplyOnlyOnTheVisibleSecurityPage();
  void displayShowsMarkerAndEncryption();
};

namespace {

// The mask is ten asterisks long, exactly the limit of a 64-bit key field, so a switch to shorter
// keys leaves it whole.
const QString kMask = QStringLiteral("**********");

// The main window with a bridge's WEP settings shown and the Security page in front, as after
// a login and a click on the Security tab.
class Window {
 public:
  // Marker "1" brings the page up in passphrase format, "0" with the key fields open. The members
  // below are already built when this body runs, so the windows exist, and the file and the
  // configuration only have to be ready before ShowSecurityPage() reads them.
  explicit Window(std::uint8_t wepType = kWepType64, const char* marker = "0") {
    QFile file(rig.dir.filePath(QStringLiteral("WEP")));
    if (file.open(QIODevice::WriteOnly)) file.write(marker);
    file.close();
    DeviceConfig& config = rig.core.Channel().Config();
    config.set_wepType(wepType);
    config.set_wepEnabled(wepType == kWepTypeNone ? 0 : 1);
    config.set_authType(kAuthOpenSystem);
    config.set_defaultKeyIndex(0);

    // Waiting for exposure runs the event loop, where a discovery tick could change the screen in
    // the middle of a test.
    Named<QTimer>(&form, "browseTimer")->stop();
    form.ShowSecurityPage();
    Named<LoginPanel>(&form, "loginPanel")->hide();
    Named<QTabWidget>(&form, "pages")->show();
    Named<QTabWidget>(&form, "pages")->setCurrentWidget(Named<SecurityPage>(&form, "securityPage"));
    Named<QPushButton>(&form, "applyButton")->show();
    // Disabled last, after the page is filled and brought to the front, so that a test which finds
    // it enabled knows its own change did it.
    Named<QPushButton>(&form, "applyButton")->setEnabled(false);
    form.show();
  }

  // The index counts from 0 but the widget names count from 1: Key(0) is keyEdit1 and Key(3) is
  // keyEdit4.
  QLineEdit* Key(int i) const {
    const QByteArray name = "keyEdit" + QByteArray::number(i + 1);
    return Named<QLineEdit>(&form, name.constData());
  }
  // Reads the key from the page's state rather than from the widget, so that a test also notices
  // when the two drift apart.
  QString StateKey(int i) const {
    return QString::fromLatin1(form.SecurityState().keys[static_cast<std::size_t>(i)]);
  }
  template <typename Control>
  Control* Get(const char* name) const {
    return Named<Control>(&form, name);
  }

  // The order of these members matters: windows is created from rig and records into shown, and
  // form refers into windows. Destruction runs backwards, so the windows go before the objects
  // they use.
  GuiRig rig;
  Shown shown;
  std::unique_ptr<AppWindows> windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
};

// Characters of `keys` typed one by one; "\r" is Enter, "\b" Backspace.
void Type(QLineEdit* edit, const QString& keys) {
  for (QChar c : keys) {
    // Enter and Backspace go out as key codes; all other characters go through keyClicks(), one at
    // a time, so the field's filter sees each as a separate key press.
    if (c == u'\r') {
      QTest::keyClick(edit, Qt::Key_Return);
    } else if (c == u'\b') {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, QString(c));
    }
  }
}

}  // namespace

void SecurityTest::typingIntoAKeyField_data() {
  QTest::addColumn<QString>("start");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("result");
  QTest::newRow("enter keeps the mask") << kMask << "\r" << kMask;
  QTest::newRow("a digit replaces the mask") << kMask << "7"
                                             << "7";
  // The mask gives way before the hex filter applies: "g" is no hex digit, yet it becomes the
  // whole text.
  QTest::newRow("any character replaces the mask") << kMask << "g"
                                                   << "g";
  QTest::newRow("backspace empties the mask") << kMask << "\b"
                                              << "";
  // G, the space, z, the dot and the dash are dropped, which leaves 0, a, F, 9 and b with their
  // case as typed.
  QTest::newRow("only hex digits, case kept") << ""
                                              << "0aG z.F9-b"
                                              << "0aF9b";
  // Two Backspaces turn 12345 into 123, and the 6 then makes 1236.
  QTest::newRow("backspace deletes") << ""
                                     << "12345\b\b6"
                                     << "1236";
  QTest::newRow("typing stops at ten") << ""
                                       << "0123456789abc"
                                       << "0123456789";
}

void SecurityTest::typingIntoAKeyField() {
  QFETCH(QString, start);
  QFETCH(QString, typed);
  QFETCH(QString, result);
  Window w;
  QVERIFY(QTest::qWaitForWindowExposed(&w.form));
  QLineEdit* key = w.Key(1);
  // A new window already shows the mask in its key fields, so only the other rows need clearing.
  // Their start must be empty, or the next comparison fails.
  if (start != kMask) key->clear();
  QCOMPARE(key->text(), start);
  key->setFocus();
  Type(key, typed);
  QCOMPARE(key->text(), result);
  // The state must follow every edit, including one that leaves the mask in place.
  QCOMPARE(w.StateKey(1), result);
}

void SecurityTest::pastingIntoAKeyField_data() {
  QTest::addColumn<QString>("start");
  QTest::addColumn<QString>("clipboard");
  QTest::addColumn<int>("shortcut");  // 0: Ctrl+V, 1: Shift+Insert
  QTest::addColumn<QString>("result");
  // Ctrl+V is a control character: dropped outside the mask, so only Shift+Insert pastes there.
  QTest::newRow("ctrl+v does nothing") << "ab"
                                       << "12-34 zz:Cd" << 0 << "ab";
  // The clipboard text is reduced to 1234Cd and added at the cursor behind "ab", giving eight
  // characters, still within the limit of ten.
  QTest::newRow("shift+insert keeps hex digits") << "ab"
                                                 << "12-34 zz:Cd" << 1 << "ab1234Cd";
  QTest::newRow("a paste replaces the mask") << kMask << "00:11:22" << 0 << "001122";
  // The mask is given up only if something remains after filtering; "xyz!" leaves nothing, so the
  // field keeps it.
  QTest::newRow("nothing hex keeps the mask") << kMask << "xyz!" << 1 << kMask;
  QTest::newRow("cut to the limit") << ""
                                    << "0123456789ABCDEF" << 1 << "0123456789";
}

void SecurityTest::pastingIntoAKeyField() {
  QFETCH(QString, start);
  QFETCH(QString, clipboard);
  QFETCH(int, shortcut);
  QFETCH(QString, result);
  Window w;
  QVERIFY(QTest::qWaitForWindowExposed(&w.form));
  QLineEdit* key = w.Key(2);
  key->setText(start);
  key->setFocus();
  // Puts the cursor behind the text with nothing selected, so that a paste appends to "ab" and
  // replaces none of it.
  key->end(false);
  QGuiApplication::clipboard()->setText(clipboard);
  if (shortcut == 0) {
    QTest::keyClick(key, Qt::Key_V, Qt::ControlModifier);
  } else {
    QTest::keyClick(key, Qt::Key_Insert, Qt::ShiftModifier);
  }
  QCOMPARE(key->text(), result);
  // A paste has to reach the state just as typing does.
  QCOMPARE(w.StateKey(2), result);
}

void SecurityTest::pasteFromTheContextMenuIsFiltered() {
  Window w;
  QVERIFY(QTest::qWaitForWindowExposed(&w.form));
  QLineEdit* key = w.Key(0);
  key->clear();
  QGuiApplication::clipboard()->setText(QStringLiteral("de ad-BE/ef"));
  bool triggered = false;
  // Queued before the menu opens, because it has to run while sendEvent() below is still handling
  // the event: triggered is checked as soon as that call returns.
  QTimer::singleShot(0, key, [&triggered] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* paste = nullptr;
    // Without a popup the list is empty, so the test fails at the check of triggered and not on a
    // null pointer.
    for (QAction* action : menu != nullptr ? menu->actions() : QList<QAction*>()) {
      // Qt may append the shortcut to the action's text after a tab, so only the beginning is
      // compared.
      if (action->text().startsWith(QLineEdit::tr("&Paste"))) paste = action;
    }
    if (paste != nullptr) {
      paste->trigger();
      triggered = true;
    }
    // Closes the popup whether or not Paste was found, so that it doesn't stay open over the tests
    // that follow.
    if (menu != nullptr) menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), key->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(key, &event);
  QVERIFY(triggered);
  QCOMPARE(key->text(), QStringLiteral("deadBEef"));
}

void SecurityTest::emptyingThePassphraseEmptiesTheKeysAtOnce() {
  // Passphrase format with 128-bit keys: the passphrase can be edited, while the key fields only
  // display what it generates.
  Window w(kWepType128, "1");
  QVERIFY(QTest::qWaitForWindowExposed(&w.form));
  auto* passphrase = w.Get<QLineEdit>("passphraseEdit");
  QCOMPARE(passphrase->text(), kMask);
  QVERIFY(passphrase->isEnabled());
  QVERIFY(!w.Key(0)->isEnabled());

  passphrase->setFocus();
  // Selects the mask so that the first typed letter replaces it.
  passphrase->selectAll();
  QTest::keyClicks(passphrase, QStringLiteral("secret"));
  const WepKeyTexts generated = GenerateWepKeys("secret", kWep128KeyBytes);
  for (int i = 0; i < 4; ++i)
    QCOMPARE(w.Key(i)->text(), QString::fromLatin1(generated[static_cast<std::size_t>(i)]));

  // Inside the passphrase's own change report, the keys are already empty.
  QStringList keysSeen;
  // Qt calls slots in the order they were connected, so this one sees the keys as the earlier
  // slots left them.
  connect(passphrase, &QLineEdit::textChanged, &w.form, [&] {
    for (int i = 0; i < 4; ++i)
      keysSeen << w.Key(i)->text();
  });
  passphrase->clear();
  // Exactly four entries also prove that the text change was reported once; a second report would
  // add four more.
  QCOMPARE(keysSeen, QStringList(4, QString()));
  QVERIFY(w.form.SecurityState().keys == WepKeyTexts{});
}

void SecurityTest::programCheckingARadioRunsItsHandler() {
  Window w(kWepType128, "1");
  auto* passphrase = w.Get<QLineEdit>("passphraseEdit");
  // Setting the text from code generates the keys too, so the emptying below starts from filled
  // fields.
  passphrase->setText(QStringLiteral("secret"));
  QVERIFY(!w.Key(3)->text().isEmpty());

  // The program checks "WEP 64bit": passphrase format, so passphrase and keys are emptied.
  w.Get<QRadioButton>("wep64Radio")->setChecked(true);
  // setChecked() emits the same toggled signal as a click by the user, so the mode changes without
  // any mouse event.
  QCOMPARE(w.form.SecurityState().wepMode, WepMode::kWep64);
  QCOMPARE(passphrase->text(), QString());
  for (int i = 0; i < 4; ++i) {
    QCOMPARE(w.Key(i)->text(), QString());
    QCOMPARE(w.Key(i)->maxLength(), 10);
  }

  // "Disable" greys everything below the Encryption group and resets the authentication.
  w.Get<QRadioButton>("wepOffRadio")->setChecked(true);
  // The fixture configured Open System, so "Auto" can only come from the reset.
  QCOMPARE(w.Get<QComboBox>("authenticationBox")->currentText(), QStringLiteral("Auto"));
  QVERIFY(!w.Get<QComboBox>("authenticationBox")->isEnabled());
  QVERIFY(!w.Get<QRadioButton>("manualRadio")->isEnabled());
  QVERIFY(!w.Get<QRadioButton>("defaultKeyRadio1")->isEnabled());
  QVERIFY(!passphrase->isEnabled());

  // "Manual Entry" after "WEP 128bit": key fields open, passphrase grey.
  w.Get<QRadioButton>("wep128Radio")->setChecked(true);
  // "Disable" had greyed this radio, so an encrypted mode is chosen first.
  w.Get<QRadioButton>("manualRadio")->setChecked(true);
  QVERIFY(!passphrase->isEnabled());
  QVERIFY(w.Key(0)->isEnabled());
  QCOMPARE(w.Key(0)->maxLength(), 26);
  QCOMPARE(w.form.SecurityState().keyFormat, KeyFormat::kManual);
}

void SecurityTest::shorterKeysCutLongerOnes() {
  Window w(kWepType128, "0");
  QVERIFY(QTest::qWaitForWindowExposed(&w.form));
  QLineEdit* key = w.Key(0);
  key->setFocus();
  // The first digit replaces the mask and the other 25 fill the field up to its 128-bit limit of
  // 26.
  QTest::keyClicks(key, QStringLiteral("0123456789abcdef0123456789"));
  QCOMPARE(key->text().size(), 26);
  QTest::mouseClick(w.Get<QRadioButton>("wep64Radio"), Qt::LeftButton);
  QCOMPARE(key->text(), QStringLiteral("0123456789"));
  // Only text beyond ten characters is cut, so the mask in the second field survives.
  QCOMPARE(w.Key(1)->text(), kMask);
  QCOMPARE(w.StateKey(0), QStringLiteral("0123456789"));
  // Back to 128-bit: the 10-digit key stays, and as the default key it fails the check.
  QTest::mouseClick(w.Get<QRadioButton>("wep128Radio"), Qt::LeftButton);
  QCOMPARE(key->text(), QStringLiteral("0123456789"));
  // The fixture made the first key the default, and 128-bit WEP needs 26 hex digits where this one
  // has ten.
  QVERIFY(!CheckSecurityPage(w.form.SecurityState()).ok());
}

void SecurityTest::changesEnableApplyOnlyOnTheVisibleSecurityPage() {
  Window w(kWepType64, "0");
  QVERIFY(QTest::qWaitForWindowExposed(&w.form));

  // While another page shows, changes to the Security page leave Apply as it is.
  Named<QTabWidget>(&w.form, "pages")->setCurrentWidget(Named<StatusPage>(&w.form, "statusPage"));
  w.Get<QRadioButton>("defaultKeyRadio3")->setChecked(true);
  w.Key(1)->setText(QStringLiteral("12"));
  w.Get<QRadioButton>("wep128Radio")->setChecked(true);
  // Filling the page again from the configuration must not enable Apply either.
  w.form.ShowSecurityPage();
  QVERIFY(!Named<QPushButton>(&w.form, "applyButton")->isEnabled());
  Named<QTabWidget>(&w.form, "pages")
      ->setCurrentWidget(Named<ConfigurationPage>(&w.form, "configurationPage"));
  w.Get<QComboBox>("authenticationBox")->setCurrentIndex(2);
  QVERIFY(!Named<QPushButton>(&w.form, "applyButton")->isEnabled());

  // On the Security page every kind of change enables it.
  const std::function<void()> changes[] = {
      [&] { QTest::mouseClick(w.Get<QRadioButton>("defaultKeyRadio2"), Qt::LeftButton); },
      [&] { QTest::mouseClick(w.Get<QRadioButton>("wep128Radio"), Qt::LeftButton); },
      [&] { w.Get<QComboBox>("authenticationBox")->setCurrentIndex(2); },
      [&] {
        w.Key(0)->setFocus();
        QTest::keyClick(w.Key(0), Qt::Key_Return);  // a key press, even one that changes nothing
      },
      [&] { w.Key(3)->setText(QStringLiteral("ab")); },
      [&] { QTest::mouseClick(w.Get<QRadioButton>("passphraseRadio"), Qt::LeftButton); },
  };
  // Refilling the page each round undoes the previous change, so the next one is real: the
  // authentication box, for instance, is back on Open System before index 2 is selected. Apply is
  // disabled after the refill and the page switch, which leaves change() as the only step that can
  // enable it.
  for (const auto& change : changes) {
    w.form.ShowSecurityPage();
    Named<QTabWidget>(&w.form, "pages")
        ->setCurrentWidget(Named<SecurityPage>(&w.form, "securityPage"));
    Named<QPushButton>(&w.form, "applyButton")->setEnabled(false);
    change();
    QVERIFY(Named<QPushButton>(&w.form, "applyButton")->isEnabled());
  }
}

void SecurityTest::displayShowsMarkerAndEncryption() {
  Window w(kWepTypeNone, "1");
  QVERIFY(w.Get<QRadioButton>("wepOffRadio")->isChecked());
  QVERIFY(w.Get<QRadioButton>("passphraseRadio")->isChecked());
  QCOMPARE(w.Get<QLineEdit>("passphraseEdit")->text(), kMask);
  // The marker selects the passphrase format even while encryption is off, but the field stays
  // grey.
  QVERIFY(!w.Get<QLineEdit>("passphraseEdit")->isEnabled());
  // Displaying a disabled configuration keeps its authentication, unlike checking "Disable" by
  // hand, which resets it to Auto.
  QCOMPARE(w.Get<QComboBox>("authenticationBox")->currentText(), QStringLiteral("Open System"));
  QVERIFY(w.Get<QRadioButton>("defaultKeyRadio1")->isChecked());
  QCOMPARE(w.Get<QLabel>("encryptionValue")->text(), QStringLiteral("Disable"));

  // The configuration is changed behind the page's back, so the new values show only after
  // ShowSecurityPage().
  w.rig.core.Channel().Config().set_wepType(kWepType128);
  w.rig.core.Channel().Config().set_wepEnabled(1);
  w.form.ShowSecurityPage();
  QCOMPARE(w.Get<QLabel>("encryptionValue")->text(), QStringLiteral("WEP128"));
  QVERIFY(w.Get<QLineEdit>("passphraseEdit")->isEnabled());
  // The window must hold exactly the state that the free function computes from the same
  // configuration; passing the current state back in must change nothing.
  QCOMPARE(w.form.SecurityState(),
           ShowSecurityPage(w.rig.core.Channel().Config(), KeyFormat::kPassphrase,
                            w.form.SecurityState()));
}

}  // namespace kx::ui::testing

QTEST_MAIN(kx::ui::testing::SecurityTest)
#include "security_test.moc"
