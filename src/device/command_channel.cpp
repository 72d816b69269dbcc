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

// What the reply to one command must echo and carry to be taken as its answer. Another station
// on the segment can replay any genuine reply of the bridge with the current transaction id and
// the bridge's address; only the echoed head and the size of the data tell the answer to this
// command from the answer to another.
struct ExpectedReply {
  CommandOpcode opcode = CommandOpcode::kRestart;
  std::uint32_t address = 0;
  // Data bytes after the head that a reply with status 0 carries: minData..maxData, or none at
  // all when headerOnly.
  std::size_t minData = 0;
  std::size_t maxData = 0;
  bool headerOnly = false;
};

// More data than a reply can bring: no upper bound.
constexpr std::size_t kAnyData = kUtilityReplyRoom;

ExpectedReply Expect(CommandOpcode opcode, std::uint32_t address, std::uint32_t lengthField) {
  ExpectedReply e{.opcode = opcode, .address = address};
  switch (opcode) {
    case CommandOpcode::kReadMemory:
      // Exactly the piece asked for.
      e.minData = e.maxData = lengthField;
      break;
    case CommandOpcode::kGetInfo:
      e.minData = DeviceInfo::kSize;
      e.maxData = kAnyData;
      break;
    case CommandOpcode::kGetLinkStatus:
      e.minData = LinkStatus::kSize;
      e.maxData = kAnyData;
      break;
    case CommandOpcode::kSiteSurvey:
      // No access point heard: the head alone; otherwise the whole list that callers read.
      e.minData = SurveyList::kSize;
      e.maxData = kAnyData;
      e.headerOnly = true;
      break;
    case CommandOpcode::kRestart:
    case CommandOpcode::kWriteMemory:
    case CommandOpcode::kUpgradeRestart:
    case CommandOpcode::kProgramImage:
    case CommandOpcode::kCommit:
      break;  // the head alone
    default:
      e.maxData = kAnyData;  // a command this channel does not know: only the echo is checked
      break;
  }
  return e;
}

// A ReplyCheck function; `context` is the ExpectedReply. A reply with no data at all carries only
// a status (busy, no such connection) and is taken unless its status is 0; every other reply must
// hold a whole head that echoes the command's opcode and address and whose length field is the
// size of the reply payload; with status 0 its data must also be what the command asks for.
bool AnswersCommand(const void* context, std::uint16_t status, const UtilityReply& reply) {
  const ExpectedReply& e = *static_cast<const ExpectedReply*>(context);
  if (status != kStatusOk && reply.announcedLength == 0) return true;
  const Bytes payload = reply.data;
  if (!reply.complete || payload.size() < command::kHeaderSize) return false;
  if (payload[command::kOpcodeOffset] != static_cast<std::uint8_t>(e.opcode) ||
      LoadLe32(payload.data() + command::kAddressOffset) != e.address ||
      LoadLe32(payload.data() + command::kLengthOffset) != payload.size()) {
    return false;
  }
  if (status != kStatusOk) return true;
  const std::size_t data = payload.size() - command::kHeaderSize;
  return (data >= e.minData && data <= e.maxData) || (e.headerOnly && data == 0);
}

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
  const ExpectedReply expected = Expect(opcode, address, RequestLength());
  const ReplyCheck check{.accepts = &AnswersCommand, .context = &expected};
  UtilityReply reply;
  RequestOutcome outcome;
  {
    WaitTimeScope wait(engine_, WaitFor(opcode));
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
