// The message windows: the self-closing text message and its OK button, the notice seam, the
// region question and the picture message box.
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "gui_rig.h"

namespace kx::ui::testing {

class MessagesTest : public QObject {
  Q_OBJECT

 private slots:
  void firstFiringOnlyPreparesTheTimer();
  void selfClosingMessageBringsTheOkButtonBack();
  void noticeSeamSeesTheTextsWithoutShowing();
  void regionQuestionAnswers_data();
  void regionQuestionAnswers();
  void everyLineOfAMessageShows_data();
  void everyLineOfAMessageShows();
};

void MessagesTest::firstFiringOnlyPreparesTheTimer() {
  TMessageFormVTX form(nullptr);
  QVERIFY(form.Timer1->isActive());
  QCOMPARE(form.Timer1->interval(), 1000);
  // One second after start-up it fires once, with no message shown.
  QTRY_VERIFY_WITH_TIMEOUT(!form.Timer1->isActive(), 5000);
  QCOMPARE(form.Timer1->interval(), 1500);
  QVERIFY(!form.isVisible());
  QVERIFY(!form.btMessageOK->isHidden());
}

void MessagesTest::selfClosingMessageBringsTheOkButtonBack() {
  TMessageFormVTX form(nullptr);
  form.Timer1Timer();  // the first firing, done

  // A screen that wants the message to close by itself.
  form.Timer1->start();
  form.btMessageOK->hide();
  QElapsedTimer clock;
  clock.start();
  form.ShowNotice(QStringLiteral("Upgrade Successfully!!"));
  const qint64 shownFor = clock.elapsed();
  QVERIFY2(shownFor >= 1400, qPrintable(QString::number(shownFor)));
  QVERIFY(!form.isVisible());
  QCOMPARE(form.Label1->text(), QStringLiteral("Upgrade Successfully!!"));
  QVERIFY(!form.btMessageOK->isHidden());
  QVERIFY(!form.Timer1->isActive());

  // The next message waits for its OK button again.
  bool sawOk = false;
  QTimer::singleShot(300, &form, [&] {
    sawOk = form.isVisible() && form.btMessageOK->isVisible();
    QTest::mouseClick(form.btMessageOK, Qt::LeftButton);
  });
  form.ShowNotice(QStringLiteral("Upgrade Failed!!"));
  QVERIFY(sawOk);
  QCOMPARE(form.result(), kModalOk);
}

void MessagesTest::noticeSeamSeesTheTextsWithoutShowing() {
  GuiRig rig;
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  TForm1& form = windows->form1;
  TMessageFormVTX& notices = windows->messageFormVTX;

  form.ShowNotice(QStringLiteral("Connected failed!!"));
  QCOMPARE(notices.Label1->text(), QStringLiteral("Connected failed!!"));

  // A self-closing message through the seam closes at once and brings the OK button back.
  notices.Timer1Timer();
  notices.Timer1->start();
  notices.btMessageOK->hide();
  form.ShowNotice(QStringLiteral("Upgrade Successfully!!"));
  QVERIFY(!notices.btMessageOK->isHidden());
  QVERIFY(!notices.Timer1->isActive());

  QCOMPARE(shown.notices, QStringList({"Connected failed!!", "Upgrade Successfully!!"}));
  QVERIFY(!notices.isVisible());
}

void MessagesTest::regionQuestionAnswers_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("answer");
  QTest::newRow("Yes") << "Yes" << kModalOk;
  QTest::newRow("No") << "No" << kModalCancel;
  QTest::newRow("close box") << "close" << kModalCancel;
  QTest::newRow("Escape") << "Escape" << kModalCancel;
}

void MessagesTest::regionQuestionAnswers() {
  QFETCH(QString, action);
  QFETCH(int, answer);
  TYesNoForm form(nullptr);
  QCOMPARE(form.Label1->text(),
           QStringLiteral("Selet incorrect region may result in a violation of applicable law. "
                          "Do you agree to act in accordance with these settings?          "));
  QCOMPARE(form.size(), QSize(223, 98));

  bool shown = false;
  QTimer::singleShot(100, &form, [&] {
    shown = form.isVisible();
    if (action == "Yes") QTest::mouseClick(form.btYes, Qt::LeftButton);
    if (action == "No") QTest::mouseClick(form.btNo, Qt::LeftButton);
    if (action == "close") form.close();
    if (action == "Escape") QTest::keyClick(&form, Qt::Key_Escape);
  });
  QCOMPARE(form.ShowModal(), answer);
  QVERIFY(shown);
  QVERIFY(!form.isVisible());
}

namespace {

// What the window shows of its label: the label needs no more height than it has, lies inside
// the window, and the buttons lie inside it too, below the label.
QString Clipped(const QDialog& window, const QLabel& label, std::initializer_list<QWidget*> row) {
  if (label.heightForWidth(label.width()) > label.height()) {
    return QStringLiteral("label needs %1 of %2 pixels")
        .arg(label.heightForWidth(label.width()))
        .arg(label.height());
  }
  if (!window.rect().contains(label.geometry())) return QStringLiteral("label outside");
  for (const QWidget* button : row) {
    if (!window.rect().contains(button->geometry())) return QStringLiteral("button outside");
    if (button->y() <= label.geometry().bottom()) return QStringLiteral("button over label");
  }
  return {};
}

}  // namespace

void MessagesTest::everyLineOfAMessageShows_data() {
  QTest::addColumn<QString>("window");  // "notice" or "question"
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("designedSize");
  QTest::newRow("short notice") << "notice"
                                << "Upgrade Failed!!" << true;
  QTest::newRow("notice with a cause")
      << "notice"
      << "Connected failed!!\n\nThe bridge stopped answering while its settings were read. "
         "Check that it is powered on and connected, then try again."
      << false;
  QTest::newRow("write failure")
      << "notice"
      << "The bridge did not answer when told to save the settings, so it may or may not have "
         "saved them; it was not restarted. What was already written could not be undone: until "
         "the bridge restarts, it shows settings that were never saved. Restart it (switch it "
         "off and on) before the next Apply. Restart the bridge, log in again and check its "
         "settings."
      << false;
  QTest::newRow("region question")
      << "question" << QString::fromLatin1(TYesNoForm::kQuestion) << true;
  QTest::newRow("unsaved settings question")
      << "question"
      << "The bridge holds settings that were never saved. Save them together with yours? (No: "
         "nothing is sent.)"
      << false;
  QTest::newRow("question longer than the box")
      << "question"
      << "The bridge holds settings that were never saved: an earlier write did not finish, and "
         "the pages show what it left. Save them together with yours, so that the bridge runs "
         "them from its next restart on? (No: nothing is sent, and the bridge keeps running its "
         "stored settings.)"
      << false;
}

void MessagesTest::everyLineOfAMessageShows() {
  QFETCH(QString, window);
  QFETCH(QString, text);
  QFETCH(bool, designedSize);
  // The real windows, shown; measured while they are open.
  QWidget owner;
  owner.resize(352, 426);
  owner.show();
  QString clipped = QStringLiteral("never shown");
  QSize size;
  if (window == QStringLiteral("notice")) {
    TMessageFormVTX form(&owner);
    form.Timer1Timer();
    QTimer::singleShot(100, &form, [&] {
      if (form.isVisible()) clipped = Clipped(form, *form.Label1, {form.btMessageOK});
      size = form.size();
      QTest::mouseClick(form.btMessageOK, Qt::LeftButton);
    });
    form.ShowNotice(text);
    QCOMPARE(form.Label1->text(), text);
  } else {
    TYesNoForm form(&owner);
    QTimer::singleShot(100, &form, [&] {
      if (form.isVisible()) clipped = Clipped(form, *form.Label1, {form.btYes, form.btNo});
      size = form.size();
      QTest::mouseClick(form.btNo, Qt::LeftButton);
    });
    QCOMPARE(form.Ask(text), kModalCancel);
  }
  QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
  const QSize designed = window == QStringLiteral("notice") ? QSize(189, 120) : QSize(223, 98);
  // The designed size is the least; a text that fits keeps it.
  QVERIFY(size.width() >= designed.width() && size.height() >= designed.height());
  if (designedSize) QCOMPARE(size, designed);
}

}  // namespace kx::ui::testing

QTEST_MAIN(kx::ui::testing::MessagesTest)
#include "messages_test.moc"
