// The thin layer of toolkit behaviours: handlers that run for changes the program makes, key
// filters that drop characters, open and grey inputs, the string grid.
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QWidget>

#include "ui/toolkit.h"

namespace kx::ui {

class ToolkitTest : public QObject {
  Q_OBJECT

 private slots:
  void clickRunsWhenTheProgramChecksARadio();
  void changeRunsWhenTheProgramSetsAText();
  void keyFilterDropsOrReplacesCharacters_data();
  void keyFilterDropsOrReplacesCharacters();
  void typingLimitCutsOnlyWhatIsTyped();
  void openAndGreyInputs();
  void gridRowZeroIsTheHeading();
};

void ToolkitTest::clickRunsWhenTheProgramChecksARadio() {
  QWidget page;
  auto* manual = new QRadioButton(QStringLiteral("Manual Entry"), &page);
  auto* passphrase = new QRadioButton(QStringLiteral("Create with Passphrase"), &page);
  QButtonGroup group;
  group.addButton(manual);
  group.addButton(passphrase);
  QStringList clicks;
  OnCheck(manual, [&] {
    // The group has already let go of the other button when the handler runs.
    clicks << QStringLiteral("manual%1").arg(passphrase->isChecked() ? "+other" : "");
  });
  OnCheck(passphrase, [&] { clicks << QStringLiteral("passphrase"); });

  manual->setChecked(true);      // by the program
  manual->setChecked(true);      // already checked: nothing
  passphrase->setChecked(true);  // unchecks manual: only passphrase clicks
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  QTest::mouseClick(manual, Qt::LeftButton);  // by the user
  QCOMPARE(clicks, QStringList({"manual", "passphrase", "manual"}));
}

void ToolkitTest::changeRunsWhenTheProgramSetsAText() {
  QWidget page;
  auto* passphrase = new QLineEdit(&page);
  auto* key = new QLineEdit(&page);
  auto* list = new QComboBox(&page);
  list->addItems({QStringLiteral("Auto"), QStringLiteral("Open System")});
  QStringList changes;
  // Clearing the passphrase clears the key; the key's handler runs inside, before the
  // passphrase's handler goes on.
  OnChange(passphrase, [&] {
    changes << QStringLiteral("passphrase:") + passphrase->text();
    if (passphrase->text().isEmpty()) key->clear();
    changes << QStringLiteral("passphrase done");
  });
  OnChange(key, [&] { changes << QStringLiteral("key:") + key->text(); });
  OnChange(list, [&] { changes << QStringLiteral("list:") + list->currentText(); });

  key->setText(QStringLiteral("0123456789"));
  passphrase->setText(QStringLiteral("secret"));
  passphrase->setText(QStringLiteral("secret"));  // the same text: nothing
  passphrase->clear();
  list->setCurrentIndex(1);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  QTest::keyClicks(key, QStringLiteral("A"));  // typed by the user
  QCOMPARE(changes,
           QStringList({"key:0123456789", "passphrase:secret", "passphrase done",
                        "passphrase:", "key:", "passphrase done", "list:Open System", "key:A"}));
}

void ToolkitTest::keyFilterDropsOrReplacesCharacters_data() {
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("enters");
  // The password rule: Enter runs the login and is dropped; then only Backspace and printable
  // ASCII characters reach the field.
  QTest::newRow("printable characters") << "password"
                                        << "Ab3 ~!"
                                        << "Ab3 ~!" << 0;
  QTest::newRow("Enter runs, never typed") << "password"
                                           << "ab\r"
                                           << "ab" << 1;
  QTest::newRow("Backspace works") << "password"
                                   << "abc\b"
                                   << "ab" << 0;
  QTest::newRow("control characters dropped") << "password"
                                              << "a^Cb^V"
                                              << "ab" << 0;
  QTest::newRow("non-ASCII dropped") << "password" << QStringLiteral("a\u00e9b") << "ab" << 0;
  // A filter that types another character instead (upper case).
  QTest::newRow("replaced") << "upper"
                            << "a1f"
                            << "A1F" << 0;
}

void ToolkitTest::keyFilterDropsOrReplacesCharacters() {
  QFETCH(QString, filter);
  QFETCH(QString, typed);
  QFETCH(QString, text);
  QFETCH(int, enters);
  QLineEdit edit;
  int enterCount = 0;
  if (filter == "password") {
    OnKeyPress(&edit, [&](char32_t& key) {
      if (key == kKeyEnter) ++enterCount;
      if (key != kKeyBackspace && (key < 0x20 || key > 0x7E)) key = 0;
    });
  } else {
    OnKeyPress(&edit, [](char32_t& key) {
      if (key >= U'a' && key <= U'z') key = key - U'a' + U'A';
    });
  }
  edit.show();
  QVERIFY(QTest::qWaitForWindowExposed(&edit));
  for (int i = 0; i < typed.size(); ++i) {
    const QChar c = typed[i];
    if (c == QLatin1Char('\r')) {
      QTest::keyClick(&edit, Qt::Key_Return);
    } else if (c == QLatin1Char('\b')) {
      QTest::keyClick(&edit, Qt::Key_Backspace);
    } else if (c == QLatin1Char('^')) {
      const char letter = typed[++i].toLatin1();
      QTest::keyClick(&edit, letter, Qt::ControlModifier);
    } else {
      QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
  QCOMPARE(edit.text(), text);
  QCOMPARE(enterCount, enters);
}

void ToolkitTest::typingLimitCutsOnlyWhatIsTyped() {
  QWidget page;
  auto* edit = new QLineEdit(&page);
  SetTypingLimit(edit, 4);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  edit->setFocus();

  ShowWholeText(edit, QStringLiteral("abcdef"));  // the program's text, longer than the limit
  QCOMPARE(edit->text(), QStringLiteral("abcdef"));
  QTest::keyClicks(edit, QStringLiteral("g"));  // not lengthened
  QCOMPARE(edit->text(), QStringLiteral("abcdef"));
  // Shortened in the middle to the limit: the cursor stays, and the limit holds again.
  edit->setCursorPosition(2);
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClick(edit, Qt::Key_Backspace);
  QCOMPARE(edit->text(), QStringLiteral("cdef"));
  QCOMPARE(edit->cursorPosition(), 0);
  QTest::keyClicks(edit, QStringLiteral("xy"));
  QCOMPARE(edit->text(), QStringLiteral("cdef"));

  ShowWholeText(edit, QStringLiteral("ab"));  // a short text: typing stops at the limit
  edit->end(false);
  QTest::keyClicks(edit, QStringLiteral("cdef"));
  QCOMPARE(edit->text(), QStringLiteral("abcd"));
  // A combo box field takes a longer item whole once it has room for it.
  QComboBox box(&page);
  box.setEditable(true);
  SetTypingLimit(box.lineEdit(), 4);
  MakeRoomFor(box.lineEdit(), 6);
  box.addItems({QStringLiteral("short"), QStringLiteral("longer")});
  box.setCurrentIndex(1);
  QCOMPARE(box.currentText(), QStringLiteral("longer"));
}

void ToolkitTest::openAndGreyInputs() {
  QWidget page;
  auto* edit = new QLineEdit(&page);
  auto* list = new QComboBox(&page);
  QVERIFY(ColourValue(InputColour::kWindow) != ColourValue(InputColour::kMenu));
  for (QWidget* input : std::initializer_list<QWidget*>{edit, list}) {
    SetOpen(input, false);
    QVERIFY(!input->isEnabled());
    QCOMPARE(input->palette().color(QPalette::Disabled, QPalette::Base),
             ColourValue(InputColour::kMenu));
    SetOpen(input, true);
    QVERIFY(input->isEnabled());
    QCOMPARE(input->palette().color(QPalette::Active, QPalette::Base),
             ColourValue(InputColour::kWindow));
  }
  // A drop-down list paints its field with the button colour.
  SetColour(list, InputColour::kInactiveBorder);
  QCOMPARE(list->palette().color(QPalette::Active, QPalette::Button),
           ColourValue(InputColour::kInactiveBorder));
}

void ToolkitTest::gridRowZeroIsTheHeading() {
  TextGrid grid(5, 20);
  grid.SetCell(1, 0, QStringLiteral("  AP MAC Address"));
  grid.SetCell(1, 1, QStringLiteral("00-11-22-33-44-55"));
  grid.SetCell(4, 19, QStringLiteral("    WEP On"));
  grid.SetCell(5, 1, QStringLiteral("outside"));
  grid.SetCell(0, 20, QStringLiteral("outside"));
  QCOMPARE(grid.horizontalHeaderItem(1)->text(), QStringLiteral("  AP MAC Address"));
  QCOMPARE(grid.Cell(1, 0), QStringLiteral("  AP MAC Address"));
  QCOMPARE(grid.Cell(1, 1), QStringLiteral("00-11-22-33-44-55"));
  QCOMPARE(grid.item(0, 1)->text(), QStringLiteral("00-11-22-33-44-55"));
  QCOMPARE(grid.Cell(4, 19), QStringLiteral("    WEP On"));
  QCOMPARE(grid.Cell(2, 5), QString());
  QCOMPARE(grid.Cell(0, 20), QString());
  QCOMPARE(grid.RowCount(), 20);
  QCOMPARE(grid.rowCount(), 19);
}

}  // namespace kx::ui

QTEST_MAIN(kx::ui::ToolkitTest)
#include "toolkit_test.moc"
