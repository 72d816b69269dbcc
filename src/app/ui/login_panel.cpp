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
  setObjectName(QStringLiteral("plLogin"));
  setFrameStyle(QFrame::Panel | QFrame::Raised);

  ImageLogin = Logo(this, "ImageLogin", QRect(136, 28, 64, 64));
  auto* title = Make<QLabel>(this, "lbLoginTitle", QRect(16, 100, 304, 22));
  title->setText(QString::fromLatin1(kModelName.data(), static_cast<qsizetype>(kModelName.size())));
  title->setAlignment(Qt::AlignCenter);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  Caption(this, "Bridge Name:", 24, 152, 90);
  cbStations = Make<QComboBox>(this, "cbStations", QRect(116, 149, 196, kComboHeight));
  Caption(this, "Password:", 24, 186, 90);
  mePassword = Make<QLineEdit>(this, "mePassword", QRect(116, 184, 196, kEditHeight));
  SetPasswordEdit(mePassword, mePassword->maxLength());

  // The advice and the note share the room below the inputs; at most one of them shows.
  lbLinkProblem = NoteLabel(this, "lbLinkProblem", QStringLiteral("color: #a40000;"));
  lbListNote = NoteLabel(this, "lbListNote", QStringLiteral("color: #6b4800;"));

  connect(cbStations, &QComboBox::activated, this, &LoginPanel::bridgeChosen);
  connect(mePassword, &QLineEdit::returnPressed, this, &LoginPanel::loginWanted);
}

void LoginPanel::SetLogo(const QPixmap& logo) {
  ImageLogin->setPixmap(logo);
}

void LoginPanel::ShowBridges(const QStringList& items, int selected) {
  cbStations->clear();
  cbStations->addItems(items);
  cbStations->setCurrentIndex(selected);
}

int LoginPanel::BridgeItemCount() const {
  return cbStations->count();
}

int LoginPanel::SelectedBridge() const {
  return cbStations->currentIndex();
}

QString LoginPanel::Password() const {
  return mePassword->text();
}

void LoginPanel::SetPassword(const QString& password) {
  mePassword->setText(password);
}

void LoginPanel::FilterPasswordKeys(KeyPressHandler handler) {
  OnKeyPress(mePassword, std::move(handler));
}

void LoginPanel::SetWaiting(bool waiting) {
  for (QWidget* input : std::initializer_list<QWidget*>{cbStations, mePassword}) {
    input->setEnabled(!waiting);
    SetColour(input, waiting ? InputColour::kInactiveBorder : InputColour::kWindow);
  }
}

void LoginPanel::FocusPassword() {
  mePassword->setFocus();
}

void LoginPanel::ShowLinkProblem(const QString& advice) {
  lbLinkProblem->setText(advice);
  lbLinkProblem->setVisible(!advice.isEmpty());
  if (!advice.isEmpty()) lbListNote->hide();
}

QString LoginPanel::LinkProblem() const {
  return lbLinkProblem->isHidden() ? QString() : lbLinkProblem->text();
}

void LoginPanel::ShowListNote(const QString& note) {
  lbListNote->setText(note);
  lbListNote->setVisible(!note.isEmpty());
  if (!note.isEmpty()) lbLinkProblem->hide();
}

QString LoginPanel::ListNote() const {
  return lbListNote->isHidden() ? QString() : lbListNote->text();
}

}  // namespace kx::ui
