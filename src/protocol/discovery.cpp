// A bridge's discovery answer read into its record.
#include <algorithm>

#include "protocol/connections.h"

namespace kx {
namespace {

// Texts of a discovery answer shorter than this are copied with their terminating zero; longer
// ones leave the field empty.
constexpr std::size_t kTextRoom = 80;

// A text shorter than the room is copied with its terminating zero; a longer one (or none)
// leaves the room empty.
void CopyText(std::optional<std::string_view> text, std::array<std::uint8_t, kTextRoom>& room) {
  room.fill(0);
  if (!text || text->size() >= kTextRoom) return;
  std::copy(text->begin(), text->end(), room.begin());
}

}  // namespace

void ReadDiscoveryAnswer(const PeerAddress& sender, Bytes body, BridgeInfo& record) {
  const DiscoveryAnswerFields fields = DecodeDiscoveryAnswer(body);
  record.address = sender;
  CopyText(fields.vendor, record.vendor);
  CopyText(fields.product, record.product);
  CopyText(fields.brand, record.brand);
  CopyText(fields.name, record.name);
  record.spare.fill(0);
  // The identity takes the value and its terminating zero, but never more than its 6 bytes; an
  // answer without one leaves the caller's identity as it was.
  if (fields.identity && fields.identity->size() < kTextRoom) {
    const std::size_t n = std::min(fields.identity->size(), record.identity.size());
    std::copy_n(fields.identity->begin(), n, record.identity.begin());
    if (n < record.identity.size()) record.identity[n] = 0;
  }
}

bool SameBridge(const BridgeInfo& a, const BridgeInfo& b) {
  return a.address == b.address && a.name == b.name && a.identity == b.identity;
}

bool SameAnswer(const BridgeInfo& record, const PeerAddress& sender, Bytes body) {
  if (!(record.address == sender)) return false;
  // Read over a copy of the record, so that an answer without an identity keeps the record's.
  BridgeInfo again = record;
  ReadDiscoveryAnswer(sender, body, again);
  return SameBridge(record, again);
}

}  // namespace kx
