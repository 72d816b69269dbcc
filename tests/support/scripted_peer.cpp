/*
 * A frame from the segment goes through Hear, which parses it, validates it, records it and passes
 * it to the responder. In the other direction, Send has BuildFrame wrap a body into a whole frame
 * and hands it to SendRaw, which is also the way to transmit bytes that are no valid message. The
 * static body builders only produce payloads for Send; they touch no peer state.
 */
#include "support/scripted_peer.h"

#include <algorithm>

namespace kx {

ScriptedPeer::ScriptedPeer(VirtualSegment& segment, MacAddress mac, bool promiscuous)
    : segment_(segment) {
  station_ = segment_.AddPeer(mac, promiscuous, [this](Bytes frame) { Hear(frame); });
}

void ScriptedPeer::Hear(Bytes frame) {
  const std::optional<EthernetFrame> parts = ReadEthernetFrame(frame);
  if (!parts) return;
  Heard m;
  Bytes body;
  if (!ValidateMessage(parts->message, m.header, body)) return;
  m.at = segment_.clock().Now();
  m.destination = parts->destination;
  m.source = parts->source;
  // The body is copied out of the received frame, so a recorded message stays readable after the
  // callback has returned.
  m.body.assign(body.begin(), body.end());
  heard_.push_back(m);
  // Recording comes first, so a responder that looks at heard() already finds the message it is
  // answering. The reference it receives points into heard_ and holds only until another message
  // is appended.
  if (responder_) responder_(heard_.back());
}

std::vector<ScriptedPeer::Heard> ScriptedPeer::HeardOfType(std::uint16_t type) const {
  std::vector<Heard> out;
  std::copy_if(heard_.begin(), heard_.end(), std::back_inserter(out),
               [type](const Heard& m) { return m.header.type == type; });
  return out;
}

void ScriptedPeer::Send(const MacAddress& to, std::uint16_t transactionId, std::uint16_t type,
                        Bytes body, Millis delay) {
  // The source address is read when Send is called, so a delayed frame carries the address the
  // peer had at the call.
  SendRaw(BuildFrame(to, mac(), transactionId, type, body), delay);
}

void ScriptedPeer::SendRaw(Bytes frame, Millis delay) {
  segment_.Transmit(station_, frame, delay);
}

ByteVector ScriptedPeer::ConnectionBody(std::uint16_t subType, std::uint16_t status,
                                        std::uint16_t index) {
  ByteVector body(6);
  StoreBe16(&body[0], subType);
  StoreBe16(&body[2], status);
  StoreBe16(&body[4], index);
  return body;
}

ByteVector ScriptedPeer::CloseBody(std::uint16_t index) {
  ByteVector body(2);
  StoreBe16(&body[0], index);
  return body;
}

ByteVector ScriptedPeer::UtilityReplyBody(std::uint16_t index, std::uint16_t status, Bytes data) {
  return UtilityReplyBody(index, status, static_cast<std::uint16_t>(data.size()), data);
}

// The announced length is written as given and never compared with the data, so a test can build a
// reply that contradicts itself: announced 100 with 4 data bytes gives a 10-byte body whose length
// field says 100.
ByteVector ScriptedPeer::UtilityReplyBody(std::uint16_t index, std::uint16_t status,
                                          std::uint16_t announced, Bytes data) {
  // Written through the bounded writer: the size sum could wrap for an absurd span, and the
  // writer then refuses instead of storing through the data of an empty vector.
  ByteVector body(6 + data.size());
  ByteWriter writer(body);
  const bool whole =
      writer.Be16(index) && writer.Be16(status) && writer.Be16(announced) && writer.Put(data);
  if (!whole) body.clear();
  return body;
}

void ScriptedPeer::AppendField(ByteVector& list, std::uint16_t tag, Bytes value) {
  // The old size marks where the new field starts and where to cut back to if a write is refused,
  // so earlier fields survive. The text "abc" adds 6 bytes: 2 of tag, 1 of length, 3 of value. The
  // value must not point into the list itself, because the resize can move its storage.
  const std::size_t at = list.size();
  list.resize(at + 3 + value.size());
  ByteWriter writer(MutableBytes(list).subspan(at));
  const bool whole =
      writer.Be16(tag) && writer.U8(static_cast<std::uint8_t>(value.size())) && writer.Put(value);
  if (!whole) list.resize(at);
}

void ScriptedPeer::AppendField(ByteVector& list, std::uint16_t tag, std::string_view text) {
  AppendField(list, tag, Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

ByteVector BuildFrame(const MacAddress& to, const MacAddress& from, std::uint16_t transactionId,
                      std::uint16_t type, Bytes body) {
  ByteVector frame(kEthernetHeaderSize + kMessageHeaderSize + body.size() + kChecksumSize);
  WriteEthernetHeader(frame, to, from);
  // Laid out by hand rather than by the encoder under test, and without the utility's frame
  // bound, so a test can build any size.
  const MutableBytes message = MutableBytes(frame).subspan(kEthernetHeaderSize);
  StoreBe16(&message[0], kMessageMagic);
  message[2] = kMessageFixedByte;
  // The length counts the id, the type and the body, so a 6-byte body gives 10. The checksum below
  // covers that same stretch, starting at the id; the magic, the fixed byte and the length itself
  // stay outside it.
  StoreBe16(&message[3], static_cast<std::uint16_t>(4 + body.size()));
  StoreBe16(&message[5], transactionId);
  StoreBe16(&message[7], type);
  std::copy(body.begin(), body.end(), message.begin() + kMessageHeaderSize);
  StoreBe16(&message[kMessageHeaderSize + body.size()],
            MessageChecksum(message.subspan(5, 4 + body.size())));
  return frame;
}

}  // namespace kx
