#include "app/ui/form1.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "app/core.h"
#include "app/instance_lock.h"
#include "app/ui/artwork.h"
#include "app/ui/login_panel.h"
#include "app/ui/message_forms.h"
#include "protocol/settings.h"
#include "security/ui/security_page.h"
#include "settings/device_views.h"
#include "settings/tables.h"
#include "settings/ui/about_page.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/stations_page.h"
#include "settings/ui/status_page.h"
#include "ui/form_controls.h"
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

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

const char* const TForm1::kTitle = "VELTRIX KX520 Configuration Utility";

TForm1::TForm1(Core& core, InstanceLock& lock, WindowOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      core_(core),
      options_(std::move(options)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kTitle));
  setFixedSize(kClientWidth, kClientHeight);
  // The window's places are fixed; the layout font keeps every text inside its place.
  setFont(LayoutFont(font()));
  if (const QScreen* desktop = QGuiApplication::primaryScreen(); desktop != nullptr) {
    move(desktop->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }

  BuildPages();
  BuildButtons();
  ConnectUpgrade();

  BrowseTimer = new QTimer(this);
  BrowseTimer->setObjectName(QStringLiteral("BrowseTimer"));
  BrowseTimer->setInterval(1000);
  connect(BrowseTimer, &QTimer::timeout, this, &TForm1::BrowseTimerTimer);
  StatusTimer = new QTimer(this);
  StatusTimer->setObjectName(QStringLiteral("StatusTimer"));
  StatusTimer->setInterval(2000);
  connect(StatusTimer, &QTimer::timeout, this, &TForm1::StatusTimerTimer);

  connect(btExit, &QPushButton::clicked, this, &TForm1::btExitClick);
  ConnectLoginScreen();
  ConnectSecurityPage();
  ConnectApply();
  ConnectStatusPages();

  CheckSingleInstance(lock);
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildPages() {
  ImageLogo = Logo(this, "ImageLogo", QRect(0, 0, 64, 64));
  ImageLogo->hide();
  plLogin = new LoginPanel(this);
  plLogin->setGeometry(8, 8, 336, 376);

  PageControl1 = Make<QTabWidget>(this, "PageControl1", QRect(4, 6, 344, 380));
  PageControl1->setUsesScrollButtons(false);
  PageControl1->tabBar()->setExpanding(false);
  // Six tabs share the window's width: narrower margins beside each tab's caption. The style
  // is created after the page control, so the window deletes it after the tabs that use it.
  auto* tabStyle = new CompactTabStyle();
  tabStyle->setParent(this);
  PageControl1->tabBar()->setStyle(tabStyle);
  // Each page is built inside the page control, so its controls take the window's layout font
  // from the start (a grid's heading keeps the font it was built with).
  tsStatus = new StatusPage(PageControl1);
  PageControl1->addTab(tsStatus, QStringLiteral("Status"));
  tsConfiguration = new ConfigurationPage(PageControl1);
  PageControl1->addTab(tsConfiguration, QStringLiteral("Configuration"));
  tsSecurity = new SecurityPage(PageControl1);
  PageControl1->addTab(tsSecurity, QStringLiteral("Security"));
  tsStations = new StationsPage(PageControl1);
  PageControl1->addTab(tsStations, QStringLiteral("Stations"));
  tsUpgrade = new UpgradePage(PageControl1);
  PageControl1->addTab(tsUpgrade, QStringLiteral("Upgrade"));
  tsAbout = new AboutPage(PageControl1);
  PageControl1->addTab(tsAbout, QStringLiteral("About"));
}

void TForm1::BuildButtons() {
  // Four places below the pages; buttons that share a place are never visible together.
  constexpr int kTop = 392;
  const auto place = [](int left) { return QRect(left, kTop, 75, 25); };
  btBrowse = Button(this, "btBrowse", "Logout", place(24));
  btOK = Button(this, "btOK", "OK", place(104));
  btLogout2 = Button(this, "btLogout2", "Logout", place(104));
  btCancel = Button(this, "btCancel", "Cancel", place(184));
  btExit = Button(this, "btExit", "Exit", place(184));
  btCancel2 = Button(this, "btCancel2", "Cancel", place(184));
  btUpgrade = Button(this, "btUpgrade", "Upgrade", place(264));
  btLogin = Button(this, "btLogin", "Login", place(264));
  btApply = Button(this, "btApply", "Apply", place(264));
}

void TForm1::CheckSingleInstance(InstanceLock& lock) {
  switch (lock.TryAcquire()) {
    case LockResult::kAcquired:
      return;
    case LockResult::kHeldElsewhere:
      ShowMessageBox(QStringLiteral("Message"), QStringLiteral("Application is running."));
      terminateRequested_ = true;
      return;
    case LockResult::kUnavailable:
      // Without a usable lock file nothing can be told; running beats refusing to start.
      std::fprintf(stderr, "kx520-util: single-instance guard unavailable: %s: %s\n",
                   lock.path().c_str(), lock.error().c_str());
      return;
  }
}

void TForm1::FormCreate() {
  ImageLogo->setPixmap(DrawLogo(ImageLogo->width()));
  tsStatus->SetLogo(ImageLogo->pixmap());
  tsAbout->SetLogo(ImageLogo->pixmap());
  plLogin->SetLogo(ImageLogo->pixmap());
  setWindowIcon(QIcon(ImageLogo->pixmap()));

  tsStations->SetHeadings({QStringLiteral("Network Name(SSID)"), QStringLiteral("  AP MAC Address"),
                           QStringLiteral("    Channel"), QStringLiteral("  Signal Strength"),
                           QStringLiteral("    Security")});

  core_.StartUp(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  if (core_.adapter.AllFailedForPermission()) ReportPermissionProblem();
  ChooseAdapters();

  QStringList regions;
  for (std::string_view name : RegionNames)
    regions << Latin1(name);
  tsConfiguration->SetRegionNames(regions);

  tsStatus->PlaceConnectTo(ConnectToPlace::kOneLine);
  tsAbout->ShowModelName(Latin1(kModelName));

  ShowLoginState();
  btApply->setEnabled(false);

  BrowseTimer->start();
}

void TForm1::ShowLoginState() {
  setWindowTitle(QString::fromLatin1(kTitle));
  PageControl1->hide();
  plLogin->show();
  // Every page's buttons go, the Upgrade page's Cancel too: it shares its place with Exit.
  for (QPushButton* hidden : {btApply, btCancel, btOK, btBrowse, btUpgrade, btLogout2, btCancel2}) {
    hidden->hide();
  }
  btLogin->show();
  btExit->show();
}

void TForm1::AttachMessageWindows(TMessageFormVTX& notices, TYesNoForm& question) {
  notices_ = &notices;
  question_ = &question;
  if (options_.notice) notices_->SetNoticeObserver(options_.notice);
  if (options_.yesNoAnswer) question_->SetAnswerSeam(options_.yesNoAnswer);
}

void TForm1::ShowNotice(const QString& text) {
  if (notices_ != nullptr) {
    notices_->ShowNotice(text);
  } else {
    ShowMessageBox(QStringLiteral("Warning"), text);  // only before the windows are attached
  }
}

void TForm1::ShowMessageBox(const QString& caption, const QString& text) {
  if (options_.messageBox) {
    options_.messageBox(caption, text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                  isVisible() ? this : nullptr);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

QString TForm1::PermissionAdvice() const {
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

void TForm1::ReportPermissionProblem() {
  plLogin->ShowLinkProblem(PermissionAdvice());
  // Said once, when the window is up (the event loop runs the single shot).
  QTimer::singleShot(
      0, this, [this] { ShowMessageBox(QCoreApplication::applicationName(), PermissionAdvice()); });
}

void TForm1::btExitClick() {
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing halfway through an upgrade would leave the bridge's flash partly written; the close
  // is refused until the upgrade ends (its progress bar shows that it is running).
  if (upgradeRunning_) {
    event->ignore();
    return;
  }
  // The window is gone for good: nothing may start from its timers any more, and a discovery
  // under way stops after its current pass.
  closed_ = true;
  BrowseTimer->stop();
  StatusTimer->stop();
  event->accept();
  emit Ended();
}

}  // namespace kx::ui
