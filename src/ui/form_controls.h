// Helpers that create the controls of the windows and pages: each control gets its name (also
// as objectName, so tests and tools find it), its place and the look its kind has everywhere in
// the program. Every control is owned by its parent widget.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <initializer_list>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QObject;
class QPushButton;
class QRadioButton;

namespace kx::ui {

inline constexpr int kLabelHeight = 17;
inline constexpr int kEditHeight = 21;
inline constexpr int kComboHeight = 22;

// Width of the grid column that shows a MAC address ("00-11-22-33-44-55") on the Stations page.
inline constexpr int kMacColumnWidth = 102;

// The font of the fixed windows. Their places were measured for an 8-point dialog face that is
// narrower than the common Linux faces (at 8 points DejaVu Sans needs 104 pixels for a MAC
// address, more than its whole column). The windows therefore take `base`'s family at the
// largest size of at most 8 points, in half points down to 7, at which a MAC address fits its
// grid column with the cell's margins; a face that is narrow enough keeps 8 points.
QFont LayoutFont(const QFont& base);
// Room a grid cell gives its text: the cell's width less the style's margins on both sides.
int CellTextRoom(const QWidget* grid, int cellWidth);

// A control of kind `Control` named `name` at `geometry` inside `parent`.
template <typename Control>
Control* Make(QWidget* parent, const char* name, QRect geometry) {
  auto* control = new Control(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(geometry);
  return control;
}

// A caption beside an input or a value (not named: nothing refers to it).
QLabel* Caption(QWidget* parent, const char* text, int x, int y, int width);
// A value shown as text in a sunken frame, like the static texts of the Status page.
QLabel* StaticText(QWidget* parent, const char* name, QRect geometry);
// A value shown as a plain label.
QLabel* Value(QWidget* parent, const char* name, QRect geometry);
QRadioButton* Radio(QWidget* parent, const char* name, const char* text, QRect geometry);
QGroupBox* Group(QWidget* parent, const char* name, const char* title, QRect geometry);
// A push button that does not take Enter for itself.
QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect geometry);
// A picture place (the logo), its picture centred.
QLabel* Logo(QWidget* parent, const char* name, QRect geometry);
// Makes `radios` one exclusive group owned by `owner`.
QButtonGroup* Exclusive(QObject* owner, std::initializer_list<QRadioButton*> radios);

}  // namespace kx::ui
