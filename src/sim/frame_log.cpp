/*
 * Turns the decoded summary of a frame into JSON. DescribeFrame leaves out optional fields the
 * summary lacks, and LogLine merges the result with the time, bridge and direction.
 */
#include "sim/frame_log.h"

#include "common/mac_text.h"
#include "device/message_describe.h"
#include "sim/bridge_settings.h"
#include "sim/device_command.h"

namespace kx::sim {
namespace {

nlohmann::json CommandJson(const CommandSummary& c) {
  return {
      {"opcode", c.opcode},   {"name", std::string(OpcodeName(c.opcode))},
      {"address", c.address}, {"length", c.length},
      {"data", c.dataBytes},
  };
}

}  // namespace

nlohmann::json DescribeFrame(Bytes frame, FrameDirection direction) {
  const MessageSummary s = DescribeMessage(frame, direction);
  nlohmann::json j = nlohmann::json::object();
  // No peer is reported for a short frame; the result is just the valid flag.
  if (s.problem == MessageProblem::kShortFrame) {
    j["valid"] = false;
    return j;
  }
  j["peer"] = FormatMacColons(s.peer);
  if (!s.hasHeader) {
    j["valid"] = false;
    return j;
  }
  j["type"] = s.type;
  j["txid"] = s.transactionId;
  // May still be false here; the type, txid and decoded optional fields are reported all the same.
  j["valid"] = s.valid();
  if (s.filters) j["filters"] = *s.filters;
  if (s.name) j["name"] = *s.name;
  if (s.identity) j["identity"] = FormatMacColons(*s.identity);
  if (s.subType) j["subtype"] = *s.subType;
  if (s.status) j["status"] = *s.status;
  if (s.index) j["index"] = *s.index;
  if (s.user) j["user"] = *s.user;
  if (s.command) j["command"] = CommandJson(*s.command);
  if (s.dataLength) j["length"] = *s.dataLength;
  if (s.reply) j["reply_length"] = s.reply->length;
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
  // Indent -1 keeps the object on one line, and newlines inside strings are escaped. The default
  // error handler would throw on a name that is not UTF-8.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kx::sim
