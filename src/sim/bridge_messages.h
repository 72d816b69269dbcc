// The messages a bridge sends that the utility's encoder does not build: the discovery answer
// (type 1) and the utility reply (type 21), plus the Ethernet framing of every bridge message.
// Built with the codec's field writers and checksum; layouts as in protocol/codec.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "protocol/codec.h"

namespace kx::sim {

// Ethernet frames shorter than this are padded with zeros, as an Ethernet controller does.
inline constexpr std::size_t kMinFrameSize = 60;

struct DiscoveryAnswer {
  std::string_view vendor;   // tag 0
  std::string_view product;  // tag 1
  std::string_view brand;    // tag 2
  std::string_view name;     // tag 3
  MacAddress identity{};     // tag 0x2000
};

// Each writes one whole message at the start of `buffer` (its size is the frame bound) and
// returns its length, or 0 when it does not fit. The discovery answer ends with the end tag.
std::size_t EncodeDiscoveryAnswer(MutableBytes buffer, std::uint16_t transactionId,
                                  const DiscoveryAnswer& answer);
// Body: connection index, status, data length, data.
std::size_t EncodeUtilityReply(MutableBytes buffer, std::uint16_t transactionId,
                               std::uint16_t connectionIndex, std::uint16_t status, Bytes data);

// Rewrites the transaction id of a whole message and stamps a matching checksum. `message` is
// exactly one message as the encoders return it.
void SetTransactionId(MutableBytes message, std::uint16_t transactionId);

// destination, source, EtherType 0xAAAA, the message, zero padding up to kMinFrameSize.
std::vector<std::uint8_t> FrameMessage(const MacAddress& destination, const MacAddress& source,
                                       Bytes message);
// The same frame written at the start of `frame`; returns its length, or 0 when it does not fit.
std::size_t FrameMessageInto(MutableBytes frame, const MacAddress& destination,
                             const MacAddress& source, Bytes message);

}  // namespace kx::sim
