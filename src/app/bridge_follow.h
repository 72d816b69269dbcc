// Which address a bridge may be reached at when it no longer answers where it was found, and which
// listed bridges claim one identity.
//
// A bridge's discovery answer carries an identity (tag 0x2000, 6 bytes) that stays the same when
// the bridge comes back from a restart with another MAC address. Any station can put any identity
// into its answer, though, so an identity alone never picks the bridge a password goes to: a
// bridge is reached at the address it was named or chosen by, and only when that address has
// stopped answering may it be followed to the one other address that now answers with its
// identity. DecideFollow is that rule; the bridge list's address refresh, kx520ctl's lookup of a
// BRIDGE given as a MAC address and its wait for a restarted bridge all ask it, and the window
// shows what the refresh did.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "protocol/connections.h"

namespace kx {

// Six zero bytes: the answer carried no identity. Such an answer never takes another's place and
// never shares an identity with anyone.
bool HasIdentity(const MacAddress& identity);

enum class FollowVerdict {
  kAnswers,      // the bridge still answers at its address: it stays there
  kMoved,        // it no longer does; exactly one other address answers with its identity: `to`
  kGone,         // it no longer does, and no other address answers with its identity (or it has
                 // none)
  kContested,    // it no longer does, and several other addresses answer with its identity
  kListedApart,  // it no longer does; the one other address with its identity is listed as a
                 // bridge of its own (the user saw both and chose this one), so it is not followed
  kIncomplete,   // the discovery had no room for every answer, so whether the bridge still answers
                 // is not known; nothing is followed
};

struct FollowDecision {
  FollowVerdict verdict = FollowVerdict::kGone;
  // kMoved, kListedApart: the other address that answers with the identity.
  MacAddress to{};
  // kMoved, kContested, kListedApart: every other address that answers with the identity, in the
  // order heard.
  std::vector<MacAddress> claimants;
};

// Where the bridge last reached at `known`, whose identity is `identity`, is to be reached after
// a discovery that heard `heard` (one element per answering address; `complete` false when the
// discovery may have dropped answers for lack of room). `apart` lists addresses the caller shows
// as bridges of their own: never followed to.
FollowDecision DecideFollow(const MacAddress& known, const MacAddress& identity,
                            std::span<const BridgeInfo> heard, bool complete = true,
                            std::span<const MacAddress> apart = {});

}  // namespace kx
