// Discovery: one broadcast request, answers collected for one whole wait time.
#include <algorithm>

#include "protocol/request_engine.h"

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

int RequestEngine::Discover(const TaggedField& filter0, const TaggedField& filter1,
                            const TaggedField& filter2, std::span<BridgeInfo> results,
                            std::int32_t& count) {
  if (discovery_.busy) return kResultBusy;
  const std::uint16_t id = TakeTransactionId();
  const std::size_t length = EncodeMessage(discoveryMessage_, settings_, id,
                                           DiscoveryRequest{{filter0, filter1, filter2}});
  if (length == 0) return kResultTooLarge;
  // The request goes out followed by 16 zero bytes.
  std::fill_n(discoveryMessage_.begin() + static_cast<std::ptrdiff_t>(length), kDiscoveryFiller,
              std::uint8_t{0});

  const std::size_t room = count > 0 ? static_cast<std::size_t>(count) : 0;
  discovery_.results = results.first(std::min(room, results.size()));
  discovery_.filled = 0;
  discovery_.busy = true;

  SendToPeer(PeerAddress{}, Bytes(discoveryMessage_.data(), length + kDiscoveryFiller));
  // Answers never end the wait: it always runs until the timer fires, and is not repeated.
  WaitForReply(Millis(settings_.waitTime));

  discovery_.busy = false;
  count = static_cast<std::int32_t>(discovery_.filled);
  discovery_.results = {};
  return kResultOk;
}

void RequestEngine::OnDiscoveryAnswer(const PeerAddress& sender, Bytes body) {
  if (!discovery_.busy || discovery_.filled >= discovery_.results.size()) return;
  const auto filled = discovery_.results.first(discovery_.filled);
  if (std::any_of(filled.begin(), filled.end(),
                  [&](const BridgeInfo& r) { return r.address == sender; })) {
    return;  // this bridge has answered already
  }

  ReadDiscoveryAnswer(sender, body, discovery_.results[discovery_.filled]);
  ++discovery_.filled;
}

}  // namespace kx
