// The management protocol's frame envelope, message layout, checksum and field codec.
//
// A protocol message travels as the payload of one Ethernet II frame of EtherType 0xAAAA:
//
//   offset  size   field
//   0       2      magic 0xF558
//   2       1      fixed byte: 0x40 when sent, not examined on receipt
//   3       2      L = 4 + body length (bytes from offset 5 to the end of the body)
//   5       2      transaction id
//   7       2      message type
//   9       L - 4  body, laid out by type
//   5 + L   2      MessageChecksum over the L bytes from offset 5
//
// Every multi-byte field is big-endian. Nothing here keeps state or does I/O: the encoder writes
// into the caller's buffer and the readers only look at the bytes of the span they are given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/bytes.h"
#include "link/ether_type.h"
#include "protocol/settings.h"

namespace kx {

inline constexpr std::uint16_t kEtherType = kManagementEtherType;
inline constexpr std::size_t kEthernetHeaderSize = 14;  // destination, source, EtherType
inline constexpr std::uint16_t kMessageMagic = 0xF558;
inline constexpr std::uint8_t kMessageFixedByte = 0x40;
inline constexpr std::size_t kMessageHeaderSize = 9;  // magic, fixed byte, L, id, type
inline constexpr std::size_t kChecksumSize = 2;
// A message with an empty body: L = 4, 11 bytes.
inline constexpr std::size_t kEmptyMessageSize = kMessageHeaderSize + kChecksumSize;
// ParseHeader wants at least this many received bytes.
inline constexpr std::size_t kMinReceivedMessage = 12;

// Message types this system sends or reads.
inline constexpr std::uint16_t kTypeDiscoveryRequest = 0;
inline constexpr std::uint16_t kTypeDiscoveryAnswer = 1;
inline constexpr std::uint16_t kTypeConnection = 4;
inline constexpr std::uint16_t kTypeClose = 5;
inline constexpr std::uint16_t kTypeUtilityRequest = 20;
inline constexpr std::uint16_t kTypeUtilityReply = 21;

// The tag that ends a list of tagged fields.
inline constexpr std::uint16_t kEndOfFields = 0xFFFF;
// Tags of a discovery answer; a discovery request's three filters use the first three.
inline constexpr std::uint16_t kTagVendor = 0;
inline constexpr std::uint16_t kTagProduct = 1;
inline constexpr std::uint16_t kTagBrand = 2;
inline constexpr std::uint16_t kTagName = 3;
inline constexpr std::uint16_t kTagIdentity = 0x2000;
// Room of the record that GetField fills, as its callers pass it: tag, length and at most 253
// value bytes.
inline constexpr std::size_t kFieldCapacity = 256;

// CRC-16 with polynomial 0x1021, most significant bit first, no final inversion (CRC-16/XMODEM
// when initial is 0, which every caller passes). "123456789" gives 0x31C3, "abc" 0x9DD6.
std::uint16_t MessageChecksum(Bytes data, std::uint16_t initial = 0);

// One tagged field: on the wire tag (u16), length (u8), then `length` value bytes. Texts travel
// without a terminating zero. Only value[0, length) is significant.
struct TaggedField {
  std::uint16_t tag = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, 255> value{};

  Bytes Value() const { return Bytes(value.data(), length); }
};

// A tagged field holding `text`; nullopt when the text is longer than the 255 bytes a length
// byte can announce.
std::optional<TaggedField> MakeTaggedField(std::uint16_t tag, std::string_view text);

// A station address: a length byte (0..16) and 16 address bytes. Bridges are addressed by their
// 6-byte MAC address; length 0 means broadcast when sending. Two addresses are equal when their
// lengths and their first `length` address bytes are equal (a length above 16 compares all 16).
struct PeerAddress {
  std::uint8_t length = 0;
  std::array<std::uint8_t, 16> address{};

  static PeerAddress FromMac(const MacAddress& mac);
  // The first 6 address bytes, whatever the length byte says.
  MacAddress Mac() const;

  friend bool operator==(const PeerAddress& a, const PeerAddress& b);
};

// The decoded head of a received message.
struct MessageHeader {
  std::uint16_t magic = 0;
  std::uint8_t fixedByte = 0;
  std::uint16_t length = 0;  // L
  std::uint16_t transactionId = 0;
  std::uint16_t type = 0;
};

// --- Ethernet frames ---------------------------------------------------------------------------

inline constexpr MacAddress kEthernetBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The longest frame a message travels in: the header and a 1500-byte message.
inline constexpr std::size_t kMaxEthernetFrame =
    kEthernetHeaderSize + static_cast<std::size_t>(kMaxFrameSize);

// Writes the 14-byte Ethernet header at the start of `frame`: `destination`, `source`, EtherType
// 0xAAAA. False, writing nothing, when `frame` is shorter than the header.
bool WriteEthernetHeader(MutableBytes frame, const MacAddress& destination,
                         const MacAddress& source);
// The destination of a frame to `target`: broadcast when its length is 0, otherwise its first 6
// address bytes.
MacAddress FrameDestination(const PeerAddress& target);

// A received frame taken apart. `message` views the frame's bytes after the header.
struct EthernetFrame {
  MacAddress destination{};
  MacAddress source{};
  std::uint16_t etherType = 0;
  Bytes message;
};
// The parts of a received frame that may carry a message: more than 14 and at most 1514 bytes,
// EtherType 0xAAAA. Whether the message itself is valid is ValidateMessage's to say.
std::optional<EthernetFrame> ReadEthernetFrame(Bytes frame);
// The parts of any frame with a whole 14-byte header, whatever its EtherType and length (for
// readers that look at damaged or foreign frames too); `message` may be empty.
std::optional<EthernetFrame> SplitEthernetFrame(Bytes frame);

// --- Encoding ---------------------------------------------------------------------------------
//
// Field writers. `message` is the room one message may take, so message.size() is the frame
// bound M. Each writes its field at `position`, advances `position` past it and returns true; a
// field of k bytes fits only when position + k + 2 <= M, which keeps the two checksum bytes
// free. A field that does not fit is not written at all and the result is false.
bool PutByte(MutableBytes message, std::size_t& position, std::uint8_t value);
bool PutWord(MutableBytes message, std::size_t& position, std::uint16_t value);
bool PutTaggedField(MutableBytes message, std::size_t& position, const TaggedField& field);
// Fails, writing nothing, for a text of more than 255 bytes: its length would not fit the length
// byte, and a wrong length byte must never reach the wire.
bool PutTaggedString(MutableBytes message, std::size_t& position, std::uint16_t tag,
                     std::string_view text);
// The raw bytes only; where the layout carries a count, the caller writes it first.
bool PutBlock(MutableBytes message, std::size_t& position, Bytes block);

// Every message is written in three steps: BeginMessage writes the head (magic, fixed byte,
// transaction id, type) into `room` and returns where the body starts (0, writing nothing, when
// not even an empty message fits); the field writers add the body; FinishMessage writes the length
// L and the checksum once the body ends at `end` (the field writers kept room for it) and returns
// the message's length, L + 7.
std::size_t BeginMessage(MutableBytes room, std::uint16_t transactionId, std::uint16_t type);
std::size_t FinishMessage(MutableBytes room, std::size_t end);

// Bodies of the four message types the system sends.
struct DiscoveryRequest {  // type 0: three filters, in sending order, no end marker
  std::array<TaggedField, 3> filters;
};
struct ConnectionMessage {  // type 4; userName (tag 5) and password (tag 6) only for sub-type 1
  std::uint16_t subType = 0;
  std::uint16_t status = 0;
  std::uint16_t connectionIndex = 0;
  std::string_view userName;
  std::string_view password;
};
struct CloseMessage {  // type 5
  std::uint16_t connectionIndex = 0;
};
struct UtilityRequest {  // type 20: index, payload length, payload
  std::uint16_t connectionIndex = 0;
  Bytes payload;
  // More payload, sent right after `payload` (a command's data from where the caller keeps it,
  // so that it is copied once, into the frame).
  Bytes payloadTail{};
};

// Any type with a body built by the caller: what a bridge (the simulator, a test's peer) sends.
struct RawMessage {
  std::uint16_t type = 0;
  Bytes body;
};

inline constexpr std::uint16_t kSubTypeConnectRequest = 1;
inline constexpr std::uint16_t kSubTypeConnectReply = 2;
inline constexpr std::uint16_t kSubTypeProbe = 3;
inline constexpr std::uint16_t kSubTypeProbeAnswer = 4;
inline constexpr std::uint16_t kTagUserName = 5;
inline constexpr std::uint16_t kTagPassword = 6;

// Writes one whole message (header, body, checksum) at the start of `buffer` and returns its
// length L + 7, at most settings.MessageLimit() and at most buffer.size(). Returns 0 when the
// message does not fit; the buffer's contents are then unspecified and nothing must be sent.
std::size_t EncodeMessage(MutableBytes buffer, const ProtocolSettings& settings,
                          std::uint16_t transactionId, const DiscoveryRequest& body);
std::size_t EncodeMessage(MutableBytes buffer, const ProtocolSettings& settings,
                          std::uint16_t transactionId, const ConnectionMessage& body);
std::size_t EncodeMessage(MutableBytes buffer, const ProtocolSettings& settings,
                          std::uint16_t transactionId, const CloseMessage& body);
std::size_t EncodeMessage(MutableBytes buffer, const ProtocolSettings& settings,
                          std::uint16_t transactionId, const UtilityRequest& body);
std::size_t EncodeMessage(MutableBytes buffer, const ProtocolSettings& settings,
                          std::uint16_t transactionId, const RawMessage& message);

// --- Reading ----------------------------------------------------------------------------------
//
// The readers only look at bytes inside the span they are given.

// Fills `header` from the first 9 bytes; false (header untouched) when fewer than 12 bytes were
// received.
bool ParseHeader(Bytes message, MessageHeader& header);

// True when the received message may be routed: the header parses, the magic is 0xF558, L is at
// least 4 (it must cover the transaction id and the type), at least L + 7 bytes arrived and the
// checksum matches. The fixed byte is not examined; bytes after the checksum (Ethernet pad) are
// ignored. On success `body` views the L - 4 body bytes from offset 9 of `message`.
bool ValidateMessage(Bytes message, MessageHeader& header, Bytes& body);

// Position in `body` of the first tagged field with `tag`. The walk stops, finding nothing, at
// the end tag 0xFFFF, when fewer than 3 bytes remain, or at a field that would run past the
// body; so a returned field always lies wholly inside the body.
std::optional<std::size_t> FindField(Bytes body, std::uint16_t tag);

// FindField, then copies the field into `out` when tag, length and value (3 + length bytes) fit
// `capacity`; otherwise false and `out` is not changed.
bool GetField(Bytes body, std::uint16_t tag, TaggedField& out,
              std::size_t capacity = kFieldCapacity);

// --- Message bodies, decoded ------------------------------------------------------------------
//
// Each decoder takes a body as ValidateMessage hands it on and returns views into it, so the
// body must outlive the result. A body too short for the fixed fields of its type gives nullopt;
// bytes after the last field are ignored. Where a length field announces more bytes than the
// body carries, the fixed fields are still returned and the announced part is nullopt, so a
// reader can tell what the message was and decide for itself what to do with it.

// Type 0: the vendor, product and brand filters; a filter the request does not carry is empty,
// and an empty filter matches any bridge.
struct DiscoveryRequestFields {
  std::array<std::string_view, 3> filters;  // tags 0, 1, 2
};
DiscoveryRequestFields DecodeDiscoveryRequest(Bytes body);

// Type 1: each field as the bridge sent it, nullopt when the answer does not carry it.
struct DiscoveryAnswerFields {
  std::optional<std::string_view> vendor;   // tag 0
  std::optional<std::string_view> product;  // tag 1
  std::optional<std::string_view> brand;    // tag 2
  std::optional<std::string_view> name;     // tag 3
  std::optional<Bytes> identity;            // tag 0x2000: 6 bytes from a bridge
};
DiscoveryAnswerFields DecodeDiscoveryAnswer(Bytes body);

// Type 4: sub-type, status and index (6 bytes); then, in a connect request only, the tagged user
// name and password, each nullopt when the request does not carry it.
struct ConnectionFields {
  std::uint16_t subType = 0;
  std::uint16_t status = 0;
  std::uint16_t connectionIndex = 0;
  std::optional<std::string_view> userName;  // tag 5
  std::optional<std::string_view> password;  // tag 6
};
std::optional<ConnectionFields> DecodeConnectionMessage(Bytes body);

// Type 5: the index (2 bytes).
std::optional<CloseMessage> DecodeClose(Bytes body);

// Type 20: index and payload length (4 bytes), then the payload.
struct UtilityRequestFields {
  std::uint16_t connectionIndex = 0;
  std::uint16_t payloadLength = 0;
  std::optional<Bytes> payload;  // nullopt when payloadLength runs past the body
};
std::optional<UtilityRequestFields> DecodeUtilityRequest(Bytes body);

// Type 21: index, status and data length (6 bytes), then the data.
struct UtilityReplyFields {
  std::uint16_t connectionIndex = 0;
  std::uint16_t status = 0;
  std::uint16_t dataLength = 0;
  std::optional<Bytes> data;  // nullopt when dataLength runs past the body
};
std::optional<UtilityReplyFields> DecodeUtilityReply(Bytes body);

}  // namespace kx
