// LoginPanel ("loginPanel"): the login screen: the logo and title, the list of bridges found on the
// local network "bridgeBox" ("Bridge Name:"), the password field "passwordEdit" ("Password:", shown
// as asterisks) and, below them, either the advice on what to do when no bridge can be listed, or a
// note about the bridges that are listed (several answering with one identity, more than the
// list shows, a bridge followed to a new address). The Login and Exit buttons sit below the
// panel, on the main window.
#pragma once

#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include "ui/toolkit.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace kx::ui {

class LoginPanel final : public QFrame {
  Q_OBJECT

 public:
  explicit LoginPanel(QWidget* parent = nullptr);

  void SetLogo(const QPixmap& logo);
  // Replaces the items of the bridge list; `selected` is the item to select (-1: none).
  void ShowBridges(const QStringList& items, int selected);
  int BridgeItemCount() const;
  // Position of the selected item; -1 for none.
  int SelectedBridge() const;
  QString Password() const;
  void SetPassword(const QString& password);
  // Every character typed into the password field passes `handler` first (see OnKeyPress).
  void FilterPasswordKeys(KeyPressHandler handler);
  // While bridges are being looked for, the list and the password field take no input and
  // show the waiting colour; otherwise they are open.
  void SetWaiting(bool waiting);
  void FocusPassword();
  // Shows `advice` on the panel, below the inputs, until other advice or a note replaces it; an
  // empty text takes the advice away.
  void ShowLinkProblem(const QString& advice);
  QString LinkProblem() const;
  // Shows `note` about the listed bridges in the same place, until another note or advice
  // replaces it; an empty text takes the note away.
  void ShowListNote(const QString& note);
  QString ListNote() const;

 signals:
  // The user chose item `index` of the bridge list.
  void bridgeChosen(int index);
  // Enter was pressed in the password field.
  void loginWanted();

 private:
  QLabel* loginLogo_;
  QComboBox* bridgeBox_;
  QLineEdit* passwordEdit_;
  QLabel* linkProblem_;
  QLabel* listNote_;
};

}  // namespace kx::ui
