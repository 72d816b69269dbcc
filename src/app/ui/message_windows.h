// The two small message windows: the region question QuestionWindow and NoticeWindow, through
// which every message of the screens is shown (MainWindow::ShowNotice), both opened without an
// event loop of their own.
//
// Both are dialogs, modal to the main window, owned by the main window (their Qt parent), created
// once at start-up after it and living until the program ends; each must be destroyed before its
// parent. Modal results: 1 (OK / Yes) and 2 (Cancel / No).
#pragma once

#include <QDialog>
#include <QString>
#include <deque>
#include <functional>
#include <utility>

class QLabel;
class QPushButton;
class QTimer;

namespace kx::ui {

inline constexpr int kModalOk = 1;
inline constexpr int kModalCancel = 2;

// The region question: "Yes" gives 1, "No" (or closing the window) gives 2. The window is at
// least its designed 223 x 98 and grows to show its whole question.
class QuestionWindow final : public QDialog {
  Q_OBJECT

 public:
  static const char* const kQuestion;

  explicit QuestionWindow(QWidget* owner);

  // Shows `question` (empty: the region question) modal to its owner and returns at once (no
  // event loop of its own), and `answered` (may be empty) gets kModalOk or kModalCancel once the
  // user has answered, from that event's handler; the region question shows again afterwards. With
  // an answer seam set, the seam answers before Open returns. A question while another one waits
  // for its answer is answered No at once.
  void Open(const QString& question, std::function<void(int answer)> answered);
  // Test seam: answers the question instead of the user.
  void SetAnswerSeam(std::function<int()> answer) { answer_ = std::move(answer); }

  void reject() override;  // closing the window or Escape answers No

 private:
  QLabel* text_;  // "messageText"
  QPushButton* yesButton_;
  QPushButton* noButton_;
  std::function<int()> answer_;
  std::function<void(int)> answered_;  // Open's, until the answer
};

// The text message window, at least its designed 189 x 120: a longer text wraps wider and the
// window grows in height until every line shows. Its close timer runs once one second after
// creation and then only sets its own interval to 1500 ms. A screen that wants a message to close
// by itself calls CloseNextByItself before Open: the message closes 1.5 s later and the OK
// button comes back for the next message.
class NoticeWindow final : public QDialog {
  Q_OBJECT

 public:
  explicit NoticeWindow(QWidget* owner);

  // Test seam: with an observer set, the observer receives the text of Open instead and the
  // window is not shown; a message set up to close by itself (CloseNextByItself) then closes at
  // once, as if its 1.5 s had passed.
  void SetNoticeObserver(std::function<void(const QString&)> observer) {
    observer_ = std::move(observer);
  }
  // Shows `text` in the window, modal to its owner, and returns at once: no event loop of its
  // own, the program's loop runs on. `then` (may be empty) runs once the window has closed (OK,
  // the close box, Escape, or by itself), from that event's handler. A message asked for while
  // another one shows waits, with its own `then`, until that one has closed; only the message
  // shown next may close by itself.
  //
  // With an observer set, the observer receives the text instead, the window is not shown, and
  // `then` runs before Open returns.
  void Open(const QString& text, std::function<void()> then);

  // The next message closes by itself 1.5 s after it shows, and has no OK button.
  void CloseNextByItself();

  // The handler of the close timer.
  void onCloseTimer();

 private:
  QLabel* text_;  // "messageText"
  QPushButton* okButton_;
  QTimer* closeTimer_;
  std::function<void(const QString&)> observer_;
  // Open's continuation of the message showing now, and the messages waiting behind it.
  std::function<void()> then_;
  std::deque<std::pair<QString, std::function<void()>>> waiting_;
  // Open's message has closed: its continuation, then the next waiting message.
  void onOpenedClosed();
};

}  // namespace kx::ui
