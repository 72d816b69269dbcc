/*
 * Turns a raw Ethernet frame into a summary and a summary into one line of log text.
 * DescribeMessage splits the frame, validates the message and, only when it is valid, decodes the
 * body according to the message type. A damaged message keeps what its header tells, plus the
 * problem found. MessageLine prints the fields that are set, so a field left empty by the decoding
 * is simply missing from the line.
 */
#include "device/message_describe.h"

#include <algorithm>
#include <cstdio>

#include "common/mac_text.h"
#include "device/command_layout.h"
#include "protocol/codec.h"
#include "protocol/connections.h"

namespace kx {
namespace {

// A missing text becomes an empty string, so the field is still set and the line shows it as "".
std::string Text(std::optional<std::string_view> text) {
  return std::string(text.value_or(std::string_view()));
}

// The head of a device command or reply, when the payload carries a whole one.
std::optional<CommandSummary> CommandHead(std::optional<Bytes> payload) {
  if (!payload || payload->size() < command::kHeaderSize) return std::nullopt;
  CommandSummary c;
  c.opcode = (*payload)[command::kOpcodeOffset];
  c.address = LoadLe32(payload->data() + command::kAddressOffset);
  c.length = LoadLe32(payload->data() + command::kLengthOffset);
  // Counts the bytes really present, while `length` is what the head claims. A ReadMemory request
  // for 512 bytes has length 512 and dataBytes 0.
  c.dataBytes = payload->size() - command::kHeaderSize;
  return c;
}

// Expects the body of a validated message. A body that does not decode leaves its fields unset,
// and an unknown type adds nothing.
void DescribeBody(MessageSummary& s, Bytes body) {
  switch (s.type) {
    case kTypeDiscoveryRequest: {
      const DiscoveryRequestFields request = DecodeDiscoveryRequest(body);
      s.filters = {std::string(request.filters[0]), std::string(request.filters[1]),
                   std::string(request.filters[2])};
      break;
    }
    case kTypeDiscoveryAnswer: {
      const DiscoveryAnswerFields answer = DecodeDiscoveryAnswer(body);
      s.name = Text(answer.name);
      // An identity of another size is left out rather than cut or padded to fit a MacAddress.
      if (answer.identity && answer.identity->size() == MacAddress{}.size()) {
        MacAddress id{};
        std::copy(answer.identity->begin(), answer.identity->end(), id.begin());
        s.identity = id;
      }
      break;
    }
    case kTypeConnection:
      if (const std::optional<ConnectionFields> m = DecodeConnectionMessage(body)) {
        s.subType = m->subType;
        s.status = m->status;
        s.index = m->connectionIndex;
        // The password is never kept.
        if (m->subType == kSubTypeConnectRequest) s.user = Text(m->userName);
      }
      break;
    case kTypeClose:
      if (const std::optional<CloseMessage> close = DecodeClose(body)) {
        s.index = close->connectionIndex;
      }
      break;
    case kTypeUtilityRequest:
      if (const std::optional<UtilityRequestFields> request = DecodeUtilityRequest(body)) {
        s.index = request->connectionIndex;
        s.command = CommandHead(request->payload);
      }
      break;
    case kTypeUtilityReply:
      if (const std::optional<UtilityReplyFields> reply = DecodeUtilityReply(body)) {
        s.index = reply->connectionIndex;
        s.status = reply->status;
        s.dataLength = reply->dataLength;
        s.reply = CommandHead(reply->data);
      }
      break;
    default:
      break;
  }
}

// Names why a message with a readable header failed validation. The order matters: the length is
// judged only once the magic is right, and the checksum is blamed only when the other tests find
// nothing. With a header length of 20, a message under 27 bytes counts as truncated.
MessageProblem ProblemOf(Bytes message, const MessageHeader& header) {
  if (header.magic != kMessageMagic) return MessageProblem::kBadMagic;
  if (header.length < 4 || message.size() < std::size_t{header.length} + 7u) {
    return MessageProblem::kTruncated;
  }
  return MessageProblem::kBadChecksum;
}

// Names come from the network, so control bytes, quotes, backslashes and bytes from 0x7F up are
// escaped to keep the log entry on one line and its quoting unambiguous. A line feed becomes \x0a
// and a quote becomes \x22.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and print as ffffffc3. Unsigned,
    // it gives \xc3, which fits the buffer with its terminator.
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u >= 0x7F || ch == '"' || ch == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + '"';
}

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Gives, for example, " op=ReadMemory address=0x00001000 length=512". An opcode without a name is
// shown as its number, such as op=99.
std::string CommandText(const CommandSummary& c) {
  const std::string_view name = OpcodeName(c.opcode);
  std::string out = " op=" + (name.empty() ? std::to_string(c.opcode) : std::string(name));
  out += " address=" + Hex32(c.address) + " length=" + std::to_string(c.length);
  return out;
}

std::string_view ProblemText(MessageProblem problem) {
  switch (problem) {
    case MessageProblem::kNone:
      break;
    case MessageProblem::kShortFrame:
      return "frame too short";
    case MessageProblem::kNoHeader:
      return "not a message";
    case MessageProblem::kBadMagic:
      return "bad magic";
    case MessageProblem::kTruncated:
      return "truncated";
    case MessageProblem::kBadChecksum:
      return "bad checksum";
  }
  return "";
}

}  // namespace

MessageSummary DescribeMessage(Bytes frame, FrameDirection direction) {
  MessageSummary s;
  s.direction = direction;
  // Any frame with a whole header is described, whatever its EtherType or length: a damaged
  // frame is what a reader of the log wants to see.
  const std::optional<EthernetFrame> parts = SplitEthernetFrame(frame);
  if (!parts) return s;
  // The peer is the other end of the exchange: the sender of a received frame, the destination of
  // a sent one.
  s.peer = direction == FrameDirection::kReceived ? parts->source : parts->destination;

  const Bytes message = parts->message;
  MessageHeader header;
  Bytes body;
  const bool valid = ValidateMessage(message, header, body);
  // When validation fails, the header is parsed on its own, so a damaged message can still be
  // logged with its type and transaction id.
  if (!valid && !ParseHeader(message, header)) {
    s.problem = MessageProblem::kNoHeader;
    return s;
  }
  s.hasHeader = true;
  s.type = header.type;
  s.transactionId = header.transactionId;
  if (!valid) {
    s.problem = ProblemOf(message, header);
    return s;
  }
  s.problem = MessageProblem::kNone;
  DescribeBody(s, body);
  return s;
}

// The subtype matters only for connection messages. A damaged one has none, since its body is not
// decoded, and is called plain "connection"; an unknown subtype 9 gives "connection-9".
std::string MessageTypeName(std::uint16_t type, std::optional<std::uint16_t> subType) {
  switch (type) {
    case kTypeDiscoveryRequest:
      return "discovery-request";
    case kTypeDiscoveryAnswer:
      return "discovery-answer";
    case kTypeConnection:
      if (!subType) return "connection";
      switch (*subType) {
        case kSubTypeConnectRequest:
          return "connect-request";
        case kSubTypeConnectReply:
          return "connect-reply";
        case kSubTypeProbe:
          return "probe";
        case kSubTypeProbeAnswer:
          return "probe-answer";
        default:
          return "connection-" + std::to_string(*subType);
      }
    case kTypeClose:
      return "close";
    case kTypeUtilityRequest:
      return "utility-request";
    case kTypeUtilityReply:
      return "utility-reply";
    default:
      return "type-" + std::to_string(type);
  }
}

std::string MessageLine(const MessageSummary& s) {
  std::string line = s.direction == FrameDirection::kSent ? "sent " : "received ";
  // Such a frame could not be split, so there is no peer to print.
  if (s.problem == MessageProblem::kShortFrame) return line + std::string(ProblemText(s.problem));
  if (!s.hasHeader) {
    return line + std::string(ProblemText(s.problem)) + " peer=" + FormatMacColons(s.peer);
  }
  line += MessageTypeName(s.type, s.subType);
  line += " txid=" + std::to_string(s.transactionId) + " peer=" + FormatMacColons(s.peer);
  // A damaged message ends here with its problem in brackets, after the type, transaction id and
  // peer.
  if (!s.valid()) return line + " (" + std::string(ProblemText(s.problem)) + ")";
  if (s.name) line += " name=" + Quoted(*s.name);
  if (s.identity) line += " identity=" + FormatMacColons(*s.identity);
  if (s.user) line += " user=" + Quoted(*s.user);
  if (s.index) line += " index=" + std::to_string(*s.index);
  // Shown as a signed number, so a status of 0xFFFF reads as -1.
  if (s.status) line += " status=" + std::to_string(static_cast<std::int16_t>(*s.status));
  if (s.command) line += CommandText(*s.command);
  if (s.dataLength) line += " data=" + std::to_string(*s.dataLength);
  // Requests set `command` and replies set `reply`, so one line carries at most one command head.
  // The message type at the start of the line tells which it is.
  if (s.reply) line += CommandText(*s.reply);
  return line;
}

}  // namespace kx
