/*
 * Discovery requests are answered through a ScriptedPeer with a field list built from identity_
 * and name_, while the frame's source stays the peer's own address. Other messages are merely kept
 * in the peer's record, which ConnectRequests later scans.
 */
#include "support/sim/claiming_station.h"

#include <algorithm>
#include <utility>

#include "protocol/product_identity.h"

namespace kx {

ClaimingStation::ClaimingStation(VirtualSegment& segment, MacAddress mac, MacAddress identity,
                                 std::string name)
    : segment_(segment), peer_(segment, mac), identity_(identity), name_(std::move(name)) {
  // Installed in the constructor body, when identity_ and name_, which the handler reads through
  // this, are already initialised.
  peer_.OnMessage([this](const ScriptedPeer::Heard& m) {
    if (m.header.type != kTypeDiscoveryRequest) return;
    ByteVector answer;
    ScriptedPeer::AppendField(answer, kTagVendor, kBridgeVendor);
    ScriptedPeer::AppendField(answer, kTagProduct, kBridgeProduct);
    ScriptedPeer::AppendField(answer, kTagBrand, kBridgeBrand);
    ScriptedPeer::AppendField(answer, kTagName, name_);
    ScriptedPeer::AppendField(answer, kTagIdentity, Bytes(identity_));
    // The list ends with a field that has a tag and a zero length byte but no value.
    ScriptedPeer::AppendField(answer, kEndOfFields, Bytes());
    peer_.Send(m.source, m.header.transactionId, kTypeDiscoveryAnswer, answer);
  });
}

void ClaimingStation::SetOn(bool on) {
  segment_.SetMuted(peer_.station(), !on);
}

int ClaimingStation::ConnectRequests() const {
  return static_cast<int>(
      std::count_if(heard().begin(), heard().end(), [](const ScriptedPeer::Heard& m) {
        return m.header.type == kTypeConnection &&
               DecodeConnectionMessage(m.body).value_or(ConnectionFields{}).subType ==
                   kSubTypeConnectRequest;
      }));
}

}  // namespace kx
