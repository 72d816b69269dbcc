/*
 * Device commands all pass through Command, which puts a header before the data, runs one exchange
 * on the engine and returns its result code; Query, Read and Write are built on it. Discover and
 * Connect go to the engine directly. The connection index that Connect hands back is what the
 * caller passes to the command methods.
 */
#include "support/sim/scripted_utility.h"

#include <algorithm>
#include <array>

#include "device/command_layout.h"
#include "protocol/connections.h"
#include "protocol/product_identity.h"

namespace kx {
namespace {

TaggedField Filter(std::uint16_t tag, std::string_view text) {
  return MakeTaggedField(tag, text).value_or(TaggedField{});
}

constexpr std::size_t kHeader = command::kHeaderSize;

constexpr std::uint8_t Op(CommandOpcode opcode) {
  return static_cast<std::uint8_t>(opcode);
}

}  // namespace

std::vector<BridgeInfo> ScriptedUtility::Discover() {
  std::vector<BridgeInfo> results(100);
  // The count goes in as the room available and comes back as the number found, to which the list
  // is then cut: 3 bridges leave 3 of the 100 entries. A result other than kResultOk gives an
  // empty list.
  std::int32_t count = static_cast<std::int32_t>(results.size());
  if (engine_.Discover(Filter(kTagVendor, kBridgeVendor), Filter(kTagProduct, kBridgeProduct),
                       Filter(kTagBrand, kBridgeBrand), results, count) != kResultOk) {
    return {};
  }
  results.resize(static_cast<std::size_t>(count));
  return results;
}

int ScriptedUtility::Connect(const MacAddress& bridge, std::string_view password,
                             std::uint16_t& index, std::string_view user) {
  return engine_.Connect(PeerAddress::FromMac(bridge), user, password, index);
}

int ScriptedUtility::Command(std::uint16_t index, std::uint8_t opcode, std::uint32_t address,
                             std::uint32_t length, Bytes data, std::vector<std::uint8_t>* reply) {
  // The opcode fills the first byte and the remaining bytes start as zero. The length field is the
  // caller's value, not data.size(), because a read asks for a length while sending no data.
  std::array<std::uint8_t, kHeader> header{opcode};
  StoreLe32(header.data() + command::kAddressOffset, address);
  StoreLe32(header.data() + command::kLengthOffset, length);
  std::vector<std::uint8_t> payload(header.begin(), header.end());
  payload.insert(payload.end(), data.begin(), data.end());

  // The wait time belongs to the engine, which the caller also uses, so it is put back after the
  // exchange whatever the result. A return added in between would leave the short wait in force
  // for later requests.
  const std::uint16_t saved = engine_.GetWaitTime();
  if (!command::Answered(static_cast<CommandOpcode>(opcode))) {
    engine_.SetWaitTime(command::kUnansweredWaitMs);
  }
  UtilityReply answer;
  const int result = engine_.ExchangeUtility(index, payload, answer).ResultCode();
  engine_.SetWaitTime(saved);
  if (result == kResultOk && reply != nullptr)
    reply->assign(answer.data.begin(), answer.data.end());
  return result;
}

int ScriptedUtility::Query(std::uint16_t index, std::uint8_t opcode,
                           std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> reply;
  const int result = Command(index, opcode, 0, 0, {}, &reply);
  if (result == kResultOk) {
    // The clamp keeps the start iterator inside a reply shorter than the header: 20 bytes yield 4
    // of data, 10 bytes yield none.
    data.assign(reply.begin() + static_cast<std::ptrdiff_t>(std::min(reply.size(), kHeader)),
                reply.end());
  }
  return result;
}

int ScriptedUtility::Read(std::uint16_t index, std::uint32_t address, std::size_t length,
                          std::vector<std::uint8_t>& out) {
  out.clear();
  // A length of 1200 is read as 512, 512 and 176 bytes. When a piece fails, the pieces already
  // read stay in out.
  while (out.size() < length) {
    const auto piece = static_cast<std::uint32_t>(std::min(kPiece, length - out.size()));
    std::vector<std::uint8_t> reply;
    const int result = Command(index, Op(CommandOpcode::kReadMemory), address, piece, {}, &reply);
    if (result != kResultOk) return result;
    // A reply too short for the header and the whole piece counts as no reply; bytes beyond the
    // piece are ignored.
    if (reply.size() < kHeader + piece) return kResultNoReply;
    out.insert(out.end(), reply.begin() + kHeader, reply.begin() + kHeader + piece);
    address += piece;
  }
  return kResultOk;
}

int ScriptedUtility::Write(std::uint16_t index, std::uint32_t address, Bytes data) {
  // Empty data sends nothing and returns kResultOk. A failure stops the loop, but the pieces
  // before it have already been sent.
  while (!data.empty()) {
    const std::size_t piece = std::min(kPiece, data.size());
    const int result = Command(index, Op(CommandOpcode::kWriteMemory), address,
                               static_cast<std::uint32_t>(piece), data.first(piece));
    if (result != kResultOk) return result;
    data = data.subspan(piece);
    address += static_cast<std::uint32_t>(piece);
  }
  return kResultOk;
}

}  // namespace kx
