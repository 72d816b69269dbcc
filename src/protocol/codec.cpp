#include "protocol/codec.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KX_CHECKSUM_FOLDING 1
#include <immintrin.h>
#else
#define KX_CHECKSUM_FOLDING 0
#endif

namespace kx {
namespace {

constexpr std::uint16_t kPolynomial = 0x1021;

// Slicing tables: kChecksumTables[k][b] is the checksum contribution of byte b followed by k zero
// bytes, so eight bytes are folded in with eight independent look-ups instead of a chain of eight
// dependent ones. A whole 512-byte write request took several microseconds byte by byte.
constexpr std::size_t kSlices = 8;
using ChecksumTables = std::array<std::array<std::uint16_t, 256>, kSlices>;

constexpr ChecksumTables MakeChecksumTables() {
  ChecksumTables tables{};
  for (std::size_t i = 0; i < 256; ++i) {
    auto crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ kPolynomial)
                                : static_cast<std::uint16_t>(crc << 1);
    }
    tables[0][i] = crc;
  }
  for (std::size_t k = 1; k < kSlices; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint16_t previous = tables[k - 1][i];
      tables[k][i] = static_cast<std::uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
    }
  }
  return tables;
}

constexpr ChecksumTables kChecksumTables = MakeChecksumTables();

// Eight bytes at a time, then byte by byte.
std::uint16_t SlicedChecksum(Bytes data, std::uint16_t initial) {
  const auto& t = kChecksumTables;
  std::uint16_t crc = initial;
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  // The register meets the first two bytes of each group; the other six only shift through.
  for (; left >= kSlices; left -= kSlices, p += kSlices) {
    crc = static_cast<std::uint16_t>(t[7][((crc >> 8) ^ p[0]) & 0xFF] ^ t[6][(crc ^ p[1]) & 0xFF] ^
                                     t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                                     t[1][p[6]] ^ t[0][p[7]]);
  }
  for (; left != 0; --left, ++p) {
    crc = static_cast<std::uint16_t>(t[0][((crc >> 8) ^ *p) & 0xFF] ^ (crc << 8));
  }
  return crc;
}

#if KX_CHECKSUM_FOLDING
// Long inputs (a write request carries 512 data bytes) are folded with carry-less
// multiplication where the processor has it. The checksum is the remainder of D(x) * x^16 modulo
// P(x) = x^16 + 0x1021, where D is the data with the initial value added to its first 16 bits,
// and any polynomial congruent to D modulo P leaves the same remainder. A 128-bit state
// S = hi * x^64 + lo that is followed by n more bits becomes
//   S * x^n  =  hi * (x^(n+64) mod P) + lo * (x^n mod P)   (mod P),
// two products of at most 80 bits. Four states take turns over 16-byte blocks (each followed by
// the other three's 384 bits before its own next block), so the multiplications overlap; then
// they are folded into one, and the tables finish the last 128 bits and the bytes left over.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kLanes = 4;
constexpr std::size_t kFoldMinimum = kLanes * kBlock;

constexpr std::uint64_t PowerOfXModP(int exponent) {
  std::uint32_t r = 1;
  for (int i = 0; i < exponent; ++i) {
    r <<= 1;
    if ((r & 0x10000U) != 0) r ^= 0x10000U | kPolynomial;
  }
  return r;
}

constexpr std::uint64_t kLaneHigh = PowerOfXModP(512 + 64);  // past the other lanes' blocks
constexpr std::uint64_t kLaneLow = PowerOfXModP(512);
constexpr std::uint64_t kBlockHigh = PowerOfXModP(128 + 64);  // past one block
constexpr std::uint64_t kBlockLow = PowerOfXModP(128);

bool FoldingAvailable() {
  static const bool available =
      __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("ssse3") != 0;
  return available;
}

#define KX_FOLDING_TARGET __attribute__((target("pclmul,ssse3")))

// A block as a 128-bit number, its first byte the most significant.
KX_FOLDING_TARGET inline __m128i LoadBlock(const std::uint8_t* p) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i block;
  std::memcpy(&block, p, sizeof block);
  return _mm_shuffle_epi8(block, reverse);
}

// state * x^n + next, with `powers` = (x^(n+64) mod P, x^n mod P).
KX_FOLDING_TARGET inline __m128i Fold(__m128i state, __m128i powers, __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(state, powers, 0x11);
  const __m128i low = _mm_clmulepi64_si128(state, powers, 0x00);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// `data` holds whole blocks, at least kLanes of them; returns the running checksum after them.
KX_FOLDING_TARGET std::uint16_t FoldedChecksum(Bytes data, std::uint16_t initial) {
  const std::uint8_t* p = data.data();
  const std::size_t n = data.size();
  const __m128i lanePowers =
      _mm_set_epi64x(static_cast<long long>(kLaneHigh), static_cast<long long>(kLaneLow));
  const __m128i blockPowers =
      _mm_set_epi64x(static_cast<long long>(kBlockHigh), static_cast<long long>(kBlockLow));
  const __m128i start = _mm_set_epi64x(static_cast<long long>(std::uint64_t{initial} << 48), 0);
  // A plain array: std::array would drop the vector type's alignment attribute.
  __m128i lane[kLanes] = {_mm_xor_si128(LoadBlock(p), start), LoadBlock(p + kBlock),
                          LoadBlock(p + 2 * kBlock), LoadBlock(p + 3 * kBlock)};
  std::size_t at = kLanes * kBlock;
  for (; n - at >= kLanes * kBlock; at += kLanes * kBlock) {
    for (std::size_t i = 0; i < kLanes; ++i)
      lane[i] = Fold(lane[i], lanePowers, LoadBlock(p + at + i * kBlock));
  }
  __m128i state = lane[0];
  for (std::size_t i = 1; i < kLanes; ++i)
    state = Fold(state, blockPowers, lane[i]);
  for (; at != n; at += kBlock)
    state = Fold(state, blockPowers, LoadBlock(p + at));
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  std::array<std::uint8_t, kBlock> last{};
  const __m128i bytes = _mm_shuffle_epi8(state, reverse);
  std::memcpy(last.data(), &bytes, last.size());
  return SlicedChecksum(last, 0);
}
#undef KX_FOLDING_TARGET
#endif

// A field of `size` bytes fits at `position` when it leaves the two checksum bytes free.
bool Fits(MutableBytes message, std::size_t position, std::size_t size) {
  return position <= message.size() && size + kChecksumSize <= message.size() - position;
}

// The room a message may take: the caller's buffer cut to the frame bound.
MutableBytes MessageRoom(MutableBytes buffer, const ProtocolSettings& settings) {
  return buffer.first(std::min(buffer.size(), settings.MessageLimit()));
}

// The value of the first field with `tag`, whole inside `body`; nullopt when there is none.
std::optional<Bytes> FieldValue(Bytes body, std::uint16_t tag) {
  const std::optional<std::size_t> pos = FindField(body, tag);
  if (!pos) return std::nullopt;
  return body.subspan(*pos + 3, body[*pos + 2]);
}

std::optional<std::string_view> FieldText(Bytes body, std::uint16_t tag) {
  const std::optional<Bytes> value = FieldValue(body, tag);
  if (!value) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(value->data()), value->size());
}

}  // namespace

std::uint16_t MessageChecksum(Bytes data, std::uint16_t initial) {
#if KX_CHECKSUM_FOLDING
  if (data.size() >= kFoldMinimum && FoldingAvailable()) {
    const std::size_t folded = data.size() - data.size() % kBlock;
    return SlicedChecksum(data.subspan(folded), FoldedChecksum(data.first(folded), initial));
  }
#endif
  return SlicedChecksum(data, initial);
}

std::optional<TaggedField> MakeTaggedField(std::uint16_t tag, std::string_view text) {
  TaggedField field;
  if (text.size() > field.value.size()) return std::nullopt;
  field.tag = tag;
  field.length = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), field.value.begin());
  return field;
}

PeerAddress PeerAddress::FromMac(const MacAddress& mac) {
  PeerAddress peer;
  peer.length = static_cast<std::uint8_t>(mac.size());
  std::copy(mac.begin(), mac.end(), peer.address.begin());
  return peer;
}

MacAddress PeerAddress::Mac() const {
  MacAddress mac{};
  std::copy_n(address.begin(), mac.size(), mac.begin());
  return mac;
}

bool operator==(const PeerAddress& a, const PeerAddress& b) {
  if (a.length != b.length) return false;
  const std::size_t n = std::min<std::size_t>(a.length, a.address.size());
  return std::equal(a.address.begin(), a.address.begin() + static_cast<std::ptrdiff_t>(n),
                    b.address.begin());
}

bool WriteEthernetHeader(MutableBytes frame, const MacAddress& destination,
                         const MacAddress& source) {
  if (frame.size() < kEthernetHeaderSize) return false;
  std::copy(destination.begin(), destination.end(), frame.begin());
  std::copy(source.begin(), source.end(), frame.begin() + 6);
  StoreBe16(frame.data() + 12, kEtherType);
  return true;
}

MacAddress FrameDestination(const PeerAddress& target) {
  return target.length == 0 ? kEthernetBroadcast : target.Mac();
}

std::optional<EthernetFrame> ReadEthernetFrame(Bytes frame) {
  if (frame.size() <= kEthernetHeaderSize || frame.size() > kMaxEthernetFrame) return std::nullopt;
  std::optional<EthernetFrame> parts = SplitEthernetFrame(frame);
  if (!parts || parts->etherType != kEtherType) return std::nullopt;
  return parts;
}

std::optional<EthernetFrame> SplitEthernetFrame(Bytes frame) {
  if (frame.size() < kEthernetHeaderSize) return std::nullopt;
  EthernetFrame parts;
  std::copy_n(frame.begin(), 6, parts.destination.begin());
  std::copy_n(frame.begin() + 6, 6, parts.source.begin());
  parts.etherType = LoadBe16(frame.data() + 12);
  parts.message = frame.subspan(kEthernetHeaderSize);
  return parts;
}

bool PutByte(MutableBytes message, std::size_t& position, std::uint8_t value) {
  if (!Fits(message, position, 1)) return false;
  message[position++] = value;
  return true;
}

bool PutWord(MutableBytes message, std::size_t& position, std::uint16_t value) {
  if (!Fits(message, position, 2)) return false;
  StoreBe16(&message[position], value);
  position += 2;
  return true;
}

bool PutTaggedField(MutableBytes message, std::size_t& position, const TaggedField& field) {
  if (!Fits(message, position, 3 + std::size_t{field.length})) return false;
  PutWord(message, position, field.tag);
  PutByte(message, position, field.length);
  return PutBlock(message, position, field.Value());
}

bool PutTaggedString(MutableBytes message, std::size_t& position, std::uint16_t tag,
                     std::string_view text) {
  const std::optional<TaggedField> field = MakeTaggedField(tag, text);
  return field.has_value() && PutTaggedField(message, position, *field);
}

bool PutBlock(MutableBytes message, std::size_t& position, Bytes block) {
  if (!Fits(message, position, block.size())) return false;
  if (!block.empty()) std::memcpy(&message[position], block.data(), block.size());
  position += block.size();
  return true;
}

std::size_t BeginMessage(MutableBytes room, std::uint16_t transactionId, std::uint16_t type) {
  if (room.size() < kEmptyMessageSize) return 0;
  StoreBe16(&room[0], kMessageMagic);
  room[2] = kMessageFixedByte;
  StoreBe16(&room[5], transactionId);
  StoreBe16(&room[7], type);
  return kMessageHeaderSize;
}

std::size_t FinishMessage(MutableBytes room, std::size_t end) {
  const std::size_t length = end - 5;  // L: transaction id, type and body
  StoreBe16(&room[3], static_cast<std::uint16_t>(length));
  StoreBe16(&room[end], MessageChecksum(Bytes(room.data() + 5, length)));
  return end + kChecksumSize;
}

std::size_t EncodeMessage(MutableBytes buffer, const ProtocolSettings& settings,
                          std::uint16_t transactionId, const DiscoveryRequest& body) {
  const MutableBytes room = MessageRoom(buffer, settings);
  std::size_t pos = BeginMessage(room, transactionId, kTypeDiscoveryRequest);
  if (pos == 0) return 0;
  for (const TaggedField& filter : body.filters) {
    if (!PutTaggedField(room, pos, filter)) return 0;
  }
  return FinishMessage(room, pos);
}

std::size_t EncodeMessage(MutableBytes buffer, const ProtocolSettings& settings,
                          std::uint16_t transactionId, const ConnectionMessage& body) {
  const MutableBytes room = MessageRoom(buffer, settings);
  std::size_t pos = BeginMessage(room, transactionId, kTypeConnection);
  if (pos == 0) return 0;
  if (!PutWord(room, pos, body.subType) || !PutWord(room, pos, body.status) ||
      !PutWord(room, pos, body.connectionIndex)) {
    return 0;
  }
  if (body.subType == kSubTypeConnectRequest &&
      (!PutTaggedString(room, pos, kTagUserName, body.userName) ||
       !PutTaggedString(room, pos, kTagPassword, body.password))) {
    return 0;
  }
  return FinishMessage(room, pos);
}

std::size_t EncodeMessage(MutableBytes buffer, const ProtocolSettings& settings,
                          std::uint16_t transactionId, const CloseMessage& body) {
  const MutableBytes room = MessageRoom(buffer, settings);
  std::size_t pos = BeginMessage(room, transactionId, kTypeClose);
  if (pos == 0 || !PutWord(room, pos, body.connectionIndex)) return 0;
  return FinishMessage(room, pos);
}

std::size_t EncodeMessage(MutableBytes buffer, const ProtocolSettings& settings,
                          std::uint16_t transactionId, const UtilityRequest& body) {
  const MutableBytes room = MessageRoom(buffer, settings);
  std::size_t pos = BeginMessage(room, transactionId, kTypeUtilityRequest);
  const std::size_t payloadSize = body.payload.size() + body.payloadTail.size();
  // The payload length travels in 16 bits; a longer payload could never fit a frame anyway.
  if (pos == 0 || payloadSize > 0xFFFF) return 0;
  if (!PutWord(room, pos, body.connectionIndex) ||
      !PutWord(room, pos, static_cast<std::uint16_t>(payloadSize)) ||
      !PutBlock(room, pos, body.payload) || !PutBlock(room, pos, body.payloadTail)) {
    return 0;
  }
  return FinishMessage(room, pos);
}

std::size_t EncodeMessage(MutableBytes buffer, const ProtocolSettings& settings,
                          std::uint16_t transactionId, const RawMessage& message) {
  const MutableBytes room = MessageRoom(buffer, settings);
  std::size_t pos = BeginMessage(room, transactionId, message.type);
  if (pos == 0 || !PutBlock(room, pos, message.body)) return 0;
  return FinishMessage(room, pos);
}

bool ParseHeader(Bytes message, MessageHeader& header) {
  if (message.size() < kMinReceivedMessage) return false;
  header.magic = LoadBe16(&message[0]);
  header.fixedByte = message[2];
  header.length = LoadBe16(&message[3]);
  header.transactionId = LoadBe16(&message[5]);
  header.type = LoadBe16(&message[7]);
  return true;
}

bool ValidateMessage(Bytes message, MessageHeader& header, Bytes& body) {
  MessageHeader parsed;
  if (!ParseHeader(message, parsed)) return false;
  if (parsed.magic != kMessageMagic) return false;
  if (parsed.length < 4) return false;
  const std::size_t covered = parsed.length;  // bytes from offset 5 that the checksum covers
  if (message.size() < covered + 7) return false;
  if (MessageChecksum(message.subspan(5, covered)) != LoadBe16(&message[5 + covered])) {
    return false;
  }
  header = parsed;
  body = message.subspan(kMessageHeaderSize, covered - 4);
  return true;
}

std::optional<std::size_t> FindField(Bytes body, std::uint16_t tag) {
  std::size_t pos = 0;
  while (body.size() - pos >= 3) {
    const std::uint16_t t = LoadBe16(&body[pos]);
    const std::size_t size = 3 + std::size_t{body[pos + 2]};
    if (t == kEndOfFields) return std::nullopt;
    if (size > body.size() - pos) return std::nullopt;
    if (t == tag) return pos;
    pos += size;
  }
  return std::nullopt;
}

bool GetField(Bytes body, std::uint16_t tag, TaggedField& out, std::size_t capacity) {
  const std::optional<std::size_t> pos = FindField(body, tag);
  if (!pos.has_value()) return false;
  const std::uint8_t length = body[*pos + 2];
  if (3 + std::size_t{length} > capacity) return false;
  out.tag = tag;
  out.length = length;
  std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(*pos + 3), length, out.value.begin());
  return true;
}

DiscoveryRequestFields DecodeDiscoveryRequest(Bytes body) {
  DiscoveryRequestFields request;
  const std::uint16_t tags[] = {kTagVendor, kTagProduct, kTagBrand};
  for (std::size_t i = 0; i < request.filters.size(); ++i) {
    request.filters[i] = FieldText(body, tags[i]).value_or(std::string_view());
  }
  return request;
}

DiscoveryAnswerFields DecodeDiscoveryAnswer(Bytes body) {
  return {.vendor = FieldText(body, kTagVendor),
          .product = FieldText(body, kTagProduct),
          .brand = FieldText(body, kTagBrand),
          .name = FieldText(body, kTagName),
          .identity = FieldValue(body, kTagIdentity)};
}

std::optional<ConnectionFields> DecodeConnectionMessage(Bytes body) {
  ByteReader reader(body);
  ConnectionFields fields;
  if (!reader.Be16(fields.subType) || !reader.Be16(fields.status) ||
      !reader.Be16(fields.connectionIndex)) {
    return std::nullopt;
  }
  if (fields.subType == kSubTypeConnectRequest) {
    const Bytes texts = body.subspan(reader.position());
    fields.userName = FieldText(texts, kTagUserName);
    fields.password = FieldText(texts, kTagPassword);
  }
  return fields;
}

std::optional<CloseMessage> DecodeClose(Bytes body) {
  ByteReader reader(body);
  CloseMessage close;
  if (!reader.Be16(close.connectionIndex)) return std::nullopt;
  return close;
}

std::optional<UtilityRequestFields> DecodeUtilityRequest(Bytes body) {
  ByteReader reader(body);
  UtilityRequestFields request;
  if (!reader.Be16(request.connectionIndex) || !reader.Be16(request.payloadLength)) {
    return std::nullopt;
  }
  if (Bytes payload; reader.Take(request.payloadLength, payload)) request.payload = payload;
  return request;
}

std::optional<UtilityReplyFields> DecodeUtilityReply(Bytes body) {
  ByteReader reader(body);
  UtilityReplyFields reply;
  if (!reader.Be16(reply.connectionIndex) || !reader.Be16(reply.status) ||
      !reader.Be16(reply.dataLength)) {
    return std::nullopt;
  }
  if (Bytes data; reader.Take(reply.dataLength, data)) reply.data = data;
  return reply;
}

}  // namespace kx
