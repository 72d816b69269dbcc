#include "device/command_channel.h"

#include <algorithm>

#include "device/config_crc.h"

namespace kx {

namespace {

std::uint16_t WaitFor(CommandOpcode opcode) {
  return command::Answered(opcode) ? command::kCommandWaitMs : command::kUnansweredWaitMs;
}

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

  UtilityReply reply;
  RequestOutcome outcome;
  {
    WaitTimeScope wait(engine_, WaitFor(opcode));
    outcome = ExchangeWithRefresh(session_.LoginConnection(), Bytes(request_).first(areaLength),
                                  data, reply);
  }
  if (!outcome.ok()) return outcome;
  // Only a reply whose bytes the engine kept whole is copied; the rest of the area keeps what it
  // held.
  if (reply.complete && reply.data.size() <= reply_.size()) {
    std::copy(reply.data.begin(), reply.data.end(), reply_.begin());
  }
  return outcome;
}

RequestOutcome CommandChannel::ReadDeviceMemory(MutableBytes destination, std::uint32_t address) {
  while (!destination.empty()) {
    const std::size_t piece = std::min(destination.size(), command::kMaxPiece);
    StoreLe32(request_.data() + command::kLengthOffset, static_cast<std::uint32_t>(piece));
    const RequestOutcome outcome = SendCommand(CommandOpcode::kReadMemory, address,
                                               static_cast<std::int32_t>(command::kHeaderSize));
    if (!outcome.ok()) return outcome;
    std::copy_n(reply_.begin() + command::kHeaderSize, piece, destination.begin());
    destination = destination.subspan(piece);
    address += static_cast<std::uint32_t>(piece);
  }
  return RequestOutcome::Ok();
}

RequestOutcome CommandChannel::WriteDeviceMemory(Bytes source, std::uint32_t address) {
  while (!source.empty()) {
    const std::size_t piece = std::min(source.size(), command::kMaxPiece);
    StoreLe32(request_.data() + command::kLengthOffset, static_cast<std::uint32_t>(piece));
    // The data goes from source into the frame behind the header kept in the request area.
    const RequestOutcome outcome = SendRequest(CommandOpcode::kWriteMemory, address,
                                               command::kHeaderSize, source.first(piece));
    if (!outcome.ok()) return outcome;
    source = source.subspan(piece);
    address += static_cast<std::uint32_t>(piece);
  }
  return RequestOutcome::Ok();
}

RequestOutcome CommandChannel::LoadDeviceRecords() {
  const RequestOutcome info =
      SendCommand(CommandOpcode::kGetInfo, 0, static_cast<std::int32_t>(command::kHeaderSize));
  if (!info.ok()) return info;
  info_.Assign(ReplyData().first(DeviceInfo::kSize));
  const RequestOutcome status = ReadDeviceMemory(status_.bytes(), info_.imageAddress());
  if (!status.ok()) return status;
  return ReadDeviceMemory(config_.bytes(), info_.configAddress());
}

RequestOutcome CommandChannel::CommitConfig() {
  StampConfigCrc(config_);
  const RequestOutcome write = WriteDeviceMemory(config_.bytes(), info_.configAddress());
  if (!write.ok()) return write;
  return SendCommand(CommandOpcode::kCommit, 0, static_cast<std::int32_t>(command::kHeaderSize));
}

bool CommandChannel::RepeatCommand(CommandOpcode opcode) {
  for (int i = 0; i < command::kRepeatCount; ++i) {
    // The restart commands are not answered: what each send gives does not matter.
    static_cast<void>(SendCommand(opcode, 0, static_cast<std::int32_t>(command::kHeaderSize)));
  }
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
                                                   Bytes payloadTail, UtilityReply& reply) {
  RequestOutcome outcome = RequestOutcome::Of(RequestOutcome::Kind::kNoReply);
  for (int attempt = 0; attempt < 2; ++attempt) {
    outcome = engine_.ExchangeUtility(connectionIndex, payload, payloadTail, reply);
    if (!outcome.Unanswered()) break;
    session_.RefreshBridgeAddresses();
  }
  return outcome;
}

}  // namespace kx
