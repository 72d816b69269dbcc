// MainWindow: the main window of kx520-util.
//
// A 352 x 426 window at first, centred on the desktop, with the login panel and the page control
// (Status, Configuration, Security, Stations, Upgrade, About) in the same area, one of them
// visible at a time, and the buttons below them at four places shared by buttons that are never
// visible together. The login panel and each page are widgets of their own that keep their
// controls to themselves; the window composes them, owns the buttons below them and the timers,
// and holds the handlers that tie them together. Its controls are its own: others find them by
// their object names, as a user finds them by their captions.
//
// Construction runs the single-instance guard and then the creation handler: logo, grid
// headings, link start-up, protocol settings, region list, login state, the browse
// timer on. Closing the window (close box, Exit, a termination signal) runs the close handler,
// which stops the timers and emits ended(); kx520-util ends its event loop on it.
#pragma once

#include <QSize>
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

#include "device/records.h"
#include "protocol/request_outcome.h"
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
struct ConfigEdit;
struct ConfigWriteOutcome;
struct LoginResult;
struct UpgradeOutcome;
}  // namespace kx

namespace kx::ui {

class AboutPage;
enum class Addressing;
enum class NetworkMode;
class ConfigurationPage;
class EngineDriver;
class LoginPanel;
class SecurityPage;
class StationsPage;
class StatusPage;
class NoticeWindow;
class QuestionWindow;
class UpgradePage;

// What the windows take from their creator. The seams are for tests: when set, they receive
// what the real modal windows would show, and nothing is shown.
struct WindowOptions {
  // The program file named in the advice on the raw-frame permission.
  QString programPath;
  // Seam of the message boxes (caption, text).
  std::function<void(const QString& caption, const QString& text)> messageBox;
  // Seam of ShowNotice (see NoticeWindow::ShowNotice).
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
  // upgrade goes on from a single-shot timer while the window's events run.
  std::function<void(std::chrono::milliseconds)> upgradePause;
};

class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 352;
  static constexpr int kClientHeight = 426;
  // The caption on the login screen; logged in, the bridge's name and address follow it.
  static const char* const kTitle;

  // `core` and `lock` outlive the window. Runs the single-instance guard and the creation
  // handler before returning.
  MainWindow(Core& core, InstanceLock& lock, WindowOptions options, QWidget* parent = nullptr);
  ~MainWindow() override;

  // True when another instance was running: the program must end without running its loop.
  bool TerminateRequested() const { return terminateRequested_; }
  Core& core() { return core_; }

  // Connects the message windows created after the main window; both outlive it.
  void AttachMessageWindows(NoticeWindow& notices, QuestionWindow& question);
  NoticeWindow* Notices() const { return notices_; }
  QuestionWindow* Question() const { return question_; }

  // Shows `text` in NoticeWindow and returns at once; `then` (may be empty) runs once it has
  // closed (NoticeWindow::Open).
  void ShowNotice(const QString& text, std::function<void()> then);
  // Opens a message box with an OK button (or hands it to the seam) and returns at once; `then`
  // (may be empty) runs once it has closed.
  void ShowMessageBox(const QString& caption, const QString& text, std::function<void()> then = {});

  // The advice shown when no adapter may be opened for lack of permission.
  QString PermissionAdvice() const;

  // --- Handlers ---
  void onExitClicked();

  // --- Login screen: discovery and login (main_window_login.cpp) ---
  // Shows the login screen and starts a discovery; a tick that finds a discovery, a login or
  // another request running only reschedules itself.
  void onBrowseTick();
  // Starts rebuilding the bridge list by discovery over the usable adapters (those named with -i
  // only) and returns; discoveryFinished follows once the list shows. Closing the window ends
  // the series after the adapter it searches, and nothing is shown.
  void DiscoverBridges();
  void onBridgeChosen(int index);
  // Starts the login to the chosen bridge and returns; the panel stays grey until its outcome
  // shows and loginFinished follows. A window closed meanwhile drops the outcome and releases the
  // connection it made.
  void onLoginClicked();
  // Every character typed into the password field: Enter logs in, and only Backspace and the
  // printable characters reach the field.
  void onPasswordKey(char32_t& key);
  void onLogoutClicked();
  void onUpgradeLogoutClicked();
  bool DiscoveryRunning() const;

  // --- Device settings display (main_window_login.cpp, main_window_security.cpp) ---
  // Copies the device records of the logged-in bridge into the pages.
  void ShowDeviceSettings();
  // Which channel each item of the channel list stands for, as the last display left it.
  const OfferedChannels& OfferedChannelTable() const { return offeredChannels_; }
  // Shows the logged-in bridge's WEP settings (Channel().Config() and the marker file) on the
  // Security page, and its encryption on the Status page.
  void ShowSecurityPage();
  // What the Security page holds now.
  const SecurityPageState& SecurityState() const;

  // --- Apply, OK and Cancel (main_window_apply.cpp) ---
  // Checks the Configuration and Security pages, and when every check passed and the settings
  // differ from the bridge's, writes them (read back and compared before the Commit), restarts
  // the bridge and returns to the login screen. A failed write commits nothing and restarts
  // nothing: the window says so and stays logged in with the user's values for another try.
  void onApplyClicked();
  // Runs Apply when it is enabled, then closes the window unless Apply stopped.
  void onOkClicked();
  // Shows the bridge's stored settings again, disables Apply and closes the window.
  void onCancelClicked();
  // Set by onOkClicked before it runs Apply; cleared by Apply whenever it stops.
  bool ClosesAfterApply() const { return closeAfterApply_; }
  // True from the start of Apply's write until its outcome is shown. The write returns to the
  // event loop at once: meanwhile Apply, OK, Cancel, Logout and the page tabs are greyed (a
  // call of their handlers is refused) and the wait cursor shows; a close waits for its end
  // and its outcome, and then closes the window.
  bool WriteRunning() const { return writeRunning_; }
  // A setting on `page` changed: enables Apply, but only while `page` is the visible page (a
  // display done while another page shows leaves Apply as it was).
  void EnableApplyOn(const QWidget* page);
  // The Configuration page's change handlers: a setting changed (name, network name, channel,
  // region, an address, a new password or its confirmation), or a radio button of the addressing
  // or the network mode became checked; the radio handlers act only while the page shows.
  void onConfigurationChanged();
  void onAddressingClicked(Addressing addressing);
  void onNetworkModeClicked(NetworkMode mode);

  // --- Status page and site survey (main_window_status.cpp) ---
  // Starts reading the bridge's link status, shown when the bridge has answered; two failed ticks
  // in a row log out. A tick that finds a request running only reschedules itself.
  void onStatusTick();
  // True from a tick's read until its outcome is shown.
  bool StatusTickRunning() const { return statusTickRunning_; }
  // Starts a site survey and returns; its answer fills the Stations grid, a failed survey leaves
  // it as it was.
  void RunSiteSurvey();
  void onReScanClicked();
  // Starts a site survey; its answer fills the network-name list with the names it heard.
  void onNetworkNamesWanted();
  // Shows the buttons of the page now visible (and surveys for the Stations page).
  void onPageChanged();
  // Failed status ticks in a row; it survives a logout, a successful tick resets it.
  int StatusMissCount() const { return statusMissCount_; }
  // The last link status and site survey the bridge sent.
  const LinkStatus& LastLinkStatus() const { return lastLinkStatus_; }
  const SurveyList& LastSurvey() const { return lastSurvey_; }

  // --- Firmware upgrade (main_window_upgrade.cpp) ---
  void onBrowseClicked();
  void onUpgradeClicked();
  void onUpgradeCancelClicked();
  // True from the Upgrade click until the upgrade has ended: logout, apply, the pages and closing
  // wait for its end.
  bool UpgradeRunning() const { return upgradeRunning_; }
  // The pause after an upgrade restart has run out: the upgrade goes on.
  void onUpgradePauseEnded();

 signals:
  // The close handler ran: the application ends.
  void ended();
  // A discovery has rebuilt the bridge list (the login screen takes input again).
  void discoveryFinished();
  // A login has ended and its outcome shows (the pages, or the login screen with its message).
  void loginFinished();
  // A status tick's read has ended and its outcome is shown.
  void statusTickFinished();
  // A site survey has ended, its answer shown (or, after a failure, nothing changed).
  void siteSurveyFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CheckSingleInstance(InstanceLock& lock);
  void SetUp();
  void ShowLoginState();
  void ReportPermissionProblem();

  void BuildPages();
  void BuildButtons();
  // The page control's designed size, and the top of the buttons below it.
  static constexpr QSize kPagesSize{344, 380};
  static constexpr int kButtonTop = 392;
  // The designed left edge of each button below the pages.
  std::vector<std::pair<QPushButton*, int>> buttonLefts_;

  // Login screen state (main_window_login.cpp).
  void ConnectLoginScreen();
  // Resolves the -i names to usable-adapter slots once the adapters are probed; the problem
  // with them, when there is one, is kept for the login panel.
  void ChooseAdapters();
  // After a login to list position `position`, chosen at address `chosen`: when the login
  // followed the bridge to another address, the list shows it there and the panel says so.
  void ShowFollowed(int position, const MacAddress& chosen);
  // The end of a discovery: the list, the note and the problem on the panel, the inputs open.
  void ShowDiscoveredBridges();
  // The end of a login to list position `position`: the pages, or what went wrong.
  void ShowLoginResult(const LoginResult& result, int position, const MacAddress& chosen,
                       const QString& adapterName);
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

  // Security page (main_window_security.cpp).
  void ConnectSecurityPage();

  // Apply state (main_window_apply.cpp).
  void ConnectApply();
  bool closeAfterApply_ = false;
  // Apply from its checks on, with the values read at the click; `regionAnswer` is the answer to
  // the region question once it has been asked.
  void PlanApplyAndWrite(const ConfigEdit& edit, const SecurityPageState& security,
                         std::optional<bool> regionAnswer);
  // Greys the controls a write must not be disturbed by (and shows the wait cursor), or gives
  // each back as it was.
  void LockForWrite(bool locked);
  bool writeRunning_ = false;
  // A close came while the write (or the restart after an upgrade) ran.
  bool closeAfterWrite_ = false;
  std::vector<std::pair<QWidget*, bool>> enabledBeforeWrite_;
  // The end of Apply's write: its outcome shown, and after a success the rest of Apply.
  void FinishWrite(const ConfigWriteOutcome& written, KeyFormat marker, bool statusRunning);
  // The rest of an Apply whose settings the bridge now holds (`written`: sent and restarting):
  // the marker file, then the status loop or the login screen, then the close that OK or a
  // close during the write asked for.
  void FinishApply(KeyFormat marker, bool written, bool statusRunning);
  void CloseIfAsked();

  // Status and survey state (main_window_status.cpp).
  void ConnectStatusPages();
  // Runs `start` once the channel is free: at once, or when the status read or the site survey
  // under way has ended (a command started meanwhile would be refused as busy).
  void WhenChannelFree(std::function<void()> start);
  bool StatusLoopMayGoOn() const;
  // The end of a status tick's read.
  // `session` is the loginSerial_ the tick was started in: a read that ends after a Logout and
  // a new login belongs to the old session and is dropped.
  void FinishStatusTick(RequestOutcome outcome, std::uint64_t session);
  // Starts a site survey; `show` runs with the reply's length field once this session's bridge
  // has answered it (the list then in lastSurvey_), and not at all after a failure.
  void StartSiteSurvey(std::function<void(std::uint32_t length)> show);
  bool statusTickRunning_ = false;
  std::uint64_t loginSerial_ = 0;  // counts logins and logouts: each session has its own number
  int statusMissCount_ = 0;
  LinkStatus lastLinkStatus_;
  SurveyList lastSurvey_;

  // Upgrade state (main_window_upgrade.cpp).
  void ConnectUpgrade();
  // The controls an upgrade keeps disabled while it runs, enabled again afterwards.
  void LockForUpgrade(bool locked);
  bool upgradeRunning_ = false;
  std::vector<std::pair<QWidget*, bool>> enabledBeforeUpgrade_;
  // The end of an upgrade: the controls unlocked, its message, and after a success the restart.
  void FinishUpgrade(const UpgradeOutcome& outcome);
  std::vector<std::uint8_t> upgradeImage_;  // the bytes being sent
  // The pause after an upgrade restart ("upgradePauseTimer", single-shot) and what goes on after
  // it.
  QTimer* upgradePauseTimer_ = nullptr;
  std::function<void()> upgradeResume_;
  // From a successful upgrade until its restart has gone out: a close waits for it.
  bool restartPending_ = false;

  // --- Timers ---
  QTimer* browseTimer_;  // 1000 ms, one discovery per enabling
  static constexpr int kStatusIntervalMs = 2000;
  QTimer* statusTimer_;  // 2000 ms (faster while aligning), link status while logged in
  // Runs the requests started without waiting (the status tick's read) from the event loop.
  EngineDriver* engineDriver_;

  // The login panel, the pages and the buttons below them; each is named after its member
  // without the underscore ("applyButton"), and so are the timers.
  QLabel* logo_;  // hidden; the source of the three visible logos
  LoginPanel* loginPanel_;
  QTabWidget* pages_;
  StatusPage* statusPage_;
  ConfigurationPage* configurationPage_;
  SecurityPage* securityPage_;
  StationsPage* stationsPage_;
  UpgradePage* upgradePage_;
  AboutPage* aboutPage_;
  QPushButton* logoutButton_;
  QPushButton* okButton_;
  QPushButton* upgradeLogoutButton_;
  QPushButton* cancelButton_;
  QPushButton* exitButton_;
  QPushButton* upgradeCancelButton_;
  QPushButton* upgradeButton_;
  QPushButton* loginButton_;
  QPushButton* applyButton_;

  Core& core_;
  WindowOptions options_;
  NoticeWindow* notices_ = nullptr;
  QuestionWindow* question_ = nullptr;
  bool terminateRequested_ = false;
};

}  // namespace kx::ui
