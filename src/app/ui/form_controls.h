// Helpers that create the controls of the windows and pages: each control gets its name (also
// as objectName, so tests and tools find it), its place and the look its kind has everywhere in
// the program. Every control is owned by its parent widget.
#pragma once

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
