#include "device/command_channel.h"

#include <algorithm>

#include "device/config_crc.h"

namespace kx {

namespace {

std::uint16_t WaitFor(CommandOpcode opcode) {
  return opcode == CommandOpcode::kRestart || opcode == CommandOpcode::kUpgradeRestart
             ? command::kUnansweredWaitMs
             : command::kCommandWaitMs;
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

bool CommandChannel::SendCommand(CommandOpcode opcode, std::uint32_t address,
                                 std::int32_t payloadLength) {
  if (payloadLength < 0 || static_cast<std::size_t>(payloadLength) > request_.size()) return false;
  request_[command::kOpcodeOffset] = static_cast<std::uint8_t>(opcode);
  StoreLe32(request_.data() + command::kAddressOffset, address);

  UtilityReply reply;
  int result = 0;
  {
    WaitTimeScope wait(engine_, WaitFor(opcode));
    result =
        ExchangeWithRefresh(session_.LoginConnection(),
                            Bytes(request_).first(static_cast<std::size_t>(payloadLength)), reply);
  }
  if (result != kResultOk) return false;
  // Only a reply whose bytes the engine kept whole is copied; the rest of the area keeps what it
  // held.
  if (reply.complete && reply.data.size() <= reply_.size()) {
    std::copy(reply.data.begin(), reply.data.end(), reply_.begin());
  }
  return true;
}

bool CommandChannel::ReadDeviceMemory(MutableBytes destination, std::uint32_t address) {
  while (!destination.empty()) {
    const std::size_t piece = std::min(destination.size(), command::kMaxPiece);
    StoreLe32(request_.data() + command::kLengthOffset, static_cast<std::uint32_t>(piece));
    if (!SendCommand(CommandOpcode::kReadMemory, address,
                     static_cast<std::int32_t>(command::kHeaderSize))) {
      return false;
    }
    std::copy_n(reply_.begin() + command::kHeaderSize, piece, destination.begin());
    destination = destination.subspan(piece);
    address += static_cast<std::uint32_t>(piece);
  }
  return true;
}

bool CommandChannel::WriteDeviceMemory(Bytes source, std::uint32_t address) {
  while (!source.empty()) {
    const std::size_t piece = std::min(source.size(), command::kMaxPiece);
    StoreLe32(request_.data() + command::kLengthOffset, static_cast<std::uint32_t>(piece));
    std::copy_n(source.begin(), piece, request_.begin() + command::kHeaderSize);
    if (!SendCommand(CommandOpcode::kWriteMemory, address,
                     static_cast<std::int32_t>(command::kHeaderSize + piece))) {
      return false;
    }
    source = source.subspan(piece);
    address += static_cast<std::uint32_t>(piece);
  }
  return true;
}

bool CommandChannel::LoadDeviceRecords() {
  if (!SendCommand(CommandOpcode::kGetInfo, 0, static_cast<std::int32_t>(command::kHeaderSize))) {
    return false;
  }
  info_.Assign(ReplyData().first(DeviceInfo::kSize));
  if (!ReadDeviceMemory(status_.bytes(), info_.imageAddress())) return false;
  return ReadDeviceMemory(config_.bytes(), info_.configAddress());
}

bool CommandChannel::CommitConfig() {
  StampConfigCrc(config_);
  if (!WriteDeviceMemory(config_.bytes(), info_.configAddress())) return false;
  return SendCommand(CommandOpcode::kCommit, 0, static_cast<std::int32_t>(command::kHeaderSize));
}

bool CommandChannel::RepeatCommand(CommandOpcode opcode) {
  for (int i = 0; i < command::kRepeatCount; ++i) {
    SendCommand(opcode, 0, static_cast<std::int32_t>(command::kHeaderSize));
  }
  return true;
}

bool CommandChannel::Relogin(int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (!session_.SelectedBridgeAddress()) return false;
    std::uint16_t connection = session_.LoginConnection();
    if (ConnectWithRefresh(kLoginUserName, session_.LoginPassword(), connection) == kResultOk) {
      session_.SetLoginConnection(connection);
      return LoadDeviceRecords();
    }
  }
  return false;
}

int CommandChannel::ConnectWithRefresh(std::string_view userName, std::string_view password,
                                       std::uint16_t& connectionIndex) {
  int result = kResultNoReply;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Asked again each time: the refresh may have moved the bridge, and may have rebuilt the
    // storage the session keeps its address in.
    const std::optional<PeerAddress> peer = session_.SelectedBridgeAddress();
    if (!peer) break;
    result = engine_.Connect(*peer, userName, password, connectionIndex);
    if (result != kResultNoReply) break;
    session_.RefreshBridgeAddresses();
  }
  return result;
}

int CommandChannel::ExchangeWithRefresh(std::uint16_t connectionIndex, Bytes payload,
                                        UtilityReply& reply) {
  int result = kResultNoReply;
  for (int attempt = 0; attempt < 2; ++attempt) {
    result = engine_.UtilityExchange(connectionIndex, payload, reply);
    if (result != kResultNoReply) break;
    session_.RefreshBridgeAddresses();
  }
  return result;
}

}  // namespace kx
