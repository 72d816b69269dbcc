// SecurityPage (tsSecurity): the bridge's WEP settings: WEP off, 64-bit or 128-bit, the
// authentication type, the key format (generated from a passphrase or typed by hand), the four
// keys and which of them is the default key.
//
// The page holds no state of its own: Mirror makes its controls show a SecurityPageState
// (security/security_page.h), and its signals report what happened to the controls. The window
// turns each signal into the matching step of the security logic and mirrors the result back.
//
// The signals run for every change, the user's or the program's, inside the call that made it
// (see ui/toolkit.h): checking a radio button reports a click, setting a text reports the
// text. Mirror sets each control to a value the state already holds, so what it reports changes
// nothing in that state; nested rules (emptying the passphrase empties the keys) live in the
// security logic, which returns the page with all of them applied.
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

  // Makes every control show `page`: the checked radios, the authentication item, the texts,
  // the key fields' typing limit, and which inputs are open or grey (ControlStateOf). A mode,
  // format or default key of none leaves no radio of that group checked.
  void Mirror(const SecurityPageState& page);

 signals:
  // A WEP radio became checked (rbWEPDisable, rbWEP64, rbWEP128).
  void wepModeClicked(kx::WepMode mode);
  // A key-format radio became checked (rbPassphrase, rbManual).
  void keyFormatClicked(kx::KeyFormat format);
  // cbAuth shows item `index` (0 "Auto", 1 "Open System", 2 "Shared Key"; -1 none).
  void authSelected(int index);
  // EditPassPhrase's text changed.
  void passphraseEdited(const QString& text);
  // A character was typed into key field `index` (0..3), whether the filter kept it or not;
  // reported before the field handles it.
  void keyPressed(int index);
  // Key field `index` (0..3) now holds `text`.
  void keyEdited(int index, const QString& text);
  // Key radio `index` (0..3) became checked.
  void defaultKeyClicked(int index);

 private:
  QGroupBox* gbEncryption;
  QRadioButton* rbWEPDisable;
  QRadioButton* rbWEP64;
  QRadioButton* rbWEP128;
  QComboBox* cbAuth;
  QGroupBox* gbKeyFormat;
  QRadioButton* rbPassphrase;
  QRadioButton* rbManual;
  QLineEdit* EditPassPhrase;
  QGroupBox* gbKeys;
  std::array<QRadioButton*, kKeyFieldCount> rbKey;  // rbKey1 to rbKey4
  std::array<QLineEdit*, kKeyFieldCount> EditKey;   // EditKey1 to EditKey4

  QButtonGroup* wepModes_;
  QButtonGroup* keyFormats_;
  QButtonGroup* defaultKeys_;
};

}  // namespace kx::ui
