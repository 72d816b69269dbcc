// ScriptedPeer: a raw station on a VirtualSegment whose answers come from test code, standing in
// for a bridge (or any other station) in tests of the request engine and the layers above.
//
//   ScriptedPeer bridge(segment, kBridgeMac);
//   bridge.OnMessage([&](const ScriptedPeer::Heard& m) {
//     if (m.header.type == kTypeUtilityRequest)
//       bridge.Send(m.source, m.header.transactionId, kTypeUtilityReply,
//                   ScriptedPeer::UtilityReplyBody(1, 0, data));
//   });
//
// The peer hears frames sent to its address and broadcast frames; every valid protocol message
// among them is recorded and handed to the responder. Sends go on the segment at once or after
// a delay, from the peer's current address.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "link/virtual_segment.h"
#include "protocol/codec.h"

namespace kx {

using ByteVector = std::vector<std::uint8_t>;

class ScriptedPeer {
 public:
  struct Heard {
    TimePoint at;
    MacAddress destination{};
    MacAddress source{};
    MessageHeader header;
    ByteVector body;
  };
  using Responder = std::function<void(const Heard&)>;

  // The segment outlives the peer.
  ScriptedPeer(VirtualSegment& segment, MacAddress mac, bool promiscuous = false);
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int station() const { return station_; }
  MacAddress mac() const { return segment_.Mac(station_); }
  PeerAddress address() const { return PeerAddress::FromMac(mac()); }

  // Replaces the responder (none: the peer stays silent but still records what it hears).
  void OnMessage(Responder responder) { responder_ = std::move(responder); }
  const std::vector<Heard>& heard() const { return heard_; }
  // The messages heard of one type, oldest first.
  std::vector<Heard> HeardOfType(std::uint16_t type) const;

  // Sends one message from this peer to `to`, `delay` from now.
  void Send(const MacAddress& to, std::uint16_t transactionId, std::uint16_t type, Bytes body,
            Millis delay = Millis(0));
  // Puts any bytes on the segment from this peer.
  void SendRaw(Bytes frame, Millis delay = Millis(0));

  // --- bodies a bridge sends ---
  static ByteVector ConnectionBody(std::uint16_t subType, std::uint16_t status,
                                   std::uint16_t index);
  static ByteVector CloseBody(std::uint16_t index);
  // Index, status, data length (data.size() unless `announced` is given), data.
  static ByteVector UtilityReplyBody(std::uint16_t index, std::uint16_t status, Bytes data);
  static ByteVector UtilityReplyBody(std::uint16_t index, std::uint16_t status,
                                     std::uint16_t announced, Bytes data);
  // Appends one tagged field (tag, length byte, value) to a field list.
  static void AppendField(ByteVector& list, std::uint16_t tag, Bytes value);
  static void AppendField(ByteVector& list, std::uint16_t tag, std::string_view text);

 private:
  void Hear(Bytes frame);

  VirtualSegment& segment_;
  int station_ = -1;
  Responder responder_;
  std::vector<Heard> heard_;
};

// One whole Ethernet frame carrying a protocol message (magic, fixed byte 0x40, L, id, type,
// body, checksum).
ByteVector BuildFrame(const MacAddress& to, const MacAddress& from, std::uint16_t transactionId,
                      std::uint16_t type, Bytes body);

}  // namespace kx
