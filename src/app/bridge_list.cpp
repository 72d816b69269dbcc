#include "app/bridge_list.h"

#include <algorithm>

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

void CopyMac(const PeerAddress& from, PeerAddress& to) {
  std::copy_n(from.address.begin(), kMacBytes, to.address.begin());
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

BridgeList::BridgeList() : results_(kMaxBridges) {
  entries_.reserve(kMaxBridges);
}

std::string BridgeList::ItemText(int position) const {
  const BridgeInfo& info = Entry(position).info;
  const MacAddress mac = info.address.Mac();
  return info.Name() + " " + FormatMac(mac);
}

void BridgeList::Merge(const BridgeInfo& answer, std::int32_t slot) {
  bool matched = false;
  for (BridgeEntry& entry : entries_) {
    if (SameMac(entry.info.address, answer.address)) {
      matched = true;
    } else if (entry.info.identity == answer.identity) {
      CopyMac(answer.address, entry.info.address);
      matched = true;
    }
  }
  if (!matched && entries_.size() < kMaxBridges) entries_.push_back({slot, answer});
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
  entries_.clear();
  discoveryRunning_ = true;
  Run(hooks.processEvents);

  DiscoveryWait wait(engine);
  const std::array<TaggedField, 3> filters = DiscoveryFilters();
  std::fill(results_.begin(), results_.end(), BridgeInfo{});

  for (int slot = 0; slot < adapter.usableCount() && BridgeCount() < kMaxBridges; ++slot) {
    if (hooks.useSlot && !hooks.useSlot(slot)) continue;
    const int entry = adapter.usableEntry(slot);
    if (!adapter.Open(entry) && !adapter.Open(entry)) continue;
    activeAdapterIndex = slot;
    for (int pass = 0; pass < 2; ++pass) {
      // Every pass gets all the room left, so a bridge whose answer the first pass missed can
      // still be heard by the second.
      std::int32_t capacity = kMaxBridges - BridgeCount();
      const int result = engine.Discover(filters[0], filters[1], filters[2], results_, capacity);
      Run(hooks.processEvents);
      capacity = std::clamp(capacity, 0, kMaxBridges - BridgeCount());
      if (result == kResultOk) {
        for (std::int32_t k = 0; k < capacity; ++k) {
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

void BridgeList::RefreshBridgeAddresses(RequestEngine& engine) {
  DiscoveryWait wait(engine);
  const std::array<TaggedField, 3> filters = DiscoveryFilters();
  std::fill(results_.begin(), results_.end(), BridgeInfo{});

  for (int attempt = 0; attempt < 2; ++attempt) {
    std::int32_t count = kMaxBridges;
    if (engine.Discover(filters[0], filters[1], filters[2], results_, count) != kResultOk) {
      continue;
    }
    count = std::clamp(count, 0, kMaxBridges);
    for (std::int32_t k = 0; k < count; ++k) {
      const BridgeInfo& answer = results_[static_cast<std::size_t>(k)];
      for (BridgeEntry& entry : entries_) {
        if (!SameMac(entry.info.address, answer.address) &&
            entry.info.identity == answer.identity) {
          engine.ReplaceConnectionAddress(entry.info.address.Mac(), answer.address.Mac());
          CopyMac(answer.address, entry.info.address);
        }
      }
    }
    break;
  }
}

}  // namespace kx
