/*
 * Decides from one discovery's answers whether a bridge stays at its known address or may be
 * followed to another, and groups listed addresses that claim one identity. Both DecideFollow
 * overloads run the same template, which reads either element type through InfoOf. Nothing here
 * keeps state or changes its input; acting on a verdict is left to the caller.
 */
#include "app/bridge_follow.h"

#include <algorithm>

#include "app/bridge_list.h"

namespace kx {

namespace {

const BridgeInfo& InfoOf(const BridgeInfo& info) {
  return info;
}

const BridgeInfo& InfoOf(const BridgeEntry& entry) {
  return entry.info;
}

bool Contains(std::span<const MacAddress> macs, const MacAddress& mac) {
  return std::find(macs.begin(), macs.end(), mac) != macs.end();
}

template <typename Heard>
FollowDecision Decide(const MacAddress& known, const MacAddress& identity,
                      std::span<const Heard> heard, bool complete,
                      std::span<const MacAddress> apart) {
  FollowDecision decision;
  for (const Heard& h : heard) {
    const BridgeInfo& info = InfoOf(h);
    const MacAddress address = info.address.Mac();
    // An answer from the known address settles it, even in an incomplete discovery and whatever
    // identity it carries. Claimants gathered from earlier answers are dropped, so the result does
    // not depend on the order heard.
    if (address == known) {
      decision.verdict = FollowVerdict::kAnswers;
      decision.claimants.clear();
      return decision;
    }
    // Without the HasIdentity test, a bridge with an all-zero identity would match every answer
    // that carries none. Repeated answers from one address count once, so they cannot turn a move
    // into a contest.
    if (HasIdentity(identity) && info.identity == identity &&
        !Contains(decision.claimants, address)) {
      decision.claimants.push_back(address);
    }
  }
  // Silence means something only when every answer could be heard.
  if (!complete) {
    // Claimants found so far stay in the decision, but `to` remains zero.
    decision.verdict = FollowVerdict::kIncomplete;
  } else if (decision.claimants.empty()) {
    decision.verdict = FollowVerdict::kGone;
  } else if (decision.claimants.size() > 1) {
    decision.verdict = FollowVerdict::kContested;
  } else {
    decision.to = decision.claimants.front();
    decision.verdict =
        Contains(apart, decision.to) ? FollowVerdict::kListedApart : FollowVerdict::kMoved;
  }
  return decision;
}

}  // namespace

bool HasIdentity(const MacAddress& identity) {
  return std::any_of(identity.begin(), identity.end(), [](std::uint8_t b) { return b != 0; });
}

FollowDecision DecideFollow(const MacAddress& known, const MacAddress& identity,
                            std::span<const BridgeInfo> heard, bool complete,
                            std::span<const MacAddress> apart) {
  return Decide(known, identity, heard, complete, apart);
}

FollowDecision DecideFollow(const MacAddress& known, const MacAddress& identity,
                            std::span<const BridgeEntry> heard, bool complete,
                            std::span<const MacAddress> apart) {
  return Decide(known, identity, heard, complete, apart);
}

std::vector<SharedIdentity> SharedIdentities(std::span<const BridgeEntry> entries) {
  std::vector<SharedIdentity> shared;
  for (const BridgeEntry& entry : entries) {
    const MacAddress& identity = entry.info.identity;
    // Otherwise all entries without an identity would form one group.
    if (!HasIdentity(identity)) continue;
    const MacAddress address = entry.info.address.Mac();
    auto group = std::find_if(shared.begin(), shared.end(),
                              [&](const SharedIdentity& s) { return s.identity == identity; });
    if (group == shared.end()) {
      shared.push_back({identity, {address}});
    } else if (!Contains(group->addresses, address)) {
      group->addresses.push_back(address);
    }
  }
  // Identities X, Y, X at addresses a, b, c give X {a, c} and Y {b}; Y is dropped here.
  std::erase_if(shared, [](const SharedIdentity& s) { return s.addresses.size() < 2; });
  return shared;
}

}  // namespace kx
