// BridgeWatch: the bridges a monitoring program watches, each with a session it keeps between
// reads, and scrapes that read their link status by a deadline.
//
// Every bridge is logged in once and its session kept (one connection slot on the bridge), so a
// scrape costs one GetLinkStatus exchange per bridge. A bridge that refuses the status read
// because it no longer knows the connection (it restarted) is logged in again within the same
// read; a silent one is logged in again at the next scrape. When that login gets no answer
// either, a discovery looks for the bridge elsewhere: a bridge that came back from a restart
// with another MAC address answers with the watched address as its identity, and is then
// watched at its new address (its series keep the inventory's MAC address as their label). Reads of
// different bridges run side by side on one engine; a scrape ends when every bridge it asked for
// has answered or failed, or at its deadline, whichever comes first: a silent bridge costs at most
// the deadline, and its read goes on in the background (a later scrape that asks for it joins that
// read). Several scrapes may run at once; a bridge asked for by two of them is read once for both.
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
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "device/device_session.h"
#include "device/records.h"
#include "protocol/protocol_engine.h"
#include "protocol/request_outcome.h"

namespace kx {

// One bridge to watch: a name of the user's, its MAC address and the password to log in with.
struct WatchTarget {
  std::string name;
  MacAddress mac{};
  std::string password;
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
  // How the read ended: Ok, the failure, or kNoReply when the scrape's deadline came first.
  RequestOutcome outcome = RequestOutcome::Of(RequestOutcome::Kind::kNoReply);
};

class BridgeWatch {
 public:
  using ScrapeDone = std::function<void(std::vector<BridgeSample>)>;

  // The engine outlives the watch.
  BridgeWatch(ProtocolEngine& engine, std::vector<WatchTarget> targets);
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

  // Frees every session's connection slot on its bridge (close messages, not awaited).
  void ReleaseAll();
  // Where the bridge at position `target` is watched now (its MAC address unless it moved).
  MacAddress Address(std::size_t target) const;

 private:
  struct Watched;
  struct ScrapeRun;

  void StartRead(std::size_t target);
  void ReadStatus(std::size_t target, bool mayLogInAgain);
  // `mayLookAround`: a login that gets no answer starts a search for the bridge elsewhere.
  void LogIn(std::size_t target, bool mayLookAround);
  void LookAround(std::size_t target);
  void OnSearchEnded(std::size_t filled);
  void EndRead(std::size_t target, RequestOutcome outcome);
  // Hands every scrape that has all its samples, or whose deadline has come by `now`, its
  // samples.
  void FinishScrapes(std::optional<TimePoint> now);

  ProtocolEngine& engine_;
  std::vector<WatchTarget> targets_;
  std::vector<std::unique_ptr<Watched>> watched_;
  std::vector<std::unique_ptr<ScrapeRun>> scrapes_;
  // The search for bridges that moved: one at a time for all of them.
  bool searching_ = false;
  std::vector<std::size_t> lookingFor_;
  std::vector<BridgeInfo> answers_;
};

}  // namespace kx
