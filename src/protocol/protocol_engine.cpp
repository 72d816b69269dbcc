#include "protocol/protocol_engine.h"

#include <algorithm>

namespace kx {
namespace {

using Kind = RequestOutcome::Kind;

MutableBytes FrameMessageRoom(MutableBytes frame) {
  return frame.subspan(kEthernetHeaderSize);
}

void EarlierOf(std::optional<TimePoint>& earliest, TimePoint t) {
  if (!earliest || t < *earliest) earliest = t;
}

}  // namespace

// What the engine keeps for one bridge: its connection slots and the two requests that may wait
// for it, each with the frame it sends again, and the last reply data accepted from it.
struct ProtocolEngine::Bridge {
  PeerAddress address;
  std::array<bool, ConnectionTable::kLastIndex + 1> inUse{};  // by index; 0 unused

  Attempts connect;
  FrameBuffer connectFrame{};
  std::uint16_t connectIndex = 0;
  ConnectDone connectDone;

  Attempts utility;
  FrameBuffer utilityFrame{};
  std::uint16_t utilityIndex = 0;
  ReplyCheck check;
  ExchangeDone exchangeDone;
  std::array<std::uint8_t, kUtilityReplyRoom> buffer{};
  std::size_t stored = 0;  // bytes of buffer that hold the last accepted reply's data
  std::uint16_t announced = 0;
  bool complete = true;

  UtilityReply LastReply() const {
    return UtilityReply{Bytes(buffer.data(), stored), announced, complete};
  }
};

ProtocolEngine::ProtocolEngine(EngineLink& link) : link_(link) {}
ProtocolEngine::~ProtocolEngine() = default;

int ProtocolEngine::SetProtocolSettings(std::int32_t maximumFrameSize, std::uint8_t retryCount,
                                        std::uint16_t waitTime) {
  if (maximumFrameSize > kMaxFrameSize) return 1;
  settings_.maximumFrameSize = maximumFrameSize;
  settings_.retryCount = retryCount;
  settings_.waitTime = waitTime;
  return 0;
}

ProtocolEngine::Bridge* ProtocolEngine::Find(const PeerAddress& address) {
  for (const std::unique_ptr<Bridge>& bridge : bridges_) {
    if (bridge->address == address) return bridge.get();
  }
  return nullptr;
}

const ProtocolEngine::Bridge* ProtocolEngine::Find(const PeerAddress& address) const {
  for (const std::unique_ptr<Bridge>& bridge : bridges_) {
    if (bridge->address == address) return bridge.get();
  }
  return nullptr;
}

ProtocolEngine::Bridge& ProtocolEngine::FindOrAdd(const PeerAddress& address) {
  if (Bridge* found = Find(address)) return *found;
  bridges_.push_back(std::make_unique<Bridge>());
  bridges_.back()->address = address;
  return *bridges_.back();
}

// --- Sending ---------------------------------------------------------------------------------

void ProtocolEngine::Frame(const PeerAddress& target, MutableBytes frame) const {
  WriteEthernetHeader(frame, FrameDestination(target), link_.StationAddress());
}

bool ProtocolEngine::SendMessage(const PeerAddress& target, Bytes message) {
  if (message.size() > static_cast<std::size_t>(kMaxFrameSize)) return false;
  std::copy(message.begin(), message.end(), FrameMessageRoom(immediateFrame_).begin());
  Frame(target, immediateFrame_);
  return Send(Bytes(immediateFrame_.data(), kEthernetHeaderSize + message.size()));
}

void ProtocolEngine::SendClose(const PeerAddress& target, std::uint16_t connectionIndex) {
  const std::size_t length =
      EncodeMessage(FrameMessageRoom(immediateFrame_), settings_, TakeTransactionId(),
                    CloseMessage{.connectionIndex = connectionIndex});
  if (length == 0) return;
  Frame(target, immediateFrame_);
  Send(Bytes(immediateFrame_.data(), kEthernetHeaderSize + length));
}

void ProtocolEngine::SendAttempt(TimePoint now, Attempts& attempts, const FrameBuffer& frame) {
  ++attempts.sent;
  attempts.deadline = now + Millis(attempts.waitTime);
  Send(Bytes(frame.data(), kEthernetHeaderSize + attempts.frameLength));
}

bool ProtocolEngine::SendAgain(TimePoint now, Attempts& attempts, const FrameBuffer& frame) {
  if (!AttemptsLeft(attempts)) return false;
  SendAttempt(now, attempts, frame);
  return true;
}

bool ProtocolEngine::AnsweredBusy(TimePoint now, Attempts& attempts, const FrameBuffer& frame) {
  if (attempts.status != kStatusBusy) return false;
  // "Busy, ask again": asked again at once while attempts are left.
  attempts.busyAnswered = true;
  return SendAgain(now, attempts, frame);
}

RequestOutcome ProtocolEngine::Settle(const Attempts& attempts) {
  // The status stays "busy" until a reply with another one is accepted; busyAnswered records
  // that the bridge did answer, only with "busy, ask again".
  if (attempts.status == kStatusBusy && !attempts.busyAnswered)
    return RequestOutcome::Of(Kind::kNoReply);
  return RequestOutcome::FromBridgeStatus(attempts.status);
}

// --- Requests --------------------------------------------------------------------------------

int ProtocolEngine::StartDiscovery(TimePoint now, const std::array<TaggedField, 3>& filters,
                                   std::span<BridgeInfo> results, DiscoveryDone done) {
  now_ = now;
  if (discovery_.active) return kResultBusy;
  const std::uint16_t id = TakeTransactionId();
  const std::size_t length =
      EncodeMessage(FrameMessageRoom(discoveryFrame_), settings_, id, DiscoveryRequest{filters});
  if (length == 0) return kResultTooLarge;
  // The request goes out followed by 16 zero bytes.
  std::fill_n(discoveryFrame_.begin() + static_cast<std::ptrdiff_t>(kEthernetHeaderSize + length),
              kDiscoveryFiller, std::uint8_t{0});
  discovery_.active = true;
  discovery_.results = results;
  discovery_.filled = 0;
  discovery_.done = std::move(done);
  // Answers never end the wait: it always runs its whole time, and is not repeated.
  discovery_.deadline = now + Millis(settings_.waitTime);
  Frame(PeerAddress{}, discoveryFrame_);
  Send(Bytes(discoveryFrame_.data(), kEthernetHeaderSize + length + kDiscoveryFiller));
  return kResultOk;
}

RequestOutcome ProtocolEngine::StartConnect(TimePoint now, const PeerAddress& target,
                                            std::string_view userName, std::string_view password,
                                            ConnectDone done) {
  now_ = now;
  Bridge& bridge = FindOrAdd(target);
  if (bridge.connect.active) return RequestOutcome::Of(Kind::kBusy);
  const std::uint16_t id = TakeTransactionId();
  const ConnectionMessage request{.subType = kSubTypeConnectRequest,
                                  .status = 0,
                                  .connectionIndex = 0,
                                  .userName = userName,
                                  .password = password};
  const std::size_t length =
      EncodeMessage(FrameMessageRoom(bridge.connectFrame), settings_, id, request);
  if (length == 0) return RequestOutcome::Of(Kind::kTooLarge);
  Frame(target, bridge.connectFrame);
  bridge.connect = Attempts{
      .active = true, .transactionId = id, .waitTime = settings_.waitTime, .frameLength = length};
  bridge.connectIndex = 0;
  bridge.connectDone = std::move(done);
  SendAttempt(now, bridge.connect, bridge.connectFrame);
  return RequestOutcome::Ok();
}

RequestOutcome ProtocolEngine::StartExchange(TimePoint now, const PeerAddress& target,
                                             std::uint16_t connectionIndex, Bytes payload,
                                             Bytes payloadTail, ReplyCheck check, ExchangeDone done,
                                             std::optional<std::uint16_t> waitTime) {
  now_ = now;
  if (!ConnectionTable::ValidIndex(connectionIndex)) return RequestOutcome::Of(Kind::kBadIndex);
  Bridge& bridge = FindOrAdd(target);
  if (bridge.utility.active) return RequestOutcome::Of(Kind::kBusy);
  const std::uint16_t id = TakeTransactionId();
  const std::size_t length = EncodeMessage(
      FrameMessageRoom(bridge.utilityFrame), settings_, id,
      UtilityRequest{
          .connectionIndex = connectionIndex, .payload = payload, .payloadTail = payloadTail});
  if (length == 0) return RequestOutcome::Of(Kind::kTooLarge);
  Frame(target, bridge.utilityFrame);
  bridge.utility = Attempts{.active = true,
                            .transactionId = id,
                            .waitTime = waitTime.value_or(settings_.waitTime),
                            .frameLength = length};
  bridge.utilityIndex = connectionIndex;
  bridge.check = check;
  bridge.exchangeDone = std::move(done);
  SendAttempt(now, bridge.utility, bridge.utilityFrame);
  return RequestOutcome::Ok();
}

void ProtocolEngine::Abandon(const PeerAddress& target) {
  Bridge* bridge = Find(target);
  if (bridge == nullptr) return;
  bridge->connect.active = false;
  bridge->connectDone = nullptr;
  bridge->utility.active = false;
  bridge->exchangeDone = nullptr;
  bridge->check = {};
}

// --- Time ------------------------------------------------------------------------------------

std::optional<TimePoint> ProtocolEngine::NextDeadline() const {
  std::optional<TimePoint> earliest;
  if (discovery_.active) EarlierOf(earliest, discovery_.deadline);
  for (const std::unique_ptr<Bridge>& bridge : bridges_) {
    if (bridge->connect.active) EarlierOf(earliest, bridge->connect.deadline);
    if (bridge->utility.active) EarlierOf(earliest, bridge->utility.deadline);
  }
  for (const auto& timer : timers_)
    EarlierOf(earliest, timer.first);
  return earliest;
}

void ProtocolEngine::StartTimer(TimePoint at, std::function<void()> fire) {
  timers_.emplace_back(at, std::move(fire));
}

void ProtocolEngine::Advance(TimePoint now) {
  now_ = now;
  if (discovery_.active && now >= discovery_.deadline) FinishDiscovery();
  // By index: a callback may add bridges; each Bridge stays where it is.
  for (std::size_t i = 0; i < bridges_.size(); ++i) {
    Bridge& bridge = *bridges_[i];
    if (bridge.connect.active && now >= bridge.connect.deadline &&
        !SendAgain(now, bridge.connect, bridge.connectFrame)) {
      FinishConnect(bridge, Settle(bridge.connect));
    }
    if (bridge.utility.active && now >= bridge.utility.deadline &&
        !SendAgain(now, bridge.utility, bridge.utilityFrame)) {
      FinishExchange(bridge, Settle(bridge.utility));
    }
  }
  // Taken out before any is called: a timer's callback may start another.
  std::vector<std::function<void()>> due;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->first <= now) {
      due.push_back(std::move(it->second));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::function<void()>& fire : due)
    fire();
}

void ProtocolEngine::FinishDiscovery() {
  discovery_.active = false;
  discovery_.results = {};
  DiscoveryDone done = std::move(discovery_.done);
  discovery_.done = nullptr;
  if (done) done(discovery_.filled);
}

void ProtocolEngine::FinishConnect(Bridge& bridge, RequestOutcome outcome) {
  bridge.connect.active = false;
  std::uint16_t index = 0;
  if (outcome.ok()) {
    // The bridge accepted but named a slot that does not exist: nothing can be recorded, so the
    // caller must not believe it is connected.
    if (MarkConnected(bridge.address, bridge.connectIndex)) {
      index = bridge.connectIndex;
    } else {
      outcome = RequestOutcome::Of(Kind::kBadIndex);
    }
  }
  ConnectDone done = std::move(bridge.connectDone);
  bridge.connectDone = nullptr;
  if (done) done(outcome, index);
}

void ProtocolEngine::FinishExchange(Bridge& bridge, RequestOutcome outcome) {
  bridge.utility.active = false;
  bridge.check = {};  // its context lives only as long as the exchange
  ExchangeDone done = std::move(bridge.exchangeDone);
  bridge.exchangeDone = nullptr;
  if (done) done(outcome, bridge.LastReply());
}

// --- Receiving -------------------------------------------------------------------------------

void ProtocolEngine::Receive(TimePoint now, Bytes frame) {
  const std::optional<EthernetFrame> parts = ReadEthernetFrame(frame);
  // The destination is not examined: replies sent to the broadcast address count as well.
  if (!parts || parts->source == link_.StationAddress()) return;  // not ours, or our own
  ReceiveMessage(now, PeerAddress::FromMac(parts->source), parts->message);
}

void ProtocolEngine::ReceiveMessage(TimePoint now, const PeerAddress& sender, Bytes message) {
  now_ = now;
  MessageHeader header;
  Bytes body;
  if (!ValidateMessage(message, header, body)) return;
  switch (header.type) {
    case kTypeDiscoveryAnswer:
      OnDiscoveryAnswer(sender, body);
      break;
    case kTypeConnection:
      OnConnectionMessage(now, sender, header, body);
      break;
    case kTypeClose:
      OnClose(sender, body);
      break;
    case kTypeUtilityReply:
      OnUtilityReply(now, sender, header, body);
      break;
    default:
      // Replies of request kinds this system never sends (3, 7, 9, 11, 13, 15), requests of other
      // stations (0, 20) and unknown types.
      break;
  }
}

void ProtocolEngine::OnDiscoveryAnswer(const PeerAddress& sender, Bytes body) {
  if (!discovery_.active || discovery_.filled >= discovery_.results.size()) return;
  const auto filled = discovery_.results.first(discovery_.filled);
  // A bridge that answers again is recorded once; a station that answers from the same address
  // as another bridge (another name or identity) gets a record of its own, so that the clash
  // shows.
  if (std::any_of(filled.begin(), filled.end(),
                  [&](const BridgeInfo& r) { return SameAnswer(r, sender, body); })) {
    return;
  }
  ReadDiscoveryAnswer(sender, body, discovery_.results[discovery_.filled]);
  ++discovery_.filled;
}

void ProtocolEngine::OnConnectionMessage(TimePoint now, const PeerAddress& sender,
                                         const MessageHeader& header, Bytes body) {
  const std::optional<ConnectionFields> message = DecodeConnectionMessage(body);
  if (!message) return;
  const std::uint16_t status = message->status;
  const std::uint16_t index = message->connectionIndex;

  if (message->subType == kSubTypeConnectReply) {
    Bridge* bridge = Find(sender);
    if (bridge == nullptr || !bridge->connect.active ||
        header.transactionId != bridge->connect.transactionId) {
      return;
    }
    bridge->connect.status = status;
    bridge->connectIndex = index;
    if (AnsweredBusy(now, bridge->connect, bridge->connectFrame)) return;
    FinishConnect(*bridge, Settle(bridge->connect));
  } else if (message->subType == kSubTypeProbe) {
    // Answered at once with the probe's own transaction id; no wait, no repetition.
    const ConnectionMessage answer{
        .subType = kSubTypeProbeAnswer,
        .status = Connected(sender, index) ? kStatusOk : kStatusNoConnection,
        .connectionIndex = index,
        .userName = {},
        .password = {}};
    const std::size_t length =
        EncodeMessage(FrameMessageRoom(immediateFrame_), settings_, header.transactionId, answer);
    if (length == 0) return;
    Frame(sender, immediateFrame_);
    Send(Bytes(immediateFrame_.data(), kEthernetHeaderSize + length));
  }
}

void ProtocolEngine::OnClose(const PeerAddress& sender, Bytes body) {
  const std::optional<CloseMessage> close = DecodeClose(body);
  if (!close) return;
  const std::uint16_t index = close->connectionIndex;
  if (!ConnectionTable::ValidIndex(index) || Find(sender) == nullptr) return;
  MarkReleased(sender, index);
  if (closeObserver_) closeObserver_(sender, index);
}

void ProtocolEngine::OnUtilityReply(TimePoint now, const PeerAddress& sender,
                                    const MessageHeader& header, Bytes body) {
  Bridge* bridge = Find(sender);
  if (bridge == nullptr || !bridge->utility.active ||
      header.transactionId != bridge->utility.transactionId) {
    return;
  }
  const std::optional<UtilityReplyFields> reply = DecodeUtilityReply(body);
  if (!reply || reply->connectionIndex != bridge->utilityIndex) return;
  const std::uint16_t status = reply->status;
  const std::uint16_t announced = reply->dataLength;
  // Data that would not fit the buffer, or that the body does not actually carry, is not kept:
  // the reply still ends the wait with its status, but hands out no bytes.
  const bool complete = reply->data.has_value() && announced < kUtilityReplyRoom;
  const Bytes data = complete ? *reply->data : Bytes{};
  // Checked before anything is stored: a rejected reply leaves the last accepted one in place.
  if (!bridge->check.Accepts(status, UtilityReply{data, announced, complete})) return;

  bridge->utility.status = status;
  bridge->announced = announced;
  bridge->complete = complete;
  bridge->stored = data.size();
  if (bridge->stored != 0) std::copy(data.begin(), data.end(), bridge->buffer.begin());
  if (AnsweredBusy(now, bridge->utility, bridge->utilityFrame)) return;
  FinishExchange(*bridge, Settle(bridge->utility));
}

// --- Connections -----------------------------------------------------------------------------

bool ProtocolEngine::MarkConnected(const PeerAddress& target, std::uint16_t connectionIndex) {
  if (!ConnectionTable::ValidIndex(connectionIndex)) return false;
  FindOrAdd(target).inUse[connectionIndex] = true;
  return true;
}

void ProtocolEngine::MarkReleased(const PeerAddress& target, std::uint16_t connectionIndex) {
  if (!ConnectionTable::ValidIndex(connectionIndex)) return;
  if (Bridge* bridge = Find(target)) bridge->inUse[connectionIndex] = false;
}

bool ProtocolEngine::Connected(const PeerAddress& target, std::uint16_t connectionIndex) const {
  if (!ConnectionTable::ValidIndex(connectionIndex)) return false;
  const Bridge* bridge = Find(target);
  return bridge != nullptr && bridge->inUse[connectionIndex];
}

void ProtocolEngine::MoveBridge(const MacAddress& oldMac, const MacAddress& newMac) {
  if (oldMac == newMac) return;
  // What the engine kept for the new address belongs to a station that no longer answers there:
  // its waiting requests end without a reply, and the moving bridge takes the address.
  std::vector<std::unique_ptr<Bridge>> stale;
  for (auto it = bridges_.begin(); it != bridges_.end();) {
    if ((*it)->address.Mac() == newMac) {
      stale.push_back(std::move(*it));
      it = bridges_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::unique_ptr<Bridge>& bridge : bridges_) {
    if (bridge->address.Mac() != oldMac) continue;
    // The length byte is kept; only the address bytes move.
    std::copy(newMac.begin(), newMac.end(), bridge->address.address.begin());
    // A request that waits is sent again to the new address.
    for (FrameBuffer* frame : {&bridge->connectFrame, &bridge->utilityFrame}) {
      std::copy(newMac.begin(), newMac.end(), frame->begin());
    }
  }
  for (const std::unique_ptr<Bridge>& bridge : stale) {
    if (bridge->connect.active) FinishConnect(*bridge, RequestOutcome::Of(Kind::kNoReply));
    if (bridge->utility.active) FinishExchange(*bridge, RequestOutcome::Of(Kind::kNoReply));
  }
}

}  // namespace kx
