/*
 * Builds the login screen at fixed places and gives its owner plain access to the inputs, while
 * user actions leave through the signals bridgeChosen and loginWanted. Advice and note lie in the
 * same rectangle, so showing a text in one hides the other. Whether a label is hidden, not whether
 * it holds text, decides what the getters return.
 */
#include "app/ui/login_panel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <utility>

#include "settings/device_views.h"
#include "ui/form_controls.h"
#include "ui/toolkit.h"

namespace kx::ui {

namespace {

// Plain text keeps words such as "<program>" in the advice from being read as markup, and the
// mouse selection lets the user copy a command from it. The label starts hidden.
QLabel* NoteLabel(QWidget* parent, const char* name, const QString& style) {
  auto* label = Make<QLabel>(parent, name, QRect(16, 224, 304, 140));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setStyleSheet(style);
  label->hide();
  return label;
}

}  // namespace

LoginPanel::LoginPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("loginPanel"));
  setFrameStyle(QFrame::Panel | QFrame::Raised);

  loginLogo_ = Logo(this, "loginLogo", QRect(136, 28, 64, 64));
  auto* title = Make<QLabel>(this, "loginTitle", QRect(16, 100, 304, 22));
  title->setText(QString::fromLatin1(kModelName.data(), static_cast<qsizetype>(kModelName.size())));
  title->setAlignment(Qt::AlignCenter);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  Caption(this, "Bridge Name:", 24, 152, 90);
  bridgeBox_ = Make<QComboBox>(this, "bridgeBox", QRect(116, 149, 196, kComboHeight));
  Caption(this, "Password:", 24, 186, 90);
  passwordEdit_ = Make<QLineEdit>(this, "passwordEdit", QRect(116, 184, 196, kEditHeight));
  SetPasswordEdit(passwordEdit_, passwordEdit_->maxLength());

  // The advice and the note share the room below the inputs; at most one of them shows.
  linkProblem_ = NoteLabel(this, "linkProblem", QStringLiteral("color: #a40000;"));
  listNote_ = NoteLabel(this, "listNote", QStringLiteral("color: #6b4800;"));

  // activated reports only the user's own choice, so the setCurrentIndex in ShowBridges does not
  // raise bridgeChosen.
  connect(bridgeBox_, &QComboBox::activated, this, &LoginPanel::bridgeChosen);
  connect(passwordEdit_, &QLineEdit::returnPressed, this, &LoginPanel::loginWanted);
}

void LoginPanel::SetLogo(const QPixmap& logo) {
  loginLogo_->setPixmap(logo);
}

void LoginPanel::ShowBridges(const QStringList& items, int selected) {
  bridgeBox_->clear();
  bridgeBox_->addItems(items);
  // Needed for -1 too, because filling an empty combo box selects its first item by itself.
  bridgeBox_->setCurrentIndex(selected);
}

int LoginPanel::BridgeItemCount() const {
  return bridgeBox_->count();
}

int LoginPanel::SelectedBridge() const {
  return bridgeBox_->currentIndex();
}

QString LoginPanel::Password() const {
  return passwordEdit_->text();
}

void LoginPanel::SetPassword(const QString& password) {
  passwordEdit_->setText(password);
}

void LoginPanel::FilterPasswordKeys(KeyPressHandler handler) {
  OnKeyPress(passwordEdit_, std::move(handler));
}

void LoginPanel::SetWaiting(bool waiting) {
  for (QWidget* input : std::initializer_list<QWidget*>{bridgeBox_, passwordEdit_}) {
    input->setEnabled(!waiting);
    SetColour(input, waiting ? InputColour::kInactiveBorder : InputColour::kWindow);
  }
}

// Call after SetWaiting(false): a disabled field does not take the focus.
void LoginPanel::FocusPassword() {
  passwordEdit_->setFocus();
}

// An empty text hides only this label, so clearing the advice leaves a visible note in place.
void LoginPanel::ShowLinkProblem(const QString& advice) {
  linkProblem_->setText(advice);
  linkProblem_->setVisible(!advice.isEmpty());
  if (!advice.isEmpty()) listNote_->hide();
}

// isHidden, unlike isVisible, does not depend on the parents, so advice set before the window
// shows is already returned. Advice displaced by a note gives an empty string, although the label
// keeps its text.
QString LoginPanel::LinkProblem() const {
  return linkProblem_->isHidden() ? QString() : linkProblem_->text();
}

void LoginPanel::ShowListNote(const QString& note) {
  listNote_->setText(note);
  listNote_->setVisible(!note.isEmpty());
  if (!note.isEmpty()) linkProblem_->hide();
}

QString LoginPanel::ListNote() const {
  return listNote_->isHidden() ? QString() : listNote_->text();
}

}  // namespace kx::ui
