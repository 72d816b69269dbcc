// SecurityPage ("securityPage"): the bridge's WEP settings: WEP off, 64-bit or 128-bit, the
// authentication type, the key format (generated from a passphrase or typed by hand), the four
// keys and which of them is the default key.
//
// The page owns its SecurityPageState (security/security_page.h), the Qt-free value behind its
// controls: Show replaces it and makes the controls show it. Whatever happens to a control runs
// the matching step of the security logic over the state, and the page shows the result; a step
// that the user's change makes Apply-worthy is reported as changed().
//
// The signals run for every change, the user's or the program's, inside the call that made it
// (see ui/toolkit.h): checking a radio button reports a click, setting a text reports the
// text. Showing the state sets each control to a value the state already holds, so what it
// reports changes nothing in that state; nested rules (emptying the passphrase empties the keys)
// live in the security logic, which returns the page with all of them applied.
//
// The key fields filter what goes into them: typed characters go through FilterKeyPress, and
// every paste (shortcut, context menu, middle button) through FilterPastedKeyText; drops are
// refused. So a key field never takes a character the key rules would not let in.
#pragma once

#include <QButtonGroup>
#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>

#include "security/security_page.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;

namespace kx::ui {

class SecurityPage final : public QWidget {
  Q_OBJECT

 public:
  explicit SecurityPage(QWidget* parent = nullptr);

  // Makes `page` the page's state and every control show it: the checked radios, the
  // authentication item, the texts, the key fields' typing limit, and which inputs are open or
  // grey (ControlStateOf). A mode, format or default key of none leaves no radio of that group
  // checked.
  void Show(const SecurityPageState& page);
  // What the page holds now.
  const SecurityPageState& State() const { return state_; }

 signals:
  // The user changed a setting in a way that enables Apply (a step of the security logic said
  // so, or a character was typed into a key field, whatever became of it).
  void changed();
  // A WEP radio became checked (wepOffRadio_, wep64Radio_, wep128Radio_).
  void wepModeClicked(kx::WepMode mode);
  // A key-format radio became checked (passphraseRadio_, manualRadio_).
  void keyFormatClicked(kx::KeyFormat format);
  // authenticationBox_ shows item `index` (0 "Auto", 1 "Open System", 2 "Shared Key"; -1 none).
  void authSelected(int index);
  // passphraseEdit_'s text changed.
  void passphraseEdited(const QString& text);
  // A character was typed into key field `index` (0..3), whether the filter kept it or not;
  // reported before the field handles it.
  void keyPressed(int index);
  // Key field `index` (0..3) now holds `text`.
  void keyEdited(int index, const QString& text);
  // Key radio `index` (0..3) became checked.
  void defaultKeyClicked(int index);

 private:
  void Mirror(const SecurityPageState& page);
  // Takes the state a step of the security logic returned and shows it.
  void Step(const SecurityPageStep& step);

  SecurityPageState state_;
  QGroupBox* encryptionGroup_;
  QRadioButton* wepOffRadio_;
  QRadioButton* wep64Radio_;
  QRadioButton* wep128Radio_;
  QComboBox* authenticationBox_;
  QGroupBox* keyFormatGroup_;
  QRadioButton* passphraseRadio_;
  QRadioButton* manualRadio_;
  QLineEdit* passphraseEdit_;
  QGroupBox* keysGroup_;
  std::array<QRadioButton*, kKeyFieldCount> defaultKeyRadios_;  // "defaultKeyRadio1" to 4
  std::array<QLineEdit*, kKeyFieldCount> keyEdits_;             // "keyEdit1" to 4

  QButtonGroup* wepModes_;
  QButtonGroup* keyFormats_;
  QButtonGroup* defaultKeys_;
};

}  // namespace kx::ui
