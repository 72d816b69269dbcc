#include "security/ui/security_page.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <cstddef>
#include <utility>

#include "app/ui/form_controls.h"
#include "app/ui/toolkit.h"

namespace kx::ui {

SecurityPage::SecurityPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsSecurity"));

  gbEncryption = Group(this, "gbEncryption", "Encryption", QRect(6, 4, 318, 46));
  rbWEPDisable = Radio(gbEncryption, "rbWEPDisable", "Disable", QRect(10, 20, 84, 20));
  rbWEP64 = Radio(gbEncryption, "rbWEP64", "WEP 64bit", QRect(100, 20, 100, 20));
  rbWEP128 = Radio(gbEncryption, "rbWEP128", "WEP 128bit", QRect(206, 20, 106, 20));
  Exclusive(this, {rbWEPDisable, rbWEP64, rbWEP128});

  Caption(this, "Authentication Type:", 10, 62, 126);
  cbAuth = Make<QComboBox>(this, "cbAuth", QRect(140, 59, 130, kComboHeight));
  cbAuth->addItems(
      {QStringLiteral("Auto"), QStringLiteral("Open System"), QStringLiteral("Shared Key")});
  cbAuth->setCurrentIndex(-1);

  gbKeyFormat = Group(this, "gbKeyFormat", "Key Format", QRect(6, 88, 318, 76));
  rbPassphrase =
      Radio(gbKeyFormat, "rbPassphrase", "Create with Passphrase", QRect(10, 20, 170, 20));
  rbManual = Radio(gbKeyFormat, "rbManual", "Manual Entry", QRect(186, 20, 126, 20));
  Exclusive(this, {rbPassphrase, rbManual});
  Caption(gbKeyFormat, "Passphrase:", 10, 48, 80);
  EditPassPhrase = Make<QLineEdit>(gbKeyFormat, "EditPassPhrase", QRect(96, 46, 212, kEditHeight));
  EditPassPhrase->setMaxLength(128);

  gbKeys = Group(this, "gbKeys", "Encryption Keys (Hex 0-9 A-F)", QRect(6, 170, 318, 134));
  for (int index = 0; index < kWepKeyCount; ++index) {
    const auto i = static_cast<std::size_t>(index);
    const int top = 22 + 27 * index;
    const QByteArray number = QByteArray::number(index + 1);
    rbKey[i] = Radio(gbKeys, ("rbKey" + number).constData(), ("Key" + number).constData(),
                     QRect(10, top, 58, 20));
    EditKey[i] = Make<QLineEdit>(gbKeys, ("EditKey" + number).constData(),
                                 QRect(72, top - 1, 236, kEditHeight));
  }
  Exclusive(this, {rbKey[0], rbKey[1], rbKey[2], rbKey[3]});

  OnCheck(rbWEPDisable, [this] { emit wepModeClicked(WepMode::kDisable); });
  OnCheck(rbWEP64, [this] { emit wepModeClicked(WepMode::kWep64); });
  OnCheck(rbWEP128, [this] { emit wepModeClicked(WepMode::kWep128); });
  OnCheck(rbPassphrase, [this] { emit keyFormatClicked(KeyFormat::kPassphrase); });
  OnCheck(rbManual, [this] { emit keyFormatClicked(KeyFormat::kManual); });
  OnChange(cbAuth, [this] { emit authenticationChanged(); });
  OnChange(EditPassPhrase, [this] { emit passphraseChanged(); });
  for (int index = 0; index < kWepKeyCount; ++index) {
    const auto i = static_cast<std::size_t>(index);
    OnCheck(rbKey[i], [this, index] { emit defaultKeyClicked(index); });
    OnChange(EditKey[i], [this, index] { emit keyChanged(index); });
    OnKeyPress(EditKey[i], [this, index](char32_t& key) {
      if (keyFilter_) keyFilter_(index, key);
    });
  }
}

void SecurityPage::Show(const SecurityView& view) {
  if (view.authentication >= 0) cbAuth->setCurrentIndex(view.authentication);
  switch (view.mode) {
    case WepMode::kNone:
      break;
    case WepMode::kDisable:
      rbWEPDisable->setChecked(true);
      break;
    case WepMode::kWep64:
      rbWEP64->setChecked(true);
      break;
    case WepMode::kWep128:
      rbWEP128->setChecked(true);
      break;
  }
  if (view.format == KeyFormat::kPassphrase) rbPassphrase->setChecked(true);
  if (view.format == KeyFormat::kManual) rbManual->setChecked(true);
  EditPassPhrase->setText(view.passphrase);
  for (std::size_t i = 0; i < EditKey.size(); ++i)
    EditKey[i]->setText(view.keys[i]);
  if (view.defaultKey >= 0 && view.defaultKey < kWepKeyCount) {
    rbKey[static_cast<std::size_t>(view.defaultKey)]->setChecked(true);
  }
}

SecurityView SecurityPage::Read() const {
  SecurityView view;
  view.mode = rbWEPDisable->isChecked() ? WepMode::kDisable
              : rbWEP64->isChecked()    ? WepMode::kWep64
              : rbWEP128->isChecked()   ? WepMode::kWep128
                                        : WepMode::kNone;
  view.authentication = cbAuth->currentIndex();
  view.format = rbPassphrase->isChecked() ? KeyFormat::kPassphrase
                : rbManual->isChecked()   ? KeyFormat::kManual
                                          : KeyFormat::kNone;
  view.passphrase = EditPassPhrase->text();
  for (std::size_t i = 0; i < EditKey.size(); ++i) {
    view.keys[i] = EditKey[i]->text();
    if (rbKey[i]->isChecked()) view.defaultKey = static_cast<int>(i);
  }
  return view;
}

void SecurityPage::SetInputs(const SecurityInputs& inputs) {
  SetOpen(cbAuth, inputs.authentication);
  for (QRadioButton* format : {rbPassphrase, rbManual})
    format->setEnabled(inputs.keyFormat);
  for (QRadioButton* key : rbKey)
    key->setEnabled(inputs.defaultKey);
  SetOpen(EditPassPhrase, inputs.passphrase);
  for (QLineEdit* key : EditKey)
    SetOpen(key, inputs.keys);
}

void SecurityPage::SetKeyLength(int maxLength) {
  for (QLineEdit* key : EditKey)
    key->setMaxLength(maxLength);
}

void SecurityPage::FilterKeyTyping(std::function<void(int index, char32_t& key)> filter) {
  keyFilter_ = std::move(filter);
}

}  // namespace kx::ui
