#include "app/ui/message_forms.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <string>

#include "app/ui/artwork.h"
#include "app/ui/form_controls.h"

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

// A caption is one line: a trailing line end that the message table keeps is not shown.
QString CaptionText(const std::string& text) {
  QString caption = QString::fromLocal8Bit(text);
  while (caption.endsWith(QLatin1Char('\n')) || caption.endsWith(QLatin1Char('\r'))) {
    caption.chop(1);
  }
  return caption;
}

}  // namespace

TMessageForm::TMessageForm(const MessageTable& messages, QWidget* owner)
    : QDialog(owner, kFixedDialog) {
  setObjectName(QStringLiteral("MessageForm"));
  setWindowTitle(QStringLiteral("Warning"));
  setFixedSize(198, 128);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(0, 0, 198, 128);
  Image1->setPixmap(DrawNoticePicture(QSize(198, 128)));

  Label1 = WrappedLabel(this, Qt::AlignCenter);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(26, 38, 145, 41);

  BitBtn1 = new QToolButton(this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setText(QStringLiteral("OK"));
  BitBtn1->setIcon(DrawOkGlyph());
  BitBtn1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  BitBtn1->setGeometry(72, 84, 54, 40);
  connect(BitBtn1, &QToolButton::clicked, this, [this] { done(kModalOk); });

  FormCreate(messages);
}

void TMessageForm::FormCreate(const MessageTable& messages) {
  setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  std::string caption;
  if (LookupMessage(messages, "MESSAGE_NAME", caption)) setWindowTitle(CaptionText(caption));
}

const char* const TYesNoForm::kQuestion =
    "Selet incorrect region may result in a violation of applicable law. Do you agree to act in "
    "accordance with these settings?          ";

TYesNoForm::TYesNoForm(QWidget* owner) : QDialog(owner, kFixedDialog) {
  setObjectName(QStringLiteral("YesNoForm"));
  setWindowTitle(QStringLiteral("Warning"));
  setFixedSize(223, 98);
  UseLayoutFont(this);

  Label1 = WrappedLabel(this, Qt::AlignLeft | Qt::AlignTop);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(8, 6, 207, 56);
  Label1->setText(QString::fromLatin1(kQuestion));

  btYes = new QPushButton(QStringLiteral("Yes"), this);
  btYes->setObjectName(QStringLiteral("btYes"));
  btYes->setGeometry(32, 66, 75, 25);
  connect(btYes, &QPushButton::clicked, this, [this] { done(kModalOk); });

  btNo = new QPushButton(QStringLiteral("No"), this);
  btNo->setObjectName(QStringLiteral("btNo"));
  btNo->setGeometry(116, 66, 75, 25);
  connect(btNo, &QPushButton::clicked, this, [this] { done(kModalCancel); });
}

int TYesNoForm::ShowModal() {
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
  UseLayoutFont(this);

  Label1 = WrappedLabel(this, Qt::AlignCenter);
  Label1->setObjectName(QStringLiteral("Label1"));

  btMessageOK = new QPushButton(QStringLiteral("OK"), this);
  btMessageOK->setObjectName(QStringLiteral("btMessageOK"));
  btMessageOK->setDefault(true);
  FitToText();
  connect(btMessageOK, &QPushButton::clicked, this, [this] { done(kModalOk); });

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TMessageFormVTX::Timer1Timer);
  Timer1->start();
}

void TMessageFormVTX::FitToText() {
  // The short messages fit the window's own 169 x 65 text area; a longer one (an explanation
  // after the message) gets a wider area, as tall as its lines need.
  constexpr int kMargin = 10;
  constexpr int kTop = 8;
  constexpr int kTextWidth = 169;
  constexpr int kTextHeight = 65;
  constexpr int kWideTextWidth = 340;
  constexpr int kButtonGap = 11;
  constexpr int kButtonWidth = 75;
  constexpr int kButtonHeight = 25;
  int width = kTextWidth;
  int height = Label1->text().isEmpty() ? 0 : Label1->heightForWidth(width);
  if (height > kTextHeight) {
    width = kWideTextWidth;
    height = Label1->heightForWidth(width);
  }
  height = std::max(height, kTextHeight);
  Label1->setGeometry(kMargin, kTop, width, height);
  const int windowWidth = width + 2 * kMargin;
  const int buttonTop = kTop + height + kButtonGap;
  btMessageOK->setGeometry((windowWidth - kButtonWidth) / 2, buttonTop, kButtonWidth,
                           kButtonHeight);
  setFixedSize(windowWidth, buttonTop + kButtonHeight + kButtonGap);
}

void TMessageFormVTX::ShowNotice(const QString& text) {
  Label1->setText(text);
  FitToText();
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
