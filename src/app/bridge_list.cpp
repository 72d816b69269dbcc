#include "app/bridge_list.h"

#include <algorithm>
#include <memory>

#include "link/adapter.h"
#include "protocol/product_identity.h"
#include "protocol/request_engine.h"
#include "settings/tables.h"

namespace kx {

namespace {

constexpr std::size_t kMacBytes = 6;

bool SameMac(const PeerAddress& a, const PeerAddress& b) {
  return std::equal(a.address.begin(), a.address.begin() + kMacBytes, b.address.begin());
}

// The filter texts are far shorter than the 255 bytes a field can carry.
TaggedField TextField(std::uint16_t tag, std::string_view text) {
  return MakeTaggedField(tag, text).value_or(TaggedField{});
}

void Run(const std::function<void()>& hook) {
  if (hook) hook();
}

// The engine's wait time for the duration of a scope.
class DiscoveryWait {
 public:
  explicit DiscoveryWait(RequestEngine& engine) : engine_(engine), saved_(engine.GetWaitTime()) {
    engine_.SetWaitTime(kDiscoveryWaitMs);
  }
  ~DiscoveryWait() { engine_.SetWaitTime(saved_); }
  DiscoveryWait(const DiscoveryWait&) = delete;
  DiscoveryWait& operator=(const DiscoveryWait&) = delete;

 private:
  RequestEngine& engine_;
  std::uint16_t saved_;
};

}  // namespace

std::array<TaggedField, 3> DiscoveryFilters() {
  return {TextField(kTagVendor, kBridgeVendor), TextField(kTagProduct, kBridgeProduct),
          TextField(kTagBrand, kBridgeBrand)};
}

BridgeList::BridgeList() : results_(static_cast<std::size_t>(kDiscoveryRoom)) {
  entries_.reserve(kMaxBridges);
}

void BridgeList::Clear() {
  entries_.clear();
  unlisted_.clear();
  missedAnswers_ = false;
}

std::string BridgeList::ItemText(int position) const {
  const BridgeInfo& info = Entry(position).info;
  const MacAddress mac = info.address.Mac();
  return info.Name() + " " + FormatMac(mac);
}

void BridgeList::Merge(const BridgeInfo& answer, std::int32_t slot) {
  // Only the address says that two answers come from one bridge: an identity is what the
  // answering station claims (two addresses with one identity stay two entries).
  const bool listed = std::any_of(entries_.begin(), entries_.end(), [&](const BridgeEntry& e) {
    return SameMac(e.info.address, answer.address);
  });
  if (listed) return;
  if (entries_.size() < room_) {
    entries_.push_back({slot, answer});
    return;
  }
  const MacAddress mac = answer.address.Mac();
  if (std::find(unlisted_.begin(), unlisted_.end(), mac) == unlisted_.end()) {
    unlisted_.push_back(mac);
  }
}

void BridgeList::SortByAddress() {
  std::stable_sort(
      entries_.begin(), entries_.end(), [](const BridgeEntry& a, const BridgeEntry& b) {
        return std::lexicographical_compare(
            a.info.address.address.begin(), a.info.address.address.begin() + kMacBytes,
            b.info.address.address.begin(), b.info.address.address.begin() + kMacBytes);
      });
}

void BridgeList::DiscoverBridges(CAdapter& adapter, RequestEngine& engine, int& activeAdapterIndex,
                                 const DiscoveryHooks& hooks) {
  Clear();
  discoveryRunning_ = true;
  Run(hooks.processEvents);

  DiscoveryWait wait(engine);
  const std::array<TaggedField, 3> filters = DiscoveryFilters();
  std::fill(results_.begin(), results_.end(), BridgeInfo{});

  for (int slot = 0; slot < adapter.usableCount(); ++slot) {
    if (hooks.useSlot && !hooks.useSlot(slot)) continue;
    const int entry = adapter.usableEntry(slot);
    if (!adapter.Open(entry) && !adapter.Open(entry)) continue;
    activeAdapterIndex = slot;
    for (int pass = 0; pass < 2; ++pass) {
      // Every pass gets the whole room, so a bridge whose answer the first pass missed can still
      // be heard by the second, and bridges beyond the list's room are still counted.
      std::int32_t count = kDiscoveryRoom;
      const int result = engine.Discover(filters[0], filters[1], filters[2], results_, count);
      Run(hooks.processEvents);
      if (result == kResultOk) {
        count = std::clamp(count, 0, kDiscoveryRoom);
        if (count == kDiscoveryRoom) missedAnswers_ = true;
        for (std::int32_t k = 0; k < count; ++k) {
          Merge(results_[static_cast<std::size_t>(k)], slot);
        }
        for (int i = 0; i < 3; ++i)
          Run(hooks.processEvents);
      }
    }
    adapter.Close();
    activeAdapterIndex = -1;
  }

  SortByAddress();
  discoveryRunning_ = false;
}

std::optional<BridgeRefresh> BridgeList::RefreshBridgeAddresses(RequestEngine& engine, int position,
                                                                bool follow) {
  // Shared with the callback, which may run after a wait that gave up on it.
  struct State {
    bool done = false;
    std::optional<BridgeRefresh> refresh;
  };
  auto state = std::make_shared<State>();
  StartRefreshBridgeAddresses(engine, position, follow,
                              [state](const std::optional<BridgeRefresh>& refresh) {
                                state->refresh = refresh;
                                state->done = true;
                              });
  engine.WaitUntil(state->done);
  return state->refresh;
}

void BridgeList::StartRefreshBridgeAddresses(RequestEngine& engine, int position, bool follow,
                                             RefreshDone done) {
  const std::array<TaggedField, 3> filters = DiscoveryFilters();
  std::fill(results_.begin(), results_.end(), BridgeInfo{});
  auto finish = std::make_shared<RefreshDone>(std::move(done));
  // The discovery's wait is fixed when it starts.
  DiscoveryWait wait(engine);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int started = engine.StartDiscover(
        filters, results_, [this, &engine, position, follow, finish](std::size_t filled) {
          (*finish)(
              FollowAfterRefresh(engine, position, follow, static_cast<std::int32_t>(filled)));
        });
    if (started == kResultOk) return;
  }
  (*finish)(std::nullopt);
}

std::optional<BridgeRefresh> BridgeList::FollowAfterRefresh(RequestEngine& engine, int position,
                                                            bool follow, std::int32_t count) {
  if (position < 0 || position >= BridgeCount()) return std::nullopt;
  count = std::clamp(count, 0, kDiscoveryRoom);

  BridgeEntry& entry = entries_[static_cast<std::size_t>(position)];
  // The other entries were shown as bridges of their own: the chosen one never turns into one
  // of them.
  std::vector<MacAddress> apart;
  for (const BridgeEntry& other : entries_) {
    if (&other != &entry) apart.push_back(other.info.address.Mac());
  }
  BridgeRefresh refresh;
  refresh.position = position;
  refresh.from = entry.info.address.Mac();
  refresh.decision =
      DecideFollow(refresh.from, entry.info.identity,
                   std::span<const BridgeInfo>(results_).first(static_cast<std::size_t>(count)),
                   count < kDiscoveryRoom, apart);
  if (follow && refresh.decision.verdict == FollowVerdict::kMoved) {
    engine.ReplaceConnectionAddress(refresh.from, refresh.decision.to);
    std::copy(refresh.decision.to.begin(), refresh.decision.to.end(),
              entry.info.address.address.begin());
    refresh.followed = true;
  }
  return refresh;
}

}  // namespace kx
