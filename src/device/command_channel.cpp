#include "device/command_channel.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "device/command_reply.h"
#include "device/config_crc.h"

namespace kx {

namespace {

// The engine's wait time, restored on every way out of a scope.
class WaitTimeScope {
 public:
  WaitTimeScope(RequestEngine& engine, std::uint16_t milliseconds)
      : engine_(engine), saved_(engine.GetWaitTime()) {
    engine_.SetWaitTime(milliseconds);
  }
  ~WaitTimeScope() { engine_.SetWaitTime(saved_); }
  WaitTimeScope(const WaitTimeScope&) = delete;
  WaitTimeScope& operator=(const WaitTimeScope&) = delete;

 private:
  RequestEngine& engine_;
  std::uint16_t saved_;
};

}  // namespace

CommandChannel::CommandChannel(RequestEngine& engine, ChannelSession& session)
    : engine_(engine), session_(session) {}

RequestOutcome CommandChannel::SendCommand(CommandOpcode opcode, std::uint32_t address,
                                           std::int32_t payloadLength) {
  if (payloadLength < 0 || static_cast<std::size_t>(payloadLength) > request_.size()) {
    return RequestOutcome::Of(RequestOutcome::Kind::kTooLarge);
  }
  return SendRequest(opcode, address, static_cast<std::size_t>(payloadLength), {});
}

RequestOutcome CommandChannel::SendRequest(CommandOpcode opcode, std::uint32_t address,
                                           std::size_t areaLength, Bytes data) {
  request_[command::kOpcodeOffset] = static_cast<std::uint8_t>(opcode);
  StoreLe32(request_.data() + command::kAddressOffset, address);

  // Only a reply that answers this very command ends the wait.
  const ExpectedReply expected = ExpectReply(opcode, address, RequestLength());
  const ReplyCheck check = expected.Check();
  UtilityReply reply;
  RequestOutcome outcome;
  {
    WaitTimeScope wait(engine_, CommandWaitTime(opcode));
    outcome = ExchangeWithRefresh(session_.LoginConnection(), Bytes(request_).first(areaLength),
                                  data, reply, check);
  }
  if (!outcome.ok()) return outcome;
  // The check took only a whole reply with status 0; the rest of the area keeps what it held.
  if (reply.complete && reply.data.size() <= reply_.size()) {
    std::copy(reply.data.begin(), reply.data.end(), reply_.begin());
  }
  return outcome;
}

void CommandChannel::StartCommand(CommandOpcode opcode, std::uint32_t address,
                                  std::int32_t payloadLength, Done done) {
  if (payloadLength < 0 || static_cast<std::size_t>(payloadLength) > request_.size()) {
    done(RequestOutcome::Of(RequestOutcome::Kind::kTooLarge));
    return;
  }
  request_[command::kOpcodeOffset] = static_cast<std::uint8_t>(opcode);
  StoreLe32(request_.data() + command::kAddressOffset, address);
  startedExpected_ = ExpectReply(opcode, address, RequestLength());
  StartCommandAttempt(opcode, static_cast<std::size_t>(payloadLength), 0, std::move(done));
}

void CommandChannel::StartCommandAttempt(CommandOpcode opcode, std::size_t areaLength, int attempt,
                                         Done done) {
  // Shared by the callback and the refusal below; only one of them runs it.
  auto finish = std::make_shared<Done>(std::move(done));
  const RequestOutcome started = engine_.StartExchangeUtility(
      session_.LoginConnection(), Bytes(request_).first(areaLength), {}, startedExpected_.Check(),
      CommandWaitTime(opcode),
      [this, opcode, areaLength, attempt, finish](RequestOutcome outcome,
                                                  const UtilityReply& reply) {
        if (outcome.Unanswered()) {
          // Silence: the bridge may answer from another address now; one more try there.
          session_.RefreshBridgeAddresses();
          if (attempt == 0) {
            StartCommandAttempt(opcode, areaLength, 1, std::move(*finish));
            return;
          }
        }
        // The check took only a whole reply with status 0; the rest of the area keeps what it
        // held.
        if (outcome.ok() && reply.complete && reply.data.size() <= reply_.size()) {
          std::copy(reply.data.begin(), reply.data.end(), reply_.begin());
        }
        (*finish)(outcome);
      });
  if (!started.ok()) (*finish)(started);
}

RequestOutcome CommandChannel::ReadDeviceMemory(MutableBytes destination, std::uint32_t address) {
  RequestOutcome outcome;
  kx::ReadDeviceMemory(*this, destination, address, [&](RequestOutcome o) { outcome = o; });
  return outcome;
}

RequestOutcome CommandChannel::WriteDeviceMemory(Bytes source, std::uint32_t address) {
  RequestOutcome outcome;
  kx::WriteDeviceMemory(*this, source, address, [&](RequestOutcome o) { outcome = o; });
  return outcome;
}

RequestOutcome CommandChannel::LoadDeviceRecords() {
  RequestOutcome outcome;
  kx::LoadDeviceRecords(*this, records_, [&](RequestOutcome o) { outcome = o; });
  return outcome;
}

RequestOutcome CommandChannel::CommitConfig() {
  StampConfigCrc(records_.config);
  const RequestOutcome write =
      WriteDeviceMemory(records_.config.bytes(), records_.info.configAddress());
  if (!write.ok()) return write;
  return SendCommand(CommandOpcode::kCommit, 0, static_cast<std::int32_t>(command::kHeaderSize));
}

bool CommandChannel::RepeatCommand(CommandOpcode opcode) {
  kx::RepeatCommand(*this, opcode, [] {});
  return true;
}

RequestOutcome CommandChannel::Relogin(int attempts) {
  RequestOutcome outcome = RequestOutcome::Of(RequestOutcome::Kind::kNoBridge);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (!session_.SelectedBridgeAddress())
      return RequestOutcome::Of(RequestOutcome::Kind::kNoBridge);
    std::uint16_t connection = session_.LoginConnection();
    outcome = ConnectWithRefresh(kLoginUserName, session_.LoginPassword(), connection);
    if (outcome.ok()) {
      session_.SetLoginConnection(connection);
      return LoadDeviceRecords();
    }
  }
  return outcome;
}

RequestOutcome CommandChannel::ConnectWithRefresh(std::string_view userName,
                                                  std::string_view password,
                                                  std::uint16_t& connectionIndex) {
  RequestOutcome outcome = RequestOutcome::Of(RequestOutcome::Kind::kNoBridge);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Asked again each time: the refresh may have moved the bridge, and may have rebuilt the
    // storage the session keeps its address in.
    const std::optional<PeerAddress> peer = session_.SelectedBridgeAddress();
    if (!peer) break;
    outcome = engine_.OpenConnection(*peer, userName, password, connectionIndex);
    if (!outcome.Unanswered()) break;
    session_.RefreshBridgeAddresses();
  }
  return outcome;
}

RequestOutcome CommandChannel::ExchangeWithRefresh(std::uint16_t connectionIndex, Bytes payload,
                                                   Bytes payloadTail, UtilityReply& reply,
                                                   ReplyCheck check) {
  RequestOutcome outcome = RequestOutcome::Of(RequestOutcome::Kind::kNoReply);
  for (int attempt = 0; attempt < 2; ++attempt) {
    outcome = engine_.ExchangeUtility(connectionIndex, payload, payloadTail, reply, check);
    if (!outcome.Unanswered()) break;
    session_.RefreshBridgeAddresses();
  }
  return outcome;
}

}  // namespace kx
