// The bridge model fed arbitrary frames: whatever it hears, it never reads outside a frame, and
// everything it sends is a whole, valid message from its own address.
//
// The input is a list of steps, each a kind byte, a length byte and that many bytes:
//   kind % 5 == 0  the bytes as a whole Ethernet frame
//   kind % 5 == 1  first byte a message type, the rest its body, in a valid envelope to the bridge
//   kind % 5 == 2  a device command payload in a utility request on connection 1
//   kind % 5 == 3  time passes (first two bytes, milliseconds) and the probes run
//   kind % 5 == 4  a fresh login as "user" with the right password
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol/codec.h"
#include "sim/bridge_messages.h"
#include "sim/bridge_model.h"

namespace {

constexpr kx::MacAddress kUtility{0x00, 0x1b, 0x21, 0x01, 0x02, 0x03};

void Check(const kx::sim::BridgeModel& bridge, const kx::sim::SentFrames& sent) {
  for (const kx::sim::SentFrame& f : sent) {
    if (f.frame.size() < kx::sim::kMinFrameSize) std::abort();
    const std::optional<kx::EthernetFrame> parts = kx::ReadEthernetFrame(f.frame);
    if (!parts || parts->source != bridge.mac()) std::abort();
    kx::MessageHeader header;
    kx::Bytes body;
    if (!kx::ValidateMessage(parts->message, header, body)) std::abort();
  }
}

std::vector<std::uint8_t> Envelope(const kx::sim::BridgeModel& bridge, std::uint16_t type,
                                   std::uint16_t transaction, kx::Bytes body) {
  std::vector<std::uint8_t> message(kx::kMessageHeaderSize + body.size() + kx::kChecksumSize);
  kx::StoreBe16(message.data() + 7, type);
  std::copy(body.begin(), body.end(), message.begin() + kx::kMessageHeaderSize);
  kx::sim::SetTransactionId(message, transaction);  // stamps magic, length and checksum too
  return kx::sim::FrameMessage(bridge.mac(), kUtility, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kx::TimePoint now{std::chrono::hours(1)};
  kx::sim::BridgeModel bridge(kx::sim::DefaultBridgeSettings(1), now);
  std::uint16_t transaction = 1;
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    const std::uint8_t kind = data[pos];
    const std::size_t length = std::min<std::size_t>(data[pos + 1], size - pos - 2);
    const kx::Bytes bytes(data + pos + 2, length);
    pos += 2 + length;
    ++transaction;
    switch (kind % 5) {
      case 0:
        Check(bridge, bridge.Receive(now, bytes));
        break;
      case 1:
        if (!bytes.empty()) {
          Check(bridge,
                bridge.Receive(now, Envelope(bridge, bytes[0], transaction, bytes.subspan(1))));
        }
        break;
      case 2: {
        std::vector<std::uint8_t> body(4 + bytes.size());
        kx::StoreBe16(body.data(), 1);
        kx::StoreBe16(body.data() + 2, static_cast<std::uint16_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), body.begin() + 4);
        Check(bridge,
              bridge.Receive(now, Envelope(bridge, kx::kTypeUtilityRequest, transaction, body)));
        break;
      }
      case 3:
        now += kx::Millis(bytes.size() >= 2 ? kx::LoadBe16(bytes.data()) : 1000);
        Check(bridge, bridge.Advance(now));
        break;
      default: {
        std::vector<std::uint8_t> body = {0,   1,   0, 0, 0, 0,   0,   5,   4,   'u', 's',
                                          'e', 'r', 0, 6, 5, 'a', 'd', 'm', 'i', 'n'};
        Check(bridge,
              bridge.Receive(now, Envelope(bridge, kx::kTypeConnection, transaction, body)));
        break;
      }
    }
  }
  return 0;
}
