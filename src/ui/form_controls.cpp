/*
 * Creates the labels, buttons and groups of the windows and chooses a font that fits their fixed
 * places. Most builders go through Make for parent, name and geometry and then add the look of
 * their kind. LayoutFont measures against CellTextRoom, so the font and the grid cells share one
 * rule for margins.
 */
#include "ui/form_controls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

namespace kx::ui {

QFont LayoutFont(const QFont& base) {
  const QString widest = QStringLiteral("00-00-00-00-00-00");
  QFont font = base;
  // Half points from 8 (16) down to 7 (14).
  for (int halfPoints = 16; halfPoints >= 14; --halfPoints) {
    // Gives 8, 7.5 and 7 points in turn. If none of them fits, the loop runs out and the font
    // stays at 7.
    font.setPointSizeF(halfPoints / 2.0);
    if (QFontMetrics(font).horizontalAdvance(widest) <= CellTextRoom(nullptr, kMacColumnWidth)) {
      break;
    }
  }
  return font;
}

int CellTextRoom(const QWidget* grid, int cellWidth) {
  // An item view keeps the focus frame's margin and one more pixel on each side of a text.
  const QStyle* style = grid != nullptr ? grid->style() : QApplication::style();
  // With a focus margin of 2, the margin is 3 on each side, and a cell 102 wide leaves 96 pixels
  // for text.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
  return cellWidth - 2 * margin;
}

QLabel* Caption(QWidget* parent, const char* text, int x, int y, int width) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setGeometry(x, y, width, kLabelHeight);
  return label;
}

QLabel* StaticText(QWidget* parent, const char* name, QRect geometry) {
  auto* text = Make<QLabel>(parent, name, geometry);
  text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // A QLabel otherwise guesses the format, and a value that looks like markup would be rendered
  // instead of shown as it is.
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  text->setWordWrap(true);
  return text;
}

QLabel* Value(QWidget* parent, const char* name, QRect geometry) {
  auto* value = Make<QLabel>(parent, name, geometry);
  value->setTextFormat(Qt::PlainText);
  return value;
}

QRadioButton* Radio(QWidget* parent, const char* name, const char* text, QRect geometry) {
  auto* radio = Make<QRadioButton>(parent, name, geometry);
  radio->setText(QString::fromLatin1(text));
  return radio;
}

QGroupBox* Group(QWidget* parent, const char* name, const char* title, QRect geometry) {
  auto* group = Make<QGroupBox>(parent, name, geometry);
  group->setTitle(QString::fromLatin1(title));
  return group;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect geometry) {
  auto* button = Make<QPushButton>(parent, name, geometry);
  button->setText(QString::fromLatin1(text));
  // Inside a QDialog a push button is auto-default unless told otherwise, and Enter could then
  // press it.
  button->setAutoDefault(false);
  return button;
}

QLabel* Logo(QWidget* parent, const char* name, QRect geometry) {
  auto* logo = Make<QLabel>(parent, name, geometry);
  logo->setAlignment(Qt::AlignCenter);
  return logo;
}

QButtonGroup* Exclusive(QObject* owner, std::initializer_list<QRadioButton*> radios) {
  // The group does not own its buttons: `owner` deletes the group, while the radios stay with
  // their parent widgets.
  auto* group = new QButtonGroup(owner);
  group->setExclusive(true);
  for (QRadioButton* radio : radios)
    group->addButton(radio);
  return group;
}

}  // namespace kx::ui
