#include "app/ui/login_check.h"

#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/ui/form1.h"
#include "app/ui/login_panel.h"
#include "common/small_file.h"
#include "settings/ui/configuration_page.h"

namespace kx::ui {
namespace {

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

void LoginCheck::Attach(TForm1& form) {
  form_ = &form;
  connect(&form, &TForm1::DiscoveryFinished, this, &LoginCheck::OnDiscoveryFinished);
}

void LoginCheck::Fail(const QString& text) {
  failed_ = true;
  Line(stderr, QStringLiteral("kx520-util: ") + text);
}

void LoginCheck::OnDiscoveryFinished() {
  // The steps run once the discovery has returned to the event loop, as a user's click would.
  switch (step_) {
    case Step::kFirstDiscovery:
      QTimer::singleShot(0, this, &LoginCheck::LogInAndOut);
      break;
    case Step::kLoggedOut:
      step_ = Step::kDone;
      done_ = !failed_;
      Line(stdout, QStringLiteral("logged out"));
      QTimer::singleShot(0, form_, &TForm1::close);
      break;
    case Step::kDone:
      break;
  }
}

void LoginCheck::LogInAndOut() {
  if (form_->plLogin->BridgeItemCount() <= 1) {
    Fail(QStringLiteral("no bridge found. ") + form_->plLogin->LinkProblem());
    form_->close();
    return;
  }
  form_->plLogin->SetPassword(
      QString::fromLatin1(password_.data(), static_cast<qsizetype>(password_.size())));
  form_->btLoginClick();
  form_->plLogin->SetPassword({});
  if (form_->PageControl1->isHidden()) {
    if (!failed_) Fail(QStringLiteral("the login did not succeed"));
    form_->close();
    return;
  }
  Line(stdout, QStringLiteral("bridge name: ") + form_->tsConfiguration->Read().bridgeName);
  step_ = Step::kLoggedOut;
  form_->btBrowseClick();
}

}  // namespace kx::ui
