/*
 * Runs discovery and login over the bridge list, the adapter and the command channel, and keeps
 * what they chose: list position, adapter slot, connection number and password. A login checks its
 * arguments, opens the adapter, stores the password, connects and loads the device records,
 * reporting through one callback. Discovery drops the chosen position first, since a rebuilt list
 * gives positions new meanings.
 */
#include "app/login.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "link/adapter.h"
#include "protocol/request_engine.h"

namespace kx {

LoginState::LoginState(BridgeList& bridges, Adapter& adapter, RequestEngine& engine)
    : bridges_(bridges), adapter_(adapter), engine_(engine) {}

LoginState::~LoginState() {
  WipePassword();
}

bool LoginState::StartDiscoverBridges(DiscoveryHooks hooks, std::function<void()> done) {
  // Tested before the reset, so a refused call leaves the chosen bridge alone.
  if (bridges_.DiscoveryRunning()) return false;
  selectedBridge_ = -1;
  return bridges_.StartDiscoverBridges(adapter_, engine_, activeAdapterIndex_, std::move(hooks),
                                       std::move(done));
}

void LoginState::DiscoverBridges(const DiscoveryHooks& hooks) {
  if (bridges_.DiscoveryRunning()) return;
  selectedBridge_ = -1;
  bridges_.DiscoverBridges(adapter_, engine_, activeAdapterIndex_, hooks);
}

void LoginState::AdoptBridges(std::span<const SearchAnswer> answers, std::uint64_t lostAnswers) {
  selectedBridge_ = -1;
  bridges_.Clear();
  for (const SearchAnswer& answer : answers)
    bridges_.Merge(answer.info, answer.slot);
  bridges_.SortByAddress();
  bridges_.AddLostAnswers(lostAnswers);
}

std::optional<PeerAddress> LoginState::SelectedBridgeAddress() const {
  // Covers both -1 and a position past the end of a list that has since become shorter.
  if (selectedBridge_ < 0 || selectedBridge_ >= bridges_.BridgeCount()) return std::nullopt;
  return bridges_.Entry(selectedBridge_).info.address;
}

void LoginState::RefreshBridgeAddresses() {
  const std::optional<BridgeRefresh> refresh =
      bridges_.RefreshBridgeAddresses(engine_, adapter_, selectedBridge_, follow_.follow);
  if (refresh && follow_.told) follow_.told(*refresh);
}

void LoginState::StartRefreshBridgeAddresses(std::function<void()> done) {
  bridges_.StartRefreshBridgeAddresses(
      engine_, adapter_, selectedBridge_, follow_.follow,
      [this, done = std::move(done)](const std::optional<BridgeRefresh>& refresh) {
        if (refresh && follow_.told) follow_.told(*refresh);
        done();
      });
}

void LoginState::Forget() {
  selectedBridge_ = -1;
  loginConnection_ = 0;
  WipePassword();
}

void LoginState::StorePassword(std::string_view password) {
  // Clearing first leaves no tail of a longer password: storing 4 characters after 10 leaves the
  // other 28 bytes zero. The copy has no bound of its own; StartLogin has already refused more
  // than kMaxPasswordLength.
  WipePassword();
  std::copy(password.begin(), password.end(), password_.begin());
  passwordLength_ = password.size();
}

void LoginState::WipePassword() {
  // Through a volatile pointer, so that the compiler keeps the stores.
  volatile char* p = password_.data();
  for (std::size_t i = 0; i < password_.size(); ++i)
    p[i] = 0;
  passwordLength_ = 0;
}

LoginResult LoginState::Login(CommandChannel& channel, int position, std::string_view password) {
  return channel.AwaitOperation<LoginResult>(
      [&](LoginDone done) { StartLogin(channel, position, password, std::move(done)); },
      LoginResult{LoginOutcome::kConnectFailed,
                  RequestOutcome::Of(RequestOutcome::Kind::kNoReply)});
}

void LoginState::StartLogin(CommandChannel& channel, int position, std::string_view password,
                            LoginDone done) {
  if (bridges_.DiscoveryRunning()) return done({LoginOutcome::kDiscoveryRunning, {}});
  // With 3 bridges listed, positions 0 to 2 pass; an empty list refuses every position.
  if (position < 0 || position >= bridges_.BridgeCount())
    return done({LoginOutcome::kNoBridge, {}});
  if (password.size() > kMaxPasswordLength) return done({LoginOutcome::kPasswordTooLong, {}});

  selectedBridge_ = position;
  activeAdapterIndex_ = bridges_.Entry(position).adapterSlot;

  const int entry = adapter_.usableEntry(activeAdapterIndex_);
  // The second Open runs only when the first fails, and the block only when both do.
  if (!adapter_.Open(entry) && !adapter_.Open(entry)) {
    adapter_.Close();
    activeAdapterIndex_ = -1;
    // Releases the slot of an earlier login; its close message cannot leave without an adapter.
    engine_.Disconnect(loginConnection_);
    return done({LoginOutcome::kOpenFailed, {}});
  }

  // Copied before connecting, because LoginPassword() below is a view into this copy and the
  // caller's text need not outlive this call.
  StorePassword(password);
  loginRunning_ = true;
  // Shared by the steps below; only the last one calls it.
  auto finish = std::make_shared<LoginDone>([this, done = std::move(done)](const LoginResult& r) {
    // Cleared before done runs, so done sees no login running and may start the next one.
    loginRunning_ = false;
    done(r);
  });
  // To the chosen bridge's address as the list holds it at each attempt.
  channel.StartConnectWithRefresh(
      kLoginUserName, LoginPassword(),
      [this, &channel, finish](RequestOutcome connect, std::uint16_t connection) {
        if (!connect.ok()) return (*finish)({LoginOutcome::kConnectFailed, connect});
        // Set before the load, whose device commands go out on the login's connection.
        loginConnection_ = connection;
        channel.StartLoadDeviceRecords([finish](RequestOutcome load) {
          // Nothing is disconnected or closed here; releasing the connection is left to the
          // caller.
          if (!load.ok()) return (*finish)({LoginOutcome::kLoadFailed, load});
          (*finish)({LoginOutcome::kLoggedIn, {}});
        });
      });
}

}  // namespace kx
