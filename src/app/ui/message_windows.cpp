/*
 * Shows a question or a notice in a fixed-size dialog and hands the outcome to a callback instead
 * of blocking. Each Open sets the text, sizes the window round it, stores the callback and calls
 * Qt's open(); the dialog's finished signal later takes the callback out and runs it. The two
 * differ when busy: a second question is answered No, while a second notice queues until the first
 * has closed. With a test seam set, the callback runs inside Open and no window appears.
 */
#include "app/ui/message_windows.h"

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
  // Without word wrap the height would not depend on the width, and TextRoom's heightForWidth
  // calls could not find a fit.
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
  // A notice needing 90 px at width 320 gets 320 x 90; one needing only 40 keeps the designed 65,
  // so its window grows in width alone.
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
  // Starting at -gap leaves one gap fewer than buttons. Yes and No give -9 + 84 + 84 = 159, so in
  // the designed 223 px client they start at (223 - 159) / 2 = 32 and at 116, as the constructor
  // places them.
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

// QuestionWindow's and NoticeWindow's designed geometry: the least room they take.
constexpr QSize kYesNoClient(223, 98);
constexpr QRect kYesNoLabel(8, 6, 207, 56);
constexpr int kYesNoButtonTop = 66;
constexpr int kYesNoButtonGap = 9;
constexpr QSize kNoticeClient(189, 120);
constexpr QRect kNoticeLabel(10, 8, 169, 65);
constexpr int kNoticeButtonTop = 84;

}  // namespace

const char* const QuestionWindow::kQuestion =
    "Selet incorrect region may result in a violation of applicable law. Do you agree to act in "
    "accordance with these settings?          ";

QuestionWindow::QuestionWindow(QWidget* owner) : QDialog(owner, kFixedDialog) {
  setObjectName(QStringLiteral("questionWindow"));
  setWindowTitle(QStringLiteral("Warning"));
  setFixedSize(kYesNoClient);
  UseLayoutFont(this);

  text_ = WrappedLabel(this, Qt::AlignLeft | Qt::AlignTop);
  text_->setObjectName(QStringLiteral("messageText"));
  text_->setGeometry(kYesNoLabel);
  text_->setText(QString::fromLatin1(kQuestion));

  yesButton_ = new QPushButton(QStringLiteral("Yes"), this);
  yesButton_->setObjectName(QStringLiteral("yesButton"));
  yesButton_->setGeometry(32, kYesNoButtonTop, 75, 25);
  connect(yesButton_, &QPushButton::clicked, this, [this] { done(kModalOk); });

  noButton_ = new QPushButton(QStringLiteral("No"), this);
  noButton_->setObjectName(QStringLiteral("noButton"));
  noButton_->setGeometry(116, kYesNoButtonTop, 75, 25);
  connect(noButton_, &QPushButton::clicked, this, [this] { done(kModalCancel); });
  connect(this, &QDialog::finished, this, [this](int result) {
    // The callback is moved out and the standard question restored before the call, so a callback
    // that opens another question finds answered_ free and its text is not overwritten.
    std::function<void(int)> answered = std::move(answered_);
    answered_ = nullptr;
    if (!answered) return;
    text_->setText(QString::fromLatin1(kQuestion));
    answered(result == kModalOk ? kModalOk : kModalCancel);
  });
}

void QuestionWindow::Open(const QString& question, std::function<void(int answer)> answered) {
  if (answered_ || isVisible()) {
    if (answered) answered(kModalCancel);
    return;
  }
  text_->setText(question.isEmpty() ? QString::fromLatin1(kQuestion) : question);
  FitToText(this, text_, kYesNoLabel, kYesNoClient, {yesButton_, noButton_}, kYesNoButtonTop,
            kYesNoButtonGap);
  if (answer_) {
    const int answer = answer_();
    // Restored before the callback for the same reason as in the finished handler: the callback
    // may call Open again.
    text_->setText(QString::fromLatin1(kQuestion));
    if (answered) answered(answer);
    return;
  }
  // An empty callback is replaced by one that does nothing, because the finished handler restores
  // the standard question only when answered_ is set.
  answered_ = answered ? std::move(answered) : [](int) {};
  open();
}

// QDialog's own reject would finish with 0; this keeps the result within the two modal values.
void QuestionWindow::reject() {
  done(kModalCancel);
}

NoticeWindow::NoticeWindow(QWidget* owner) : QDialog(owner, kFixedDialog) {
  setObjectName(QStringLiteral("noticeWindow"));
  setWindowTitle(QStringLiteral("Warning"));
  setFixedSize(kNoticeClient);
  UseLayoutFont(this);

  text_ = WrappedLabel(this, Qt::AlignCenter);
  text_->setObjectName(QStringLiteral("messageText"));
  text_->setGeometry(kNoticeLabel);

  okButton_ = new QPushButton(QStringLiteral("OK"), this);
  okButton_->setObjectName(QStringLiteral("noticeOkButton"));
  okButton_->setGeometry(57, kNoticeButtonTop, 75, 25);
  okButton_->setDefault(true);
  connect(okButton_, &QPushButton::clicked, this, [this] { done(kModalOk); });
  connect(this, &QDialog::finished, this, &NoticeWindow::onOpenedClosed);

  closeTimer_ = new QTimer(this);
  closeTimer_->setObjectName(QStringLiteral("noticeCloseTimer"));
  closeTimer_->setInterval(1000);
  connect(closeTimer_, &QTimer::timeout, this, &NoticeWindow::onCloseTimer);
  closeTimer_->start();
}

void NoticeWindow::Open(const QString& text, std::function<void()> then) {
  if (!observer_ && isVisible()) {
    waiting_.emplace_back(text, std::move(then));
    return;
  }
  text_->setText(text);
  FitToText(this, text_, kNoticeLabel, kNoticeClient, {okButton_}, kNoticeButtonTop, 0);
  if (observer_) {
    observer_(text);
    // The timer is also active during its first run after construction, so the hidden OK button is
    // what marks a message set to close by itself.
    if (closeTimer_->isActive() && okButton_->isHidden()) onCloseTimer();
    if (then) then();
    return;
  }
  then_ = std::move(then);
  open();
}

void NoticeWindow::onOpenedClosed() {
  // Emptied before the call, since the continuation may open a notice that stores its own then_.
  std::function<void()> then = std::move(then_);
  then_ = nullptr;
  if (then) then();
  // A notice opened by the continuation goes ahead of the queue; the waiting ones resume when it
  // closes. One is taken per closing, so they show in the order they were asked for.
  if (waiting_.empty() || isVisible()) return;
  auto [text, next] = std::move(waiting_.front());
  waiting_.pop_front();
  Open(text, std::move(next));
}

void NoticeWindow::CloseNextByItself() {
  // The countdown starts here rather than in Open, so Open should follow directly. start() also
  // restarts a countdown already running.
  closeTimer_->start();
  okButton_->hide();
}

void NoticeWindow::onCloseTimer() {
  // The timer repeats, so it has to be stopped by hand. The 1500 ms set next applies from the
  // following start().
  closeTimer_->stop();
  closeTimer_->setInterval(1500);
  // On a visible notice this runs onOpenedClosed before returning, so a waiting message may
  // already be showing when the next line brings its OK button back.
  close();
  okButton_->setVisible(true);
}

}  // namespace kx::ui
