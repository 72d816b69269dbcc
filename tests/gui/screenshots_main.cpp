// kx520-screenshots: renders the main window (login state and each page) and the message
// windows to PNG files, so the look can be reviewed without a display.
//
//   QT_QPA_PLATFORM=offscreen kx520-screenshots <output folder>
//
// The windows run over a fake adapter; the pages show sample values, as after a login.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/ui/login_panel.h"
#include "gui_rig.h"
#include "named_control.h"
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

// Builds the windows over a test rig, fills the pages with fixed values, and saves a picture of
// each state. Save shows a window, lets its pending events run, grabs it to a PNG file and prints
// the result; main gathers these results into the exit code. The login picture has to come first,
// because ShowPage hides the login panel and nothing brings it back. A second rig with a denied
// adapter gives the last picture.
bool Save(QWidget& window, const QDir& folder, const QString& name) {
  window.show();
  // Lets pending layout and paint work finish, so the grab shows the window as it settles.
  QApplication::processEvents();
  const QString path = folder.filePath(name + QStringLiteral(".png"));
  // The file format follows from the ".png" ending; save returns false when the file cannot be
  // written.
  const bool saved = window.grab().save(path);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
  return saved;
}

// Gives the values straight to the pages, with no login or bridge reply involved. One call is
// enough for the pictures, as ShowPage changes only what is visible.
void ShowSampleValues(MainWindow& form) {
  using namespace kx::ui;
  Named<LoginPanel>(&form, "loginPanel")
      ->ShowBridges({QStringLiteral("Lobby 00-0c-43-12-34-56"), QStringLiteral("BROWSE")}, 0);
  Named<StatusPage>(&form, "statusPage")
      ->ShowLink({.connectTo = "OfficeNet  00-0c-43-ab-cd-ef",
                  .channel = "6 / 2.437GHz",
                  .ip = "192.168.1.20",
                  .txCount = "1234",
                  .rxCount = "  56",
                  .signal = 57,
                  .signalEnabled = true,
                  .percent = "57%",
                  .place = kx::ConnectToPlace::kOneLine});
  Named<StatusPage>(&form, "statusPage")->ShowNetworkMode(QStringLiteral("Infrastructure"));
  Named<StatusPage>(&form, "statusPage")->ShowEncryption(QStringLiteral("WEP128"));
  // Ten minutes of readings every two seconds, a dip, and half a minute without an answer.
  const kx::TimePoint start{std::chrono::hours(1)};
  // 300 readings, 2 seconds apart, make 600 seconds.
  for (int i = 0; i < 300; ++i) {
    // Swings by 8 around 57, one wave taking about 57 readings. For readings 181 to 209 it drops
    // by 30, to between 19 and 35.
    const int wave = static_cast<int>(57 + 8 * std::sin(i / 9.0) - (i > 180 && i < 210 ? 30 : 0));
    // 15 readings of 2 seconds are the half minute; they are passed on as nullopt, which is not
    // the same as a signal of 0.
    const bool gap = i >= 240 && i < 255;
    Named<StatusPage>(&form, "statusPage")
        ->AddReading(start + std::chrono::seconds(2 * i),
                     gap ? std::nullopt : std::optional<int>(wave));
  }

  ConfigurationView configuration;
  configuration.bridgeName = QStringLiteral("Lobby");
  configuration.networkName = QStringLiteral("OfficeNet");
  configuration.region = 11;
  configuration.addressing = Addressing::kFixed;
  configuration.ip = QStringLiteral("192.168.1.20");
  configuration.subnetMask = QStringLiteral("255.255.255.0");
  configuration.gateway = QStringLiteral("192.168.1.1");
  Named<ConfigurationPage>(&form, "configurationPage")->Show(configuration);

  kx::DeviceConfig wep128;
  wep128.set_wepType(kx::kWepType128);
  wep128.set_wepEnabled(1);
  wep128.set_authType(kx::kAuthAuto);
  wep128.set_defaultKeyIndex(0);
  // Goes through the same conversion from a settings block that the security page tests use, so
  // radios, masks and limits agree with one another.
  Named<SecurityPage>(&form, "securityPage")
      ->Show(kx::ShowSecurityPage(wep128, kx::KeyFormat::kManual));

  // The rows not listed are value-initialised, so they appear empty.
  Named<StationsPage>(&form, "stationsPage")
      ->ShowSurvey({{
          {"OfficeNet", "00-0c-43-ab-cd-ef", "           6", "          57%", "    WEP On"},
          {"Guest", "00-0c-43-11-22-33", "          11", "          23%", "    WEP Off"},
      }});

  Named<UpgradePage>(&form, "upgradePage")
      ->ShowInstalled(
          {QStringLiteral("1.2.7"), QStringLiteral("Mar 3 2003"), QStringLiteral("10:12:40")});
  Named<UpgradePage>(&form, "upgradePage")
      ->ShowChosen(
          {QStringLiteral("1.3.0"), QStringLiteral("May 20 2003"), QStringLiteral("09:30:02")});
  Named<UpgradePage>(&form, "upgradePage")
      ->SetImagePath(QStringLiteral("/home/user/kx520-1.3.0.bin"));
  Named<UpgradePage>(&form, "upgradePage")->ShowProgress(40);

  Named<AboutPage>(&form, "aboutPage")
      ->ShowFacts({.bridgeName = QStringLiteral("Lobby"),
                   .domain = QStringLiteral("USA"),
                   .firmwareVersion = QStringLiteral("1.2.7"),
                   .macAddress = QStringLiteral("00-0c-43-12-34-56"),
                   .utilityVersion = QStringLiteral("2.0"),
                   .utilityDate = QStringLiteral("May 22 2003 17:44:44")});
}

// Sets by hand what is visible for a page: tabs in place of the login panel, and the row of
// buttons that goes with the page.
void ShowPage(MainWindow& form, QWidget* page) {
  Named<LoginPanel>(&form, "loginPanel")->hide();
  Named<QTabWidget>(&form, "pages")->show();
  Named<QTabWidget>(&form, "pages")->setCurrentWidget(page);
  // The upgrade page has its own three buttons; the other pages share Apply, Cancel, OK and
  // Logout. One flag drives both rows, so exactly one of them shows.
  const bool upgrade = page == Named<UpgradePage>(&form, "upgradePage");
  for (QPushButton* button :
       {Named<QPushButton>(&form, "loginButton"), Named<QPushButton>(&form, "exitButton")})
    button->hide();
  for (QPushButton* button : {Named<QPushButton>(&form, "upgradeButton"),
                              Named<QPushButton>(&form, "upgradeCancelButton"),
                              Named<QPushButton>(&form, "upgradeLogoutButton")}) {
    button->setVisible(upgrade);
  }
  for (QPushButton* button :
       {Named<QPushButton>(&form, "applyButton"), Named<QPushButton>(&form, "cancelButton"),
        Named<QPushButton>(&form, "okButton"), Named<QPushButton>(&form, "logoutButton")}) {
    button->setVisible(!upgrade);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("KX520 Utility"));
  // Without an argument the pictures go to "screenshots" under the current folder.
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"));
  // mkpath also creates missing parent folders and succeeds if the folder is already there.
  if (!QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(folder.path()));
    return 1;
  }

  bool ok = true;
  {
    // The inner block ends the first rig and its windows before the second rig is made. Within it
    // the rig is declared first, so it outlives the windows.
    kx::ui::testing::GuiRig rig;
    kx::ui::testing::Shown shown;
    auto windows = rig.CreateWindows(shown);
    MainWindow& form = windows->mainWindow;
    // Stopped so that it cannot fire while Save processes events and disturb the sample values.
    Named<QTimer>(&form, "browseTimer")->stop();
    ShowSampleValues(form);
    Named<QPushButton>(&form, "loginButton")->setEnabled(true);
    // With &= the call on the right is made even after a failure, so one unwritable picture does
    // not keep the others from being tried.
    ok &= Save(form, folder, QStringLiteral("login"));
    // The second part of each pair becomes the file name.
    const std::pair<QWidget*, const char*> pages[] = {
        {Named<StatusPage>(&form, "statusPage"), "status"},
        {Named<ConfigurationPage>(&form, "configurationPage"), "configuration"},
        {Named<SecurityPage>(&form, "securityPage"), "security"},
        {Named<StationsPage>(&form, "stationsPage"), "stations"},
        {Named<UpgradePage>(&form, "upgradePage"), "upgrade"},
        {Named<AboutPage>(&form, "aboutPage"), "about"},
    };
    for (const auto& [page, name] : pages) {
      ShowPage(form, page);
      ok &= Save(form, folder, QString::fromLatin1(name));
    }

    // Alignment while the antenna is turned: a peak behind, the signal now a little lower.
    auto* status = Named<StatusPage>(&form, "statusPage");
    ShowPage(form, status);
    status->StartAlignment();
    // An hour after the start of the sample readings, which cover ten minutes, so time keeps
    // moving forward on the page.
    const kx::TimePoint later{std::chrono::hours(2)};
    int step = 0;
    // Climbs to the peak of 71 and ends at 64, 7 below it.
    for (const int reading : {31, 38, 52, 66, 71, 64}) {
      // Readings come every 250 ms here, from 0 to 1250 ms, not every 2 seconds.
      status->AddReading(later + std::chrono::milliseconds(250 * step++), reading);
    }
    ok &= Save(form, folder, QStringLiteral("alignment"));
    status->StopAlignment();

    // The window is saved without a call to Open, so its text is put into the label directly. The
    // question window below needs none, having its own from the start.
    Named<QLabel>(&windows->notices, "messageText")->setText(QStringLiteral("Invalid Password!!"));
    ok &= Save(windows->notices, folder, QStringLiteral("message"));
    ok &= Save(windows->question, folder, QStringLiteral("region-question"));
  }
  {
    // The same windows over an adapter that denies access; no sample values are filled in.
    kx::ui::testing::GuiRig rig({kx::ui::testing::DeniedAdapter()});
    kx::ui::testing::Shown shown;
    auto windows = rig.CreateWindows(shown);
    Named<QTimer>(&windows->mainWindow, "browseTimer")->stop();
    ok &= Save(windows->mainWindow, folder, QStringLiteral("login-without-permission"));
  }
  // 0 only if every picture was written, so a script can rely on the exit code.
  return ok ? 0 : 1;
}
