// What one frame of the management protocol says, decoded for people: the simulator's JSON log
// and kx520ctl -v format their lines from one MessageSummary.
//
// DescribeMessage never reads outside the frame and never keeps a connect request's password:
// only its user name. A frame that is not a valid message keeps what of its head could be read
// and says what is wrong with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "link/frame_tap.h"

namespace kx {

// The 16-byte head of a device command, or of the reply to one.
struct CommandSummary {
  std::uint8_t opcode = 0;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  std::size_t dataBytes = 0;  // bytes after the head
};

enum class MessageProblem : std::uint8_t {
  kNone,
  kShortFrame,   // no whole Ethernet header
  kNoHeader,     // too short for a message header
  kBadMagic,     // the magic is not 0xF558
  kTruncated,    // fewer bytes than the length field announces (or a length below 4)
  kBadChecksum,  // the checksum does not match
};

struct MessageSummary {
  FrameDirection direction = FrameDirection::kReceived;
  MacAddress peer{};  // the source of a received frame, the destination of a sent one
  MessageProblem problem = MessageProblem::kShortFrame;
  bool hasHeader = false;  // type and transaction id were read
  std::uint16_t type = 0;
  std::uint16_t transactionId = 0;
  // The rest only for a valid message, by type.
  std::optional<std::array<std::string, 3>> filters;  // discovery request: tags 0, 1, 2
  std::optional<std::string> name;                    // discovery answer: tag 3
  std::optional<MacAddress> identity;                 // discovery answer: tag 0x2000, 6 bytes
  std::optional<std::uint16_t> subType;               // connection message
  std::optional<std::uint16_t> status;                // connection message, utility reply
  std::optional<std::uint16_t> index;                 // connection, close, utility messages
  std::optional<std::string> user;                    // connect request (never the password)
  std::optional<CommandSummary> command;              // utility request: the device command
  std::optional<std::uint16_t> dataLength;            // utility reply: data length
  std::optional<CommandSummary> reply;                // utility reply: the head of its data

  bool valid() const { return problem == MessageProblem::kNone; }
};

// `frame` is a whole Ethernet frame.
MessageSummary DescribeMessage(Bytes frame, FrameDirection direction);

// The protocol's name for a message type, or a connection message's sub-type when `subType` is
// given ("utility-request", "connect-reply", ...); "type-N" for a type it does not know.
std::string MessageTypeName(std::uint16_t type, std::optional<std::uint16_t> subType);

// One line without its newline: direction, type, transaction id, peer, then what the type
// carries (for a utility request or reply the index, status, opcode, address and length):
//   received utility-reply txid=12 peer=02:4b:58:35:32:01 index=1 status=0 data=16 op=Commit
//   address=0x00000000 length=16
// (one line, broken here only to fit).
// Texts from the wire are quoted, with bytes that are not printable ASCII escaped.
std::string MessageLine(const MessageSummary& summary);

// A FrameTap that writes MessageLine for every frame to a stream (kx520ctl -v).
class MessageLog final : public FrameTap {
 public:
  explicit MessageLog(std::ostream& out) : out_(out) {}
  void OnFrame(Bytes frame, FrameDirection direction) override {
    out_ << MessageLine(DescribeMessage(frame, direction)) << '\n' << std::flush;
  }

 private:
  std::ostream& out_;
};

}  // namespace kx
