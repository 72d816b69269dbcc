// The utility exchange: an opaque payload to the bridge of a connection, a status and up to 1023
// data bytes back.
#include <algorithm>

#include "protocol/request_engine.h"

namespace kx {

RequestOutcome RequestEngine::ExchangeUtility(std::uint16_t connectionIndex, Bytes payload,
                                              Bytes payloadTail, UtilityReply& reply,
                                              ReplyCheck check) {
  using Kind = RequestOutcome::Kind;
  // Whatever the outcome, the caller sees the last accepted reply.
  const auto handOut = [&](RequestOutcome result) {
    reply.data = Bytes(utility_.buffer.data(), utility_.stored);
    reply.announcedLength = utility_.announced;
    reply.complete = utility_.complete;
    return result;
  };
  const ConnectionSlot* slot = connections_.Slot(connectionIndex);
  if (slot == nullptr) return handOut(RequestOutcome::Of(Kind::kBadIndex));
  if (utility_.busy) return handOut(RequestOutcome::Of(Kind::kBusy));
  const PeerAddress target = slot->address;
  utility_.transactionId = TakeTransactionId();
  const std::size_t length = EncodeMessage(
      MessageRoom(utilityMessage_), settings_, utility_.transactionId,
      UtilityRequest{
          .connectionIndex = connectionIndex, .payload = payload, .payloadTail = payloadTail});
  if (length == 0) return handOut(RequestOutcome::Of(Kind::kTooLarge));

  utility_.status = kStatusBusy;
  utility_.busyAnswered = false;
  utility_.target = target;
  utility_.connectionIndex = connectionIndex;
  utility_.check = check;
  utility_.busy = true;
  RunAttempts(target, utilityMessage_, length, utility_.status);
  utility_.busy = false;
  utility_.check = {};  // its context lives only as long as this exchange
  return handOut(Settle(utility_.status, utility_.busyAnswered));
}

void RequestEngine::OnUtilityReply(const PeerAddress& sender, const MessageHeader& header,
                                   Bytes body) {
  if (!utility_.busy || !(sender == utility_.target) ||
      header.transactionId != utility_.transactionId) {
    return;
  }
  ByteReader reader(body);
  std::uint16_t index = 0;
  std::uint16_t status = 0;
  std::uint16_t announced = 0;
  if (!reader.Be16(index) || !reader.Be16(status) || !reader.Be16(announced)) return;
  if (index != utility_.connectionIndex) return;
  // Data that would not fit the buffer, or that the body does not actually carry, is not kept:
  // the reply still ends the wait with its status, but hands out no bytes.
  Bytes data;
  const bool complete = announced < kUtilityReplyRoom && reader.Take(announced, data);
  if (!complete) data = {};
  // Checked before anything is stored: a rejected reply leaves the last accepted one in place.
  if (!utility_.check.Accepts(status, UtilityReply{data, announced, complete})) return;

  utility_.status = status;
  if (status == kStatusBusy) utility_.busyAnswered = true;
  utility_.announced = announced;
  utility_.complete = complete;
  utility_.stored = data.size();
  if (utility_.stored != 0) std::copy(data.begin(), data.end(), utility_.buffer.begin());
  SignalReply();
}

}  // namespace kx
