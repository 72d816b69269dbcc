// SecurityPage (tsSecurity): the bridge's WEP settings: WEP off, 64-bit or 128-bit, the
// authentication type, the key format (generated from a passphrase or typed by hand), the four
// keys and which of them is the default key.
//
// The page shows a SecurityView and reads its controls back into one; which inputs are open in
// which state, how keys are generated and what is valid are the security logic's. Its signals
// run for every change, the user's or the program's, inside the call that made it (see
// app/ui/toolkit.h), so a handler that changes another control runs that control's handler
// before it goes on.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;

namespace kx::ui {

// Which WEP button is checked; kNone only before the first display.
enum class WepMode { kNone, kDisable, kWep64, kWep128 };
// Which key-format button is checked; kNone only before the first display.
enum class KeyFormat { kNone, kPassphrase, kManual };

inline constexpr int kWepKeyCount = 4;

// The inputs of the Security page as plain values.
struct SecurityView {
  WepMode mode = WepMode::kNone;
  int authentication = -1;  // 0 "Auto", 1 "Open System", 2 "Shared Key"; -1 for none
  KeyFormat format = KeyFormat::kNone;
  QString passphrase;
  std::array<QString, kWepKeyCount> keys;
  int defaultKey = -1;  // 0 to 3 for Key1 to Key4; -1 for none
};

// Which inputs take input. Lists and texts that are closed show the menu colour (grey); radio
// buttons are only disabled.
struct SecurityInputs {
  bool authentication = false;
  bool keyFormat = false;
  bool defaultKey = false;
  bool passphrase = false;
  bool keys = false;
};

class SecurityPage final : public QWidget {
  Q_OBJECT

 public:
  explicit SecurityPage(QWidget* parent = nullptr);

  // Shows `view`. A button whose value is kNone (or -1) keeps its check.
  void Show(const SecurityView& view);
  SecurityView Read() const;
  void SetInputs(const SecurityInputs& inputs);
  // The most characters a key field takes by typing (10 for 64-bit keys, 26 for 128-bit).
  void SetKeyLength(int maxLength);
  // `filter` sees every character typed into key field `index` (0 to 3) first and may drop it
  // (set it to 0); see OnKeyPress in app/ui/toolkit.h.
  void FilterKeyTyping(std::function<void(int index, char32_t& key)> filter);

 signals:
  void wepModeClicked(WepMode mode);
  void keyFormatClicked(KeyFormat format);
  void authenticationChanged();
  void passphraseChanged();
  void keyChanged(int index);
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
  std::array<QRadioButton*, kWepKeyCount> rbKey;  // rbKey1 to rbKey4
  std::array<QLineEdit*, kWepKeyCount> EditKey;   // EditKey1 to EditKey4
  std::function<void(int, char32_t&)> keyFilter_;
};

}  // namespace kx::ui
