#include "app/ui/message_forms.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "ui/form_controls.h"

namespace kx::ui {
namespace {

constexpr Qt::WindowFlags kFixedDialog = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                                         Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowCloseButtonHint;

// The main window's layout font, so the texts fit the fixed windows.
void UseLayoutFont(QWidget* window) {
  window->setFont(LayoutFont(window->font()));
}

QLabel* WrappedLabel(QWidget* parent, Qt::Alignment alignment) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(alignment);
  return label;
}

// The widest a message's text is set before it wraps, when it does not fit the designed box.
constexpr int kWrapWidth = 320;

// The room `label` needs for its text: the designed box when the text fits it; otherwise the text
// wraps at kWrapWidth (or the designed width, when that is wider) and takes the height it needs.
QSize TextRoom(const QLabel* label, QSize designed) {
  if (label->heightForWidth(designed.width()) <= designed.height()) return designed;
  const int width = std::max(designed.width(), kWrapWidth);
  return {width, std::max(designed.height(), label->heightForWidth(width))};
}

// Places a message window's label and its row of buttons (each `buttonWidth` wide, `gap` apart,
// centred) so that the whole text shows: the designed geometry grows by what the text needs
// beyond the designed label box, margins and spacing kept.
void FitToText(QDialog* window, QLabel* label, QRect designedLabel, QSize designedClient,
               std::initializer_list<QWidget*> buttons, int buttonTop, int gap) {
  const QSize room = TextRoom(label, designedLabel.size());
  const int grownWidth = room.width() - designedLabel.width();
  const int grownHeight = room.height() - designedLabel.height();
  const QSize client(designedClient.width() + grownWidth, designedClient.height() + grownHeight);
  label->setGeometry(QRect(designedLabel.topLeft(), room));
  int rowWidth = -gap;
  for (const QWidget* button : buttons)
    rowWidth += button->width() + gap;
  int left = (client.width() - rowWidth) / 2;
  for (QWidget* button : buttons) {
    button->move(left, buttonTop + grownHeight);
    left += button->width() + gap;
  }
  window->setFixedSize(client);
}

// TYesNoForm's and TMessageFormVTX's designed geometry: the least room they take.
constexpr QSize kYesNoClient(223, 98);
constexpr QRect kYesNoLabel(8, 6, 207, 56);
constexpr int kYesNoButtonTop = 66;
constexpr int kYesNoButtonGap = 9;
constexpr QSize kNoticeClient(189, 120);
constexpr QRect kNoticeLabel(10, 8, 169, 65);
constexpr int kNoticeButtonTop = 84;

}  // namespace

const char* const TYesNoForm::kQuestion =
    "Selet incorrect region may result in a violation of applicable law. Do you agree to act in "
    "accordance with these settings?          ";

TYesNoForm::TYesNoForm(QWidget* owner) : QDialog(owner, kFixedDialog) {
  setObjectName(QStringLiteral("YesNoForm"));
  setWindowTitle(QStringLiteral("Warning"));
  setFixedSize(kYesNoClient);
  UseLayoutFont(this);

  Label1 = WrappedLabel(this, Qt::AlignLeft | Qt::AlignTop);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(kYesNoLabel);
  Label1->setText(QString::fromLatin1(kQuestion));

  btYes = new QPushButton(QStringLiteral("Yes"), this);
  btYes->setObjectName(QStringLiteral("btYes"));
  btYes->setGeometry(32, kYesNoButtonTop, 75, 25);
  connect(btYes, &QPushButton::clicked, this, [this] { done(kModalOk); });

  btNo = new QPushButton(QStringLiteral("No"), this);
  btNo->setObjectName(QStringLiteral("btNo"));
  btNo->setGeometry(116, kYesNoButtonTop, 75, 25);
  connect(btNo, &QPushButton::clicked, this, [this] { done(kModalCancel); });
}

int TYesNoForm::ShowModal() {
  FitToText(this, Label1, kYesNoLabel, kYesNoClient, {btYes, btNo}, kYesNoButtonTop,
            kYesNoButtonGap);
  if (answer_) return answer_();
  return exec() == kModalOk ? kModalOk : kModalCancel;
}

int TYesNoForm::Ask(const QString& question) {
  Label1->setText(question);
  const int answer = ShowModal();
  Label1->setText(QString::fromLatin1(kQuestion));
  return answer;
}

void TYesNoForm::reject() {
  done(kModalCancel);
}

TMessageFormVTX::TMessageFormVTX(QWidget* owner) : QDialog(owner, kFixedDialog) {
  setObjectName(QStringLiteral("MessageFormVTX"));
  setWindowTitle(QStringLiteral("Warning"));
  setFixedSize(kNoticeClient);
  UseLayoutFont(this);

  Label1 = WrappedLabel(this, Qt::AlignCenter);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(kNoticeLabel);

  btMessageOK = new QPushButton(QStringLiteral("OK"), this);
  btMessageOK->setObjectName(QStringLiteral("btMessageOK"));
  btMessageOK->setGeometry(57, kNoticeButtonTop, 75, 25);
  btMessageOK->setDefault(true);
  connect(btMessageOK, &QPushButton::clicked, this, [this] { done(kModalOk); });

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TMessageFormVTX::Timer1Timer);
  Timer1->start();
}

void TMessageFormVTX::ShowNotice(const QString& text) {
  Label1->setText(text);
  FitToText(this, Label1, kNoticeLabel, kNoticeClient, {btMessageOK}, kNoticeButtonTop, 0);
  if (observer_) {
    observer_(text);
    if (Timer1->isActive() && btMessageOK->isHidden()) Timer1Timer();
    return;
  }
  exec();
}

void TMessageFormVTX::Timer1Timer() {
  Timer1->stop();
  Timer1->setInterval(1500);
  close();
  btMessageOK->setVisible(true);
}

}  // namespace kx::ui
