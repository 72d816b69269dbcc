// TForm1's Security page: the page mirrors the window's SecurityPageState, and every report of
// the page runs one step of the security logic over that state.
#include <QPushButton>
#include <QTabWidget>
#include <string>

#include "app/core.h"
#include "app/ui/form1.h"
#include "security/ui/security_page.h"
#include "settings/ui/status_page.h"

namespace kx::ui {

// Turns what the user does on the Security page into steps over security_, the one copy of the
// page's state. A signal reaches its handler, which passes the state and the new input to a step
// function; SecurityStep then enables Apply if asked, stores the result and mirrors it to the
// page. ShowSecurityPage fills the same state from the channel's configuration. Connecting needs
// tsSecurity to exist already.
void TForm1::ConnectSecurityPage() {
  connect(tsSecurity, &SecurityPage::wepModeClicked, this, [this](WepMode mode) {
    if (mode == WepMode::kDisable) rbWEPDisableClick();
    if (mode == WepMode::kWep64) rbWEP64Click();
    if (mode == WepMode::kWep128) rbWEP128Click();
  });
  connect(tsSecurity, &SecurityPage::keyFormatClicked, this, [this](KeyFormat format) {
    if (format == KeyFormat::kPassphrase) rbPassphraseClick();
    if (format == KeyFormat::kManual) rbManualClick();
  });
  connect(tsSecurity, &SecurityPage::authSelected, this, &TForm1::cbAuthChange);
  connect(tsSecurity, &SecurityPage::passphraseEdited, this, &TForm1::EditPassPhraseChange);
  connect(tsSecurity, &SecurityPage::keyPressed, this, &TForm1::EditKeyKeyPress);
  connect(tsSecurity, &SecurityPage::keyEdited, this, &TForm1::EditKeyChange);
  connect(tsSecurity, &SecurityPage::defaultKeyClicked, this, &TForm1::rbKeyClick);
}

void TForm1::SecurityStep(const SecurityPageStep& step) {
  if (step.enablesApply) EnableApplyOn(tsSecurity);
  // Comes after the Apply check, so a step that leaves the state equal can still enable Apply, but
  // does not redraw the page.
  if (step.page == security_) return;
  security_ = step.page;
  tsSecurity->Mirror(security_);
}

void TForm1::ShowSecurityPage() {
  const DeviceConfig& config = core_.Channel().Config();
  // The kx:: prefix is needed, since the plain name would find this method. Going around
  // SecurityStep leaves Apply untouched.
  security_ = kx::ShowSecurityPage(config, ReadWepMarker(options_.wepMarker), security_);
  tsSecurity->Mirror(security_);
  const std::string_view encryption = EncryptionText(config);
  tsStatus->ShowEncryption(
      QString::fromLatin1(encryption.data(), static_cast<qsizetype>(encryption.size())));
}

void TForm1::rbWEPDisableClick() {
  SecurityStep(ClickWepMode(security_, WepMode::kDisable));
}
void TForm1::rbWEP64Click() {
  SecurityStep(ClickWepMode(security_, WepMode::kWep64));
}
void TForm1::rbWEP128Click() {
  SecurityStep(ClickWepMode(security_, WepMode::kWep128));
}
void TForm1::rbPassphraseClick() {
  SecurityStep(ClickKeyFormat(security_, KeyFormat::kPassphrase));
}
void TForm1::rbManualClick() {
  SecurityStep(ClickKeyFormat(security_, KeyFormat::kManual));
}

void TForm1::cbAuthChange(int index) {
  // A combo box reports -1 when nothing is selected. The cast below relies on AuthChoice numbering
  // its values in item order from 0.
  if (index < 0 || static_cast<std::size_t>(index) >= kAuthItemTexts.size()) return;
  SecurityStep(SelectAuth(security_, static_cast<AuthChoice>(index)));
}

void TForm1::EditPassPhraseChange(const QString& text) {
  // Latin-1 gives one byte per character; characters outside it do not survive.
  SecurityStep(ChangePassphrase(security_, text.toLatin1().toStdString()));
}

void TForm1::EditKeyKeyPress(int) {
  // The page filtered the character; a key press enables Apply whatever became of it.
  EnableApplyOn(tsSecurity);
}

void TForm1::EditKeyChange(int index, const QString& text) {
  // Checked before the cast, which would turn -1 into the largest std::size_t.
  if (index < 0) return;
  SecurityStep(
      ChangeKeyText(security_, static_cast<std::size_t>(index), text.toLatin1().toStdString()));
}

void TForm1::rbKeyClick(int index) {
  if (index < 0) return;
  SecurityStep(ClickDefaultKey(security_, static_cast<std::size_t>(index)));
}

}  // namespace kx::ui
