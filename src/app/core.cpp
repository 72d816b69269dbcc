/*
 * Builds the parts around one packet driver and wait host, forwards each operation to the login
 * state, the engine or the adapter, and fixes the order in which a connection is torn down.
 */
#include "app/core.h"

#include <utility>

namespace kx {

// Members are built in declaration order, so bridges_, default-constructed and not listed here,
// exists before login_ takes it.
Core::Core(PacketDriver& driver, WaitHost& host)
    : adapter_(driver),
      engine_(adapter_, host),
      login_(bridges_, adapter_, engine_),
      channel_(engine_, login_) {}

Core::Core(PacketDriver& driver, WaitHost& host, std::ostream& diagnostics)
    : adapter_(driver, diagnostics),
      engine_(adapter_, host),
      login_(bridges_, adapter_, engine_),
      channel_(engine_, login_) {}

void Core::StartUp(std::int32_t maximumFrameSize, std::uint8_t retryCount, std::uint16_t waitTime) {
  adapter_.LinkStartup();
  engine_.SetProtocolSettings(maximumFrameSize, retryCount, waitTime);
}

void Core::DiscoverBridges(const DiscoveryHooks& hooks) {
  login_.DiscoverBridges(hooks);
}

bool Core::StartDiscoverBridges(DiscoveryHooks hooks, std::function<void()> done) {
  return login_.StartDiscoverBridges(std::move(hooks), std::move(done));
}

void Core::AdoptBridges(std::span<const SearchAnswer> answers, std::uint64_t lostAnswers) {
  login_.AdoptBridges(answers, lostAnswers);
}

LoginResult Core::LogIn(int position, std::string_view password) {
  return login_.Login(channel_, position, password);
}

void Core::StartLogIn(int position, std::string_view password, LoginState::LoginDone done) {
  login_.StartLogin(channel_, position, password, std::move(done));
}

void Core::ReleaseConnection() {
  // Before Close, because the close message needs an open adapter to leave by.
  engine_.Disconnect(login_.LoginConnection());
  adapter_.Close();
}

void Core::LogOut() {
  // Must precede Forget, which zeroes the connection number that ReleaseConnection reads.
  ReleaseConnection();
  login_.Forget();
}

}  // namespace kx
