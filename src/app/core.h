// Core: the one instance of each long-lived part of the program.
//
// kx520-util's main creates exactly one Core and hands it by reference to the windows; kx520ctl
// and every test create their own. Nothing here is a global. Members are public fields: the
// windows and commands reach them directly, the way they reach their own controls.
//
// Lifetime: the packet driver and the wait host are given by the creator
// and must outlive the Core. Members are destroyed in reverse order, so the engine goes before
// the adapter, and the adapter (which closes the open network adapter) before the driver.
#pragma once

#include <ostream>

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

  // The network adapter and its receive machinery.
  CAdapter adapter;
  // The request engine: protocol settings, transaction counter, pending requests, wait state
  // and the connection table. Waits through the host given at construction.
  RequestEngine engine;
  // The bridges found by the last discovery.
  BridgeList bridges;
  // SelectedBridge, LoginConnection, LoginPassword and ActiveAdapterIndex; the channel's
  // session (its connection, Relogin's bridge and password, the address refresh).
  LoginState login;
  // The device command channel with its request area, ReplyArea and the three device records.
  CommandChannel channel;
};

}  // namespace kx
