#include "exporter/bridge_watch.h"

#include <algorithm>
#include <utility>

#include "app/bridge_list.h"
#include "common/mac_text.h"
#include "device/command_layout.h"

namespace kx {

namespace {
// Room for the answers of one search.
constexpr std::size_t kSearchRoom = 256;
}  // namespace

struct BridgeWatch::Watched {
  Watched(ProtocolEngine& engine, const MacAddress& mac)
      : session(std::make_unique<DeviceSession>(engine, PeerAddress::FromMac(mac))) {}
  std::unique_ptr<DeviceSession> session;
  bool reading = false;
  std::string firmware;
  std::uint64_t loginFailures = 0;
  LinkStatus link;
};

struct BridgeWatch::ScrapeRun {
  TimePoint deadline;
  std::vector<std::size_t> which;
  std::vector<BridgeSample> samples;
  std::vector<bool> ended;
  std::size_t left = 0;
  ScrapeDone done;
};

BridgeWatch::BridgeWatch(ProtocolEngine& engine, std::vector<WatchTarget> targets)
    : engine_(engine), targets_(std::move(targets)) {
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
  for (const std::size_t target : asked) {
    if (target < targets_.size() && !watched_[target]->reading) StartRead(target);
  }
  FinishScrapes(std::nullopt);
}

void BridgeWatch::StartRead(std::size_t target) {
  Watched& watched = *watched_[target];
  watched.reading = true;
  if (watched.session->LoggedIn()) {
    ReadStatus(target, true);
  } else {
    LogIn(target, true);
  }
}

void BridgeWatch::LogIn(std::size_t target, bool mayLookAround) {
  Watched& watched = *watched_[target];
  // A connection the bridge has forgotten still holds a slot here: free it first.
  watched.session->Release();
  watched.session->LogIn(targets_[target].password,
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
  if (searching_) return;
  answers_.assign(kSearchRoom, BridgeInfo{});
  searching_ =
      engine_.StartDiscovery(engine_.Now(), DiscoveryFilters(), answers_,
                             [this](std::size_t filled) { OnSearchEnded(filled); }) == kResultOk;
  if (!searching_) OnSearchEnded(0);
}

void BridgeWatch::OnSearchEnded(std::size_t filled) {
  searching_ = false;
  const std::vector<std::size_t> waiting = std::exchange(lookingFor_, {});
  for (const std::size_t target : waiting) {
    Watched& watched = *watched_[target];
    const MacAddress now = watched.session->Bridge().Mac();
    const auto moved = std::find_if(
        answers_.begin(), answers_.begin() + static_cast<std::ptrdiff_t>(filled),
        [&](const BridgeInfo& answer) {
          return answer.identity == targets_[target].mac && answer.address.Mac() != now;
        });
    if (moved == answers_.begin() + static_cast<std::ptrdiff_t>(filled)) {
      EndRead(target, RequestOutcome::Of(RequestOutcome::Kind::kNoReply));
      continue;
    }
    // The bridge answers from another address now: watch it there.
    watched.session = std::make_unique<DeviceSession>(engine_, moved->address);
    LogIn(target, false);
  }
}

MacAddress BridgeWatch::Address(std::size_t target) const {
  return watched_.at(target)->session->Bridge().Mac();
}

void BridgeWatch::EndRead(std::size_t target, RequestOutcome outcome) {
  Watched& watched = *watched_[target];
  watched.reading = false;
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
