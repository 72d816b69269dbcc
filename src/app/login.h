// The login state and the login sequence.
//
// LoginState keeps the choices of the last login (SelectedBridge, LoginConnection,
// LoginPassword) and ActiveAdapterIndex, runs the discovery series over the bridge list, and is
// the command channel's session: it gives the channel the login's connection, the chosen bridge
// and its password, and the address refresh. The program has one, owned by its Core next to the
// bridge list, the adapter and the engine it refers to.
//
// StartLogin runs the part of the login button below the widgets, one step after the other from
// the engine's callbacks: open the bridge's adapter (two tries), connect with the password (one
// retry after an address refresh), load the device records. It ends with what happened; the
// screen and kx520ctl turn that into their messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "app/bridge_list.h"
#include "device/command_channel.h"
#include "protocol/bridge_search.h"

namespace kx {

class Adapter;
class RequestEngine;

// A bridge keeps at most this many password characters, so a longer password can never be
// right; it is refused before anything is sent rather than cut (a cut password would fail at
// the bridge, and again at every Relogin).
inline constexpr std::size_t kMaxPasswordLength = 32;

enum class LoginOutcome {
  kLoggedIn,
  kDiscoveryRunning,  // refused while the list is being built; nothing changed
  kNoBridge,          // the position names no listed bridge ("BROWSE", empty list); nothing changed
  kPasswordTooLong,   // longer than kMaxPasswordLength; nothing sent
  kOpenFailed,        // the bridge's adapter could not be opened twice in a row
  kConnectFailed,     // the connect did not succeed: `request` says why
  kLoadFailed,        // connected, but the device records could not be loaded: `request` says why
};

// How the address refresh treats the chosen bridge when it no longer answers at its address.
struct FollowRules {
  // Whether it may be followed to the address DecideFollow names; false: it is only ever reached
  // at the address it was chosen by (kx520ctl --no-follow).
  bool follow = true;
  // Told what every refresh found for the chosen bridge (kx520ctl says it); may be empty.
  std::function<void(const BridgeRefresh&)> told;
};

struct [[nodiscard]] LoginResult {
  LoginOutcome outcome = LoginOutcome::kNoBridge;
  // What the failed request came to when the outcome is kConnectFailed (the connect: e.g. no
  // reply, kStatusBadLogin, kStatusNoFreeConnection) or kLoadFailed (the first device command
  // that failed); Ok otherwise.
  RequestOutcome request;
};

class LoginState final : public ChannelSession {
 public:
  // All three outlive the state.
  LoginState(BridgeList& bridges, Adapter& adapter, RequestEngine& engine);
  ~LoginState();
  LoginState(const LoginState&) = delete;
  LoginState& operator=(const LoginState&) = delete;

  // --- the state ---
  // The list position of the bridge chosen at the last login; -1 from the start of each
  // discovery.
  int SelectedBridge() const { return selectedBridge_; }
  // The usable-adapter slot of the adapter opened last by discovery or login, -1 once closed.
  int ActiveAdapterIndex() const { return activeAdapterIndex_; }
  BridgeList& Bridges() { return bridges_; }
  const BridgeList& Bridges() const { return bridges_; }
  // True from StartLogin until its `done` has been called.
  bool LoginRunning() const { return loginRunning_; }

  // --- operations ---
  // SelectedBridge = -1, then the discovery series of BridgeList::StartDiscoverBridges (false,
  // nothing changed, while a series runs already).
  bool StartDiscoverBridges(DiscoveryHooks hooks, std::function<void()> done);
  // The same, waiting through the engine until the series has ended.
  void DiscoverBridges(const DiscoveryHooks& hooks = {});
  // SelectedBridge = -1, then the list rebuilt from answers found by a search of the caller's
  // own (SearchBridges): merged in the order given, each with the slot it was heard on, and
  // sorted by address; `lostAnswers` are the answers the search may have lost
  // (BridgeList::LostAnswers).
  void AdoptBridges(std::span<const SearchAnswer> answers, std::uint64_t lostAnswers = 0);
  // Logs in to the bridge at list position `position` with `password` and `channel` (whose
  // session is this state): see LoginOutcome. On kLoggedIn the adapter of that bridge stays open
  // and the channel's records hold the bridge's; after kConnectFailed or kLoadFailed the adapter
  // stays open too. After kOpenFailed the adapter is closed, ActiveAdapterIndex is -1 and the
  // connection of an earlier login has been released.
  LoginResult Login(CommandChannel& channel, int position, std::string_view password);
  using LoginDone = std::function<void(const LoginResult&)>;
  // Login that returns at once: `done` gets what Login returns, once, from inside the engine's
  // Receive or Advance, or before this returns when the outcome is known without a request
  // (kDiscoveryRunning, kNoBridge, kPasswordTooLong, kOpenFailed). The password is kept before
  // this returns; `channel` outlives the login. Not while a login runs (LoginRunning).
  void StartLogin(CommandChannel& channel, int position, std::string_view password, LoginDone done);
  // Forgets the last login: no bridge chosen, connection 0, the password wiped. Sends nothing;
  // the caller releases the connection first.
  void Forget();
  // What the address refresh may do; following, unannounced, until set.
  void SetFollowRules(FollowRules rules) { follow_ = std::move(rules); }

  // --- ChannelSession ---
  std::uint16_t LoginConnection() const override { return loginConnection_; }
  void SetLoginConnection(std::uint16_t connectionIndex) override {
    loginConnection_ = connectionIndex;
  }
  std::optional<PeerAddress> SelectedBridgeAddress() const override;
  std::string_view LoginPassword() const override {
    return std::string_view(password_.data(), passwordLength_);
  }
  // BridgeList::RefreshBridgeAddresses for the chosen bridge, under the follow rules.
  void RefreshBridgeAddresses() override;
  void StartRefreshBridgeAddresses(std::function<void()> done) override;

 private:
  void StorePassword(std::string_view password);
  void WipePassword();

  BridgeList& bridges_;
  Adapter& adapter_;
  RequestEngine& engine_;
  int selectedBridge_ = -1;
  std::uint16_t loginConnection_ = 0;
  int activeAdapterIndex_ = -1;
  bool loginRunning_ = false;
  FollowRules follow_;
  std::array<char, kMaxPasswordLength> password_{};
  std::size_t passwordLength_ = 0;
};

}  // namespace kx
