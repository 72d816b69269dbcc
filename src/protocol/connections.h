// BridgeInfo (one bridge's discovery answer) and the ConnectionTable (the 8 connection slots).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "protocol/codec.h"

namespace kx {

// One bridge's answer to discovery. The texts are NUL-terminated inside their rooms.
struct BridgeInfo {
  PeerAddress address;                     // where the answer came from
  std::array<std::uint8_t, 80> vendor{};   // tag 0
  std::array<std::uint8_t, 80> product{};  // tag 1
  std::array<std::uint8_t, 80> brand{};    // tag 2
  std::array<std::uint8_t, 80> name{};     // tag 3, shown in the bridge list
  std::array<std::uint8_t, 256> spare{};   // left empty by discovery
  std::array<std::uint8_t, 6> identity{};  // tag 0x2000: the bridge whatever address it uses

  std::string Vendor() const { return ReadText(vendor); }
  std::string Product() const { return ReadText(product); }
  std::string Brand() const { return ReadText(brand); }
  std::string Name() const { return ReadText(name); }
};

// Fills `record` from the body of a discovery answer heard from `sender`: the address, the four
// texts (a value of 80 bytes or more leaves its text empty) and the identity (at most its 6
// bytes; an answer without one leaves `record.identity` as it was). `spare` is emptied.
void ReadDiscoveryAnswer(const PeerAddress& sender, Bytes body, BridgeInfo& record);

// True when the answer `body` heard from `sender` comes from the bridge `record` was read from:
// the same address, name and identity (an answer without an identity differs in none). Two
// stations that answer from one address with other names or identities are two bridges.
bool SameAnswer(const BridgeInfo& record, const PeerAddress& sender, Bytes body);
// The same for two records read with ReadDiscoveryAnswer.
bool SameBridge(const BridgeInfo& a, const BridgeInfo& b);

struct ConnectionSlot {
  bool inUse = false;      // from an accepted connect until the connection is released
  PeerAddress address;     // the bridge of the connection; kept when the slot is released
  std::uint32_t mark = 0;  // 1 once a connection has been opened in the slot
};

// The 8 connection slots, numbered 1 to 8 by the connection index that the bridge assigns.
class ConnectionTable {
 public:
  static constexpr int kFirstIndex = 1;
  static constexpr int kLastIndex = 8;

  static bool ValidIndex(int index) { return index >= kFirstIndex && index <= kLastIndex; }

  // The slot of `index`; nullptr when the index is outside 1..8.
  ConnectionSlot* Slot(int index) {
    return ValidIndex(index) ? &slots_[static_cast<std::size_t>(index - kFirstIndex)] : nullptr;
  }
  const ConnectionSlot* Slot(int index) const {
    return ValidIndex(index) ? &slots_[static_cast<std::size_t>(index - kFirstIndex)] : nullptr;
  }

 private:
  std::array<ConnectionSlot, kLastIndex> slots_{};
};

}  // namespace kx
