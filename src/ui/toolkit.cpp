#include "ui/toolkit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QVariant>
#include <algorithm>
#include <utility>

namespace kx::ui {
namespace {

// The character a key event types, as the screens' key-press handlers see it; 0 when the key
// types none (navigation, Delete, Tab, modifiers alone).
char32_t TypedCharacter(const QKeyEvent& event, char32_t fromText) {
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return kKeyEnter;
    case Qt::Key_Backspace:
      return kKeyBackspace;
    case Qt::Key_Escape:
      return kKeyEscape;
    default:
      break;
  }
  if ((event.modifiers() & Qt::ControlModifier) && event.key() >= Qt::Key_A &&
      event.key() <= Qt::Key_Z) {
    return static_cast<char32_t>(event.key() - Qt::Key_A + 1);
  }
  if (fromText == 0x7F) return 0;  // Delete: edits, types nothing
  if (fromText < 0x20) return 0;   // Tab and other control keys pass by unseen
  return fromText;
}

class KeyPressFilter final : public QObject {
 public:
  KeyPressFilter(QObject* target, KeyPressHandler handler)
      : QObject(target), handler_(std::move(handler)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const QList<uint> text = key->text().toUcs4();
    if (text.size() > 1) return FilterText(watched, text, *key);
    const char32_t typed = TypedCharacter(*key, text.isEmpty() ? 0 : text.front());
    if (typed == 0) return false;
    char32_t result = typed;
    handler_(result);
    if (result == typed) return false;
    if (result != 0) Insert(watched, QString::fromUcs4(&result, 1));
    return true;  // dropped, or typed as another character
  }

 private:
  // A key event that types several characters at once (composed input): each one is filtered.
  bool FilterText(QObject* watched, const QList<uint>& text, const QKeyEvent& key) {
    QString kept;
    bool changed = false;
    for (uint c : text) {
      const char32_t typed = TypedCharacter(key, static_cast<char32_t>(c));
      char32_t result = typed;
      if (typed != 0) handler_(result);
      changed = changed || result != typed;
      if (result != 0) kept += QString::fromUcs4(&result, 1);
    }
    if (!changed) return false;
    Insert(watched, kept);
    return true;
  }

  static void Insert(QObject* watched, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(watched); edit != nullptr && !text.isEmpty()) {
      edit->insert(text);
    }
  }

  KeyPressHandler handler_;
};

}  // namespace

void OnCheck(QAbstractButton* button, std::function<void()> handler) {
  QObject::connect(button, &QAbstractButton::toggled, button,
                   [handler = std::move(handler)](bool checked) {
                     if (checked) handler();
                   });
}

void OnChange(QLineEdit* edit, std::function<void()> handler) {
  QObject::connect(edit, &QLineEdit::textChanged, edit,
                   [handler = std::move(handler)](const QString&) { handler(); });
}

void OnChange(QComboBox* box, std::function<void()> handler) {
  QObject::connect(box, &QComboBox::currentTextChanged, box,
                   [handler = std::move(handler)](const QString&) { handler(); });
}

void OnKeyPress(QWidget* widget, KeyPressHandler handler) {
  QObject* target = widget;
  if (auto* box = qobject_cast<QComboBox*>(widget); box != nullptr && box->lineEdit() != nullptr) {
    target = box->lineEdit();
  }
  target->installEventFilter(new KeyPressFilter(target, std::move(handler)));
}

QColor ColourValue(InputColour colour) {
  switch (colour) {
    case InputColour::kWindow:
      return QApplication::palette().color(QPalette::Active, QPalette::Base);
    case InputColour::kMenu:
      return QApplication::palette("QMenu").color(QPalette::Active, QPalette::Window);
    case InputColour::kInactiveBorder:
      return QApplication::palette().color(QPalette::Active, QPalette::Midlight);
  }
  return {};
}

void SetColour(QWidget* input, InputColour colour) {
  const QColor value = ColourValue(colour);
  QPalette palette = input->palette();
  auto* box = qobject_cast<QComboBox*>(input);
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Base, value);
    // A drop-down list paints its field with the button colour.
    if (box != nullptr && !box->isEditable()) palette.setColor(group, QPalette::Button, value);
  }
  input->setPalette(palette);
}

void SetOpen(QWidget* input, bool open) {
  input->setEnabled(open);
  SetColour(input, open ? InputColour::kWindow : InputColour::kMenu);
}

namespace {
// Where a field keeps its typing limit.
constexpr char kTypingLimitProperty[] = "kxTypingLimit";
}  // namespace

void SetTypingLimit(QLineEdit* edit, int limit) {
  edit->setProperty(kTypingLimitProperty, limit);
  edit->setMaxLength(limit);
  // A longer text of the program that the user shortened to the limit takes the limit again.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, limit](const QString& text) {
    if (edit->maxLength() <= limit || text.size() > limit) return;
    const int cursor = edit->cursorPosition();
    edit->setMaxLength(limit);
    edit->setCursorPosition(cursor);
  });
}

void MakeRoomFor(QLineEdit* edit, int length) {
  // Qt's length limit cuts every text the field takes, also the program's; it is raised before
  // a longer text arrives. Raising it cuts nothing.
  if (edit->maxLength() < length) edit->setMaxLength(length);
}

void ShowWholeText(QLineEdit* edit, const QString& text) {
  bool limited = false;
  const int limit = edit->property(kTypingLimitProperty).toInt(&limited);
  const auto length = static_cast<int>(text.size());
  // The room first, so that the text goes in whole; then the room the text needs, no more.
  MakeRoomFor(edit, length);
  edit->setText(text);
  if (limited) edit->setMaxLength(std::max(limit, length));
}

void SetIpAddressMask(QLineEdit* edit) {
  edit->setMaxLength(15);
  // Each '0' takes a digit or nothing; the dots are fixed; ' ' fills the unused places.
  edit->setInputMask(QStringLiteral("000.000.000.000; "));
}

void SetPasswordEdit(QLineEdit* edit, int maxLength) {
  edit->setEchoMode(QLineEdit::Password);
  SetTypingLimit(edit, maxLength);
  edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

TextGrid::TextGrid(int columnCount, int rowCount, QWidget* parent) : QTableWidget(parent) {
  setColumnCount(columnCount);
  setRowCount(rowCount > 1 ? rowCount - 1 : 0);
  for (int c = 0; c < columnCount; ++c)
    setHorizontalHeaderItem(c, new QTableWidgetItem());
  verticalHeader()->hide();
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
}

QString TextGrid::Cell(int column, int row) const {
  if (column < 0 || column >= columnCount() || row < 0 || row > rowCount()) return {};
  const QTableWidgetItem* cell = row == 0 ? horizontalHeaderItem(column) : item(row - 1, column);
  return cell != nullptr ? cell->text() : QString();
}

void TextGrid::SetCell(int column, int row, const QString& text) {
  if (column < 0 || column >= columnCount() || row < 0 || row > rowCount()) return;
  QTableWidgetItem* cell = row == 0 ? horizontalHeaderItem(column) : item(row - 1, column);
  if (cell != nullptr) {
    cell->setText(text);
  } else if (row == 0) {
    setHorizontalHeaderItem(column, new QTableWidgetItem(text));
  } else {
    setItem(row - 1, column, new QTableWidgetItem(text));
  }
}

}  // namespace kx::ui
