// The bridges found on the local segment, and the discoveries that fill and follow them.
//
// DiscoverBridges runs one discovery series over every usable adapter: each adapter is opened
// (two tries), gets two discovery passes of one wait time each, and is closed again; answers are
// merged into the list by address and by identity (a bridge heard on several adapters is listed
// once, with the adapter it answered on first), and the list ends sorted by address.
// RefreshBridgeAddresses is the short re-discovery on the open adapter that the command channel
// runs when a bridge stops answering, to follow a bridge that now answers from another address.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/connections.h"

namespace kx {

class CAdapter;
class RequestEngine;

inline constexpr int kMaxBridges = 100;
// The wait of every discovery: the list's discoveries set it and restore the caller's.
inline constexpr std::uint16_t kDiscoveryWaitMs = 1000;

struct BridgeEntry {
  std::int32_t adapterSlot = 0;  // usable-adapter slot through which the bridge answered first
  BridgeInfo info;               // info.address follows the bridge when it changes address
};

// The three filters every discovery sends: the bridge's vendor (tag 0), product (tag 1) and brand
// (tag 2) of protocol/product_identity.h.
std::array<TaggedField, 3> DiscoveryFilters();

// What DiscoverBridges asks of its caller.
struct DiscoveryHooks {
  // Processes pending events (window messages); called where the screen must stay alive between
  // the requests. May be empty.
  std::function<void()> processEvents;
  // Whether usable-adapter slot i takes part (kx520ctl -i); empty means every slot.
  std::function<bool(int slot)> useSlot;
};

class BridgeList {
 public:
  BridgeList();

  int BridgeCount() const { return static_cast<int>(entries_.size()); }
  // Entries 0..BridgeCount()-1, in ascending order of their addresses after a discovery.
  const BridgeEntry& Entry(int position) const {
    return entries_[static_cast<std::size_t>(position)];
  }
  std::span<const BridgeEntry> Entries() const { return entries_; }
  bool DiscoveryRunning() const { return discoveryRunning_; }

  // The list item of an entry: its name, one blank, its address as "aa-bb-cc-dd-ee-ff".
  std::string ItemText(int position) const;

  // Rebuilds the list by discovery over the usable adapters of `adapter`, as described above.
  // Sets activeAdapterIndex to the slot while its adapter is open and to -1 after closing it.
  // The engine's wait time is 1000 ms during the series and restored afterwards. Each pass may
  // fill all the room the list has left (not only as many records as the pass before).
  void DiscoverBridges(CAdapter& adapter, RequestEngine& engine, int& activeAdapterIndex,
                       const DiscoveryHooks& hooks);

  // Re-discovers on whatever adapter is open (at most two tries, until one discovery is carried
  // out) and, for every listed bridge whose identity answers from another address, moves the
  // connection slots of its old address (ReplaceConnectionAddress) and then its entry to the new
  // address. Opens and closes nothing and adds no entries.
  void RefreshBridgeAddresses(RequestEngine& engine);

  // Merges one discovery answer heard on adapter slot `slot`: an entry with the same address
  // matches; an entry with the same identity matches and takes the answer's address (every
  // entry is compared). An answer that matched nothing is appended while there is room.
  void Merge(const BridgeInfo& answer, std::int32_t slot);
  // Ascending order of the 6 address bytes, first byte first (a stable sort: entries with equal
  // addresses keep their order).
  void SortByAddress();
  // Empties the list.
  void Clear() { entries_.clear(); }

 private:
  std::vector<BridgeEntry> entries_;
  // The discovery results, shared by DiscoverBridges and RefreshBridgeAddresses.
  std::vector<BridgeInfo> results_;
  bool discoveryRunning_ = false;
};

}  // namespace kx
