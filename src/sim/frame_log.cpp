#include "sim/frame_log.h"

#include "protocol/codec.h"
#include "sim/bridge_settings.h"
#include "sim/device_command.h"

namespace kx::sim {
namespace {

constexpr std::size_t kWholeField = 3 + 255;

std::string FieldText(Bytes body, std::uint16_t tag) {
  TaggedField field;
  if (!GetField(body, tag, field, kWholeField)) return {};
  const Bytes value = field.Value();
  return std::string(value.begin(), value.end());
}

void DescribeBody(nlohmann::json& j, std::uint16_t type, Bytes body) {
  ByteReader r(body);
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  std::uint16_t c = 0;
  switch (type) {
    case kTypeDiscoveryRequest:
      j["filters"] = {FieldText(body, 0), FieldText(body, 1), FieldText(body, 2)};
      break;
    case kTypeDiscoveryAnswer: {
      j["name"] = FieldText(body, 3);
      TaggedField identity;
      if (GetField(body, 0x2000, identity, kWholeField) && identity.length == 6) {
        MacAddress id{};
        std::copy_n(identity.value.begin(), id.size(), id.begin());
        j["identity"] = MacText(id);
      }
      break;
    }
    case kTypeConnection:
      if (!r.Be16(a) || !r.Be16(b) || !r.Be16(c)) break;
      j["subtype"] = a;
      j["status"] = b;
      j["index"] = c;
      if (a == 1) j["user"] = FieldText(body.subspan(6), 5);
      break;
    case kTypeClose:
      if (r.Be16(a)) j["index"] = a;
      break;
    case kTypeUtilityRequest: {
      Bytes payload;
      if (!r.Be16(a) || !r.Be16(b)) break;
      j["index"] = a;
      if (!r.Take(b, payload) || payload.size() < command::kHeaderSize) break;
      const std::uint8_t opcode = payload[command::kOpcodeOffset];
      j["command"] = {
          {"opcode", opcode},
          {"name", std::string(OpcodeName(opcode))},
          {"address", LoadLe32(payload.data() + command::kAddressOffset)},
          {"length", LoadLe32(payload.data() + command::kLengthOffset)},
          {"data", payload.size() - command::kHeaderSize},
      };
      break;
    }
    case kTypeUtilityReply: {
      Bytes data;
      if (!r.Be16(a) || !r.Be16(b) || !r.Be16(c)) break;
      j["index"] = a;
      j["status"] = b;
      j["length"] = c;
      if (r.Take(c, data) && data.size() >= command::kHeaderSize) {
        j["reply_length"] = LoadLe32(data.data() + command::kLengthOffset);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

nlohmann::json DescribeFrame(Bytes frame, FrameDirection direction) {
  nlohmann::json j = nlohmann::json::object();
  if (frame.size() < kEthernetHeaderSize) {
    j["valid"] = false;
    return j;
  }
  MacAddress peer{};
  const std::size_t at = direction == FrameDirection::kReceived ? 6 : 0;
  std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(at), peer.size(), peer.begin());
  j["peer"] = MacText(peer);

  const Bytes message = frame.subspan(kEthernetHeaderSize);
  MessageHeader header;
  Bytes body;
  const bool valid = ValidateMessage(message, header, body);
  if (!valid && !ParseHeader(message, header)) {
    j["valid"] = false;
    return j;
  }
  j["type"] = header.type;
  j["txid"] = header.transactionId;
  j["valid"] = valid;
  if (valid) DescribeBody(j, header.type, body);
  return j;
}

std::string LogLine(std::string_view wallTime, double elapsedMs, std::string_view bridge,
                    Bytes frame, FrameDirection direction) {
  nlohmann::json j = {
      {"time", std::string(wallTime)},
      {"elapsed_ms", elapsedMs},
      {"bridge", std::string(bridge)},
      {"dir", direction == FrameDirection::kReceived ? "rx" : "tx"},
  };
  j.update(DescribeFrame(frame, direction));
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kx::sim
