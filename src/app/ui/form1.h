// TForm1: the main window of kx520-util.
//
// A fixed 352 x 426 window, centred on the desktop, with the login panel plLogin and the page
// control PageControl1 (Status, Configuration, Security, Stations, Upgrade, About) in the same
// area, one of them visible at a time, and the buttons below them at four places shared by
// buttons that are never visible together. The login panel and each page are widgets of their
// own that keep their controls to themselves; the window composes them, owns the buttons below
// them and the timers, and holds the handlers that tie them together. Its own controls and the
// pages are public, as on a form, and owned by the window.
//
// Construction runs the single-instance guard and then the creation handler: message table,
// logo, grid headings, link start-up, protocol settings, region list, login state, BrowseTimer
// on. Closing the window (close box, Exit, a termination signal) runs the close handler, which
// stops the timers and emits Ended(); kx520-util ends its event loop on it.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/message_table.h"
#include "device/records.h"
#include "security/security_page.h"
#include "security/wep_marker.h"
#include "settings/tables.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;

namespace kx {
class Core;
class InstanceLock;
}  // namespace kx

namespace kx::ui {

class AboutPage;
class ConfigurationPage;
class LoginPanel;
class SecurityPage;
class StationsPage;
class StatusPage;
class TMessageFormVTX;
class TYesNoForm;
class UpgradePage;

// What the windows take from their creator. The seams are for tests: when set, they receive
// what the real modal windows would show, and nothing is shown.
struct WindowOptions {
  // The message table file, read by the creation handler.
  std::filesystem::path messageTablePath = "message.txt";
  // The program file named in the advice on the raw-frame permission.
  QString programPath;
  // Seam of the message boxes (caption, text).
  std::function<void(const QString& caption, const QString& text)> messageBox;
  // Seam of ShowNotice (see TMessageFormVTX::ShowNotice).
  std::function<void(const QString& text)> notice;
  // Seam of the region question: returns kModalOk or kModalCancel.
  std::function<int()> yesNoAnswer;
  // The adapters discovery may use, by interface name (kx520-util -i); empty: every usable one.
  QStringList interfaces;
  // The WEP marker file that the Security page reads and Apply rewrites (none by default: the
  // program hands in the user's, UserWepMarkerPlace).
  WepMarkerPlace wepMarker;
  // Seam of the image file dialog: the chosen path, or an empty text for a cancelled dialog.
  std::function<QString(const QString& filter)> openImageFile;
  // Seam of the pause after an upgrade restart (tests move a virtual clock); by default the
  // window's event loop runs for that time.
  std::function<void(std::chrono::milliseconds)> upgradePause;
};

class TForm1 final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 352;
  static constexpr int kClientHeight = 426;
  // The caption on the login screen; logged in, the bridge's name and address follow it.
  static const char* const kTitle;

  // `core` and `lock` outlive the window. Runs the single-instance guard and the creation
  // handler before returning.
  TForm1(Core& core, InstanceLock& lock, WindowOptions options, QWidget* parent = nullptr);
  ~TForm1() override;

  // True when another instance was running: the program must end without running its loop.
  bool TerminateRequested() const { return terminateRequested_; }
  const MessageTable& Messages() const { return messages_; }
  Core& core() { return core_; }

  // Connects the message windows created after the main window; both outlive it.
  void AttachMessageWindows(TMessageFormVTX& notices, TYesNoForm& question);
  TMessageFormVTX* MessageFormVTX() const { return notices_; }
  TYesNoForm* YesNoForm() const { return question_; }

  // Shows `text` modally in TMessageFormVTX and returns when it closes.
  void ShowNotice(const QString& text);
  // Shows a message box with an OK button (or hands it to the seam).
  void ShowMessageBox(const QString& caption, const QString& text);

  // The advice shown when no adapter may be opened for lack of permission.
  QString PermissionAdvice() const;

  // --- Handlers ---
  void btExitClick();

  // --- Login screen: discovery and login (form1_login.cpp) ---
  void BrowseTimerTimer();
  // Rebuilds the bridge list by discovery over the usable adapters (those named with -i only).
  // The window stays alive during it; closing the window ends it after the current pass.
  void DiscoverBridges();
  void cbStationsChange(int index);
  void btLoginClick();
  // Every character typed into the password field: Enter logs in, and only Backspace and the
  // printable characters reach the field.
  void mePasswordKeyPress(char32_t& key);
  void btBrowseClick();
  void btLogout2Click();
  bool DiscoveryRunning() const;

  // --- Device settings display (form1_login.cpp) and the Security page (form1_security.cpp) ---
  // Copies the device records of the logged-in bridge into the pages.
  void ShowDeviceSettings();
  // Which channel each item of the channel list stands for, as the last display left it.
  const OfferedChannels& OfferedChannelTable() const { return offeredChannels_; }
  // Shows the logged-in bridge's WEP settings (Channel().Config() and the marker file) on the
  // Security page, and its encryption on the Status page.
  void ShowSecurityPage();
  // The Security page's handlers. Each runs the matching step of the security logic, shows the
  // result, and enables Apply when the step says so and the Security page is the visible page.
  void rbWEPDisableClick();
  void rbWEP64Click();
  void rbWEP128Click();
  void rbPassphraseClick();
  void rbManualClick();
  void cbAuthChange(int index);
  void EditPassPhraseChange(const QString& text);
  void EditKeyKeyPress(int index);                     // EditKey1KeyPress .. EditKey4KeyPress
  void EditKeyChange(int index, const QString& text);  // EditKey1Change .. EditKey4Change
  void rbKeyClick(int index);                          // rbKey1Click .. rbKey4Click
  // What the Security page holds now.
  const SecurityPageState& SecurityState() const { return security_; }

  // --- Apply, OK and Cancel (form1_apply.cpp) ---
  // Checks the Configuration and Security pages, and when every check passed and the settings
  // differ from the bridge's, writes them (read back and compared before the Commit), restarts
  // the bridge and returns to the login screen. A failed write commits nothing and restarts
  // nothing: the window says so and stays logged in with the user's values for another try.
  void btApplyClick();
  // Runs Apply when it is enabled, then closes the window unless Apply stopped.
  void btOKClick();
  // Shows the bridge's stored settings again, disables Apply and closes the window.
  void btCancelClick();
  // Set by btOKClick before it runs Apply; cleared by Apply whenever it stops.
  bool CloseAfterApply = false;
  // A setting on `page` changed: enables Apply, but only while `page` is the visible page (a
  // display done while another page shows leaves Apply as it was).
  void EnableApplyOn(const QWidget* page);
  // The Configuration page's change handlers. One handler stands for EditNameChange,
  // cbSSIDChange, cbChannelChange, cbCountryChange, meIPChange, meSubChange, meGatewayChange,
  // meNewPassChange and meConfirmPassChange; the radio handlers act only while the page shows.
  void ConfigurationChange();
  void rbDHCPEnableClick();
  void rbDHCPDisableClick();
  void rbInfraClick();
  void rbAdHocClick();

  // --- Status page and site survey (form1_status.cpp) ---
  // Reads the bridge's link status and shows it; two failed ticks in a row log out.
  void StatusTimerTimer();
  // Fills the Stations grid from a site survey; a failed survey leaves it as it was.
  void RunSiteSurvey();
  void btReScanClick();
  // Fills the network-name list with the names a site survey heard.
  void cbSSIDDropDown();
  // Shows the buttons of the page now visible (and surveys for the Stations page).
  void PageControl1Change();
  // Failed status ticks in a row; it survives a logout, a successful tick resets it.
  int StatusMissCount() const { return statusMissCount_; }
  // The last link status and site survey the bridge sent.
  const LinkStatus& LastLinkStatus() const { return lastLinkStatus_; }
  const SurveyList& LastSurvey() const { return lastSurvey_; }

  // --- Firmware upgrade (form1_upgrade.cpp) ---
  void btFileClick();
  void btUpgradeClick();
  void btCancel2Click();
  // True while btUpgradeClick runs: logout, apply, the pages and closing wait for its end.
  bool UpgradeRunning() const { return upgradeRunning_; }

  // --- Timers ---
  QTimer* BrowseTimer;  // 1000 ms, one discovery per enabling
  QTimer* StatusTimer;  // 2000 ms, link status while logged in

  // --- Login panel, pages and the buttons below them ---
  QLabel* ImageLogo;  // hidden; the source of the three visible logos
  LoginPanel* plLogin;
  QTabWidget* PageControl1;
  StatusPage* tsStatus;
  ConfigurationPage* tsConfiguration;
  SecurityPage* tsSecurity;
  StationsPage* tsStations;
  UpgradePage* tsUpgrade;
  AboutPage* tsAbout;
  QPushButton* btBrowse;
  QPushButton* btOK;
  QPushButton* btLogout2;
  QPushButton* btCancel;
  QPushButton* btExit;
  QPushButton* btCancel2;
  QPushButton* btUpgrade;
  QPushButton* btLogin;
  QPushButton* btApply;

 signals:
  // The close handler ran: the application ends.
  void Ended();
  // A discovery has rebuilt the bridge list (the login screen takes input again).
  void DiscoveryFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CheckSingleInstance(InstanceLock& lock);
  void FormCreate();
  void ShowLoginState();
  void ReportPermissionProblem();

  void BuildPages();
  void BuildButtons();

  // Login screen state (form1_login.cpp).
  void ConnectLoginScreen();
  // Resolves the -i names to usable-adapter slots once the adapters are probed; the problem
  // with them, when there is one, is kept for the login panel.
  void ChooseAdapters();
  // After a login to list position `position`, chosen at address `chosen`: when the login
  // followed the bridge to another address, the list shows it there and the panel says so.
  void ShowFollowed(int position, const MacAddress& chosen);
  // Why the list is empty; empty when it is not.
  QString EmptyListReason() const;
  std::vector<bool> useSlot_;
  QString adapterChoiceProblem_;
  bool closed_ = false;
  OfferedChannels offeredChannels_;
  // The bridge of the last automatic logout (it stopped answering): said on the login panel and
  // selected again once a discovery finds it, until the next login or Logout.
  struct LostBridge {
    QString label;  // "name (aa-bb-cc-dd-ee-ff)"
    std::array<std::uint8_t, 6> address{};
    std::array<std::uint8_t, 6> identity{};
    bool passwordCleared = false;  // the password typed for it went at a discovery without it
  };
  std::optional<LostBridge> lostBridge_;
  // The list position of the lost bridge after a discovery: its own address and identity, or
  // else the one entry with its identity; -1 when it is not (or not unambiguously) listed.
  int FindLostBridge() const;
  // "name (aa-bb-cc-dd-ee-ff)" of list position `position`.
  QString BridgeLabel(int position) const;

  // Security page state (form1_security.cpp).
  void ConnectSecurityPage();
  void SecurityStep(const SecurityPageStep& step);
  SecurityPageState security_;

  // Apply state (form1_apply.cpp).
  void ConnectApply();

  // Status and survey state (form1_status.cpp).
  void ConnectStatusPages();
  bool StatusLoopMayGoOn() const;
  int statusMissCount_ = 0;
  LinkStatus lastLinkStatus_;
  SurveyList lastSurvey_;

  // Upgrade state (form1_upgrade.cpp).
  void ConnectUpgrade();
  // The controls an upgrade keeps disabled while it runs, enabled again afterwards.
  void LockForUpgrade(bool locked);
  bool upgradeRunning_ = false;
  std::vector<std::pair<QWidget*, bool>> enabledBeforeUpgrade_;

  Core& core_;
  WindowOptions options_;
  MessageTable messages_;
  TMessageFormVTX* notices_ = nullptr;
  TYesNoForm* question_ = nullptr;
  bool terminateRequested_ = false;
};

}  // namespace kx::ui
