// BridgeWatch: the bridges a monitoring program watches, each with a session it keeps between
// reads, and scrapes that read their link status by a deadline.
//
// Every bridge is logged in once and its session kept (one connection slot on the bridge), so a
// scrape costs one GetLinkStatus exchange per bridge. A bridge that refuses the status read
// because it no longer knows the connection (it restarted) is logged in again within the same
// read; a silent one is logged in again at the next scrape. Reads of different bridges run side
// by side on one engine; a scrape ends when every bridge it asked for has answered or failed, or
// at its deadline, whichever comes first: a silent bridge costs at most the deadline, and its read
// goes on in the background (a later scrape that asks for it joins that read). Several scrapes may
// run at once; a bridge asked for by two of them is read once for both.
//
// Following a bridge. When a login gets no answer, a discovery (a search) looks for the bridge
// elsewhere: a bridge that came back from a restart with another MAC address answers with the
// watched address as its identity. Any station can claim any identity, though, so the watch asks
// DecideFollow (app/bridge_follow.h), the rule every program of the project applies: the bridge
// is followed only while its own address stays silent, only to the one other address that claims
// its identity, never when the search may have missed answers, and never to an address that is a
// bridge of its own. Here those are the other watched bridges and every station heard claiming
// the bridge's identity while the bridge itself still answered at its address (the first scrape
// starts a search that learns them, and every later search adds to them). A bridge that is not
// followed is reported down with the failure of its login, and nothing is sent to the station
// that claims it; WatchRules::follow false never follows. Each finding of a search (the verdict,
// whether it was followed) is told once until it changes or the bridge answers again. A
// followed bridge's series keep the inventory's MAC address as their label.
//
// Passwords come from the caller, possibly late (a password command that takes its time): a
// bridge without one is not logged in to; a read that needs it waits for it until the scrape's
// deadline, and ends at once once its source has failed (PasswordFailed).
//
// Like the engine, it does no I/O and keeps no time of its own: the driver calls Advance with the
// time and asks NextDeadline when it next needs to. Everything runs on the engine's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge_follow.h"
#include "common/bytes.h"
#include "common/clock.h"
#include "device/device_session.h"
#include "device/records.h"
#include "protocol/protocol_engine.h"
#include "protocol/request_outcome.h"

namespace kx {

// One bridge to watch: a name of the user's, its MAC address and the password to log in with
// (none until its source has given it: BridgeWatch::SetPassword).
struct WatchTarget {
  std::string name;
  MacAddress mac{};
  std::optional<std::string> password;
};

// What one scrape learnt of one bridge.
struct BridgeSample {
  std::size_t target = 0;  // its position among the watch's targets
  // The bridge answered the status read of this scrape; `link` then holds its reply.
  bool up = false;
  LinkStatus link;
  // The firmware version of the last successful login; empty before the first one.
  std::string firmware;
  // Failed logins since the watch began (refused, or no answer).
  std::uint64_t loginFailures = 0;
  // How the read ended: Ok, the failure, kNoBridge when the bridge has no password (its source
  // failed; nothing was sent), or kNoReply when the scrape's deadline came first.
  RequestOutcome outcome = RequestOutcome::Of(RequestOutcome::Kind::kNoReply);
};

// What a search found for a bridge whose login got no answer, and what the watch did.
struct FollowReport {
  std::size_t target = 0;  // its position among the watch's targets
  MacAddress from{};       // the address it was watched at
  // DecideFollow's verdict over the search; never kAnswers (the bridge is where it was).
  FollowDecision decision;
  // True when it is watched at decision.to from now on (kMoved, and following is allowed).
  bool followed = false;
};

struct WatchRules {
  // Whether a bridge may be followed to another address at all (false: it is only ever reached
  // at its own MAC address, and a kMoved finding is told but not acted on).
  bool follow = true;
  // Told each finding of a search, once until it changes or the bridge answers again; called
  // from inside the engine's Receive or Advance.
  std::function<void(const FollowReport&)> told;
};

class BridgeWatch {
 public:
  using ScrapeDone = std::function<void(std::vector<BridgeSample>)>;

  // The engine outlives the watch.
  BridgeWatch(ProtocolEngine& engine, std::vector<WatchTarget> targets, WatchRules rules = {});
  BridgeWatch(const BridgeWatch&) = delete;
  BridgeWatch& operator=(const BridgeWatch&) = delete;
  ~BridgeWatch();

  const std::vector<WatchTarget>& Targets() const { return targets_; }
  // The target a text names: its name, or its MAC address in any form ParseMac takes.
  std::optional<std::size_t> Find(std::string_view nameOrMac) const;

  // Reads the link status of the targets at positions `which` (all of them when empty), started
  // at the engine's time. `done` gets one sample per position, in the order asked, once each
  // read has ended or at `deadline`, from inside an engine Receive or Advance or this watch's
  // Advance (or before Scrape returns, when no read could even start). A position outside the
  // targets gives a sample with kNoBridge.
  void Scrape(std::vector<std::size_t> which, TimePoint deadline, ScrapeDone done);
  // Ends the scrapes whose deadline has come by `now`.
  void Advance(TimePoint now);
  // The earliest deadline of a running scrape; none when no scrape runs.
  std::optional<TimePoint> NextDeadline() const;
  // How many scrapes are running.
  std::size_t ScrapesRunning() const { return scrapes_.size(); }

  // The password of the target at `target` (ignored for a position outside the targets); a read
  // waiting for it goes on.
  void SetPassword(std::size_t target, std::string password);
  // The password source of the target at `target` failed: a read waiting for it ends, and every
  // later one ends at once with kNoBridge (until SetPassword).
  void PasswordFailed(std::size_t target);

  // Frees every session's connection slot on its bridge (close messages, not awaited).
  void ReleaseAll();
  // Where the bridge at position `target` is watched now (its MAC address unless it moved).
  MacAddress Address(std::size_t target) const;

 private:
  struct Watched;
  struct ScrapeRun;

  void StartRead(std::size_t target);
  // Logs in or reads the status, whichever the session needs; the read has its password.
  void GoOnReading(std::size_t target);
  void ReadStatus(std::size_t target, bool mayLogInAgain);
  // `mayLookAround`: a login that gets no answer starts a search for the bridge elsewhere.
  void LogIn(std::size_t target, bool mayLookAround);
  void LookAround(std::size_t target);
  // Starts a search unless one runs.
  void StartSearch();
  void OnSearchEnded(std::size_t filled);
  // Remembers, for every target that answered at its address, the other addresses heard claiming
  // its identity.
  void LearnClaimants(std::span<const BridgeInfo> heard);
  // Where the target that waits for the search is to be watched, and on from there.
  void FollowOrEnd(std::size_t target, std::span<const BridgeInfo> heard, bool complete);
  void Tell(const FollowReport& report);
  void EndRead(std::size_t target, RequestOutcome outcome);
  // Hands every scrape that has all its samples, or whose deadline has come by `now`, its
  // samples.
  void FinishScrapes(std::optional<TimePoint> now);

  ProtocolEngine& engine_;
  std::vector<WatchTarget> targets_;
  WatchRules rules_;
  std::vector<std::unique_ptr<Watched>> watched_;
  std::vector<std::unique_ptr<ScrapeRun>> scrapes_;
  // The search for bridges that moved: one at a time for all of them.
  bool searching_ = false;
  bool searchedOnce_ = false;
  std::vector<std::size_t> lookingFor_;
  std::vector<BridgeInfo> answers_;  // the running search's room; empty otherwise
};

}  // namespace kx
