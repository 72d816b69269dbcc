#include "sim/bridge_messages.h"

#include <algorithm>

namespace kx::sim {
namespace {

// Offsets inside a message (see protocol/codec.h).
constexpr std::size_t kLengthOffset = 3;
constexpr std::size_t kTransactionOffset = 5;
constexpr std::size_t kTypeOffset = 7;

// Writes the head of a message whose body ends at `end` and stamps its checksum; `end` + 2 fits
// because the field writers kept the checksum's room free.
std::size_t Finish(MutableBytes buffer, std::size_t end, std::uint16_t transactionId,
                   std::uint16_t type) {
  StoreBe16(buffer.data(), kMessageMagic);
  buffer[2] = kMessageFixedByte;
  StoreBe16(buffer.data() + kLengthOffset, static_cast<std::uint16_t>(end - kTransactionOffset));
  StoreBe16(buffer.data() + kTransactionOffset, transactionId);
  StoreBe16(buffer.data() + kTypeOffset, type);
  const std::uint16_t sum =
      MessageChecksum(Bytes(buffer).subspan(kTransactionOffset, end - kTransactionOffset));
  StoreBe16(buffer.data() + end, sum);
  return end + kChecksumSize;
}

}  // namespace

std::size_t EncodeDiscoveryAnswer(MutableBytes buffer, std::uint16_t transactionId,
                                  const DiscoveryAnswer& answer) {
  if (buffer.size() < kEmptyMessageSize) return 0;
  TaggedField identity;
  identity.tag = kTagIdentity;
  identity.length = static_cast<std::uint8_t>(answer.identity.size());
  std::copy(answer.identity.begin(), answer.identity.end(), identity.value.begin());
  TaggedField end;
  end.tag = kEndOfFields;

  std::size_t pos = kMessageHeaderSize;
  const bool fits = PutTaggedString(buffer, pos, kTagVendor, answer.vendor) &&
                    PutTaggedString(buffer, pos, kTagProduct, answer.product) &&
                    PutTaggedString(buffer, pos, kTagBrand, answer.brand) &&
                    PutTaggedString(buffer, pos, kTagName, answer.name) &&
                    PutTaggedField(buffer, pos, identity) && PutTaggedField(buffer, pos, end);
  return fits ? Finish(buffer, pos, transactionId, kTypeDiscoveryAnswer) : 0;
}

std::size_t EncodeUtilityReply(MutableBytes buffer, std::uint16_t transactionId,
                               std::uint16_t connectionIndex, std::uint16_t status, Bytes data) {
  if (buffer.size() < kEmptyMessageSize || data.size() > 0xFFFF) return 0;
  std::size_t pos = kMessageHeaderSize;
  const bool fits = PutWord(buffer, pos, connectionIndex) && PutWord(buffer, pos, status) &&
                    PutWord(buffer, pos, static_cast<std::uint16_t>(data.size())) &&
                    PutBlock(buffer, pos, data);
  return fits ? Finish(buffer, pos, transactionId, kTypeUtilityReply) : 0;
}

void SetTransactionId(MutableBytes message, std::uint16_t transactionId) {
  if (message.size() < kEmptyMessageSize) return;
  const std::size_t end = message.size() - kChecksumSize;
  Finish(message, end, transactionId, LoadBe16(message.data() + kTypeOffset));
}

std::vector<std::uint8_t> FrameMessage(const MacAddress& destination, const MacAddress& source,
                                       Bytes message) {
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
  std::fill(end, frame.begin() + static_cast<std::ptrdiff_t>(length), std::uint8_t{0});
  return length;
}

}  // namespace kx::sim
