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

#include "gui_rig.h"
#include "settings/tables.h"

namespace kx::ui::testing {

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void windowComesUpInTheLoginState();
  void buttonsShareFourPlaces_data();
  void buttonsShareFourPlaces();
  void messageTableNamesThePictureMessageBox_data();
  void messageTableNamesThePictureMessageBox();
  void pagesCarryTheirControls();
  void addressEditKeepsDigitsAndDots_data();
  void addressEditKeepsDigitsAndDots();
  void permissionProblemIsSaidOnce_data();
  void permissionProblemIsSaidOnce();
};

void StartupTest::windowComesUpInTheLoginState() {
  GuiRig rig({GoodAdapter("eth0"), GoodAdapter("eth1")});
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  TForm1& form = windows->form1;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  QCOMPARE(form.windowTitle(), QStringLiteral("VELTRIX KX520 Configuration Utility"));
  QCOMPARE(form.size(), QSize(352, 426));
  QVERIFY(!form.TerminateRequested());

  // Link start-up probed both adapters; the protocol settings are the start-up ones.
  QCOMPARE(rig.core.adapter.usableCount(), 2);
  QCOMPARE(rig.core.engine.Settings().maximumFrameSize, 1500);
  QCOMPARE(int{rig.core.engine.Settings().retryCount}, 3);
  QCOMPARE(int{rig.core.engine.Settings().waitTime}, 1000);

  QCOMPARE(form.cbCountry->count(), 12);
  for (int i = 0; i < 12; ++i) {
    QCOMPARE(form.cbCountry->itemText(i).toStdString(), std::string(RegionNames[std::size_t(i)]));
  }
  const QStringList headings = {"Network Name(SSID)", "  AP MAC Address", "    Channel",
                                "  Signal Strength", "    Security"};
  for (int c = 0; c < 5; ++c)
    QCOMPARE(form.StringGrid1->Cell(c, 0), headings[c]);
  QCOMPARE(form.stConnectTo->geometry().top(), 24);
  QCOMPARE(form.stConnectTo->height(), 17);
  QCOMPARE(form.lbDeviceName->text(), QStringLiteral("KX520 Wireless Ethernet Bridge"));
  QVERIFY(!form.ImageLogin->pixmap().isNull());
  QCOMPARE(form.ImageStatus->pixmap().toImage(), form.ImageLogo->pixmap().toImage());
  QCOMPARE(form.ImageAbout->pixmap().toImage(), form.ImageLogo->pixmap().toImage());

  QVERIFY(form.plLogin->isVisible());
  QVERIFY(!form.PageControl1->isVisible());
  QVERIFY(form.btLogin->isVisible());
  QVERIFY(form.btExit->isVisible());
  for (QPushButton* hidden : {form.btApply, form.btCancel, form.btOK, form.btBrowse, form.btUpgrade,
                              form.btCancel2, form.btLogout2}) {
    QVERIFY2(!hidden->isVisible(), qPrintable(hidden->objectName()));
  }
  QVERIFY(!form.btApply->isEnabled());
  QVERIFY(!form.lbLinkProblem->isVisible());

  // The first discovery comes one interval later; the status loop waits for a login.
  QVERIFY(form.BrowseTimer->isActive());
  QCOMPARE(form.BrowseTimer->interval(), 1000);
  QVERIFY(!form.StatusTimer->isActive());
  QCOMPARE(form.StatusTimer->interval(), 2000);
  QVERIFY(shown.boxes.empty());
}

void StartupTest::buttonsShareFourPlaces_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("left");
  QTest::newRow("btBrowse") << "btBrowse"
                            << "Logout" << 24;
  QTest::newRow("btOK") << "btOK"
                        << "OK" << 104;
  QTest::newRow("btLogout2") << "btLogout2"
                             << "Logout" << 104;
  QTest::newRow("btCancel") << "btCancel"
                            << "Cancel" << 184;
  QTest::newRow("btExit") << "btExit"
                          << "Exit" << 184;
  QTest::newRow("btCancel2") << "btCancel2"
                             << "Cancel" << 184;
  QTest::newRow("btUpgrade") << "btUpgrade"
                             << "Upgrade" << 264;
  QTest::newRow("btLogin") << "btLogin"
                           << "Login" << 264;
  QTest::newRow("btApply") << "btApply"
                           << "Apply" << 264;
}

void StartupTest::buttonsShareFourPlaces() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(int, left);
  GuiRig rig;
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  auto* button = windows->form1.findChild<QPushButton*>(name);
  QVERIFY(button != nullptr);
  QCOMPARE(button->text(), caption);
  QCOMPARE(button->geometry(), QRect(left, 392, 75, 25));
}

void StartupTest::messageTableNamesThePictureMessageBox_data() {
  QTest::addColumn<bool>("present");
  QTest::addColumn<QByteArray>("contents");
  QTest::addColumn<QString>("caption");
  QTest::newRow("no file") << false << QByteArray() << "Warning";
  QTest::newRow("entry") << true << QByteArray("MESSAGE_NAME Notice\n") << "Notice";
  QTest::newRow("comment after the text")
      << true << QByteArray("MESSAGE_NAME   Notice ** shown as the caption\n") << "Notice ";
  QTest::newRow("first of two") << true << QByteArray("MESSAGE_NAME One\nMESSAGE_NAME Two\n")
                                << "One";
  QTest::newRow("other keys only") << true << QByteArray("TITLE Something\n") << "Warning";
}

void StartupTest::messageTableNamesThePictureMessageBox() {
  QFETCH(bool, present);
  QFETCH(QByteArray, contents);
  QFETCH(QString, caption);
  GuiRig rig;
  if (present) rig.WriteMessageTable(contents);
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  QCOMPARE(windows->messageForm.windowTitle(), caption);
  // The other message windows keep their own caption.
  QCOMPARE(windows->messageFormVTX.windowTitle(), QStringLiteral("Warning"));
  QCOMPARE(windows->yesNoForm.windowTitle(), QStringLiteral("Warning"));
}

void StartupTest::pagesCarryTheirControls() {
  GuiRig rig;
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  TForm1& form = windows->form1;

  QStringList pages;
  for (int i = 0; i < form.PageControl1->count(); ++i)
    pages << form.PageControl1->tabText(i);
  QCOMPARE(pages,
           QStringList({"Status", "Configuration", "Security", "Stations", "Upgrade", "About"}));

  // Lengths the edits enforce on typing.
  for (QLineEdit* edit : {form.EditName, form.cbSSID->lineEdit(), form.cbChannel->lineEdit(),
                          form.meOldPassword, form.meNewPass, form.meConfirmPass}) {
    QCOMPARE(edit->maxLength(), 32);
  }
  QCOMPARE(form.EditPassPhrase->maxLength(), 128);
  for (QLineEdit* secret :
       {form.mePassword, form.meOldPassword, form.meNewPass, form.meConfirmPass}) {
    QCOMPARE(secret->echoMode(), QLineEdit::Password);
  }
  QVERIFY(form.cbSSID->isEditable());
  QVERIFY(!form.cbCountry->isEditable());
  QVERIFY(!form.cbAuth->isEditable());
  QCOMPARE(form.cbAuth->count(), 3);
  QCOMPARE(form.cbAuth->itemText(2), QStringLiteral("Shared Key"));

  // Present but hidden: they keep what the bridge holds.
  for (QWidget* hidden : std::initializer_list<QWidget*>{
           form.cbChannel, form.lbChannelCaption, form.rbInfra, form.rbAdHoc, form.meSub,
           form.lbSubCaption, form.meGateway, form.lbGatewayCaption}) {
    QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
  }

  // No radio of the Security page is checked at start, and each group is exclusive.
  for (QRadioButton* radio : {form.rbWEPDisable, form.rbWEP64, form.rbWEP128, form.rbPassphrase,
                              form.rbManual, form.rbKey1, form.rbKey2, form.rbKey3, form.rbKey4}) {
    QVERIFY(!radio->isChecked());
  }
  form.rbKey2->setChecked(true);
  form.rbKey4->setChecked(true);
  form.rbManual->setChecked(true);
  QVERIFY(!form.rbKey2->isChecked());
  QVERIFY(form.rbKey4->isChecked());
  QVERIFY(form.rbManual->isChecked());

  QCOMPARE(form.StringGrid1->ColCount(), 5);
  QCOMPARE(form.StringGrid1->RowCount(), 20);
  QCOMPARE(form.StringGrid1->columnWidth(0), 121);
  QCOMPARE(form.StringGrid1->columnWidth(4), 67);
  QCOMPARE(form.pbSignalStrenth->maximum(), 100);
  QCOMPARE(form.ProgressBar2->maximum(), 100);
  QCOMPARE(form.btReScan->text(), QStringLiteral("Re-Scan"));
  QCOMPARE(form.btFile->text(), QStringLiteral("Browse"));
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
  QTest::newRow("empty") << ""
                         << "...";
}

void StartupTest::addressEditKeepsDigitsAndDots() {
  QFETCH(QString, set);
  QFETCH(QString, text);
  GuiRig rig;
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  for (QLineEdit* edit : {windows->form1.meIP, windows->form1.meSub, windows->form1.meGateway}) {
    edit->setText(set);
    QCOMPARE(edit->text(), text);
    QCOMPARE(edit->displayText().size(), 15);
  }
}

void StartupTest::permissionProblemIsSaidOnce_data() {
  QTest::addColumn<int>("good");
  QTest::addColumn<int>("denied");
  QTest::addColumn<bool>("said");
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
  TForm1& form = windows->form1;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTest::qWait(20);

  QCOMPARE(form.lbLinkProblem->isVisible(), said);
  QCOMPARE(shown.boxes.size(), said ? std::size_t{1} : std::size_t{0});
  if (!said) return;
  const QString advice = shown.boxes.front().second;
  QCOMPARE(form.lbLinkProblem->text(), advice);
  QVERIFY(advice.contains(QStringLiteral("root")));
  QVERIFY(advice.contains(
      QStringLiteral("sudo setcap cap_net_raw,cap_net_admin+ep /opt/kx520/bin/kx520-util")));

  // A return to the login screen does not say it again.
  form.BrowseTimerTimer();
  QTest::qWait(20);
  QCOMPARE(shown.boxes.size(), std::size_t{1});
}

}  // namespace kx::ui::testing

QTEST_MAIN(kx::ui::testing::StartupTest)
#include "startup_test.moc"
