// kx520-guide-shots: the pictures of the README's user guide, taken from a real session. It builds
// the window kx520-util shows (MainWindow over libpcap, on one interface), lets it find the bridges
// on the wire, logs in to the first one, waits for the bridge's replies and saves the window as PNG
// files:
//
//   QT_QPA_PLATFORM=offscreen kx520-guide-shots IFACE PASSWORD_FILE IMAGE FOLDER
//
// login.png (the login panel with its bridge list open), alignment.png (aligning, after forty
// quick reads), status.png (after two status reads and the alignment), configuration.png,
// security.png, stations.png (after its site survey), upgrade.png (with IMAGE chosen) and
// about.png. It then logs out and ends. A message the window would show in a message window ends
// the run with exit code 1 and the message on the standard error, as does a session that has not
// finished within a minute.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "app/core.h"
#include "app/instance_lock.h"
#include "app/ui/app_windows.h"
#include "app/ui/application.h"
#include "app/ui/login_check.h"
#include "app/ui/login_panel.h"
#include "common/clock.h"
#include "link/pcap_driver.h"
#include "named_control.h"
#include "protocol/console_wait_host.h"
#include "security/ui/security_page.h"
#include "settings/ui/about_page.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/stations_page.h"
#include "settings/ui/status_page.h"
#include "upgrade/ui/upgrade_page.h"

namespace {

using kx::ui::AboutPage;
using kx::ui::ConfigurationPage;
using kx::ui::LoginPanel;
using kx::ui::MainWindow;
using kx::ui::SecurityPage;
using kx::ui::StationsPage;
using kx::ui::StatusPage;
using kx::ui::UpgradePage;
using kx::ui::testing::Named;

void Line(std::FILE* stream, const QString& text) {
  std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stream);
}

// The session's steps, each started by what the window reports.
class GuideSession {
 public:
  GuideSession(QDir folder, std::string password)
      : folder_(std::move(folder)), password_(std::move(password)) {}
  ~GuideSession() { password_.assign(password_.size(), '\0'); }
  GuideSession(const GuideSession&) = delete;
  GuideSession& operator=(const GuideSession&) = delete;

  void Attach(MainWindow& form) {
    form_ = &form;
    QObject::connect(&form, &MainWindow::discoveryFinished, &form,
                     [this] { OnDiscoveryFinished(); });
    QObject::connect(&form, &MainWindow::loginFinished, &form, [this] { OnLoginFinished(); });
    QObject::connect(&form, &MainWindow::statusTickFinished, &form, [this] { OnStatusTick(); });
    // A message shown while the window was being made ends the session once it runs.
    if (failed_) QTimer::singleShot(0, form_, &MainWindow::close);
  }

  void Fail(const QString& text) {
    if (!failed_) Line(stderr, QStringLiteral("kx520-guide-shots: ") + text);
    failed_ = true;
    if (form_ != nullptr) QTimer::singleShot(0, form_, &MainWindow::close);
  }

  bool Succeeded() const { return done_ && !failed_; }

 private:
  enum class Step { kFirstDiscovery, kLoggingIn, kStatus, kAligning, kLoggedOut, kDone };

  void OnDiscoveryFinished() {
    if (step_ == Step::kFirstDiscovery) {
      QTimer::singleShot(0, form_, [this] { LogIn(); });
    } else if (step_ == Step::kLoggedOut) {
      step_ = Step::kDone;
      done_ = true;
      QTimer::singleShot(0, form_, &MainWindow::close);
    }
  }

  void LogIn() {
    if (failed_) return;
    if (Named<LoginPanel>(form_, "loginPanel")->BridgeItemCount() <= 1) {
      Fail(QStringLiteral("no bridge found. ") +
           Named<LoginPanel>(form_, "loginPanel")->LinkProblem());
      return;
    }
    Named<LoginPanel>(form_, "loginPanel")
        ->SetPassword(
            QString::fromLatin1(password_.data(), static_cast<qsizetype>(password_.size())));
    if (!SaveLoginPanel()) return;
    step_ = Step::kLoggingIn;
    form_->onLoginClicked();
    Named<LoginPanel>(form_, "loginPanel")->SetPassword({});
    // A login that did not start has nothing to wait for.
    if (step_ == Step::kLoggingIn && !form_->core().login.LoginRunning()) OnLoginFinished();
  }

  void OnLoginFinished() {
    if (step_ != Step::kLoggingIn || failed_) return;
    if (Named<QTabWidget>(form_, "pages")->isHidden()) {
      Fail(QStringLiteral("the login did not succeed."));
      return;
    }
    step_ = Step::kStatus;
  }

  void OnStatusTick() {
    if ((step_ != Step::kStatus && step_ != Step::kAligning) || failed_) return;
    // Two answered reads: the page shows the bridge's counts as they move. Then a few seconds of
    // alignment, whose readings the history under the bar shows afterwards.
    if (form_->StatusMissCount() != 0) return;
    ++answeredTicks_;
    auto* status = Named<StatusPage>(form_, "statusPage");
    if (step_ == Step::kStatus && answeredTicks_ == 2) {
      step_ = Step::kAligning;
      Named<QPushButton>(status, "alignButton")->click();
      return;
    }
    if (step_ != Step::kAligning || answeredTicks_ < 2 + kAlignmentReads) return;
    step_ = Step::kLoggedOut;
    QTimer::singleShot(0, form_, [this, status] {
      if (!Save(form_->grab(), QStringLiteral("alignment"))) return;
      Named<QPushButton>(status, "stopAlignButton")->click();
      SavePages();
    });
  }
  static constexpr int kAlignmentReads = 40;

  void SavePages() { SavePage(0); }

  // Photographs page `index` of the six and then the next ones; the Stations page once the site
  // survey that showing it starts has been answered.
  void SavePage(std::size_t index) {
    const std::pair<QWidget*, const char*> pages[] = {
        {Named<StatusPage>(form_, "statusPage"), "status"},
        {Named<ConfigurationPage>(form_, "configurationPage"), "configuration"},
        {Named<SecurityPage>(form_, "securityPage"), "security"},
        {Named<StationsPage>(form_, "stationsPage"), "stations"},
        {Named<UpgradePage>(form_, "upgradePage"), "upgrade"},
        {Named<AboutPage>(form_, "aboutPage"), "about"},
    };
    if (failed_) return;
    if (index == std::size(pages)) return SurveyChecked();
    QWidget* page = pages[index].first;
    const char* name = pages[index].second;
    const auto save = [this, index, name] {
      if (!Save(form_->grab(), QString::fromLatin1(name))) return;
      SavePage(index + 1);
    };
    if (page == Named<StationsPage>(form_, "stationsPage")) {
      QObject::connect(form_, &MainWindow::siteSurveyFinished, form_, save,
                       Qt::SingleShotConnection);
    }
    Named<QTabWidget>(form_, "pages")->setCurrentWidget(page);
    if (page == Named<UpgradePage>(form_, "upgradePage")) form_->onBrowseClicked();
    if (page != Named<StationsPage>(form_, "stationsPage")) save();
  }

  void SurveyChecked() {
    if (form_->LastSurvey().entriesUsed() == 0) {
      Fail(QStringLiteral("the Stations page shows no access point."));
      return;
    }
    form_->onLogoutClicked();  // Logout
  }

  // The window with the bridge list opened over it, as the user sees it when choosing.
  bool SaveLoginPanel() {
    auto* list =
        Named<LoginPanel>(form_, "loginPanel")->findChild<QComboBox*>(QStringLiteral("bridgeBox"));
    if (list == nullptr) {
      Fail(QStringLiteral("the login panel has no bridge list."));
      return false;
    }
    list->showPopup();
    QCoreApplication::processEvents();
    QPixmap picture = form_->grab();
    QWidget* popup = list->view()->window();
    if (popup != form_ && popup->isVisible()) {
      QPainter painter(&picture);
      painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - form_->mapToGlobal(QPoint(0, 0)),
                         popup->grab());
    }
    list->hidePopup();
    return Save(picture, QStringLiteral("login"));
  }

  bool Save(const QPixmap& picture, const QString& name) {
    const QString path = folder_.filePath(name + QStringLiteral(".png"));
    if (!picture.save(path)) {
      Fail(QStringLiteral("cannot write %1.").arg(path));
      return false;
    }
    Line(stdout, QStringLiteral("wrote ") + path);
    return true;
  }

  MainWindow* form_ = nullptr;
  QDir folder_;
  std::string password_;
  Step step_ = Step::kFirstDiscovery;
  int answeredTicks_ = 0;
  bool failed_ = false;
  bool done_ = false;
};

int Run(kx::ui::Application& app) {
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() != 5) {
    std::fprintf(stderr, "usage: kx520-guide-shots IFACE PASSWORD_FILE IMAGE FOLDER\n");
    return 2;
  }
  const QString& interface = arguments[1];
  const QString& image = arguments[3];
  const QDir folder(arguments[4]);
  if (!QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "kx520-guide-shots: cannot create %s.\n", qPrintable(folder.path()));
    return 1;
  }
  QString error;
  std::optional<std::string> password = kx::ui::LoginCheck::ReadPassword(arguments[2], -1, error);
  if (!password) {
    Line(stderr, QStringLiteral("kx520-guide-shots: ") + error);
    return 2;
  }
  GuideSession session(folder, std::move(*password));

  kx::PcapDriver driver(kx::PcapDriverOptions{.bufferBytes = 256 * 1024});
  kx::InstanceLock lock(kx::InstanceLock::DefaultPath());
  const kx::SteadyClock clock;
  kx::ConsoleWaitHost waitHost(clock);
  kx::Core core(driver, waitHost, std::cerr);

  kx::ui::WindowOptions options;
  options.programPath = QCoreApplication::applicationFilePath();
  options.interfaces = {interface};
  options.notice = [&session](const QString& text) { session.Fail(text); };
  options.messageBox = [&session](const QString&, const QString& text) { session.Fail(text); };
  options.openImageFile = [image](const QString&) { return image; };
  kx::ui::AppWindows windows(core, lock, options);
  if (windows.mainWindow.TerminateRequested()) {
    Line(stderr, QStringLiteral("kx520-guide-shots: another instance of the window is running."));
    return 1;
  }
  session.Attach(windows.mainWindow);
  QObject::connect(&windows.mainWindow, &MainWindow::ended, &app,
                   [] { QCoreApplication::exit(0); });
  QTimer::singleShot(std::chrono::minutes(1), &windows.mainWindow,
                     [&session] { session.Fail(QStringLiteral("the session took too long.")); });
  windows.mainWindow.show();
  app.exec();
  if (!app.escapedException().isEmpty()) {
    Line(stderr, QStringLiteral("kx520-guide-shots: ") + app.escapedException());
    return 1;
  }
  return session.Succeeded() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  kx::ui::Application app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("KX520 Utility"));
  return Run(app);
}
