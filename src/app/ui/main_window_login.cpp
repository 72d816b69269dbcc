// The main window's login screen (discovery over the adapters, login, logout) and the display of
// the logged-in bridge's settings on the Configuration, About, Upgrade and Status pages.
#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "app/core.h"
#include "app/login.h"
#include "app/ui/engine_driver.h"
#include "app/ui/login_panel.h"
#include "app/ui/main_window.h"
#include "device/config_crc.h"
#include "settings/device_views.h"
#include "settings/ip_text.h"
#include "settings/tables.h"
#include "settings/ui/about_page.h"
#include "settings/ui/configuration_page.h"
#include "settings/ui/status_page.h"
#include "ui/toolkit.h"
#include "upgrade/ui/upgrade_page.h"

namespace kx::ui {
namespace {

// The hourglass from its creation until Restore, or until it is destroyed (with a request's
// callback that never ran).
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { Restore(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
  void Restore() {
    if (shown_ && QCoreApplication::instance() != nullptr) QApplication::restoreOverrideCursor();
    shown_ = false;
  }

 private:
  bool shown_ = true;
};

QString NameList(const QStringList& names) {
  return names.join(QStringLiteral(", "));
}

// Why an interface takes no part in discovery, from its link facts; empty when they show none.
QString LeftOutReason(const InterfaceInfo& info) {
  if (!info.ethernet) return QStringLiteral("not Ethernet");
  if (!info.up) return QStringLiteral("down");
  if (!info.carrier) return QStringLiteral("no carrier");
  return {};
}

const InterfaceInfo* FindInterface(const std::vector<InterfaceInfo>& list,
                                   const std::string& name) {
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const InterfaceInfo& info) { return info.name == name; });
  return found == list.end() ? nullptr : &*found;
}

// What the login screen says when a login did not succeed. A connect the bridge refused keeps the
// system's own text, with the status the bridge gave on the next line (what a status means is
// the bridge's to say, so only its number is shown); a bridge that could not be reached is not a
// wrong password, so the text says what happened and what to do.
QString LoginFailureText(const LoginResult& result, const QString& adapterName) {
  const QString connectFailed = QStringLiteral("Connected failed!!");
  const QString invalidPassword = QStringLiteral("Invalid Password!!");
  const RequestOutcome& request = result.request;
  switch (result.outcome) {
    case LoginOutcome::kPasswordTooLong:
      return invalidPassword;
    case LoginOutcome::kOpenFailed:
      return connectFailed + QStringLiteral(
                                 "\n\nThe network adapter %1 could not be opened. Check that it is "
                                 "still present and up, then choose BROWSE to search again.")
                                 .arg(adapterName);
    case LoginOutcome::kConnectFailed:
      if (request.Unanswered()) {
        return connectFailed + QStringLiteral(
                                   "\n\nThe bridge did not answer. Check that it is powered on and "
                                   "its cable is plugged in, then try again.");
      }
      if (request.kind == RequestOutcome::Kind::kBridgeStatus) {
        return invalidPassword +
               QStringLiteral(
                   "\nThe bridge refused the login (status %1). Check the password and try again.")
                   .arg(request.bridgeStatus);
      }
      return invalidPassword;
    case LoginOutcome::kLoadFailed:
      if (request.Unanswered()) {
        return connectFailed + QStringLiteral(
                                   "\n\nThe bridge stopped answering while its settings were read. "
                                   "Check that it is powered on and connected, then try again.");
      }
      return connectFailed;
    case LoginOutcome::kLoggedIn:
    case LoginOutcome::kDiscoveryRunning:
    case LoginOutcome::kNoBridge:
      break;
  }
  return {};
}

QString MacText(const MacAddress& mac) {
  return Latin1(FormatMac(mac));
}

// What the login panel notes about a list of bridges: answers the search lost, addresses that
// several bridges answer from, addresses that answer with one identity, and bridges that
// answered beyond the list's room. Empty when there is nothing to note.
QString ListNote(const BridgeList& bridges) {
  QStringList notes;
  if (bridges.LostAnswers() > 0) {
    notes << QStringLiteral(
                 "The search lost answers: the network adapter dropped frames while the bridges "
                 "answered, so up to %1 bridge(s) may be missing from this list. Choose BROWSE "
                 "to search again when the computer is less busy.")
                 .arg(bridges.LostAnswers());
  }
  for (const int position : bridges.SharedAddresses()) {
    const BridgeEntry& entry = bridges.Entry(position);
    QStringList names{QStringLiteral("\"%1\"").arg(Latin1(entry.info.Name()))};
    for (const BridgeInfo& other : entry.sharedAddress)
      names << QStringLiteral("\"%1\"").arg(Latin1(other.Name()));
    notes << QStringLiteral(
                 "%1 answered as %2 bridges (%3): they share one MAC address, so whatever is "
                 "sent to it reaches all of them. Do not change their settings until all but one "
                 "of them are disconnected from this network.")
                 .arg(MacText(entry.info.address.Mac()))
                 .arg(names.size())
                 .arg(names.join(QStringLiteral(", ")));
  }
  for (const SharedIdentity& group : SharedIdentities(bridges.Entries())) {
    QStringList macs;
    for (const MacAddress& mac : group.addresses)
      macs << MacText(mac);
    const QString last = macs.takeLast();
    notes << QStringLiteral(
                 "%1 and %2 answer with the same identity, so at most one of them is that bridge. "
                 "Log in only to the MAC address you know to be it.")
                 .arg(macs.join(QStringLiteral(", ")), last);
  }
  if (bridges.Unlisted() > 0) {
    notes << QStringLiteral(
                 "%1%2 more bridges answered than this list can show (it shows %3). To reach one "
                 "of them, use kx520ctl, or start the program with -i naming only the adapter it "
                 "is on.")
                 .arg(bridges.MayHaveMissedAnswers() ? QStringLiteral("At least ") : QString())
                 .arg(bridges.Unlisted())
                 .arg(bridges.BridgeCount());
  }
  return notes.join(QStringLiteral("\n\n"));
}

}  // namespace

void MainWindow::ConnectLoginScreen() {
  connect(loginButton_, &QPushButton::clicked, this, &MainWindow::onLoginClicked);
  connect(logoutButton_, &QPushButton::clicked, this, &MainWindow::onLogoutClicked);
  connect(upgradeLogoutButton_, &QPushButton::clicked, this, &MainWindow::onUpgradeLogoutClicked);
  connect(loginPanel_, &LoginPanel::bridgeChosen, this, &MainWindow::onBridgeChosen);
  loginPanel_->FilterPasswordKeys([this](char32_t& key) { onPasswordKey(key); });
}

void MainWindow::ChooseAdapters() {
  const Adapter& adapter = core_.adapter;
  useSlot_.assign(static_cast<std::size_t>(adapter.usableCount()), options_.interfaces.isEmpty());
  adapterChoiceProblem_.clear();
  QStringList usable;
  for (int slot = 0; slot < adapter.usableCount(); ++slot)
    usable << Latin1(adapter.usableName(slot));
  QStringList unknown;
  for (const QString& name : options_.interfaces) {
    const int slot = static_cast<int>(usable.indexOf(name));
    if (slot < 0) {
      unknown << name;
    } else {
      useSlot_[static_cast<std::size_t>(slot)] = true;
    }
  }
  if (unknown.isEmpty()) return;
  adapterChoiceProblem_ =
      QStringLiteral("No usable Ethernet adapter is named %1.").arg(NameList(unknown));
  adapterChoiceProblem_ +=
      usable.isEmpty() ? QStringLiteral(" This computer has no usable Ethernet adapter.")
                       : QStringLiteral(" Start the program again with -i naming one of: %1.")
                             .arg(NameList(usable));
  std::fprintf(stderr, "kx520-util: %s\n", adapterChoiceProblem_.toLocal8Bit().constData());
  // Every name must be right: none is searched until the command line is.
  std::fill(useSlot_.begin(), useSlot_.end(), false);
}

bool MainWindow::DiscoveryRunning() const {
  return core_.bridges.DiscoveryRunning();
}

void MainWindow::onBrowseTick() {
  browseTimer_->stop();
  // A search or login under way, or a request still waiting (a status read that a Logout left):
  // the tick comes again.
  if (DiscoveryRunning() || core_.login.LoginRunning() || core_.engine.WaitInProgress() ||
      core_.Requests().NextDeadline().has_value()) {
    browseTimer_->start();
    return;
  }
  ShowLoginState();
  DiscoverBridges();
}

void MainWindow::DiscoverBridges() {
  loginPanel_->ShowBridges({}, -1);
  loginPanel_->SetWaiting(true);
  auto cursor = std::make_shared<WaitCursor>();
  exitButton_->setEnabled(false);
  loginButton_->setEnabled(false);

  // The series outlives neither the Core nor its callbacks' guard: a window closed (or gone)
  // during it searches no further adapter and shows nothing.
  DiscoveryHooks hooks;
  hooks.useSlot = [window = QPointer<MainWindow>(this)](int slot) {
    MainWindow* const self = window.data();
    return self != nullptr && !self->closed_ && slot >= 0 &&
           static_cast<std::size_t>(slot) < self->useSlot_.size() &&
           self->useSlot_[static_cast<std::size_t>(slot)];
  };
  const bool started =
      core_.StartDiscoverBridges(std::move(hooks), [window = QPointer<MainWindow>(this), cursor] {
        cursor->Restore();
        MainWindow* const self = window.data();
        if (self != nullptr && !self->closed_) self->ShowDiscoveredBridges();
      });
  if (started) engineDriver_->Kick();
}

void MainWindow::ShowDiscoveredBridges() {
  const int count = core_.bridges.BridgeCount();
  QStringList items;
  for (int position = 0; position < count; ++position)
    items << Latin1(core_.bridges.ItemText(position));
  items << QStringLiteral("BROWSE");
  loginButton_->setEnabled(count != 0);
  // Exit leaves whenever no search runs, also when none found a bridge.
  exitButton_->setEnabled(true);
  loginPanel_->SetWaiting(false);
  loginPanel_->FocusPassword();
  // The first bridge is selected; with none, nothing is (not even "BROWSE"). After the bridge
  // stopped answering, it is selected again when it is back; when it is not, the password typed
  // for it goes (once: what the user types afterwards is theirs), so that it cannot log in to
  // another bridge.
  int selected = count != 0 ? 0 : -1;
  QString problem;
  if (lostBridge_) {
    const int found = FindLostBridge();
    if (found >= 0) {
      selected = found;
    } else if (!lostBridge_->passwordCleared) {
      loginPanel_->SetPassword({});
      lostBridge_->passwordCleared = true;
    }
    problem = QStringLiteral("Lost the bridge %1: it stopped answering.").arg(lostBridge_->label);
    problem += found >= 0 ? QStringLiteral(" It answers again; log in to go on.")
                          : QStringLiteral(
                                " Check that it is powered on and connected, then choose "
                                "BROWSE to search again.");
  }
  loginPanel_->ShowBridges(items, selected);
  // What to note about the bridges listed (addresses sharing an identity, more bridges than the
  // list shows).
  loginPanel_->ShowListNote(core_.bridges.BridgeCount() != 0 || core_.bridges.LostAnswers() != 0
                                ? ListNote(core_.bridges)
                                : QString());
  const QString reason = EmptyListReason();
  if (!reason.isEmpty())
    problem += (problem.isEmpty() ? QString() : QStringLiteral("\n\n")) + reason;
  loginPanel_->ShowLinkProblem(problem);
  emit discoveryFinished();
}

QString MainWindow::BridgeLabel(int position) const {
  const BridgeInfo& info = core_.bridges.Entry(position).info;
  return QStringLiteral("%1 (%2)").arg(Latin1(info.Name()), Latin1(FormatMac(info.address.Mac())));
}

int MainWindow::FindLostBridge() const {
  const std::span<const BridgeEntry> entries = core_.bridges.Entries();
  int sameIdentity = -1;
  int identities = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const BridgeInfo& info = entries[i].info;
    if (info.identity != lostBridge_->identity) continue;
    if (info.address.Mac() == lostBridge_->address) return static_cast<int>(i);
    sameIdentity = static_cast<int>(i);
    ++identities;
  }
  // Back from another address: only when no other bridge shares its identity.
  return identities == 1 ? sameIdentity : -1;
}

QString MainWindow::EmptyListReason() const {
  const Adapter& adapter = core_.adapter;
  if (core_.bridges.BridgeCount() != 0) return {};
  if (!adapterChoiceProblem_.isEmpty()) return adapterChoiceProblem_;
  if (adapter.AllFailedForPermission()) return PermissionAdvice();
  const std::vector<InterfaceInfo> interfaces = adapter.CurrentInterfaces();
  const QString again = QStringLiteral("Then choose BROWSE to search again.");
  if (adapter.usableCount() == 0) {
    QStringList leftOut;
    for (const InterfaceInfo& info : interfaces) {
      const QString reason = LeftOutReason(info);
      leftOut << QStringLiteral("%1 (%2)").arg(
          Latin1(info.name), reason.isEmpty() ? QStringLiteral("could not be opened") : reason);
    }
    QString text = QStringLiteral(
        "No bridge can be found: this computer has no usable Ethernet "
        "adapter.");
    if (!leftOut.isEmpty()) text += QStringLiteral(" Left out: %1.").arg(NameList(leftOut));
    text += QStringLiteral(
        " Connect the bridge's cable to an Ethernet adapter and bring it up, "
        "then start the program again.");
    return text;
  }
  QStringList searched;
  QStringList unplugged;
  for (int slot = 0; slot < adapter.usableCount(); ++slot) {
    if (!useSlot_[static_cast<std::size_t>(slot)]) continue;
    const std::string& name = adapter.usableName(slot);
    searched << Latin1(name);
    const InterfaceInfo* info = FindInterface(interfaces, name);
    if (info == nullptr) {
      unplugged << QStringLiteral("%1 is gone").arg(Latin1(name));
    } else if (!info->up) {
      unplugged << QStringLiteral("%1 is down").arg(Latin1(name));
    } else if (!info->carrier) {
      unplugged << QStringLiteral("%1 has no carrier").arg(Latin1(name));
    }
  }
  QString text =
      searched.size() == 1
          ? QStringLiteral("No bridge answered on 1 adapter (%1).").arg(NameList(searched))
          : QStringLiteral("No bridge answered on %1 adapters (%2).")
                .arg(searched.size())
                .arg(NameList(searched));
  if (!unplugged.isEmpty()) text += QStringLiteral(" %1.").arg(NameList(unplugged));
  text +=
      QStringLiteral(" Check that the bridge is powered on and its cable is plugged in. ") + again;
  return text;
}

void MainWindow::onBridgeChosen(int index) {
  if (index == core_.bridges.BridgeCount()) browseTimer_->start();  // "BROWSE"
}

void MainWindow::onLoginClicked() {
  if (DiscoveryRunning() || core_.login.LoginRunning() || loginPanel_->BridgeItemCount() == 0)
    return;
  const int position = loginPanel_->SelectedBridge();
  // "BROWSE" (or nothing) selected: there is no bridge to log in to.
  if (position < 0 || position >= core_.bridges.BridgeCount()) return;
  const QString adapterName =
      Latin1(core_.adapter.usableName(core_.bridges.Entry(position).adapterSlot));

  // Until the login has ended, the panel takes no input and Login no click (Exit still leaves).
  auto cursor = std::make_shared<WaitCursor>();
  loginPanel_->SetWaiting(true);
  loginButton_->setEnabled(false);
  QByteArray password = loginPanel_->Password().toLatin1();
  const MacAddress chosen = core_.bridges.Entry(position).info.address.Mac();
  core_.StartLogIn(
      position, std::string_view(password.constData(), static_cast<std::size_t>(password.size())),
      [window = QPointer<MainWindow>(this), &core = core_, cursor, position, chosen,
       adapterName](const LoginResult& result) {
        cursor->Restore();
        MainWindow* const self = window.data();
        if (self != nullptr && !self->closed_) {
          self->ShowLoginResult(result, position, chosen, adapterName);
          if (MainWindow* const still = window.data()) emit still->loginFinished();
          return;
        }
        // The window closed while the login ran: nobody uses the connection it made.
        if (result.outcome == LoginOutcome::kLoggedIn ||
            result.outcome == LoginOutcome::kLoadFailed) {
          core.ReleaseConnection();
        }
      });
  password.fill('\0');
  engineDriver_->Kick();
}

void MainWindow::ShowLoginResult(const LoginResult& result, int position, const MacAddress& chosen,
                                 const QString& adapterName) {
  loginPanel_->SetWaiting(false);
  loginButton_->setEnabled(true);
  ShowFollowed(position, chosen);
  if (result.outcome != LoginOutcome::kLoggedIn) {
    loginPanel_->FocusPassword();
    const QString text = LoginFailureText(result, adapterName);
    if (!text.isEmpty()) ShowNotice(text, nullptr);
    return;
  }

  lostBridge_.reset();
  setWindowTitle(QStringLiteral("%1 - %2").arg(QString::fromLatin1(kTitle), BridgeLabel(position)));
  loginPanel_->hide();
  pages_->setCurrentWidget(statusPage_);
  pages_->show();
  ShowDeviceSettings();
  loginButton_->hide();
  exitButton_->hide();
  applyButton_->setEnabled(false);
  applyButton_->show();
  upgradePage_->SetImagePath({});
  cancelButton_->show();
  okButton_->show();
  logoutButton_->show();
  statusPage_->StartSession();
  ++loginSerial_;
  statusTimer_->start();
  // The block the bridge gave does not match its checksum: it holds what an earlier write left
  // unsaved, and the pages show it.
  if (!ConfigCrcMatches(core_.Channel().Config())) {
    ShowNotice(
        QStringLiteral(
            "This bridge holds settings that were written but never saved (an earlier write did "
            "not "
            "finish). The pages show them, but the bridge runs its stored settings. Restart the "
            "bridge to discard them."),
        nullptr);
  }
}

void MainWindow::ShowFollowed(int position, const MacAddress& chosen) {
  const BridgeInfo& info = core_.bridges.Entry(position).info;
  const MacAddress now = info.address.Mac();
  if (now == chosen) return;
  QStringList items;
  for (int k = 0; k < core_.bridges.BridgeCount(); ++k)
    items << Latin1(core_.bridges.ItemText(k));
  items << QStringLiteral("BROWSE");
  loginPanel_->ShowBridges(items, position);
  loginPanel_->ShowListNote(QStringLiteral("%1 no longer answers at %2; followed it to %3, which "
                                           "answers with its identity.")
                                .arg(Latin1(info.Name()), MacText(chosen), MacText(now)));
}

void MainWindow::onPasswordKey(char32_t& key) {
  if (!loginPanel_->isHidden() && key == kKeyEnter && loginButton_->isEnabled()) onLoginClicked();
  if (key != kKeyBackspace && (key < 0x20 || key > 0x7E)) key = 0;
}

void MainWindow::onLogoutClicked() {
  ++loginSerial_;  // the session ends here: a read still under way is not the next one's
  lostBridge_.reset();
  statusPage_->StopAlignment();
  statusTimer_->stop();
  browseTimer_->start();
}

void MainWindow::onUpgradeLogoutClicked() {
  ++loginSerial_;  // the session ends here: a read still under way is not the next one's
  lostBridge_.reset();
  statusPage_->StopAlignment();
  statusTimer_->stop();
  browseTimer_->start();
}

void MainWindow::ShowDeviceSettings() {
  const DeviceConfig& config = core_.Channel().Config();
  const ConfigView settings = MakeConfigView(config);
  const InfoView facts = MakeInfoView(config, core_.Channel().Status());

  ConfigurationView page;
  page.networkName = Latin1(settings.ssid);
  page.bridgeName = Latin1(settings.bridgeName);
  page.ip = Latin1(FormatIp(settings.ipAddress));
  page.subnetMask = Latin1(FormatIp(settings.subnetMask));
  page.gateway = Latin1(FormatIp(settings.gateway));
  page.addressing = settings.dhcp ? Addressing::kAutomatic : Addressing::kFixed;
  page.networkMode = settings.infrastructure ? NetworkMode::kInfrastructure : NetworkMode::kAdHoc;
  // Region codes are list positions; an unknown one falls back to "-Select Region-".
  page.region = settings.regionUnknown ? 0 : RegionCodes[config.region()];

  // Channel i + 1 is offered when bit i of the mask is set; entries past the items keep what an
  // earlier display put there.
  std::size_t items = 0;
  for (int channel : settings.offeredChannels) {
    page.channels << Latin1(ChannelNames[static_cast<std::size_t>(channel - 1)]);
    offeredChannels_.entries[items++] = channel;
  }
  if (settings.infrastructure) {
    page.channel = 0;
  } else {
    const auto& entries = offeredChannels_.entries;
    const auto found = std::find(entries.begin(), entries.end(), settings.channel);
    const auto index = static_cast<int>(found - entries.begin());
    page.channel = found != entries.end() && index < page.channels.size() ? index : -1;
  }
  if (page.channels.isEmpty()) page.channel = -1;
  // Password fields start empty.
  configurationPage_->Show(page);
  configurationPage_->SetAddressOpen(!settings.dhcp);
  configurationPage_->SetChannelOpen(!settings.infrastructure);
  statusPage_->ShowNetworkMode(settings.infrastructure ? QStringLiteral("Infrastructure")
                                                       : QStringLiteral("AdHoc"));
  if (settings.regionUnknown) {
    ShowNotice(QStringLiteral("Please update the utility version."), nullptr);
  }

  ShowSecurityPage();

  DeviceFactsView about;
  about.bridgeName = Latin1(facts.bridgeName);
  about.domain = Latin1(facts.domain);
  about.firmwareVersion = Latin1(facts.firmwareVersion);
  about.macAddress = Latin1(FormatMac(facts.mac));
  about.utilityVersion = Latin1(kUtilityVersion);
  about.utilityDate = Latin1(kUtilityDate);
  aboutPage_->ShowFacts(about);

  upgradePage_->ShowInstalled(
      {Latin1(facts.firmwareVersion), Latin1(facts.firmwareDate), Latin1(facts.firmwareTime)});
  upgradePage_->ShowChosen({});
}

}  // namespace kx::ui
