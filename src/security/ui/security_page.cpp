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

// The page's texts are 8-bit, as the configuration block holds them.
std::string Bytes8(const QString& text) {
  return text.toLatin1().toStdString();
}
QString Text(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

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
    insert(Text(paste.insert));  // replaces a selection; cut to the typing limit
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

void Show(QWidget* control, const ControlState& state) {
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
  edit->setText(Text(text));
  edit->setMaxLength(limit);
}

}  // namespace

SecurityPage::SecurityPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsSecurity"));

  gbEncryption = Group(this, "gbEncryption", "Encryption", QRect(6, 4, 318, 46));
  rbWEPDisable = Radio(gbEncryption, "rbWEPDisable", "Disable", QRect(10, 20, 84, 20));
  rbWEP64 = Radio(gbEncryption, "rbWEP64", "WEP 64bit", QRect(100, 20, 100, 20));
  rbWEP128 = Radio(gbEncryption, "rbWEP128", "WEP 128bit", QRect(206, 20, 106, 20));
  wepModes_ = Exclusive(this, {rbWEPDisable, rbWEP64, rbWEP128});

  Caption(this, "Authentication Type:", 10, 62, 126);
  cbAuth = Make<QComboBox>(this, "cbAuth", QRect(140, 59, 130, kComboHeight));
  for (std::string_view item : kAuthItemTexts)
    cbAuth->addItem(Text(item));
  cbAuth->setCurrentIndex(-1);

  gbKeyFormat = Group(this, "gbKeyFormat", "Key Format", QRect(6, 88, 318, 76));
  rbPassphrase =
      Radio(gbKeyFormat, "rbPassphrase", "Create with Passphrase", QRect(10, 20, 170, 20));
  rbManual = Radio(gbKeyFormat, "rbManual", "Manual Entry", QRect(186, 20, 126, 20));
  keyFormats_ = Exclusive(this, {rbPassphrase, rbManual});
  Caption(gbKeyFormat, "Passphrase:", 10, 48, 80);
  EditPassPhrase = Make<QLineEdit>(gbKeyFormat, "EditPassPhrase", QRect(96, 46, 212, kEditHeight));
  EditPassPhrase->setMaxLength(static_cast<int>(kPassphraseMaxLength));

  gbKeys = Group(this, "gbKeys", "Encryption Keys (Hex 0-9 A-F)", QRect(6, 170, 318, 134));
  for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
    const int top = 22 + 27 * static_cast<int>(i);
    const QByteArray number = QByteArray::number(static_cast<int>(i) + 1);
    rbKey[i] = Radio(gbKeys, ("rbKey" + number).constData(), ("Key" + number).constData(),
                     QRect(10, top, 58, 20));
    auto* key = Make<KeyEdit>(gbKeys, ("EditKey" + number).constData(),
                              QRect(72, top - 1, 236, kEditHeight));
    key->setAcceptDrops(false);
    EditKey[i] = key;
  }
  defaultKeys_ = Exclusive(this, {rbKey[0], rbKey[1], rbKey[2], rbKey[3]});

  OnCheck(rbWEPDisable, [this] { emit wepModeClicked(WepMode::kDisable); });
  OnCheck(rbWEP64, [this] { emit wepModeClicked(WepMode::kWep64); });
  OnCheck(rbWEP128, [this] { emit wepModeClicked(WepMode::kWep128); });
  OnCheck(rbPassphrase, [this] { emit keyFormatClicked(KeyFormat::kPassphrase); });
  OnCheck(rbManual, [this] { emit keyFormatClicked(KeyFormat::kManual); });
  OnChange(cbAuth, [this] { emit authSelected(cbAuth->currentIndex()); });
  OnChange(EditPassPhrase, [this] { emit passphraseEdited(EditPassPhrase->text()); });
  for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
    const int index = static_cast<int>(i);
    QLineEdit* key = EditKey[i];
    OnCheck(rbKey[i], [this, index] { emit defaultKeyClicked(index); });
    OnChange(key, [this, index, key] { emit keyEdited(index, key->text()); });
    OnKeyPress(key, [this, index, key](char32_t& typed) {
      emit keyPressed(index);
      const KeyPressVerdict verdict = FilterKeyPress(Bytes8(key->text()), KeyChar(typed));
      if (verdict.clearFirst) key->clear();
      if (!verdict.accept) typed = 0;
    });
  }
}

void SecurityPage::Mirror(const SecurityPageState& shown) {
  // The signals below may run the window's handlers; they work on their own copy of the state.
  const SecurityPageState page = shown;
  const auto state = [&page](SecurityControl control) { return ControlStateOf(page, control); };

  QAbstractButton* mode = nullptr;
  if (page.wepMode == WepMode::kDisable) mode = rbWEPDisable;
  if (page.wepMode == WepMode::kWep64) mode = rbWEP64;
  if (page.wepMode == WepMode::kWep128) mode = rbWEP128;
  CheckOnly(wepModes_, mode);
  Show(rbWEPDisable, state(SecurityControl::rbWEPDisable));
  Show(rbWEP64, state(SecurityControl::rbWEP64));
  Show(rbWEP128, state(SecurityControl::rbWEP128));

  cbAuth->setCurrentIndex(page.auth ? static_cast<int>(*page.auth) : -1);
  Show(cbAuth, state(SecurityControl::cbAuth));

  QAbstractButton* format = nullptr;
  if (page.keyFormat == KeyFormat::kPassphrase) format = rbPassphrase;
  if (page.keyFormat == KeyFormat::kManual) format = rbManual;
  CheckOnly(keyFormats_, format);
  Show(rbPassphrase, state(SecurityControl::rbPassphrase));
  Show(rbManual, state(SecurityControl::rbManual));

  ShowText(EditPassPhrase, page.passphrase, kPassphraseMaxLength);
  Show(EditPassPhrase, state(SecurityControl::EditPassPhrase));

  const bool hasDefault = page.defaultKey && *page.defaultKey < kKeyFieldCount;
  CheckOnly(defaultKeys_, hasDefault ? rbKey[*page.defaultKey] : nullptr);
  constexpr std::array kKeyRadios = {SecurityControl::rbKey1, SecurityControl::rbKey2,
                                     SecurityControl::rbKey3, SecurityControl::rbKey4};
  constexpr std::array kKeyFields = {SecurityControl::EditKey1, SecurityControl::EditKey2,
                                     SecurityControl::EditKey3, SecurityControl::EditKey4};
  for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
    Show(rbKey[i], state(kKeyRadios[i]));
    const ControlState field = state(kKeyFields[i]);
    ShowText(EditKey[i], page.keys[i], field.maxLength);
    Show(EditKey[i], field);
  }
}

}  // namespace kx::ui
