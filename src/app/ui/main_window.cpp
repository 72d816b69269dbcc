#include "app/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "app/core.h"
#include "app/instance_lock.h"
#include "app/ui/artwork.h"
#include "app/ui/engine_driver.h"
#include "app/ui/login_panel.h"
#include "app/ui/message_windows.h"
#include "protocol/settings.h"
#include "security/ui/security_page.h"
#include "settings/device_views.h"
#include "settings/tables.h"
#include "settings/ui/about_page.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/stations_page.h"
#include "settings/ui/status_page.h"
#include "ui/form_controls.h"
#include "ui/toolkit.h"
#include "upgrade/ui/upgrade_page.h"

namespace kx::ui {
namespace {

class CompactTabStyle final : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_TabBarTabHSpace) return 10;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

}  // namespace

const char* const MainWindow::kTitle = "VELTRIX KX520 Configuration Utility";

MainWindow::MainWindow(Core& core, InstanceLock& lock, WindowOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      core_(core),
      options_(std::move(options)) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QString::fromLatin1(kTitle));
  // The designed size is the least; a larger window gives the pages the room it gains.
  setMinimumSize(kClientWidth, kClientHeight);
  resize(kClientWidth, kClientHeight);
  // The controls' places are designed for the layout font, which keeps every text inside its
  // place.
  setFont(LayoutFont(font()));
  if (const QScreen* desktop = QGuiApplication::primaryScreen(); desktop != nullptr) {
    move(desktop->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }

  BuildPages();
  BuildButtons();
  ConnectUpgrade();

  browseTimer_ = new QTimer(this);
  browseTimer_->setObjectName(QStringLiteral("browseTimer"));
  browseTimer_->setInterval(1000);
  connect(browseTimer_, &QTimer::timeout, this, &MainWindow::onBrowseTick);
  statusTimer_ = new QTimer(this);
  statusTimer_->setObjectName(QStringLiteral("statusTimer"));
  statusTimer_->setInterval(kStatusIntervalMs);
  connect(statusTimer_, &QTimer::timeout, this, &MainWindow::onStatusTick);
  engineDriver_ = new EngineDriver(core_, this);

  connect(exitButton_, &QPushButton::clicked, this, &MainWindow::onExitClicked);
  ConnectLoginScreen();
  ConnectSecurityPage();
  ConnectApply();
  ConnectStatusPages();

  CheckSingleInstance(lock);
  SetUp();
}

MainWindow::~MainWindow() {
  if (writeRunning_) QApplication::restoreOverrideCursor();
}

void MainWindow::BuildPages() {
  logo_ = Logo(this, "logo", QRect(0, 0, 64, 64));
  logo_->hide();
  loginPanel_ = new LoginPanel(this);
  loginPanel_->setGeometry(8, 8, 336, 376);

  pages_ = Make<QTabWidget>(this, "pages", QRect(QPoint(4, 6), kPagesSize));
  pages_->setUsesScrollButtons(false);
  pages_->tabBar()->setExpanding(false);
  // Six tabs share the window's width: narrower margins beside each tab's caption. The style
  // is created after the page control, so the window deletes it after the tabs that use it.
  auto* tabStyle = new CompactTabStyle();
  tabStyle->setParent(this);
  pages_->tabBar()->setStyle(tabStyle);
  // Each page is built inside the page control, so its controls take the window's layout font
  // from the start (a grid's heading keeps the font it was built with).
  statusPage_ = new StatusPage(pages_);
  pages_->addTab(statusPage_, QStringLiteral("Status"));
  configurationPage_ = new ConfigurationPage(pages_);
  pages_->addTab(configurationPage_, QStringLiteral("Configuration"));
  securityPage_ = new SecurityPage(pages_);
  pages_->addTab(securityPage_, QStringLiteral("Security"));
  stationsPage_ = new StationsPage(pages_);
  pages_->addTab(stationsPage_, QStringLiteral("Stations"));
  upgradePage_ = new UpgradePage(pages_);
  pages_->addTab(upgradePage_, QStringLiteral("Upgrade"));
  aboutPage_ = new AboutPage(pages_);
  pages_->addTab(aboutPage_, QStringLiteral("About"));
}

void MainWindow::BuildButtons() {
  // Four places below the pages; buttons that share a place are never visible together.
  const auto place = [](int left) { return QRect(left, kButtonTop, 75, 25); };
  logoutButton_ = Button(this, "logoutButton", "Logout", place(24));
  okButton_ = Button(this, "okButton", "OK", place(104));
  upgradeLogoutButton_ = Button(this, "upgradeLogoutButton", "Logout", place(104));
  cancelButton_ = Button(this, "cancelButton", "Cancel", place(184));
  exitButton_ = Button(this, "exitButton", "Exit", place(184));
  upgradeCancelButton_ = Button(this, "upgradeCancelButton", "Cancel", place(184));
  upgradeButton_ = Button(this, "upgradeButton", "Upgrade", place(264));
  loginButton_ = Button(this, "loginButton", "Login", place(264));
  applyButton_ = Button(this, "applyButton", "Apply", place(264));
  for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
    buttonLefts_.emplace_back(button, button->x());
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The pages take what the window gained beyond its designed size; the login panel stays
  // centred above the buttons, which keep their distance from the right and bottom edges.
  const QSize gained =
      size().expandedTo(QSize(kClientWidth, kClientHeight)) - QSize(kClientWidth, kClientHeight);
  pages_->setGeometry(QRect(QPoint(4, 6), kPagesSize + gained));
  loginPanel_->move(8 + gained.width() / 2, 8);
  for (const auto& [button, left] : buttonLefts_)
    button->move(left + gained.width(), kButtonTop + gained.height());
}

void MainWindow::CheckSingleInstance(InstanceLock& lock) {
  switch (lock.TryAcquire()) {
    case LockResult::kAcquired:
      return;
    case LockResult::kHeldElsewhere:
      // The program runs its event loop only until this message is closed.
      ShowMessageBox(QStringLiteral("Message"), QStringLiteral("Application is running."),
                     [] { QCoreApplication::exit(0); });
      terminateRequested_ = true;
      return;
    case LockResult::kUnavailable:
      // Without a usable lock file nothing can be told; running beats refusing to start.
      std::fprintf(stderr, "kx520-util: single-instance guard unavailable: %s: %s\n",
                   lock.path().c_str(), lock.error().c_str());
      return;
  }
}

void MainWindow::SetUp() {
  logo_->setPixmap(DrawLogo(logo_->width()));
  statusPage_->SetLogo(logo_->pixmap());
  aboutPage_->SetLogo(logo_->pixmap());
  loginPanel_->SetLogo(logo_->pixmap());
  setWindowIcon(QIcon(logo_->pixmap()));

  stationsPage_->SetHeadings({QStringLiteral("Network Name(SSID)"),
                              QStringLiteral("  AP MAC Address"), QStringLiteral("    Channel"),
                              QStringLiteral("  Signal Strength"), QStringLiteral("    Security")});

  core_.StartUp(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  if (core_.adapter.AllFailedForPermission()) ReportPermissionProblem();
  ChooseAdapters();

  QStringList regions;
  for (std::string_view name : RegionNames)
    regions << Latin1(name);
  configurationPage_->SetRegionNames(regions);

  statusPage_->PlaceConnectTo(ConnectToPlace::kOneLine);
  aboutPage_->ShowModelName(Latin1(kModelName));

  ShowLoginState();
  applyButton_->setEnabled(false);

  browseTimer_->start();
}

void MainWindow::ShowLoginState() {
  setWindowTitle(QString::fromLatin1(kTitle));
  pages_->hide();
  loginPanel_->show();
  // Every page's buttons go, the Upgrade page's Cancel too: it shares its place with Exit.
  for (QPushButton* hidden : {applyButton_, cancelButton_, okButton_, logoutButton_, upgradeButton_,
                              upgradeLogoutButton_, upgradeCancelButton_}) {
    hidden->hide();
  }
  loginButton_->show();
  exitButton_->show();
}

void MainWindow::AttachMessageWindows(NoticeWindow& notices, QuestionWindow& question) {
  notices_ = &notices;
  question_ = &question;
  if (options_.notice) notices_->SetNoticeObserver(options_.notice);
  if (options_.yesNoAnswer) question_->SetAnswerSeam(options_.yesNoAnswer);
}

void MainWindow::ShowNotice(const QString& text, std::function<void()> then) {
  if (notices_ != nullptr) {
    notices_->Open(text, std::move(then));
    return;
  }
  // Only before the windows are attached.
  ShowMessageBox(QStringLiteral("Warning"), text, std::move(then));
}

void MainWindow::ShowMessageBox(const QString& caption, const QString& text,
                                std::function<void()> then) {
  if (options_.messageBox) {
    options_.messageBox(caption, text);
    if (then) then();
    return;
  }
  // Opened, not run: the box goes on living in the program's one event loop and deletes itself
  // once closed.
  auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                              isVisible() ? this : nullptr);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  if (then) connect(box, &QMessageBox::finished, box, [then = std::move(then)] { then(); });
  box->open();
}

QString MainWindow::PermissionAdvice() const {
  const QString program =
      options_.programPath.isEmpty() ? QStringLiteral("<program>") : options_.programPath;
  return QStringLiteral(
             "No bridge can be found: this program may not use the network adapters. Sending "
             "and receiving raw Ethernet frames needs the permission CAP_NET_RAW.\n\n"
             "Run the program as root, or give it the permission once with\n"
             "sudo setcap cap_net_raw+ep %1\n"
             "and start it again.")
      .arg(program);
}

void MainWindow::ReportPermissionProblem() {
  loginPanel_->ShowLinkProblem(PermissionAdvice());
  // Said once, when the window is up (the event loop runs the single shot).
  QTimer::singleShot(
      0, this, [this] { ShowMessageBox(QCoreApplication::applicationName(), PermissionAdvice()); });
}

void MainWindow::onExitClicked() {
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing halfway through an upgrade would leave the bridge's flash partly written; the close
  // is refused until the upgrade ends (its progress bar shows that it is running).
  if (upgradeRunning_) {
    event->ignore();
    return;
  }
  // A configuration write runs on to its end: the window closes once its outcome is shown, so
  // the user learns what the bridge now holds. So does the restart that makes the bridge run
  // the firmware an upgrade has just sent.
  if (writeRunning_ || restartPending_) {
    closeAfterWrite_ = true;
    event->ignore();
    return;
  }
  // The window is gone for good: nothing may start from its timers any more, and a discovery
  // under way stops after its current pass.
  closed_ = true;
  browseTimer_->stop();
  statusTimer_->stop();
  event->accept();
  emit ended();
}

}  // namespace kx::ui
