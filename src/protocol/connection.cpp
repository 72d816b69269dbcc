// Connect, disconnect, the connection table and the bridge's probe and close messages.
#include <algorithm>

#include "protocol/request_engine.h"

namespace kx {
namespace {

using Kind = RequestOutcome::Kind;

}  // namespace

// Folds the outcome into one int: a status the bridge itself sent is passed on as its unsigned
// value, every other outcome goes through ResultCode(). connectionIndex is written only when the
// connect succeeds.
int RequestEngine::Connect(const PeerAddress& target, std::string_view userName,
                           std::string_view password, std::uint16_t& connectionIndex) {
  const RequestOutcome outcome = OpenConnection(target, userName, password, connectionIndex);
  // The connect reply's status is an unsigned word.
  return outcome.kind == Kind::kBridgeStatus ? int{outcome.bridgeStatus} : outcome.ResultCode();
}

RequestOutcome RequestEngine::OpenConnection(const PeerAddress& target, std::string_view userName,
                                             std::string_view password,
                                             std::uint16_t& connectionIndex) {
  // One connect at a time: leaving before connect_ is touched keeps the target and transaction id
  // that the pending reply is matched against.
  if (connect_.busy) return RequestOutcome::Of(Kind::kBusy);
  connect_.target = target;
  connect_.transactionId = TakeTransactionId();
  const ConnectionMessage request{.subType = kSubTypeConnectRequest,
                                  .status = 0,
                                  .connectionIndex = 0,
                                  .userName = userName,
                                  .password = password};
  const std::size_t length =
      EncodeMessage(MessageRoom(connectMessage_), settings_, connect_.transactionId, request);
  if (length == 0) return RequestOutcome::Of(Kind::kTooLarge);

  // Busy stands for "no final answer yet". busyAnswered is set only when a reply really carried
  // that status, so Settle can tell a busy bridge from a silent one.
  connect_.status = kStatusBusy;
  connect_.busyAnswered = false;
  // Set only once the request is encoded, so the kTooLarge return leaves no connect pending. While
  // it is false, OnConnectionMessage drops connect replies.
  connect_.busy = true;
  RunAttempts(target, connectMessage_, length, connect_.status);
  connect_.busy = false;

  const RequestOutcome outcome = Settle(connect_.status, connect_.busyAnswered);
  if (!outcome.ok()) return outcome;
  // The bridge picks the slot: index 3 selects the third entry, while 0 or 9 gives nullptr.
  ConnectionSlot* slot = connections_.Slot(connect_.connectionIndex);
  // The bridge accepted but named a slot the table does not have: nothing can be recorded, so
  // the caller must not believe it is connected.
  if (slot == nullptr) return RequestOutcome::Of(Kind::kBadIndex);
  slot->inUse = true;
  slot->address = target;
  slot->mark = 1;
  connectionIndex = connect_.connectionIndex;
  return RequestOutcome::Ok();
}

// Releases the slot first, then sends one close message without waiting for an answer. The result
// depends on the index alone, so a close that could not be encoded still gives kResultOk.
int RequestEngine::Disconnect(int connectionIndex) {
  if (ReleaseConnection(connectionIndex) == 0) return kResultBadIndex;
  const std::size_t length =
      EncodeMessage(immediateMessage_, settings_, TakeTransactionId(),
                    CloseMessage{.connectionIndex = static_cast<std::uint16_t>(connectionIndex)});
  if (length != 0) {
    // The slot exists because the release succeeded, and its address outlives the release.
    SendToPeer(connections_.Slot(connectionIndex)->address,
               Bytes(immediateMessage_.data(), length));
  }
  return kResultOk;
}

// Returns 1 for any index from 1 to 8, even if the slot was already free, and 0 otherwise. Address
// and mark stay.
int RequestEngine::ReleaseConnection(int connectionIndex) {
  ConnectionSlot* slot = connections_.Slot(connectionIndex);
  if (slot == nullptr) return 0;
  slot->inUse = false;
  return 1;
}

// Returns the slot's mark, which OpenConnection sets to 1 together with inUse, so 0 means that
// this sender has no open connection at the index.
std::uint32_t RequestEngine::FindConnection(int connectionIndex, const PeerAddress& sender) const {
  const ConnectionSlot* slot = connections_.Slot(connectionIndex);
  if (slot == nullptr || !slot->inUse || !(slot->address == sender)) return 0;
  return slot->mark;
}

void RequestEngine::ReplaceConnectionAddress(const MacAddress& oldMac, const MacAddress& newMac) {
  for (int index = ConnectionTable::kFirstIndex; index <= ConnectionTable::kLastIndex; ++index) {
    ConnectionSlot& slot = *connections_.Slot(index);
    if (slot.address.Mac() == oldMac) {
      // Overwrites the 6 MAC bytes only; the length byte stays. Released slots are updated too.
      std::copy(newMac.begin(), newMac.end(), slot.address.address.begin());
    }
  }
}

void RequestEngine::OnConnectionMessage(const PeerAddress& sender, const MessageHeader& header,
                                        Bytes body) {
  ByteReader reader(body);
  std::uint16_t subType = 0;
  std::uint16_t status = 0;
  std::uint16_t index = 0;
  if (!reader.Be16(subType) || !reader.Be16(status) || !reader.Be16(index)) return;

  if (subType == kSubTypeConnectReply) {
    // A late reply to an earlier connect carries another transaction id and is dropped here.
    if (!connect_.busy || !(sender == connect_.target) ||
        header.transactionId != connect_.transactionId) {
      return;
    }
    connect_.status = status;
    if (status == kStatusBusy) connect_.busyAnswered = true;
    connect_.connectionIndex = index;
    // Signalled last, when status and index are already stored for OpenConnection to read.
    SignalReply();
  } else if (subType == kSubTypeProbe) {
    // Answered at once with the probe's own transaction id; no wait, no repetition.
    const ConnectionMessage answer{
        .subType = kSubTypeProbeAnswer,
        .status = FindConnection(index, sender) != 0 ? kStatusOk : kStatusNoConnection,
        .connectionIndex = index,
        .userName = {},
        .password = {}};
    // Built in immediateMessage_, so a probe answered during a connect leaves the request in
    // connectMessage_ intact.
    const std::size_t length =
        EncodeMessage(immediateMessage_, settings_, header.transactionId, answer);
    if (length != 0) SendToPeer(sender, Bytes(immediateMessage_.data(), length));
  }
}

void RequestEngine::OnClose(const PeerAddress& sender, Bytes body) {
  ByteReader reader(body);
  std::uint16_t index = 0;
  if (!reader.Be16(index)) return;
  const ConnectionSlot* slot = connections_.Slot(index);
  // Only the station recorded in the slot can close it; a close from another address is ignored.
  if (slot != nullptr && slot->address == sender) ReleaseConnection(index);
}

}  // namespace kx
