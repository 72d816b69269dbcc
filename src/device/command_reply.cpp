#include "device/command_reply.h"

#include "device/records.h"

namespace kx {
namespace {

// More data than a reply can bring: no upper bound.
constexpr std::size_t kAnyData = kUtilityReplyRoom;

// A ReplyCheck function; `context` is the ExpectedReply. A reply with no data at all carries only
// a status (busy, no such connection) and is taken unless its status is 0; every other reply must
// hold a whole head that echoes the command's opcode and address and whose length field is the
// size of the reply payload; with status 0 its data must also be what the command asks for.
bool AnswersCommand(const void* context, std::uint16_t status, const UtilityReply& reply) {
  const ExpectedReply& e = *static_cast<const ExpectedReply*>(context);
  if (status != kStatusOk && reply.announcedLength == 0) return true;
  const Bytes payload = reply.data;
  if (!reply.complete || payload.size() < command::kHeaderSize) return false;
  if (payload[command::kOpcodeOffset] != static_cast<std::uint8_t>(e.opcode) ||
      LoadLe32(payload.data() + command::kAddressOffset) != e.address ||
      LoadLe32(payload.data() + command::kLengthOffset) != payload.size()) {
    return false;
  }
  if (status != kStatusOk) return true;
  const std::size_t data = payload.size() - command::kHeaderSize;
  return (data >= e.minData && data <= e.maxData) || (e.headerOnly && data == 0);
}

}  // namespace

std::uint16_t CommandWaitTime(CommandOpcode opcode) {
  return command::Answered(opcode) ? command::kCommandWaitMs : command::kUnansweredWaitMs;
}

ReplyCheck ExpectedReply::Check() const {
  return ReplyCheck{.accepts = &AnswersCommand, .context = this};
}

ExpectedReply ExpectReply(CommandOpcode opcode, std::uint32_t address, std::uint32_t lengthField) {
  ExpectedReply e{.opcode = opcode, .address = address};
  switch (opcode) {
    case CommandOpcode::kReadMemory:
      // Exactly the piece asked for.
      e.minData = e.maxData = lengthField;
      break;
    case CommandOpcode::kGetInfo:
      e.minData = DeviceInfo::kSize;
      e.maxData = kAnyData;
      break;
    case CommandOpcode::kGetLinkStatus:
      e.minData = LinkStatus::kSize;
      e.maxData = kAnyData;
      break;
    case CommandOpcode::kSiteSurvey:
      // No access point heard: the head alone; otherwise the whole list that callers read.
      e.minData = SurveyList::kSize;
      e.maxData = kAnyData;
      e.headerOnly = true;
      break;
    case CommandOpcode::kRestart:
    case CommandOpcode::kWriteMemory:
    case CommandOpcode::kUpgradeRestart:
    case CommandOpcode::kProgramImage:
    case CommandOpcode::kCommit:
      break;  // the head alone
    default:
      e.maxData = kAnyData;  // a command this channel does not know: only the echo is checked
      break;
  }
  return e;
}

}  // namespace kx
