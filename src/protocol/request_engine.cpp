// The request engine's settings, sending, waiting, frame filter and message routing. The request
// operations live in discovery.cpp, connection.cpp and utility_exchange.cpp.
#include "protocol/request_engine.h"

#include <algorithm>
#include <cstring>

namespace kx {
namespace {

constexpr std::size_t kMaxFrameLength = kEthernetHeaderSize + kMaxFrameSize;  // 1514

}  // namespace

RequestEngine::RequestEngine(CAdapter& adapter, WaitHost& host) : adapter_(adapter), host_(host) {}

int RequestEngine::SetProtocolSettings(std::int32_t maximumFrameSize, std::uint8_t retryCount,
                                       std::uint16_t waitTime) {
  if (maximumFrameSize > kMaxFrameSize) return 1;
  settings_.maximumFrameSize = maximumFrameSize;
  settings_.retryCount = retryCount;
  settings_.waitTime = waitTime;
  return 0;
}

int RequestEngine::SetWaitTime(std::uint16_t milliseconds) {
  settings_.waitTime = milliseconds;
  return 0;
}

bool RequestEngine::SendToPeer(const PeerAddress& target, Bytes message) {
  if (message.size() > kMaxFrameSize) return false;
  std::copy(message.begin(), message.end(), MessageRoom(sendBuffer_).begin());
  return SendFramed(target, sendBuffer_, message.size());
}

bool RequestEngine::SendFramed(const PeerAddress& target, FrameBuffer& frame, std::size_t length) {
  if (length > kMaxFrameSize) return false;
  if (target.length == 0) {
    std::fill_n(frame.begin(), 6, std::uint8_t{0xFF});
  } else {
    std::copy_n(target.address.begin(), 6, frame.begin());
  }
  const MacAddress& station = adapter_.StationAddress();
  std::copy(station.begin(), station.end(), frame.begin() + 6);
  StoreBe16(frame.data() + 12, kEtherType);
  return adapter_.SendFrame(frame.data(), static_cast<std::int32_t>(kEthernetHeaderSize + length));
}

void RequestEngine::HandleFrame(const std::uint8_t* frame, std::int32_t length) {
  if (frame == nullptr || length <= static_cast<std::int32_t>(kEthernetHeaderSize) ||
      length > static_cast<std::int32_t>(kMaxFrameLength)) {
    return;
  }
  const Bytes bytes(frame, static_cast<std::size_t>(length));
  const MacAddress& station = adapter_.StationAddress();
  if (std::memcmp(&bytes[6], station.data(), station.size()) == 0) return;  // our own frame
  if (LoadBe16(&bytes[12]) != kEtherType) return;
  // The destination is not examined: replies sent to the broadcast address count as well.
  MacAddress source{};
  std::memcpy(source.data(), &bytes[6], source.size());
  RouteMessage(PeerAddress::FromMac(source), bytes.subspan(kEthernetHeaderSize));
}

void RequestEngine::RouteMessage(const PeerAddress& sender, Bytes message) {
  MessageHeader header;
  Bytes body;
  if (!ValidateMessage(message, header, body)) return;
  switch (header.type) {
    case kTypeDiscoveryAnswer:
      OnDiscoveryAnswer(sender, body);
      break;
    case kTypeConnection:
      OnConnectionMessage(sender, header, body);
      break;
    case kTypeClose:
      OnClose(sender, body);
      break;
    case kTypeUtilityReply:
      OnUtilityReply(sender, header, body);
      break;
    default:
      // Replies of request kinds this system never sends (3, 7, 9, 11, 13, 15), requests of other
      // stations (0, 20) and unknown types.
      break;
  }
}

}  // namespace kx
