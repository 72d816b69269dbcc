/*
 * Runs the round trip as a small state machine: step_ names the stage, and the handlers of
 * discoveryFinished and loginFinished act only on signals that fit it. A good run goes from
 * kFirstDiscovery through kLoggingIn and kLoggedOut to kDone. A failure before logout closes the
 * window early. failed_ is never reset and done_ is set only after the logout, so a window closed
 * halfway still gives exit code 1.
 */
#include "app/ui/login_check.h"

#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/core.h"
#include "app/ui/login_panel.h"
#include "app/ui/main_window.h"
#include "common/small_file.h"
#include "settings/ui/configuration_page.h"

namespace kx::ui {
namespace {

// Flushed line by line, because output into a pipe or file is otherwise held back in a buffer.
void Line(std::FILE* stream, const QString& text) {
  std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stream);
}

}  // namespace

std::optional<std::string> LoginCheck::ReadPassword(const QString& passwordFile, int cancel,
                                                    QString& error) {
  SmallFile file =
      ReadSmallFile(passwordFile.toStdString(),
                    {.limit = 4096, .keepPrefix = true, .acceptPipes = true, .cancel = cancel});
  if (!file.ok()) {
    error = QStringLiteral(
                "cannot read the password file %1 (%2); check its path and that you "
                "may read it")
                .arg(passwordFile, QString::fromStdString(DescribeFileReadError(file.error)));
    return std::nullopt;
  }
  const auto* begin = reinterpret_cast<const char*>(file.bytes.data());
  std::string_view content(begin, file.bytes.size());
  // Without a line feed, find returns npos and substr takes the whole content. For "abc\r\nxyz"
  // this leaves "abc\r", and the loop below drops the "\r". The copy must be made before Wipe,
  // since content only views the file's bytes. An empty first line yields an empty password, not
  // nullopt.
  std::string password(content.substr(0, content.find('\n')));
  file.Wipe();
  while (!password.empty() && password.back() == '\r') {
    password.pop_back();
  }
  return password;
}

void LoginCheck::RouteMessages(WindowOptions& options, LoginCheck& check) {
  options.notice = [&check](const QString& text) { check.Fail(text); };
  options.messageBox = [&check](const QString&, const QString& text) { check.Fail(text); };
}

LoginCheck::LoginCheck(std::string password) : password_(std::move(password)) {}

LoginCheck::~LoginCheck() {
  std::fill(password_.begin(), password_.end(), '\0');
}

void LoginCheck::Attach(MainWindow& form) {
  form_ = &form;
  connect(&form, &MainWindow::discoveryFinished, this, &LoginCheck::OnDiscoveryFinished);
  connect(&form, &MainWindow::loginFinished, this, &LoginCheck::OnLoginFinished);
}

// Only records and prints the failure; callers that want the run to end close the window
// themselves.
void LoginCheck::Fail(const QString& text) {
  failed_ = true;
  Line(stderr, QStringLiteral("kx520-util: ") + text);
}

void LoginCheck::OnDiscoveryFinished() {
  // The steps run once the discovery has returned to the event loop, as a user's click would.
  switch (step_) {
    case Step::kFirstDiscovery:
      QTimer::singleShot(0, this, &LoginCheck::LogIn);
      break;
    case Step::kLoggedOut:
      step_ = Step::kDone;
      // A message that came earlier in the run keeps this false, even though every step was
      // reached.
      done_ = !failed_;
      Line(stdout, QStringLiteral("logged out"));
      QTimer::singleShot(0, form_, &MainWindow::close);
      break;
    case Step::kLoggingIn:
    case Step::kDone:
      break;
  }
}

void LoginCheck::LogIn() {
  // The window's parts, found by their names as a user finds them by their captions.
  auto* panel = form_->findChild<LoginPanel*>(QStringLiteral("loginPanel"));
  auto* pages = form_->findChild<QTabWidget*>(QStringLiteral("pages"));
  auto* configuration = form_->findChild<ConfigurationPage*>(QStringLiteral("configurationPage"));
  if (panel == nullptr || pages == nullptr || configuration == nullptr) {
    Fail(QStringLiteral("the window lacks its login panel or pages"));
    form_->close();
    return;
  }
  // A list with a single item counts as no bridge: 0 or 1 items fail here, 2 or more go on.
  if (panel->BridgeItemCount() <= 1) {
    Fail(QStringLiteral("no bridge found. ") + panel->LinkProblem());
    form_->close();
    return;
  }
  // Set before the click, because OnLoginFinished ignores a login that ends in any other step,
  // even one that ends inside onLoginClicked.
  step_ = Step::kLoggingIn;
  panel->SetPassword(
      QString::fromLatin1(password_.data(), static_cast<qsizetype>(password_.size())));
  form_->onLoginClicked();
  panel->SetPassword({});
  // A login that did not start has nothing to wait for.
  if (step_ == Step::kLoggingIn && !form_->core().login.LoginRunning()) OnLoginFinished();
}

void LoginCheck::OnLoginFinished() {
  if (step_ != Step::kLoggingIn) return;
  // The outcome is read from the window: pages still hidden mean that the login failed. The
  // general message is added only when no earlier one has failed the run.
  if (form_->findChild<QTabWidget*>(QStringLiteral("pages"))->isHidden()) {
    if (!failed_) Fail(QStringLiteral("the login did not succeed"));
    step_ = Step::kDone;
    form_->close();
    return;
  }
  const auto* configuration =
      form_->findChild<ConfigurationPage*>(QStringLiteral("configurationPage"));
  Line(stdout, QStringLiteral("bridge name: ") + configuration->Read().bridgeName);
  // Set before the logout, so that the next finished discovery is taken as the end of the trip.
  step_ = Step::kLoggedOut;
  form_->onLogoutClicked();
}

}  // namespace kx::ui
