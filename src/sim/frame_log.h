// The simulator's message log: one JSON object per line for every message a bridge hears or
// sends, so a test can assert on what the utility sent.
//
// DescribeFrame formats what DescribeMessage (device/message_describe.h) decoded:
//   {"peer": "aa:bb:..", "type": 20, "txid": 7, "valid": true, ...}
// plus, by type: 0 "filters" (the texts of tags 0..2); 1 "name" and "identity"; 4 "subtype",
// "status", "index" and for a connect request "user" (never the password); 5 "index"; 20 "index"
// and "command" {"opcode", "name", "address", "length", "data"}; 21 "index", "status", "length"
// (data bytes) and, when the data holds a reply header, "reply_length". A frame that is not a
// valid message gets "valid": false and whatever of its head could be read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "link/frame_tap.h"

namespace kx::sim {

// `frame` is a whole Ethernet frame; the peer is its source when received, its destination when
// sent.
nlohmann::json DescribeFrame(Bytes frame, FrameDirection direction);

// One log line without its newline: {"time": ..., "elapsed_ms": ..., "bridge": ..., "dir":
// "rx"|"tx", ...DescribeFrame}. Bytes that are not UTF-8 are replaced, never thrown on.
std::string LogLine(std::string_view wallTime, double elapsedMs, std::string_view bridge,
                    Bytes frame, FrameDirection direction);

}  // namespace kx::sim
