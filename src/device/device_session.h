// DeviceSession: one bridge's login and device commands over a shared ProtocolEngine, so that one
// program works with many bridges at once.
//
// A session is a CommandPort whose commands return at once and end through their callback, called
// from inside the engine's Receive or Advance; the operations over ports (device memory, the
// records, ...) run on it unchanged. Commands are laid out, waited for and checked as the command
// channel does it (the same layout, waits and reply check), one utility exchange each on the
// session's connection. One command runs at a time per session (a second is refused with kBusy);
// sessions of different bridges run side by side on one engine. Silence is reported as it comes:
// following a bridge to a new address is left to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/bytes.h"
#include "device/command_layout.h"
#include "device/command_port.h"
#include "device/command_reply.h"
#include "device/records.h"
#include "protocol/protocol_engine.h"

namespace kx {

class DeviceSession final : public CommandPort {
 public:
  // The engine outlives the session.
  DeviceSession(ProtocolEngine& engine, const PeerAddress& bridge);
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;
  // Forgets a command or login in flight (its callback is not called).
  ~DeviceSession();

  // Connects with the login user name and `password`, then loads Records().
  void LogIn(std::string_view password, Done done);
  // Frees the session's connection slot on the bridge (one close message, not awaited).
  void Release();

  // CommandPort.
  void Send(CommandOpcode opcode, std::uint32_t address, std::size_t areaLength, Bytes data,
            Done done) override;
  MutableBytes RequestArea() override { return request_; }
  Bytes ReplyArea() const override { return reply_; }

  bool LoggedIn() const { return connection_ != 0; }
  std::uint16_t Connection() const { return connection_; }
  const PeerAddress& Bridge() const { return bridge_; }
  // The records loaded at login (LoadDeviceRecords).
  DeviceRecords& Records() { return records_; }
  const DeviceRecords& Records() const { return records_; }

 private:
  ProtocolEngine& engine_;
  PeerAddress bridge_;
  std::uint16_t connection_ = 0;
  bool busy_ = false;
  std::array<std::uint8_t, command::kAreaSize> request_{};
  std::array<std::uint8_t, command::kAreaSize> reply_{};
  // What the reply to the command in flight must look like; the engine's check refers to it.
  ExpectedReply expected_;
  DeviceRecords records_;
};

}  // namespace kx
