// The device command channel: every action on a logged-in bridge is a device command carried by
// one utility exchange on the login's connection.
//
// The command and reply payloads are laid out as device/command_layout.h says; a reply counts
// only when it echoes the command it answers (SendCommand). The length field is written only by
// the memory transfers and then carried unchanged by every later command (0 before the first
// transfer); a SiteSurvey reply holds a list only when its length exceeds 16.
//
// The channel owns the request area in which commands are assembled, the ReplyArea (a copy of the
// last reply payload that SendCommand accepted) and the three device records loaded after login.
// There is one channel per program, owned by its Core; the screens and kx520ctl call it and read
// the records and the ReplyArea afterwards. Each operation comes in two forms, written once: the
// Start form returns at once and ends through its callback, called from inside the engine's
// ReceiveArrived or AdvanceToNow (the window, driven by its events); the plain form starts it and
// waits through the engine until it has ended (kx520ctl, tests). What happened is a
// RequestOutcome, never shown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/bytes.h"
#include "device/command_layout.h"
#include "device/command_port.h"
#include "device/command_reply.h"
#include "device/records.h"
#include "protocol/codec.h"
#include "protocol/product_identity.h"
#include "protocol/request_engine.h"

namespace kx {

namespace command {
// How often Relogin tries to connect.
inline constexpr int kReloginAttempts = 4;
}  // namespace command

// What the channel needs from the login, which the login state (app layer) keeps: the
// connection of the current login, and for Relogin the bridge chosen at login with the password
// typed then. It also provides the address refresh that runs when a bridge stops answering.
class ChannelSession {
 public:
  // The connection index every command uses (LoginConnection).
  virtual std::uint16_t LoginConnection() const = 0;
  virtual void SetLoginConnection(std::uint16_t connectionIndex) = 0;
  // The address of the bridge chosen at the last login as the session knows it now (an address
  // refresh may have moved it); none when no bridge is chosen. A copy: the storage behind it may
  // be rebuilt by RefreshBridgeAddresses.
  virtual std::optional<PeerAddress> SelectedBridgeAddress() const = 0;
  // The password typed at the last login.
  virtual std::string_view LoginPassword() const = 0;
  // Rediscovers the bridges on the open adapter and moves a listed bridge that now answers from
  // another address (same identity), in the bridge list and in the connection table.
  virtual void RefreshBridgeAddresses() = 0;
  // The same, for a caller driven by an event loop: `done` runs once the refresh has ended, from
  // inside the engine's Receive or Advance (or before it returns). Unless a session does better,
  // the refresh above, then `done`.
  virtual void StartRefreshBridgeAddresses(std::function<void()> done) {
    RefreshBridgeAddresses();
    done();
  }

 protected:
  ~ChannelSession() = default;
};

class CommandChannel final : public CommandPort {
 public:
  // Both outlive the channel.
  CommandChannel(RequestEngine& engine, ChannelSession& session);
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Sends the command assembled in the request area: writes only the opcode and the address
  // (the caller has put the length field and any data there), waits 1 ms per try for Restart and
  // UpgradeRestart and 1000 ms for every other opcode (the engine's wait time is restored
  // afterwards), on LoginConnection with one address refresh and retry on silence. Only a reply
  // that answers this command ends a wait: one that echoes its opcode and address, whose length
  // field is the size of the reply payload, and which with status 0 carries the data the command
  // asks for (exactly the piece of a ReadMemory, none after WriteMemory, ProgramImage and Commit,
  // at least DeviceInfo or LinkStatus, the head alone or at least a SurveyList); a reply with a
  // status other than 0 and no payload at all is taken too. Any other reply is ignored like one
  // with another transaction id. Ok when the bridge answered with status 0; the reply payload is
  // then in the ReplyArea (bytes beyond it keep older contents). Any other outcome leaves the
  // ReplyArea unchanged. A payload length outside 0..1040 sends nothing and gives kTooLarge.
  RequestOutcome SendCommand(CommandOpcode opcode, std::uint32_t address,
                             std::int32_t payloadLength);

  // SendCommand that returns at once, for a caller driven by an event loop: the same layout,
  // waits, reply check and address refresh, with the outcome to `done` from inside the engine's
  // ReceiveArrived or AdvanceToNow (or before it returns, when the command cannot start). One
  // command at a time: a second one while one runs is refused with kBusy, nothing changed.
  void StartCommand(CommandOpcode opcode, std::uint32_t address, std::int32_t payloadLength,
                    Done done);
  // True while a command started here (or by an operation over the channel's port) runs.
  bool CommandRunning() const { return commandRunning_; }

  // Reads destination.size() bytes of device memory from `address` in pieces of at most 512
  // bytes, one ReadMemory each. Stops at the first failing piece and returns its outcome; bytes
  // of earlier pieces stay in destination. Nothing is sent for an empty destination (Ok).
  RequestOutcome ReadDeviceMemory(MutableBytes destination, std::uint32_t address);
  // Writes source to device memory at `address` in pieces of at most 512 bytes, one WriteMemory
  // each. Stops at the first failing piece and returns its outcome (earlier pieces stay written
  // on the bridge).
  RequestOutcome WriteDeviceMemory(Bytes source, std::uint32_t address);

  // GetInfo into DeviceInfo, then DeviceStatus (424 bytes from imageAddress) and DeviceConfig
  // (4096 bytes from configAddress). The first failure's outcome ends it; the records are then
  // partly filled.
  RequestOutcome LoadDeviceRecords();
  // Stamps the crc of DeviceConfig, writes the block back to configAddress and sends Commit.
  // No Commit is sent when the write fails.
  RequestOutcome CommitConfig();
  // Sends a header-only command with address 0 four times, whatever each send gives; true.
  bool RepeatCommand(CommandOpcode opcode);
  // Connects again to the bridge chosen at login with its password (up to `attempts` tries, four
  // unless a caller that must stay responsive asks for fewer); after the first successful
  // connect, stores the new connection index and returns LoadDeviceRecords. After the failed
  // tries, the last connect's outcome; kNoBridge when no bridge is chosen.
  RequestOutcome Relogin(int attempts = command::kReloginAttempts);

  // Runs `start`, which starts an operation over this channel that ends by calling the callback
  // it is given with a Result, and waits through the engine until it has. `fallback` when no
  // request waits any more before the operation has ended.
  template <typename Result, typename Start>
  Result AwaitOperation(Start&& start, Result fallback = {}) {
    // Shared with the callback, which may run after a wait that gave up on it.
    struct State {
      bool done = false;
      Result result;
    };
    auto state = std::make_shared<State>();
    state->result = std::move(fallback);
    std::function<void(const Result&)> done = [state](const Result& result) {
      state->result = result;
      state->done = true;
    };
    start(std::move(done));
    engine_.WaitUntil(state->done);
    return state->result;
  }

  // Relogin that returns at once; `done` gets what Relogin returns.
  void StartRelogin(int attempts, Done done);
  // LoadDeviceRecords that returns at once.
  void StartLoadDeviceRecords(Done done) {
    kx::LoadDeviceRecords(*this, records_, std::move(done));
  }

  using ConnectDone = RequestEngine::ConnectDone;
  // ConnectWithRefresh that returns at once: `done` gets the outcome and, on Ok, the connection
  // index.
  void StartConnectWithRefresh(std::string_view userName, std::string_view password,
                               ConnectDone done);
  // Connects to the session's SelectedBridgeAddress with one retry after an address refresh: at
  // most two attempts; each attempt that gets no usable answer (RequestOutcome::Unanswered) is
  // followed by RefreshBridgeAddresses, the second one too. The address is asked of the session
  // again at each attempt, so the retry goes to the address that the refresh moved the bridge to.
  // Returns the outcome of the last attempt; kNoBridge, with nothing sent, when the session has no
  // bridge chosen (before the first attempt or after the refresh).
  RequestOutcome ConnectWithRefresh(std::string_view userName, std::string_view password,
                                    std::uint16_t& connectionIndex);
  // The utility exchange with the same retry and refresh rule as ConnectWithRefresh.
  RequestOutcome ExchangeWithRefresh(std::uint16_t connectionIndex, Bytes payload,
                                     UtilityReply& reply) {
    return ExchangeWithRefresh(connectionIndex, payload, {}, reply);
  }
  // The same with the payload in two parts, `payload` then `payloadTail`, sent as one; only
  // replies that `check` accepts end a wait (SendCommand passes one that takes only the answer to
  // its command).
  RequestOutcome ExchangeWithRefresh(std::uint16_t connectionIndex, Bytes payload,
                                     Bytes payloadTail, UtilityReply& reply, ReplyCheck check = {});

  // The request area. Callers put the length field and the data of a command here before
  // SendCommand (ProgramImage); everything else in it is the channel's.
  MutableBytes RequestArea() override { return request_; }
  Bytes RequestArea() const { return request_; }
  // The length field that later commands carry.
  std::uint32_t RequestLength() const { return LoadLe32(request_.data() + command::kLengthOffset); }
  // A copy of the last reply payload that SendCommand accepted (1040 bytes; bytes beyond the last
  // reply keep older contents).
  Bytes ReplyArea() const override { return reply_; }
  // The length field of the ReplyArea (offset 8).
  std::uint32_t ReplyLength() const { return LoadLe32(reply_.data() + command::kLengthOffset); }

  // The device records, valid from a successful LoadDeviceRecords until the next login.
  const DeviceInfo& Info() const { return records_.info; }
  const DeviceStatus& Status() const { return records_.status; }
  const DeviceConfig& Config() const { return records_.config; }
  // The configuration block that Apply changes in place before CommitConfig.
  DeviceConfig& Config() { return records_.config; }
  DeviceRecords& Records() { return records_; }

 private:
  // CommandPort: the command of the first areaLength bytes of the request area followed by
  // `data` (which outlives it), returning at once; StartCommand's rules.
  void Send(CommandOpcode opcode, std::uint32_t address, std::size_t areaLength, Bytes data,
            Done done) override;
  // One try of a command's exchange; `attempt` counts from 0.
  void StartCommandAttempt(CommandOpcode opcode, std::size_t areaLength, Bytes data, int attempt,
                           Done done);
  // AwaitOperation of an operation that ends with a RequestOutcome (kNoReply when it never
  // ends): the waiting form of every operation here.
  RequestOutcome Await(const std::function<void(Done)>& start) {
    return AwaitOperation<RequestOutcome>(start,
                                          RequestOutcome::Of(RequestOutcome::Kind::kNoReply));
  }
  // One connect try of StartConnectWithRefresh; `attempt` counts from 0.
  // `previous` is what an earlier try gave (kNoBridge before the first).
  void ConnectAttempt(std::string userName, std::string password, int attempt,
                      RequestOutcome previous, ConnectDone done);
  // One try of StartRelogin; `attempt` counts from 0, `last` is what the try before gave.
  void ReloginAttempt(int attempts, int attempt, RequestOutcome last, Done done);

  RequestEngine& engine_;
  ChannelSession& session_;
  // What the reply to StartCommand's command must look like; the engine's check refers to it.
  ExpectedReply startedExpected_;
  bool commandRunning_ = false;
  std::array<std::uint8_t, command::kAreaSize> request_{};
  std::array<std::uint8_t, command::kAreaSize> reply_{};
  DeviceRecords records_;
};

// A session of plain values and a hook, for a channel used without the login screen (tests,
// tools): no address follow-up unless `refresh` is set.
class PlainSession final : public ChannelSession {
 public:
  std::uint16_t connection = 0;
  bool bridgeChosen = false;
  PeerAddress bridgeAddress;
  std::string password;
  // Called by RefreshBridgeAddresses; may be empty.
  std::function<void()> refresh;

  std::uint16_t LoginConnection() const override { return connection; }
  void SetLoginConnection(std::uint16_t connectionIndex) override { connection = connectionIndex; }
  std::optional<PeerAddress> SelectedBridgeAddress() const override {
    if (!bridgeChosen) return std::nullopt;
    return bridgeAddress;
  }
  std::string_view LoginPassword() const override { return password; }
  void RefreshBridgeAddresses() override {
    if (refresh) refresh();
  }
};

}  // namespace kx
