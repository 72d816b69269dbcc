// The message windows: the self-closing text message and its OK button, the notice seam, the
// region question and the picture message box.
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui_rig.h"
#include "named_control.h"

namespace kx::ui::testing {

// Drives the notice window and the question window as a user would: a test opens one with a text
// and a callback, then clicks, presses keys, closes it or waits, and checks what the callback
// received. Open returns at once, so an action planned with a single-shot timer runs later, while
// a QTRY macro spins the event loop. A new notice window has a start-up firing of its timer
// pending, and tests that need the later behaviour use it up first by calling onCloseTimer. Named
// finds the controls, and a wrong name ends the program.
class MessagesTest : public QObject {
  Q_OBJECT

 private slots:
  void firstFiringOnlyPreparesTheTimer();
  void selfClosingMessageBringsTheOkButtonBack();
  void noticeSeamSeesTheTextsWithoutShowing();
  void openedMessageReturnsAtOnceAndGoesOnWhenClosed();
  // Qt Test calls the function with the _data ending first and then runs the test of the same name
  // once for each row it added.
  void regionQuestionAnswers_data();
  void regionQuestionAnswers();
  void everyLineOfAMessageShows_data();
  void everyLineOfAMessageShows();
};

// The timer is already running when the window has just been built. Its first firing has to stop
// it and change its interval from 1000 to 1500 ms, without touching the window or its button.
void MessagesTest::firstFiringOnlyPreparesTheTimer() {
  NoticeWindow form(nullptr);
  QVERIFY(Named<QTimer>(&form, "noticeCloseTimer")->isActive());
  QCOMPARE(Named<QTimer>(&form, "noticeCloseTimer")->interval(), 1000);
  // One second after start-up it fires once, with no message shown.
  QTRY_VERIFY_WITH_TIMEOUT(!Named<QTimer>(&form, "noticeCloseTimer")->isActive(), 5000);
  // A later start() without an argument uses this interval, so it is how long a self-closing
  // message stays up.
  QCOMPARE(Named<QTimer>(&form, "noticeCloseTimer")->interval(), 1500);
  QVERIFY(!form.isVisible());
  // A button in an unshown window is not visible in any case; isHidden tells whether the button
  // itself was hidden.
  QVERIFY(!Named<QPushButton>(&form, "noticeOkButton")->isHidden());
}

void MessagesTest::selfClosingMessageBringsTheOkButtonBack() {
  NoticeWindow form(nullptr);
  // Calling the slot by hand saves the start-up second and makes sure the firing awaited below is
  // not the first one, which only prepares the timer.
  form.onCloseTimer();  // the first firing, done

  // A screen that wants the message to close by itself.
  Named<QTimer>(&form, "noticeCloseTimer")->start();
  // Nothing in this part of the test clicks or closes the window, so the timer alone has to end
  // the message.
  Named<QPushButton>(&form, "noticeOkButton")->hide();
  QElapsedTimer clock;
  clock.start();
  bool closed = false;
  form.Open(QStringLiteral("Upgrade Successfully!!"), [&] { closed = true; });
  QTRY_VERIFY_WITH_TIMEOUT(closed, 3000);
  const qint64 shownFor = clock.elapsed();
  // The clock starts a little after the timer, and Qt's default coarse timer may fire up to 5 %
  // early, 75 ms of 1500. The bound of 1400 leaves room for both.
  QVERIFY2(shownFor >= 1400, qPrintable(QString::number(shownFor)));
  QVERIFY(!form.isVisible());
  QCOMPARE(Named<QLabel>(&form, "messageText")->text(), QStringLiteral("Upgrade Successfully!!"));
  // Closing by itself undoes the set-up: the button is back and the timer stands still, so the
  // next message starts from the normal state.
  QVERIFY(!Named<QPushButton>(&form, "noticeOkButton")->isHidden());
  QVERIFY(!Named<QTimer>(&form, "noticeCloseTimer")->isActive());

  // The next message waits for its OK button again.
  bool sawOk = false;
  // Planned before Open but run from the wait below, when the message has been up for a while. It
  // clicks even if the button was not seen, and sawOk is checked afterwards.
  QTimer::singleShot(300, &form, [&] {
    sawOk = form.isVisible() && Named<QPushButton>(&form, "noticeOkButton")->isVisible();
    QTest::mouseClick(Named<QPushButton>(&form, "noticeOkButton"), Qt::LeftButton);
  });
  // Without the reset the wait below would pass at once on the value left by the first message.
  closed = false;
  form.Open(QStringLiteral("Upgrade Failed!!"), [&] { closed = true; });
  QTRY_VERIFY_WITH_TIMEOUT(closed, 3000);
  QVERIFY(sawOk);
  QCOMPARE(form.result(), kModalOk);
}

// Open shows the message and returns; what follows it runs when it closes, by OK, by the close box
// or by itself, and a message opened meanwhile waits for its turn.
void MessagesTest::openedMessageReturnsAtOnceAndGoesOnWhenClosed() {
  NoticeWindow form(nullptr);
  form.onCloseTimer();  // the first firing, done
  auto* text = Named<QLabel>(&form, "messageText");
  // Collects the callbacks in the order they run, so a late, early or doubled one shows.
  QStringList ran;
  form.Open(QStringLiteral("first"), [&] { ran << QStringLiteral("first"); });
  QVERIFY(form.isVisible());
  QVERIFY(ran.isEmpty());
  form.Open(QStringLiteral("second"), [&] { ran << QStringLiteral("second"); });
  // The second text must not overwrite the first while that message is still open.
  QCOMPARE(text->text(), QStringLiteral("first"));

  QTest::mouseClick(Named<QPushButton>(&form, "noticeOkButton"), Qt::LeftButton);
  // There is no waiting here: the click runs the first callback and puts up the second message
  // before it returns.
  QCOMPARE(ran, QStringList{QStringLiteral("first")});
  QVERIFY(form.isVisible());
  QCOMPARE(text->text(), QStringLiteral("second"));
  // With no message left in the queue the window goes away, and the callback runs just as it does
  // for OK.
  form.close();  // the close box
  QCOMPARE(ran, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
  QVERIFY(!form.isVisible());

  // Has to come before Open, as it applies to the next message opened.
  form.CloseNextByItself();
  form.Open(QStringLiteral("Upgrade Successfully!!"), [&] { ran << QStringLiteral("third"); });
  QVERIFY(form.isVisible());
  // Still two entries: the self-closing message is open and its callback has not run yet.
  QCOMPARE(ran.size(), 2);
  QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 3, 5000);
  QVERIFY(!form.isVisible());
  QVERIFY(!Named<QPushButton>(&form, "noticeOkButton")->isHidden());
}

// Here the main window's ShowNotice is called in a rig whose Shown object records the texts. The
// label is still filled, but the notice window stays closed.
void MessagesTest::noticeSeamSeesTheTextsWithoutShowing() {
  GuiRig rig;
  // Declared before the windows, so it outlives them; they add to its list later.
  Shown shown;
  auto windows = rig.CreateWindows(shown);
  MainWindow& form = windows->mainWindow;
  NoticeWindow& notices = windows->notices;

  form.ShowNotice(QStringLiteral("Connected failed!!"), nullptr);
  QCOMPARE(Named<QLabel>(&notices, "messageText")->text(), QStringLiteral("Connected failed!!"));

  // A self-closing message through the seam closes at once and brings the OK button back.
  notices.onCloseTimer();
  Named<QTimer>(&notices, "noticeCloseTimer")->start();
  Named<QPushButton>(&notices, "noticeOkButton")->hide();
  form.ShowNotice(QStringLiteral("Upgrade Successfully!!"), nullptr);
  // Checked without a wait, so the button and the timer must be put right inside ShowNotice and
  // not 1500 ms later.
  QVERIFY(!Named<QPushButton>(&notices, "noticeOkButton")->isHidden());
  QVERIFY(!Named<QTimer>(&notices, "noticeCloseTimer")->isActive());

  QCOMPARE(shown.notices, QStringList({"Connected failed!!", "Upgrade Successfully!!"}));
  QVERIFY(!notices.isVisible());
}

// Only Yes agrees. No, the close box and Escape give kModalCancel, so dismissing the question
// counts as refusing.
void MessagesTest::regionQuestionAnswers_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("answer");
  QTest::newRow("Yes") << "Yes" << kModalOk;
  QTest::newRow("No") << "No" << kModalCancel;
  QTest::newRow("close box") << "close" << kModalCancel;
  QTest::newRow("Escape") << "Escape" << kModalCancel;
}

// Runs the row's action twice on one window, first from a timer and then directly, which also
// shows that the window can be opened again after an answer.
void MessagesTest::regionQuestionAnswers() {
  QFETCH(QString, action);
  QFETCH(int, answer);
  QuestionWindow form(nullptr);
  // The question is in the label from construction, before any Open, and is compared to the last
  // trailing blank.
  QCOMPARE(Named<QLabel>(&form, "messageText")->text(),
           QStringLiteral("Selet incorrect region may result in a violation of applicable law. "
                          "Do you agree to act in accordance with these settings?          "));
  QCOMPARE(form.size(), QSize(223, 98));

  // The action names are the row's first column; exactly one of the four conditions holds per row.
  const auto act = [&] {
    if (action == "Yes") QTest::mouseClick(Named<QPushButton>(&form, "yesButton"), Qt::LeftButton);
    if (action == "No") QTest::mouseClick(Named<QPushButton>(&form, "noButton"), Qt::LeftButton);
    if (action == "close") form.close();
    if (action == "Escape") QTest::keyClick(&form, Qt::Key_Escape);
  };
  bool shown = false;
  QTimer::singleShot(100, &form, [&] {
    shown = form.isVisible();
    act();
  });
  // -1 stands for no answer yet.
  int regionAnswer = -1;
  form.Open({}, [&](int a) { regionAnswer = a; });
  QTRY_COMPARE_WITH_TIMEOUT(regionAnswer, answer, 3000);
  QVERIFY(shown);
  QVERIFY(!form.isVisible());

  // The same answers through Open, which returns at once and hands the answer on.
  int answered = -1;
  form.Open(QStringLiteral("Save them too?"), [&](int a) { answered = a; });
  QVERIFY(form.isVisible());
  QCOMPARE(Named<QLabel>(&form, "messageText")->text(), QStringLiteral("Save them too?"));
  QCOMPARE(answered, -1);
  // Called without a timer: the answer must arrive inside the click, key press or close itself.
  act();
  QCOMPARE(answered, answer);
  QVERIFY(!form.isVisible());
  // A text given to Open lasts for one question; after the answer the label holds the window's own
  // question again.
  QCOMPARE(Named<QLabel>(&form, "messageText")->text(),
           QString::fromLatin1(QuestionWindow::kQuestion));
}

namespace {

// What the window shows of its label: the label needs no more height than it has, lies inside
// the window, and the buttons lie inside it too, below the label.
QString Clipped(const QDialog& window, const QLabel& label, std::initializer_list<QWidget*> row) {
  // heightForWidth is what the wrapped text needs at the present width. A text needing 90 pixels
  // in a label 60 high is reported as "label needs 90 of 60 pixels".
  if (label.heightForWidth(label.width()) > label.height()) {
    return QStringLiteral("label needs %1 of %2 pixels")
        .arg(label.heightForWidth(label.width()))
        .arg(label.height());
  }
  // The window's rect starts at 0,0 and a child's geometry is relative to its parent, so this
  // holds only for direct children of the window.
  if (!window.rect().contains(label.geometry())) return QStringLiteral("label outside");
  for (const QWidget* button : row) {
    if (!window.rect().contains(button->geometry())) return QStringLiteral("button outside");
    // QRect's bottom is the last row inside: a label at y 10 with height 40 ends at 49, so a
    // button at 49 is over it and one at 50 is not.
    if (button->y() <= label.geometry().bottom()) return QStringLiteral("button over label");
  }
  return {};
}

}  // namespace

void MessagesTest::everyLineOfAMessageShows_data() {
  QTest::addColumn<QString>("window");  // "notice" or "question"
  QTest::addColumn<QString>("text");
  // True asks for exactly the designed size; false asks for no less than it and does not insist
  // that the window grew.
  QTest::addColumn<bool>("designedSize");
  QTest::newRow("short notice") << "notice"
                                << "Upgrade Failed!!" << true;
  // The two line breaks leave an empty line, which the label needs room for as well.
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
      << "question" << QString::fromLatin1(QuestionWindow::kQuestion) << true;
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
  // Stays as the failure text if the window is not visible when the timer runs.
  QString clipped = QStringLiteral("never shown");
  QSize size;
  if (window == QStringLiteral("notice")) {
    NoticeWindow form(&owner);
    form.onCloseTimer();
    QTimer::singleShot(100, &form, [&] {
      if (form.isVisible())
        clipped = Clipped(form, *Named<QLabel>(&form, "messageText"),
                          {Named<QPushButton>(&form, "noticeOkButton")});
      // Read before the click below closes the window.
      size = form.size();
      QTest::mouseClick(Named<QPushButton>(&form, "noticeOkButton"), Qt::LeftButton);
    });
    bool closed = false;
    form.Open(text, [&] { closed = true; });
    QTRY_VERIFY_WITH_TIMEOUT(closed, 3000);
    QCOMPARE(Named<QLabel>(&form, "messageText")->text(), text);
  } else {
    QuestionWindow form(&owner);
    QTimer::singleShot(100, &form, [&] {
      if (form.isVisible())
        clipped = Clipped(
            form, *Named<QLabel>(&form, "messageText"),
            {Named<QPushButton>(&form, "yesButton"), Named<QPushButton>(&form, "noButton")});
      size = form.size();
      // No is the button clicked, hence kModalCancel in the wait below.
      QTest::mouseClick(Named<QPushButton>(&form, "noButton"), Qt::LeftButton);
    });
    int answer = -1;
    form.Open(text, [&](int a) { answer = a; });
    QTRY_COMPARE_WITH_TIMEOUT(answer, kModalCancel, 3000);
  }
  // The timer callbacks only record. A failing check inside a lambda would return from the lambda
  // alone and let the test run on.
  QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
  const QSize designed = window == QStringLiteral("notice") ? QSize(189, 120) : QSize(223, 98);
  // The designed size is the least; a text that fits keeps it.
  QVERIFY(size.width() >= designed.width() && size.height() >= designed.height());
  if (designedSize) QCOMPARE(size, designed);
}

}  // namespace kx::ui::testing

QTEST_MAIN(kx::ui::testing::MessagesTest)
#include "messages_test.moc"
