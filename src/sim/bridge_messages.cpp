/*
 * Builds messages in a caller's buffer and wraps them in Ethernet frames. Encoders start with
 * BeginMessage, append at a running position and call FinishMessage last, since it stamps the
 * length and checksum over what was written. A result of 0 means nothing may be sent, even if part
 * of the buffer was already filled. SetTransactionId repeats the first and last step on a finished
 * message in place.
 */
#include "sim/bridge_messages.h"

#include <algorithm>

namespace kx::sim {

std::size_t EncodeDiscoveryAnswer(MutableBytes buffer, std::uint16_t transactionId,
                                  const DiscoveryAnswer& answer) {
  if (buffer.size() < kEmptyMessageSize) return 0;
  TaggedField identity;
  identity.tag = kTagIdentity;
  identity.length = static_cast<std::uint8_t>(answer.identity.size());
  std::copy(answer.identity.begin(), answer.identity.end(), identity.value.begin());
  TaggedField end;
  end.tag = kEndOfFields;

  std::size_t pos = BeginMessage(buffer, transactionId, kTypeDiscoveryAnswer);
  // The chain stops at the first field that does not fit; field order here is the order on the
  // wire.
  const bool fits = PutTaggedString(buffer, pos, kTagVendor, answer.vendor) &&
                    PutTaggedString(buffer, pos, kTagProduct, answer.product) &&
                    PutTaggedString(buffer, pos, kTagBrand, answer.brand) &&
                    PutTaggedString(buffer, pos, kTagName, answer.name) &&
                    PutTaggedField(buffer, pos, identity) && PutTaggedField(buffer, pos, end);
  return fits ? FinishMessage(buffer, pos) : 0;
}

std::size_t EncodeUtilityReply(MutableBytes buffer, std::uint16_t transactionId,
                               std::uint16_t connectionIndex, std::uint16_t status, Bytes data) {
  // The data length travels as a 16-bit word, so 65536 bytes would be announced as 0.
  if (buffer.size() < kEmptyMessageSize || data.size() > 0xFFFF) return 0;
  std::size_t pos = BeginMessage(buffer, transactionId, kTypeUtilityReply);
  const bool fits = PutWord(buffer, pos, connectionIndex) && PutWord(buffer, pos, status) &&
                    PutWord(buffer, pos, static_cast<std::uint16_t>(data.size())) &&
                    PutBlock(buffer, pos, data);
  return fits ? FinishMessage(buffer, pos) : 0;
}

void SetTransactionId(MutableBytes message, std::uint16_t transactionId) {
  if (message.size() < kEmptyMessageSize) return;
  // The head written again with the new id, then L and the checksum over the body as it is.
  const std::uint16_t type = LoadBe16(message.data() + kMessageHeaderSize - 2);
  BeginMessage(message, transactionId, type);
  FinishMessage(message, message.size() - kChecksumSize);
}

std::vector<std::uint8_t> FrameMessage(const MacAddress& destination, const MacAddress& source,
                                       Bytes message) {
  // Sized by the same formula FrameMessageInto checks, so that call always finds enough room.
  std::vector<std::uint8_t> frame(std::max(kEthernetHeaderSize + message.size(), kMinFrameSize));
  FrameMessageInto(frame, destination, source, message);
  return frame;
}

std::size_t FrameMessageInto(MutableBytes frame, const MacAddress& destination,
                             const MacAddress& source, Bytes message) {
  const std::size_t length = std::max(kEthernetHeaderSize + message.size(), kMinFrameSize);
  if (frame.size() < length) return 0;
  WriteEthernetHeader(frame, destination, source);
  const auto end = std::copy(message.begin(), message.end(), frame.begin() + kEthernetHeaderSize);
  // Callers may pass an uncleared buffer, so the padding is written explicitly: a 20-byte message
  // after the 14-byte header ends at 34 and zeros fill up to 60.
  std::fill(end, frame.begin() + static_cast<std::ptrdiff_t>(length), std::uint8_t{0});
  return length;
}

}  // namespace kx::sim
