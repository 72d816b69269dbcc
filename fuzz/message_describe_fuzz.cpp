// The decoder behind kx520ctl -v and the simulator's log: any frame, either direction, is
// described without reading outside it, and its one line never carries a connect request's
// password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/message_describe.h"
#include "protocol/codec.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kx::Bytes frame(data, size);
  for (const kx::FrameDirection direction :
       {kx::FrameDirection::kReceived, kx::FrameDirection::kSent}) {
    const kx::MessageSummary s = kx::DescribeMessage(frame, direction);
    const std::string line = kx::MessageLine(s);
    Check(!line.empty() && line.find('\n') == std::string::npos);
    if (s.valid()) Check(size >= kx::kEthernetHeaderSize + kx::kMinReceivedMessage);
    if (s.user) Check(s.type == kx::kTypeConnection && s.subType == kx::kSubTypeConnectRequest);
  }
  return 0;
}
