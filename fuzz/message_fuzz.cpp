// Received messages, from the envelope to the reply handlers.
//
// The checksum of the whole input is compared with its bit-by-bit definition first.
// The whole input is first checked as one message: ParseHeader and ValidateMessage must only
// accept what the envelope allows and hand on a body inside the input. Then the input drives a
// request engine on a virtual segment: the first byte picks a request (discovery, connect,
// utility exchange after a clean connect, or none), and the rest describes frames that a peer
// sends back while the request waits. Each frame description is
//   flags (1)  bit 0: transaction id from the next 2 bytes instead of the request's
//              bit 1: source is the utility's own address   bit 2: checksum damaged
//              bit 3: length field L from the next 2 bytes   bit 4: sent to broadcast
//              bit 5: source is a third station              bit 6: padded to 60 bytes
//              bit 7: last byte cut off
//   type (2), body length (2), body
// so that the fuzzer reaches the handlers with valid checksums. Whatever arrives, the engine must
// keep its results inside the caller's array, the table and the reply buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "link/adapter.h"
#include "link/virtual_segment.h"
#include "protocol/codec.h"
#include "protocol/console_wait_host.h"
#include "protocol/request_engine.h"

namespace {

using kx::Bytes;
using kx::MacAddress;

constexpr MacAddress kUtility = {0x02, 0, 0, 0, 0, 0x01};
constexpr MacAddress kBridge = {0x02, 0, 0, 0, 0, 0xB1};
constexpr MacAddress kThird = {0x02, 0, 0, 0, 0, 0xB2};
constexpr MacAddress kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void Check(bool condition) {
  if (!condition) std::abort();
}

// The checksum folds several bytes at a time; on any input, from any running value, it must
// equal the plain bit-by-bit definition.
void CheckChecksum(Bytes input) {
  std::uint16_t initial = 0;
  if (input.size() >= 2) initial = static_cast<std::uint16_t>(input[0] << 8 | input[1]);
  std::uint16_t crc = initial;
  for (const std::uint8_t b : input) {
    crc = static_cast<std::uint16_t>(crc ^ (b << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<std::uint16_t>(crc << 1);
    }
  }
  Check(kx::MessageChecksum(input, initial) == crc);
}

void CheckEnvelope(Bytes input) {
  kx::MessageHeader header;
  if (kx::ParseHeader(input, header)) Check(input.size() >= kx::kMinReceivedMessage);
  kx::Bytes body;
  if (!kx::ValidateMessage(input, header, body)) return;
  Check(header.magic == kx::kMessageMagic && header.length >= 4);
  Check(body.size() == header.length - 4u);
  Check(body.data() == input.data() + kx::kMessageHeaderSize);
  Check(input.size() >= body.size() + kx::kMessageHeaderSize + kx::kChecksumSize);
}

struct FramePlan {
  std::uint8_t flags = 0;
  std::uint16_t id = 0;
  std::uint16_t length = 0;
  std::uint16_t type = 0;
  std::vector<std::uint8_t> body;
};

std::vector<FramePlan> ParsePlans(kx::ByteReader reader) {
  std::vector<FramePlan> plans;
  while (plans.size() < 16) {
    FramePlan s;
    std::uint16_t bodyLength = 0;
    if (!reader.U8(s.flags)) break;
    if ((s.flags & 0x01) != 0 && !reader.Be16(s.id)) break;
    if ((s.flags & 0x08) != 0 && !reader.Be16(s.length)) break;
    if (!reader.Be16(s.type) || !reader.Be16(bodyLength)) break;
    Bytes body;
    if (!reader.Take(std::min<std::size_t>(bodyLength, reader.remaining()), body)) break;
    s.body.assign(body.begin(), body.end());
    plans.push_back(std::move(s));
  }
  return plans;
}

std::vector<std::uint8_t> BuildFrame(const FramePlan& s, std::uint16_t requestId) {
  const std::size_t messageLength = kx::kMessageHeaderSize + s.body.size() + kx::kChecksumSize;
  std::vector<std::uint8_t> f(kx::kEthernetHeaderSize + messageLength);
  const MacAddress& to = (s.flags & 0x10) != 0 ? kBroadcast : kUtility;
  const MacAddress& from = (s.flags & 0x02) != 0   ? kUtility
                           : (s.flags & 0x20) != 0 ? kThird
                                                   : kBridge;
  kx::WriteEthernetHeader(f, to, from);
  std::uint8_t* m = &f[kx::kEthernetHeaderSize];
  kx::StoreBe16(m, kx::kMessageMagic);
  m[2] = kx::kMessageFixedByte;
  const auto covered = static_cast<std::uint16_t>(4 + s.body.size());
  kx::StoreBe16(m + 3, (s.flags & 0x08) != 0 ? s.length : covered);
  kx::StoreBe16(m + 5, (s.flags & 0x01) != 0 ? s.id : requestId);
  kx::StoreBe16(m + 7, s.type);
  std::copy(s.body.begin(), s.body.end(), m + kx::kMessageHeaderSize);
  std::uint16_t checksum = kx::MessageChecksum(Bytes(m + 5, covered));
  if ((s.flags & 0x04) != 0) checksum ^= 0x0100;
  kx::StoreBe16(m + kx::kMessageHeaderSize + s.body.size(), checksum);
  if ((s.flags & 0x40) != 0 && f.size() < 60) f.resize(60, 0);
  if ((s.flags & 0x80) != 0) f.pop_back();
  return f;
}

// The utility on a virtual segment, with a bridge that answers its requests with the frames of
// the input (each request type once) and accepts one clean connect when asked to.
struct Harness {
  explicit Harness(std::vector<FramePlan> framePlans) : plans(std::move(framePlans)) {
    bridge = segment.AddPeer(kBridge, false, [this](Bytes frame) { Hear(frame); });
    third = segment.AddPeer(kThird, false, [](Bytes) {});
    adapter.LinkStartup();
    opened = adapter.Open(0);
    engine.SetProtocolSettings(1500, 1, 50);
  }

  void Hear(Bytes frame) {
    kx::MessageHeader header;
    Bytes body;
    const std::optional<kx::EthernetFrame> parts = kx::ReadEthernetFrame(frame);
    if (!parts || !kx::ValidateMessage(parts->message, header, body)) return;
    if (acceptConnect && header.type == kx::kTypeConnection) {
      FramePlan accept;
      accept.type = kx::kTypeConnection;
      accept.body = {0x00, 0x02, 0x00, 0x00, 0x00, 0x01};  // connect reply, status 0, index 1
      Transmit(BuildFrame(accept, header.transactionId), 1);
      return;
    }
    if (header.type >= answered.size() || answered[header.type]) return;
    answered[header.type] = true;
    int delay = 1;
    for (const FramePlan& s : plans)
      Transmit(BuildFrame(s, header.transactionId), delay++);
  }

  void Transmit(const std::vector<std::uint8_t>& frame, int delayMs) {
    segment.Transmit(bridge, frame, kx::Millis(delayMs));
  }

  std::vector<FramePlan> plans;
  std::vector<bool> answered = std::vector<bool>(32, false);
  bool acceptConnect = false;
  kx::VirtualClock clock;
  kx::VirtualSegment segment{clock};
  kx::VirtualAdapter& station = segment.AddAdapterStation("fz0", kUtility);
  int bridge = -1;
  int third = -1;
  std::ostringstream diagnostics;
  kx::Adapter adapter{station, diagnostics};
  kx::ConsoleWaitHost host{clock};
  kx::RequestEngine engine{adapter, host};
  bool opened = false;
};

void CheckTable(const kx::RequestEngine& engine) {
  for (int i = 1; i <= 8; ++i) {
    const kx::ConnectionSlot* slot = engine.Connections().Slot(i);
    Check(slot != nullptr && slot->address.length <= 16);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, size);
  CheckChecksum(input);
  CheckEnvelope(input);
  if (size == 0 || size > 8192) return 0;

  Harness h(ParsePlans(kx::ByteReader(input.subspan(1))));
  if (!h.opened) std::abort();
  kx::RequestEngine& engine = h.engine;
  switch (data[0] % 4) {
    case 0: {
      std::vector<kx::BridgeInfo> results(4);
      std::int32_t count = 3;
      const kx::TaggedField filter = *kx::MakeTaggedField(0, "K-Dax");
      Check(engine.Discover(filter, filter, filter, results, count) == kx::kResultOk);
      Check(count >= 0 && count <= 3);
      Check(results[3].address == kx::PeerAddress{});
      for (int i = 0; i < count; ++i) {
        const kx::BridgeInfo& r = results[static_cast<std::size_t>(i)];
        Check(r.address == kx::PeerAddress::FromMac(kBridge) ||
              r.address == kx::PeerAddress::FromMac(kThird));
        Check(r.Name().size() < 80 && r.Vendor().size() < 80);
      }
      break;
    }
    case 1: {
      std::uint16_t index = 0xABCD;
      const int result = engine.Connect(kx::PeerAddress::FromMac(kBridge), "user", "pw", index);
      if (result == kx::kResultOk) {
        Check(index >= 1 && index <= 8);
        Check(engine.FindConnection(index, kx::PeerAddress::FromMac(kBridge)) == 1);
      } else {
        Check(index == 0xABCD);
      }
      break;
    }
    case 2: {
      h.acceptConnect = true;
      std::uint16_t index = 0;
      Check(engine.Connect(kx::PeerAddress::FromMac(kBridge), "user", "pw", index) ==
            kx::kResultOk);
      h.acceptConnect = false;
      kx::UtilityReply reply;
      const std::vector<std::uint8_t> payload = {1, 2, 3, 4};
      static_cast<void>(engine.ExchangeUtility(index, payload, reply));
      Check(reply.data.size() < kx::kUtilityReplyRoom);
      Check(!reply.complete || reply.data.size() == reply.announcedLength);
      // Reading every byte handed out must stay inside the reply buffer (checked by ASan).
      unsigned sum = 0;
      for (const std::uint8_t b : reply.data)
        sum += b;
      (void)sum;
      break;
    }
    default:
      for (const FramePlan& s : h.plans) {
        const std::vector<std::uint8_t> frame = BuildFrame(s, 0);
        engine.HandleFrame(frame.data(), static_cast<std::int32_t>(frame.size()));
      }
      break;
  }
  Check(!engine.WaitInProgress());
  CheckTable(engine);
  return 0;
}
