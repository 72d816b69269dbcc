// Core: the one instance of each long-lived part of the program, and the operations both
// programs drive it with.
//
// kx520-util's main creates exactly one Core and hands it by reference to the windows; kx520ctl
// and every test create their own. Nothing here is a global. The parts themselves are private:
// callers start up, discover, log in, release and log out through the operations below, drive
// the logged-in bridge through Channel(), and read the rest through the const views.
//
// Lifetime: the packet driver and the wait host are given by the creator
// and must outlive the Core. Parts are destroyed in reverse order, so the engine goes before the
// adapter, and the adapter (which closes the open network adapter) before the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>

#include "app/bridge_list.h"
#include "app/login.h"
#include "device/command_channel.h"
#include "link/adapter.h"
#include "protocol/request_engine.h"
#include "protocol/wait_host.h"

namespace kx {

class PacketDriver;

class Core {
 public:
  Core(PacketDriver& driver, WaitHost& host);
  // Same, with the adapter's diagnostic lines going to `diagnostics` instead of the standard
  // output (kx520ctl, whose standard output is its result); the stream outlives the Core.
  Core(PacketDriver& driver, WaitHost& host, std::ostream& diagnostics);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // --- operations ---
  // Probes the network adapters and applies the protocol settings (RequestEngine::
  // SetProtocolSettings): the first thing either program does.
  void StartUp(std::int32_t maximumFrameSize, std::uint8_t retryCount, std::uint16_t waitTime);
  // The discovery series over the usable adapters into the bridge list; forgets the chosen
  // bridge first (LoginState::DiscoverBridges).
  void DiscoverBridges(const DiscoveryHooks& hooks = {});
  // The same series returning at once; `done` runs when the list is built
  // (LoginState::StartDiscoverBridges). False, nothing changed, while a series runs already.
  bool StartDiscoverBridges(DiscoveryHooks hooks, std::function<void()> done);
  // Rebuilds the bridge list from the answers of a search of the caller's own over usable-adapter
  // slots (SearchBridges, which kx520ctl runs on all its adapters at once); forgets the chosen
  // bridge first (LoginState::AdoptBridges).
  void AdoptBridges(std::span<const SearchAnswer> answers, std::uint64_t lostAnswers = 0);
  // Logs in to the bridge at list position `position`: opens the adapter it answered on,
  // connects with `password` (one retry after an address refresh) and loads the device records
  // into Channel() (LoginState::Login, which tells what each outcome leaves open).
  LoginResult LogIn(int position, std::string_view password);
  // LogIn that returns at once; `done` gets its result (LoginState::StartLogin).
  void StartLogIn(int position, std::string_view password, LoginState::LoginDone done);
  // Frees the login's connection slot on the bridge (the close message is not awaited) and
  // closes the adapter. The login's choices stay, so Channel().Relogin can still reach the
  // bridge once the adapter is opened again.
  void ReleaseConnection();
  // ReleaseConnection, then forgets the login (no bridge chosen, its password wiped).
  void LogOut();
  // How many bridges the list takes (BridgeList::SetRoom): kMaxBridges, as the window shows them,
  // unless set; kx520ctl sets kNoRoomLimit.
  void SetListRoom(std::size_t room) { bridges_.SetRoom(room); }
  // Whether and how loudly the address refresh follows the chosen bridge to a new address
  // (LoginState::SetFollowRules).
  void SetFollowRules(FollowRules rules) { login_.SetFollowRules(std::move(rules)); }

  // --- driving requests from an event loop (the window's EngineDriver) ---
  RequestEngine& Requests() { return engine_; }

  // --- the logged-in bridge ---
  // Device commands on the login's connection, the ReplyArea and the device records.
  CommandChannel& Channel() { return channel_; }
  const CommandChannel& Channel() const { return channel_; }

 private:
  Adapter adapter_;
  RequestEngine engine_;
  BridgeList bridges_;
  LoginState login_;
  CommandChannel channel_;

 public:
  // --- read-only views ---
  // The network adapters: usable names and slots, whether one is open, the probe's findings.
  const Adapter& adapter = adapter_;
  // The protocol settings, the wait state and the connection table.
  const RequestEngine& engine = engine_;
  // The bridges found by the last discovery.
  const BridgeList& bridges = bridges_;
  // SelectedBridge, LoginConnection, LoginPassword and ActiveAdapterIndex of the last login.
  const LoginState& login = login_;
};

}  // namespace kx
