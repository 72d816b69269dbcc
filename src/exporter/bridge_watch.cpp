#include "exporter/bridge_watch.h"

#include <algorithm>
#include <utility>

#include "app/bridge_list.h"
#include "common/mac_text.h"
#include "device/command_layout.h"

namespace kx {

namespace {

// The answers one search takes, as every discovery of the project; a search that fills them may
// have missed some.
constexpr std::size_t kSearchRoom = static_cast<std::size_t>(kDiscoveryRoom);

bool Contains(const std::vector<MacAddress>& macs, const MacAddress& mac) {
  return std::find(macs.begin(), macs.end(), mac) != macs.end();
}

bool SameFinding(const FollowReport& a, const FollowReport& b) {
  return a.from == b.from && a.followed == b.followed && a.decision.verdict == b.decision.verdict &&
         a.decision.to == b.decision.to && a.decision.claimants == b.decision.claimants;
}

}  // namespace

struct BridgeWatch::Watched {
  Watched(ProtocolEngine& engine, const MacAddress& mac)
      : session(std::make_unique<DeviceSession>(engine, PeerAddress::FromMac(mac))) {}
  std::unique_ptr<DeviceSession> session;
  bool reading = false;
  std::string firmware;
  std::uint64_t loginFailures = 0;
  LinkStatus link;
  // A read waits for the password (StartRead found none).
  bool awaitingPassword = false;
  bool passwordFailed = false;
  // Other addresses heard claiming the bridge's identity while it answered at its own: stations
  // of their own, never followed to. Past kSearchRoom of them nothing more is remembered and the
  // bridge is not followed at all.
  std::vector<MacAddress> claimantsBeside;
  bool tooManyClaimants = false;
  // The last finding told, so that each is told once.
  std::optional<FollowReport> lastTold;
};

struct BridgeWatch::ScrapeRun {
  TimePoint deadline;
  std::vector<std::size_t> which;
  std::vector<BridgeSample> samples;
  std::vector<bool> ended;
  std::size_t left = 0;
  ScrapeDone done;
};

BridgeWatch::BridgeWatch(ProtocolEngine& engine, std::vector<WatchTarget> targets, WatchRules rules)
    : engine_(engine), targets_(std::move(targets)), rules_(std::move(rules)) {
  watched_.reserve(targets_.size());
  for (const WatchTarget& target : targets_)
    watched_.push_back(std::make_unique<Watched>(engine_, target.mac));
}

BridgeWatch::~BridgeWatch() = default;

std::optional<std::size_t> BridgeWatch::Find(std::string_view nameOrMac) const {
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (targets_[i].name == nameOrMac) return i;
  }
  const std::optional<MacAddress> mac = ParseMac(nameOrMac);
  if (!mac) return std::nullopt;
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (targets_[i].mac == *mac) return i;
  }
  return std::nullopt;
}

void BridgeWatch::Scrape(std::vector<std::size_t> which, TimePoint deadline, ScrapeDone done) {
  if (which.empty()) {
    for (std::size_t i = 0; i < targets_.size(); ++i)
      which.push_back(i);
  }
  auto run = std::make_unique<ScrapeRun>();
  run->deadline = deadline;
  run->samples.resize(which.size());
  run->ended.assign(which.size(), false);
  run->left = which.size();
  run->done = std::move(done);
  for (std::size_t p = 0; p < which.size(); ++p) {
    BridgeSample& sample = run->samples[p];
    sample.target = which[p];
    if (which[p] >= targets_.size()) {
      sample.outcome = RequestOutcome::Of(RequestOutcome::Kind::kNoBridge);
      run->ended[p] = true;
      --run->left;
      continue;
    }
    const Watched& watched = *watched_[which[p]];
    sample.firmware = watched.firmware;
    sample.loginFailures = watched.loginFailures;
  }
  run->which = std::move(which);
  const std::vector<std::size_t> asked = run->which;
  scrapes_.push_back(std::move(run));
  // The first scrape learns who else claims the watched bridges' identities while they answer.
  if (!std::exchange(searchedOnce_, true)) StartSearch();
  for (const std::size_t target : asked) {
    if (target < targets_.size() && !watched_[target]->reading) StartRead(target);
  }
  FinishScrapes(std::nullopt);
}

void BridgeWatch::StartRead(std::size_t target) {
  Watched& watched = *watched_[target];
  watched.reading = true;
  if (!targets_[target].password) {
    if (watched.passwordFailed)
      return EndRead(target, RequestOutcome::Of(RequestOutcome::Kind::kNoBridge));
    watched.awaitingPassword = true;
    return;
  }
  GoOnReading(target);
}

void BridgeWatch::GoOnReading(std::size_t target) {
  if (watched_[target]->session->LoggedIn()) {
    ReadStatus(target, true);
  } else {
    LogIn(target, true);
  }
}

void BridgeWatch::SetPassword(std::size_t target, std::string password) {
  if (target >= targets_.size()) return;
  targets_[target].password = std::move(password);
  Watched& watched = *watched_[target];
  watched.passwordFailed = false;
  if (std::exchange(watched.awaitingPassword, false)) GoOnReading(target);
}

void BridgeWatch::PasswordFailed(std::size_t target) {
  if (target >= targets_.size() || targets_[target].password) return;
  Watched& watched = *watched_[target];
  watched.passwordFailed = true;
  if (std::exchange(watched.awaitingPassword, false)) {
    EndRead(target, RequestOutcome::Of(RequestOutcome::Kind::kNoBridge));
  }
}

void BridgeWatch::LogIn(std::size_t target, bool mayLookAround) {
  Watched& watched = *watched_[target];
  // A connection the bridge has forgotten still holds a slot here: free it first.
  watched.session->Release();
  watched.session->LogIn(targets_[target].password.value_or(std::string()),
                         [this, target, mayLookAround](RequestOutcome outcome) {
                           Watched& w = *watched_[target];
                           if (!outcome.ok()) {
                             ++w.loginFailures;
                             w.session->Release();
                             if (outcome.kind == RequestOutcome::Kind::kNoReply && mayLookAround) {
                               return LookAround(target);
                             }
                             return EndRead(target, outcome);
                           }
                           w.firmware = w.session->Records().status.firmwareVersion();
                           ReadStatus(target, false);
                         });
}

void BridgeWatch::ReadStatus(std::size_t target, bool mayLogInAgain) {
  watched_[target]->session->SendHead(
      CommandOpcode::kGetLinkStatus, 0, [this, target, mayLogInAgain](RequestOutcome outcome) {
        Watched& w = *watched_[target];
        if (outcome.ok()) {
          w.link = LinkStatus(w.session->ReplyData().first<LinkStatus::kSize>());
          return EndRead(target, outcome);
        }
        // A bridge that restarted refuses a connection it no longer knows: log in again now.
        if (outcome.kind == RequestOutcome::Kind::kBridgeStatus && mayLogInAgain) {
          return LogIn(target, false);
        }
        // A silent bridge may come back restarted: the next read logs in afresh.
        if (outcome.kind == RequestOutcome::Kind::kNoReply) w.session->Release();
        EndRead(target, outcome);
      });
}

void BridgeWatch::LookAround(std::size_t target) {
  lookingFor_.push_back(target);
  StartSearch();
}

void BridgeWatch::StartSearch() {
  if (searching_) return;
  answers_.assign(kSearchRoom, BridgeInfo{});
  searching_ =
      engine_.StartDiscovery(engine_.Now(), DiscoveryFilters(), answers_,
                             [this](std::size_t filled) { OnSearchEnded(filled); }) == kResultOk;
  if (searching_) return;
  // Nothing heard, and nothing known either: no room at all, so the search counts as incomplete.
  answers_ = {};
  OnSearchEnded(0);
}

void BridgeWatch::OnSearchEnded(std::size_t filled) {
  searching_ = false;
  filled = std::min(filled, answers_.size());
  // Silence means something only when every answer could be heard.
  const bool complete = filled < answers_.size();
  // Taken out, and the room given back: a search is rare, and what follows may start the next.
  const std::vector<BridgeInfo> heard(answers_.begin(),
                                      answers_.begin() + static_cast<std::ptrdiff_t>(filled));
  answers_ = {};
  LearnClaimants(heard);
  const std::vector<std::size_t> waiting = std::exchange(lookingFor_, {});
  for (const std::size_t target : waiting)
    FollowOrEnd(target, heard, complete);
}

void BridgeWatch::LearnClaimants(std::span<const BridgeInfo> heard) {
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    const MacAddress at = Address(i);
    const MacAddress& identity = targets_[i].mac;
    const bool answered = std::any_of(heard.begin(), heard.end(), [&](const BridgeInfo& answer) {
      return answer.address.Mac() == at;
    });
    if (!answered) continue;
    Watched& watched = *watched_[i];
    for (const BridgeInfo& answer : heard) {
      const MacAddress address = answer.address.Mac();
      if (address == at || answer.identity != identity ||
          Contains(watched.claimantsBeside, address)) {
        continue;
      }
      if (watched.claimantsBeside.size() == kSearchRoom) {
        watched.tooManyClaimants = true;
      } else {
        watched.claimantsBeside.push_back(address);
      }
    }
  }
}

void BridgeWatch::FollowOrEnd(std::size_t target, std::span<const BridgeInfo> heard,
                              bool complete) {
  Watched& watched = *watched_[target];
  // Bridges of their own: the other watched bridges, and the stations that claimed this one's
  // identity beside it.
  std::vector<MacAddress> apart = watched.claimantsBeside;
  for (std::size_t other = 0; other < targets_.size(); ++other) {
    if (other == target) continue;
    apart.push_back(targets_[other].mac);
    apart.push_back(Address(other));
  }
  FollowReport report;
  report.target = target;
  report.from = watched.session->Bridge().Mac();
  report.decision = DecideFollow(report.from, targets_[target].mac, heard,
                                 complete && !watched.tooManyClaimants, apart);
  const RequestOutcome unanswered = RequestOutcome::Of(RequestOutcome::Kind::kNoReply);
  // Still answering at its address (only not to the login): it stays there.
  if (report.decision.verdict == FollowVerdict::kAnswers) return EndRead(target, unanswered);
  report.followed = rules_.follow && report.decision.verdict == FollowVerdict::kMoved;
  Tell(report);
  if (!report.followed) return EndRead(target, unanswered);
  watched.session =
      std::make_unique<DeviceSession>(engine_, PeerAddress::FromMac(report.decision.to));
  LogIn(target, false);
}

void BridgeWatch::Tell(const FollowReport& report) {
  std::optional<FollowReport>& last = watched_[report.target]->lastTold;
  if (last && SameFinding(*last, report)) return;
  last = report;
  if (rules_.told) rules_.told(report);
}

MacAddress BridgeWatch::Address(std::size_t target) const {
  return watched_.at(target)->session->Bridge().Mac();
}

void BridgeWatch::EndRead(std::size_t target, RequestOutcome outcome) {
  Watched& watched = *watched_[target];
  watched.reading = false;
  // Answering again: whatever a search finds next is news.
  if (outcome.ok()) watched.lastTold.reset();
  for (const std::unique_ptr<ScrapeRun>& run : scrapes_) {
    for (std::size_t p = 0; p < run->which.size(); ++p) {
      if (run->which[p] != target || run->ended[p]) continue;
      BridgeSample& sample = run->samples[p];
      sample.up = outcome.ok();
      if (sample.up) sample.link = watched.link;
      sample.firmware = watched.firmware;
      sample.loginFailures = watched.loginFailures;
      sample.outcome = outcome;
      run->ended[p] = true;
      --run->left;
    }
  }
  FinishScrapes(std::nullopt);
}

void BridgeWatch::Advance(TimePoint now) {
  FinishScrapes(now);
}

void BridgeWatch::FinishScrapes(std::optional<TimePoint> now) {
  // Taken out first: a callback may start the next scrape.
  std::vector<std::unique_ptr<ScrapeRun>> finished;
  for (auto it = scrapes_.begin(); it != scrapes_.end();) {
    if ((*it)->left == 0 || (now && (*it)->deadline <= *now)) {
      finished.push_back(std::move(*it));
      it = scrapes_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::unique_ptr<ScrapeRun>& run : finished)
    run->done(std::move(run->samples));
}

std::optional<TimePoint> BridgeWatch::NextDeadline() const {
  std::optional<TimePoint> earliest;
  for (const std::unique_ptr<ScrapeRun>& run : scrapes_) {
    if (!earliest || run->deadline < *earliest) earliest = run->deadline;
  }
  return earliest;
}

void BridgeWatch::ReleaseAll() {
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    Watched& watched = *watched_[i];
    if (watched.reading) engine_.Abandon(watched.session->Bridge());
    watched.session->Release();
  }
}

}  // namespace kx
