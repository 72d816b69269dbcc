// The bridges found on the local segment, and the discoveries that fill and follow them.
//
// StartDiscoverBridges runs one discovery series over every usable adapter, one step after the
// other from the engine's callbacks: each adapter is opened (two tries), gets two discovery
// passes of one wait time each, and is closed again; answers are
// merged into the list by address (a bridge heard on several adapters is listed once, with the
// adapter it answered on first), and the list ends sorted by address. Two addresses that answer
// with one identity are two entries: which of them is the bridge is for the user to say
// (SharedIdentities in app/bridge_follow.h names them). Two stations that answer from one
// address as different bridges (other names or identities) are one entry that says so
// (BridgeEntry::sharedAddress): whatever is sent to that address reaches all of them.
//
// A pass in which the adapter's capture dropped frames (Adapter::DroppedFrames) may have lost
// answers, so the adapter gets another pass, at most kRepeatPasses more; the frames dropped in
// its last pass are the answers that may be missing (LostAnswers), which a screen must say.
// RefreshBridgeAddresses is the short re-discovery on the open adapter that the command channel
// runs when a bridge stops answering, to follow the chosen bridge when it now answers from
// another address (DecideFollow says when it may).
//
// The list has a room (100 entries unless SetRoom says otherwise, as the window shows them);
// bridges that answered beyond it are counted, not listed. A discovery takes at most
// kDiscoveryRoom answers, far more than a segment holds in practice; a discovery that fills it is
// reported as one that may have dropped answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/bridge_follow.h"
#include "protocol/codec.h"
#include "protocol/connections.h"

namespace kx {

class Adapter;
class RequestEngine;

// The room of the window's list.
inline constexpr int kMaxBridges = 100;
// A room no list ever fills (kx520ctl's).
inline constexpr std::size_t kNoRoomLimit = static_cast<std::size_t>(-1);
// The answers one discovery (the engine's, of the list's series and refresh) can take.
inline constexpr std::int32_t kDiscoveryRoom = 1024;
// The wait of every discovery: the list's discoveries set it and restore the caller's.
inline constexpr std::uint16_t kDiscoveryWaitMs = 1000;
// Passes an adapter gets beyond its two while its last one dropped frames.
inline constexpr int kRepeatPasses = 2;

struct BridgeEntry {
  std::int32_t adapterSlot = 0;  // usable-adapter slot through which the bridge answered first
  BridgeInfo info;               // info.address follows the bridge when it changes address
  // Other bridges that answered from info.address (with another name or identity), in the order
  // heard: stations that share one MAC address. Nothing may be written to it while they do.
  std::vector<BridgeInfo> sharedAddress;
};

// DecideFollow (app/bridge_follow.h) over the entries of a list that one discovery rebuilt.
FollowDecision DecideFollow(const MacAddress& known, const MacAddress& identity,
                            std::span<const BridgeEntry> heard, bool complete = true,
                            std::span<const MacAddress> apart = {});

// One identity that several listed addresses answer with: at most one of them is the bridge.
struct SharedIdentity {
  MacAddress identity{};
  std::vector<MacAddress> addresses;  // in list order; two or more
};

// Every identity that two or more entries (different addresses) carry, in the order of their
// first entry.
std::vector<SharedIdentity> SharedIdentities(std::span<const BridgeEntry> entries);

// The three filters every discovery sends: the bridge's vendor (tag 0), product (tag 1) and brand
// (tag 2) of protocol/product_identity.h.
std::array<TaggedField, 3> DiscoveryFilters();

// What a discovery series asks of its caller.
struct DiscoveryHooks {
  // Whether usable-adapter slot i takes part (kx520ctl -i); asked when the slot's turn comes, so
  // a caller that gives up (a closed window) lets the series end after the adapter it searches.
  // Empty means every slot.
  std::function<bool(int slot)> useSlot;
};

// What an address refresh found for the chosen bridge.
struct BridgeRefresh {
  int position = -1;  // its list position
  MacAddress from{};  // its address before the refresh
  // Where DecideFollow says it is to be reached now (kAnswers: still at `from`).
  FollowDecision decision;
  // True when the entry and the connection slots moved to decision.to.
  bool followed = false;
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
  // How many entries the list takes (kMaxBridges unless set).
  std::size_t Room() const { return room_; }
  void SetRoom(std::size_t room) { room_ = room; }
  // Bridges (distinct addresses) that answered since the list was last emptied but found no room
  // in it.
  std::size_t Unlisted() const { return unlisted_.size(); }
  // True when a discovery since the list was last emptied filled all kDiscoveryRoom records, so
  // that more bridges may have answered than Entries and Unlisted count.
  bool MayHaveMissedAnswers() const { return missedAnswers_; }
  // Answers that may be missing because a capture dropped frames in every pass an adapter got
  // (the frames dropped in its last pass, summed over the adapters) since the list was last
  // emptied. Bridges may be missing from the list, and its positions are not theirs.
  std::uint64_t LostAnswers() const { return lost_; }
  void AddLostAnswers(std::uint64_t answers) { lost_ += answers; }
  // True when every bridge that answered can be in the list (or is counted as unlisted): no
  // answer was lost and no discovery's room ran full.
  bool Complete() const { return lost_ == 0 && !missedAnswers_; }
  // The entries that more than one bridge answered as (BridgeEntry::sharedAddress), by position.
  std::vector<int> SharedAddresses() const;

  // The list item of an entry: its name, one blank, its address as "aa-bb-cc-dd-ee-ff".
  std::string ItemText(int position) const;

  // Rebuilds the list by discovery over the usable adapters of `adapter`, as described above,
  // and returns at once; `done` runs once the list is sorted, from inside the engine's Receive or
  // Advance (or before this returns, when no adapter could be searched). DiscoveryRunning is true
  // until then. Sets activeAdapterIndex to the slot while its adapter is open and to -1 after
  // closing it; it outlives the series. Every pass waits 1000 ms; the engine's wait time is left
  // as the caller set it. Each pass takes up to kDiscoveryRoom answers (not only as many as the
  // pass before, nor only as many as the list has room for): the answers beyond the list's room
  // are counted as unlisted, and every adapter is searched even once the list is full, so that
  // the count is right. False, with nothing changed and `done` never called, while a series runs
  // already.
  bool StartDiscoverBridges(Adapter& adapter, RequestEngine& engine, int& activeAdapterIndex,
                            DiscoveryHooks hooks, std::function<void()> done);
  // StartDiscoverBridges that waits through the engine until the series has ended (kx520ctl).
  void DiscoverBridges(Adapter& adapter, RequestEngine& engine, int& activeAdapterIndex,
                       const DiscoveryHooks& hooks);

  // Re-discovers on whatever adapter is open (at most two tries, until one discovery is carried
  // out) and asks DecideFollow where the bridge at list position `position` is to be reached,
  // with the other entries' addresses as bridges of their own (a discovery whose capture dropped
  // frames on `adapter`, the engine's, counts as incomplete). When it has moved and `follow`
  // allows, moves the connection slots of its old address (ReplaceConnectionAddress) and then
  // its entry to the new address. Other entries are left as they are. Opens and closes nothing
  // and adds no entries. None when `position` names no entry or no discovery was carried out.
  std::optional<BridgeRefresh> RefreshBridgeAddresses(RequestEngine& engine, const Adapter& adapter,
                                                      int position, bool follow);
  using RefreshDone = std::function<void(const std::optional<BridgeRefresh>&)>;
  // RefreshBridgeAddresses that returns at once: `done` gets what it returns, once, from inside
  // the engine's Receive or Advance when the discovery has run (or before it returns when none
  // could start). `position` is the one the refresh was started for.
  void StartRefreshBridgeAddresses(RequestEngine& engine, const Adapter& adapter, int position,
                                   bool follow, RefreshDone done);

  // Merges one discovery answer heard on adapter slot `slot`: an entry with the same address
  // matches (a bridge heard again, or on another adapter); when the answer names another bridge
  // than the entry (SameBridge) it is kept in the entry's sharedAddress. An answer that matched
  // nothing is appended while there is room, and counted as unlisted otherwise.
  void Merge(const BridgeInfo& answer, std::int32_t slot);
  // Ascending order of the 6 address bytes, first byte first (a stable sort: entries with equal
  // addresses keep their order).
  void SortByAddress();
  // Empties the list, and forgets the unlisted bridges.
  void Clear();

 private:
  std::size_t room_ = kMaxBridges;
  std::vector<BridgeEntry> entries_;
  std::vector<MacAddress> unlisted_;
  bool missedAnswers_ = false;
  std::uint64_t lost_ = 0;
  // The discovery results, shared by the series and RefreshBridgeAddresses.
  std::vector<BridgeInfo> results_;
  bool discoveryRunning_ = false;

  // One running series: where it stands, and what its caller gave.
  struct Series;
  // Opens the next adapter, starts the next pass or closes the adapter, until a pass waits or
  // the series has ended.
  void GoOn(const std::shared_ptr<Series>& series);
  // Opens the next slot's adapter that the hooks allow and that opens; false after the last.
  static bool OpenNextSlot(Series& series);
  // Starts one pass on the open adapter; false when it could not start (it then hears nothing).
  bool StartPass(const std::shared_ptr<Series>& series);

  // What a refresh's discovery of `count` answers says of the entry at `position`; `complete`
  // false when its capture dropped frames.
  std::optional<BridgeRefresh> FollowAfterRefresh(RequestEngine& engine, int position, bool follow,
                                                  std::int32_t count, bool complete);
};

}  // namespace kx
