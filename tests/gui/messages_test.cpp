// The message windows: the self-closing text message and its OK button, the notice seam, the
// region question and the picture message box.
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
  void pictureMessageBoxAnswersOk();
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

void MessagesTest::pictureMessageBoxAnswersOk() {
  MessageTable none;
  TMessageForm form(none, nullptr);
  QCOMPARE(form.Image1->pixmap().size(), QSize(198, 128));
  QTimer::singleShot(100, &form, [&] { QTest::mouseClick(form.BitBtn1, Qt::LeftButton); });
  QCOMPARE(form.exec(), kModalOk);
}

}  // namespace kx::ui::testing

QTEST_MAIN(kx::ui::testing::MessagesTest)
#include "messages_test.moc"
