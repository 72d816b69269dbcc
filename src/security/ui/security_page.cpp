#include "security/ui/security_page.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QRadioButton>
#include <memory>
#include <string>
#include <string_view>

#include "ui/form_controls.h"
#include "ui/toolkit.h"

namespace kx::ui {
namespace {

// A typed character as the key rule sees it: a character outside 8 bits is neither Enter,
// Backspace nor a digit, and 0 stands for it as well as any.
char KeyChar(char32_t key) {
  return key <= 0xFF ? static_cast<char>(key) : '\0';
}

// A key field: every paste goes through the key rule for pasted text, whatever its route, and
// nothing can be dropped into it. Typed characters are filtered by the page (OnKeyPress).
class KeyEdit final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

  void PasteFiltered(const QString& pasted) {
    if (isReadOnly() || !isEnabled()) return;
    const PastedKeyText paste = FilterPastedKeyText(Bytes8(text()), Bytes8(pasted));
    if (paste.insert.empty()) return;
    if (paste.clearFirst) clear();
    insert(Latin1(paste.insert));  // replaces a selection; cut to the typing limit
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Paste)) {
      PasteFiltered(QGuiApplication::clipboard()->text());
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    const std::unique_ptr<QMenu> menu(createStandardContextMenu());
    if (QAction* paste = PasteAction(*menu); paste != nullptr) {
      QObject::disconnect(paste, &QAction::triggered, nullptr, nullptr);
      connect(paste, &QAction::triggered, this,
              [this] { PasteFiltered(QGuiApplication::clipboard()->text()); });
    }
    menu->exec(event->globalPos());
  }

  // The standard menu's Paste item: named "edit-paste" by newer toolkits, otherwise known by
  // its (translated) caption.
  static QAction* PasteAction(const QMenu& menu) {
    if (auto* named = menu.findChild<QAction*>(QStringLiteral("edit-paste")); named != nullptr) {
      return named;
    }
    const QString caption = QLineEdit::tr("&Paste");
    for (QAction* action : menu.actions()) {
      if (action->text() == caption || action->text().startsWith(caption + u'\t')) return action;
    }
    return nullptr;
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    // The middle button pastes the selection where the platform has one.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
      deselect();
      PasteFiltered(QGuiApplication::clipboard()->text(QClipboard::Selection));
      event->accept();
      return;
    }
    QLineEdit::mouseReleaseEvent(event);
  }

  // Text composed by an input method arrives whole: it goes in as a paste would.
  void inputMethodEvent(QInputMethodEvent* event) override {
    if (!event->commitString().isEmpty()) PasteFiltered(event->commitString());
    event->accept();
  }
};

// Checks `button` in its exclusive group, or no button of the group for nullptr.
void CheckOnly(QButtonGroup* group, QAbstractButton* button) {
  if (button != nullptr) {
    button->setChecked(true);
    return;
  }
  if (QAbstractButton* checked = group->checkedButton(); checked != nullptr) {
    group->setExclusive(false);
    checked->setChecked(false);
    group->setExclusive(true);
  }
}

void ShowControl(QWidget* control, const ControlState& state) {
  if (state.paint == ControlPaint::kNone) {
    control->setEnabled(state.enabled);
  } else {
    SetOpen(control, state.paint == ControlPaint::kWindow);
  }
}

// A typing limit of 0 means none.
int TypingLimit(std::size_t maxLength) {
  return maxLength == 0 ? 32767 : static_cast<int>(maxLength);
}

// Sets the text and typing limit of `edit` without the field ever cutting the new text: a text
// cut by a shrinking limit would be reported as a change of its own.
void ShowText(QLineEdit* edit, std::string_view text, std::size_t maxLength) {
  const int limit = TypingLimit(maxLength);
  if (edit->maxLength() < limit) edit->setMaxLength(limit);
  edit->setText(Latin1(text));
  edit->setMaxLength(limit);
}

}  // namespace

SecurityPage::SecurityPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("securityPage"));

  encryptionGroup_ = Group(this, "encryptionGroup", "Encryption", QRect(6, 4, 318, 46));
  wepOffRadio_ = Radio(encryptionGroup_, "wepOffRadio", "Disable", QRect(10, 20, 84, 20));
  wep64Radio_ = Radio(encryptionGroup_, "wep64Radio", "WEP 64bit", QRect(100, 20, 100, 20));
  wep128Radio_ = Radio(encryptionGroup_, "wep128Radio", "WEP 128bit", QRect(206, 20, 106, 20));
  wepModes_ = Exclusive(this, {wepOffRadio_, wep64Radio_, wep128Radio_});

  Caption(this, "Authentication Type:", 10, 62, 126);
  authenticationBox_ =
      Make<QComboBox>(this, "authenticationBox", QRect(140, 59, 130, kComboHeight));
  for (std::string_view item : kAuthItemTexts)
    authenticationBox_->addItem(Latin1(item));
  authenticationBox_->setCurrentIndex(-1);

  keyFormatGroup_ = Group(this, "keyFormatGroup", "Key Format", QRect(6, 88, 318, 76));
  passphraseRadio_ =
      Radio(keyFormatGroup_, "passphraseRadio", "Create with Passphrase", QRect(10, 20, 170, 20));
  manualRadio_ = Radio(keyFormatGroup_, "manualRadio", "Manual Entry", QRect(186, 20, 126, 20));
  keyFormats_ = Exclusive(this, {passphraseRadio_, manualRadio_});
  Caption(keyFormatGroup_, "Passphrase:", 10, 48, 80);
  passphraseEdit_ =
      Make<QLineEdit>(keyFormatGroup_, "passphraseEdit", QRect(96, 46, 212, kEditHeight));
  passphraseEdit_->setMaxLength(static_cast<int>(kPassphraseMaxLength));

  keysGroup_ = Group(this, "keysGroup", "Encryption Keys (Hex 0-9 A-F)", QRect(6, 170, 318, 134));
  for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
    const int top = 22 + 27 * static_cast<int>(i);
    const QByteArray number = QByteArray::number(static_cast<int>(i) + 1);
    defaultKeyRadios_[i] = Radio(keysGroup_, ("defaultKeyRadio" + number).constData(),
                                 ("Key" + number).constData(), QRect(10, top, 58, 20));
    auto* key = Make<KeyEdit>(keysGroup_, ("keyEdit" + number).constData(),
                              QRect(72, top - 1, 236, kEditHeight));
    key->setAcceptDrops(false);
    keyEdits_[i] = key;
  }
  defaultKeys_ = Exclusive(this, {defaultKeyRadios_[0], defaultKeyRadios_[1], defaultKeyRadios_[2],
                                  defaultKeyRadios_[3]});

  OnCheck(wepOffRadio_, [this] { emit wepModeClicked(WepMode::kDisable); });
  OnCheck(wep64Radio_, [this] { emit wepModeClicked(WepMode::kWep64); });
  OnCheck(wep128Radio_, [this] { emit wepModeClicked(WepMode::kWep128); });
  OnCheck(passphraseRadio_, [this] { emit keyFormatClicked(KeyFormat::kPassphrase); });
  OnCheck(manualRadio_, [this] { emit keyFormatClicked(KeyFormat::kManual); });
  OnChange(authenticationBox_, [this] { emit authSelected(authenticationBox_->currentIndex()); });
  OnChange(passphraseEdit_, [this] { emit passphraseEdited(passphraseEdit_->text()); });
  for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
    const int index = static_cast<int>(i);
    QLineEdit* key = keyEdits_[i];
    OnCheck(defaultKeyRadios_[i], [this, index] { emit defaultKeyClicked(index); });
    OnChange(key, [this, index, key] { emit keyEdited(index, key->text()); });
    OnKeyPress(key, [this, index, key](char32_t& typed) {
      emit keyPressed(index);
      const KeyPressVerdict verdict = FilterKeyPress(Bytes8(key->text()), KeyChar(typed));
      if (verdict.clearFirst) key->clear();
      if (!verdict.accept) typed = 0;
    });
  }

  // Every report runs the matching step of the security logic over the page's state.
  connect(this, &SecurityPage::wepModeClicked, this,
          [this](WepMode mode) { Step(ClickWepMode(state_, mode)); });
  connect(this, &SecurityPage::keyFormatClicked, this,
          [this](KeyFormat format) { Step(ClickKeyFormat(state_, format)); });
  connect(this, &SecurityPage::authSelected, this, [this](int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kAuthItemTexts.size()) return;
    Step(SelectAuth(state_, static_cast<AuthChoice>(index)));
  });
  connect(this, &SecurityPage::passphraseEdited, this,
          [this](const QString& text) { Step(ChangePassphrase(state_, Bytes8(text))); });
  // A key press enables Apply whatever became of the character.
  connect(this, &SecurityPage::keyPressed, this, [this] { emit changed(); });
  connect(this, &SecurityPage::keyEdited, this, [this](int index, const QString& text) {
    if (index < 0) return;
    Step(ChangeKeyText(state_, static_cast<std::size_t>(index), Bytes8(text)));
  });
  connect(this, &SecurityPage::defaultKeyClicked, this, [this](int index) {
    if (index < 0) return;
    Step(ClickDefaultKey(state_, static_cast<std::size_t>(index)));
  });
}

void SecurityPage::Show(const SecurityPageState& page) {
  state_ = page;
  Mirror(state_);
}

void SecurityPage::Step(const SecurityPageStep& step) {
  if (step.enablesApply) emit changed();
  if (step.page == state_) return;
  state_ = step.page;
  Mirror(state_);
}

void SecurityPage::Mirror(const SecurityPageState& shown) {
  // The signals below run the page's own steps, which replace the state; this works on a copy.
  const SecurityPageState page = shown;
  const auto state = [&page](SecurityControl control) { return ControlStateOf(page, control); };

  QAbstractButton* mode = nullptr;
  if (page.wepMode == WepMode::kDisable) mode = wepOffRadio_;
  if (page.wepMode == WepMode::kWep64) mode = wep64Radio_;
  if (page.wepMode == WepMode::kWep128) mode = wep128Radio_;
  CheckOnly(wepModes_, mode);
  ShowControl(wepOffRadio_, state(SecurityControl::kWepOffRadio));
  ShowControl(wep64Radio_, state(SecurityControl::kWep64Radio));
  ShowControl(wep128Radio_, state(SecurityControl::kWep128Radio));

  authenticationBox_->setCurrentIndex(page.auth ? static_cast<int>(*page.auth) : -1);
  ShowControl(authenticationBox_, state(SecurityControl::kAuthenticationBox));

  QAbstractButton* format = nullptr;
  if (page.keyFormat == KeyFormat::kPassphrase) format = passphraseRadio_;
  if (page.keyFormat == KeyFormat::kManual) format = manualRadio_;
  CheckOnly(keyFormats_, format);
  ShowControl(passphraseRadio_, state(SecurityControl::kPassphraseRadio));
  ShowControl(manualRadio_, state(SecurityControl::kManualRadio));

  ShowText(passphraseEdit_, page.passphrase, kPassphraseMaxLength);
  ShowControl(passphraseEdit_, state(SecurityControl::kPassphraseEdit));

  const bool hasDefault = page.defaultKey && *page.defaultKey < kKeyFieldCount;
  CheckOnly(defaultKeys_, hasDefault ? defaultKeyRadios_[*page.defaultKey] : nullptr);
  constexpr std::array kKeyRadios = {
      SecurityControl::kDefaultKeyRadio1, SecurityControl::kDefaultKeyRadio2,
      SecurityControl::kDefaultKeyRadio3, SecurityControl::kDefaultKeyRadio4};
  constexpr std::array kKeyFields = {SecurityControl::kKeyEdit1, SecurityControl::kKeyEdit2,
                                     SecurityControl::kKeyEdit3, SecurityControl::kKeyEdit4};
  for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
    ShowControl(defaultKeyRadios_[i], state(kKeyRadios[i]));
    const ControlState field = state(kKeyFields[i]);
    ShowText(keyEdits_[i], page.keys[i], field.maxLength);
    ShowControl(keyEdits_[i], field);
  }
}

}  // namespace kx::ui
