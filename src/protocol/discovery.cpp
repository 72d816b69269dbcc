// A bridge's discovery answer read into its record.
#include <algorithm>

#include "protocol/connections.h"

namespace kx {
namespace {

// Texts of a discovery answer shorter than this are copied with their terminating zero; longer
// ones leave the field empty.
constexpr std::size_t kTextRoom = 80;

void CopyText(const TaggedField& field, std::array<std::uint8_t, kTextRoom>& room) {
  std::copy_n(field.value.begin(), field.length, room.begin());
  room[field.length] = 0;
}

}  // namespace

void ReadDiscoveryAnswer(const PeerAddress& sender, Bytes body, BridgeInfo& record) {
  record.address = sender;
  record.vendor.fill(0);
  record.product.fill(0);
  record.brand.fill(0);
  record.name.fill(0);
  record.spare.fill(0);

  const std::pair<std::uint16_t, std::array<std::uint8_t, kTextRoom>*> texts[] = {
      {kTagVendor, &record.vendor},
      {kTagProduct, &record.product},
      {kTagBrand, &record.brand},
      {kTagName, &record.name},
  };
  TaggedField field;
  for (const auto& [tag, room] : texts) {
    if (GetField(body, tag, field) && field.length < kTextRoom) CopyText(field, *room);
  }
  // The identity takes the value and its terminating zero, but never more than its 6 bytes; an
  // answer without one leaves the caller's identity as it was.
  if (GetField(body, kTagIdentity, field) && field.length < kTextRoom) {
    const std::size_t n = std::min<std::size_t>(field.length, record.identity.size());
    std::copy_n(field.value.begin(), n, record.identity.begin());
    if (n < record.identity.size()) record.identity[n] = 0;
  }
}

}  // namespace kx
