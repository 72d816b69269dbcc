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
  lost_ = 0;
}

std::vector<int> BridgeList::SharedAddresses() const {
  std::vector<int> positions;
  for (int position = 0; position < BridgeCount(); ++position) {
    if (!Entry(position).sharedAddress.empty()) positions.push_back(position);
  }
  return positions;
}

std::string BridgeList::ItemText(int position) const {
  const BridgeInfo& info = Entry(position).info;
  const MacAddress mac = info.address.Mac();
  return info.Name() + " " + FormatMac(mac);
}

void BridgeList::Merge(const BridgeInfo& answer, std::int32_t slot) {
  // Only the address says that two answers come from one entry: an identity is what the
  // answering station claims (two addresses with one identity stay two entries). But a station
  // that answers from a listed address as another bridge shares that address, and the entry says
  // so.
  const auto listed = std::find_if(entries_.begin(), entries_.end(), [&](const BridgeEntry& e) {
    return SameMac(e.info.address, answer.address);
  });
  if (listed != entries_.end()) {
    const auto same = [&](const BridgeInfo& known) { return SameBridge(known, answer); };
    if (!same(listed->info) &&
        std::none_of(listed->sharedAddress.begin(), listed->sharedAddress.end(), same)) {
      listed->sharedAddress.push_back(answer);
    }
    return;
  }
  if (entries_.size() < room_) {
    entries_.push_back({slot, answer, {}});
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

struct BridgeList::Series {
  Adapter& adapter;
  RequestEngine& engine;
  int& activeAdapterIndex;
  DiscoveryHooks hooks;
  std::function<void()> done;
  int nextSlot = 0;                 // the slot whose turn comes next
  int slot = -1;                    // the slot whose adapter is open; -1 between adapters
  int pass = 0;                     // passes started on it
  std::uint64_t droppedBefore = 0;  // the adapter's dropped frames when the pass started
  std::uint64_t lastDrops = 0;      // frames it dropped in its last pass
};

bool BridgeList::StartDiscoverBridges(Adapter& adapter, RequestEngine& engine,
                                      int& activeAdapterIndex, DiscoveryHooks hooks,
                                      std::function<void()> done) {
  if (discoveryRunning_) return false;
  Clear();
  discoveryRunning_ = true;
  std::fill(results_.begin(), results_.end(), BridgeInfo{});
  GoOn(std::make_shared<Series>(
      Series{adapter, engine, activeAdapterIndex, std::move(hooks), std::move(done)}));
  return true;
}

void BridgeList::DiscoverBridges(Adapter& adapter, RequestEngine& engine, int& activeAdapterIndex,
                                 const DiscoveryHooks& hooks) {
  // Shared with the callback, which may run after a wait that gave up on it.
  auto done = std::make_shared<bool>(false);
  if (!StartDiscoverBridges(adapter, engine, activeAdapterIndex, hooks, [done] { *done = true; }))
    return;
  engine.WaitUntil(*done);
}

void BridgeList::GoOn(const std::shared_ptr<Series>& series) {
  Series& s = *series;
  for (;;) {
    if (s.slot < 0 && !OpenNextSlot(s)) break;
    // Two passes, and more while the last one dropped frames.
    if (s.pass < 2 || (s.lastDrops > 0 && s.pass < 2 + kRepeatPasses)) {
      ++s.pass;
      if (StartPass(series)) return;  // the pass's callback goes on
      s.lastDrops = 0;                // it heard nothing, and lost nothing either
      continue;
    }
    lost_ += s.lastDrops;
    s.adapter.Close();
    s.activeAdapterIndex = -1;
    s.slot = -1;
  }
  SortByAddress();
  discoveryRunning_ = false;
  const std::function<void()> done = std::move(s.done);
  if (done) done();
}

bool BridgeList::OpenNextSlot(Series& s) {
  while (s.nextSlot < s.adapter.usableCount()) {
    const int slot = s.nextSlot++;
    if (s.hooks.useSlot && !s.hooks.useSlot(slot)) continue;
    const int entry = s.adapter.usableEntry(slot);
    if (!s.adapter.Open(entry) && !s.adapter.Open(entry)) continue;
    s.activeAdapterIndex = slot;
    s.slot = slot;
    s.pass = 0;
    s.lastDrops = 0;
    return true;
  }
  return false;
}

bool BridgeList::StartPass(const std::shared_ptr<Series>& series) {
  // The discovery's wait is fixed when it starts.
  const DiscoveryWait wait(series->engine);
  // Every pass gets the whole room, so a bridge whose answer the first pass missed can still be
  // heard by the second, and bridges beyond the list's room are still counted. Each starts with
  // empty records: an answer without an identity must not take one a bridge answered with in
  // the pass before (it would look like another bridge at its address).
  std::fill(results_.begin(), results_.end(), BridgeInfo{});
  series->droppedBefore = series->adapter.DroppedFrames();
  const int started = series->engine.StartDiscover(
      DiscoveryFilters(), results_, [this, series](std::size_t filled) {
        const std::uint64_t dropped = series->adapter.DroppedFrames();
        series->lastDrops = dropped > series->droppedBefore ? dropped - series->droppedBefore : 0;
        const auto count =
            static_cast<std::int32_t>(std::min(filled, static_cast<std::size_t>(kDiscoveryRoom)));
        if (count == kDiscoveryRoom) missedAnswers_ = true;
        for (std::int32_t k = 0; k < count; ++k) {
          Merge(results_[static_cast<std::size_t>(k)], series->slot);
        }
        GoOn(series);
      });
  return started == kResultOk;
}

std::optional<BridgeRefresh> BridgeList::RefreshBridgeAddresses(RequestEngine& engine,
                                                                const Adapter& adapter,
                                                                int position, bool follow) {
  // Shared with the callback, which may run after a wait that gave up on it.
  struct State {
    bool done = false;
    std::optional<BridgeRefresh> refresh;
  };
  auto state = std::make_shared<State>();
  StartRefreshBridgeAddresses(engine, adapter, position, follow,
                              [state](const std::optional<BridgeRefresh>& refresh) {
                                state->refresh = refresh;
                                state->done = true;
                              });
  engine.WaitUntil(state->done);
  return state->refresh;
}

void BridgeList::StartRefreshBridgeAddresses(RequestEngine& engine, const Adapter& adapter,
                                             int position, bool follow, RefreshDone done) {
  // The series owns the results until it has ended; its own discovery keeps the engine busy.
  if (discoveryRunning_) {
    done(std::nullopt);
    return;
  }
  const std::array<TaggedField, 3> filters = DiscoveryFilters();
  std::fill(results_.begin(), results_.end(), BridgeInfo{});
  auto finish = std::make_shared<RefreshDone>(std::move(done));
  // The discovery's wait is fixed when it starts.
  DiscoveryWait wait(engine);
  // A refresh that lost answers cannot tell that the bridge is silent at its address.
  const std::uint64_t droppedBefore = adapter.DroppedFrames();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int started = engine.StartDiscover(
        filters, results_,
        [this, &engine, &adapter, droppedBefore, position, follow, finish](std::size_t filled) {
          const bool complete = adapter.DroppedFrames() <= droppedBefore;
          (*finish)(FollowAfterRefresh(engine, position, follow, static_cast<std::int32_t>(filled),
                                       complete));
        });
    if (started == kResultOk) return;
  }
  (*finish)(std::nullopt);
}

std::optional<BridgeRefresh> BridgeList::FollowAfterRefresh(RequestEngine& engine, int position,
                                                            bool follow, std::int32_t count,
                                                            bool complete) {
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
                   complete && count < kDiscoveryRoom, apart);
  if (follow && refresh.decision.verdict == FollowVerdict::kMoved) {
    engine.ReplaceConnectionAddress(refresh.from, refresh.decision.to);
    std::copy(refresh.decision.to.begin(), refresh.decision.to.end(),
              entry.info.address.address.begin());
    refresh.followed = true;
  }
  return refresh;
}

}  // namespace kx
