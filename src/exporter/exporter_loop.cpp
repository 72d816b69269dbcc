/*
 * Drives the engine and the watch from the thread that calls Run; other threads leave scrapes and
 * password news in two queues under mutex_ and wake it through an eventfd. Each turn tells both
 * the time, sleeps until a descriptor is ready or the earlier of their deadlines comes, then pumps
 * frames or empties the queues. A scrape's samples become text in its completion callback, which
 * fulfils the promise whose future the asking thread waits on.
 */
#include "exporter/exporter_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>

#include "common/ready_wait.h"
#include "exporter/metrics.h"
#include "protocol/settings.h"

namespace kx {

namespace {

constexpr std::uint32_t kFramesKey = 1;
constexpr std::uint32_t kWakeKey = 2;
constexpr std::uint32_t kStopKey = 3;
// How much longer than a scrape's timeout a caller waits for the loop to answer.
constexpr Millis kAnswerMargin{1000};

// An empty value means no deadline, so it must lose to a real one; comparing the optionals
// directly would order it first.
std::optional<TimePoint> Earliest(std::optional<TimePoint> a, std::optional<TimePoint> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Rounds up so the wait does not end just before the deadline: 0.4 ms left gives 1, where
// truncation would give 0 and spin. A deadline already past gives 0, and none gives -1, a wait
// without limit.
int TimeoutMs(TimePoint now, std::optional<TimePoint> until) {
  if (!until) return -1;
  const auto left = std::chrono::ceil<Millis>(*until - now).count();
  return static_cast<int>(std::clamp<Millis::rep>(left, 0, std::numeric_limits<int>::max()));
}

}  // namespace

ExporterLoop::ExporterLoop(Adapter& adapter, const Clock& clock, std::vector<WatchTarget> targets,
                           Millis scrapeTimeout, WatchRules rules)
    : adapter_(adapter),
      clock_(clock),
      scrapeTimeout_(scrapeTimeout),
      engine_(*this),
      watch_(engine_, std::move(targets), std::move(rules)),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  engine_.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
}

ExporterLoop::~ExporterLoop() = default;

bool ExporterLoop::ok() const {
  return wake_.get() >= 0;
}

void ExporterLoop::OnFrame(const std::uint8_t* frame, std::int32_t length) {
  // A negative length would turn into a huge size in the cast below.
  if (frame == nullptr || length <= 0) return;
  engine_.Receive(clock_.Now(), Bytes(frame, static_cast<std::size_t>(length)));
}

void ExporterLoop::Run(int stopDescriptor) {
  ReadyWait wait;
  if (!ok() || !wait.ok() || !wait.Watch(wake_.get(), kWakeKey) ||
      !wait.Watch(adapter_.Descriptor(), kFramesKey, ReadyWait::Trigger::kArrival) ||
      (stopDescriptor >= 0 && !wait.Watch(stopDescriptor, kStopKey))) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    running_ = true;
  }
  adapter_.SetReceiveHandler(this);
  std::array<ReadyWait::Ready, 4> ready{};
  while (!stopping_.load()) {
    TimePoint now = clock_.Now();
    engine_.Advance(now);
    watch_.Advance(now);
    // Read again because the two Advance calls may have taken time, which would make the wait too
    // long.
    now = clock_.Now();
    const int n =
        wait.Wait(ready, TimeoutMs(now, Earliest(engine_.NextDeadline(), watch_.NextDeadline())));
    if (n < 0) break;
    for (int i = 0; i < n; ++i) {
      const std::uint32_t key = ready[static_cast<std::size_t>(i)].key;
      if (key == kFramesKey) {
        adapter_.PumpReceive(0);
      } else if (key == kStopKey) {
        stopping_.store(true);
      } else {
        std::uint64_t count = 0;
        // The first read resets the counter and the next fails because the descriptor is
        // non-blocking, which ends the loop. Draining comes before TakeRequests: a request queued
        // after the swap then leaves a fresh wake-up, which the opposite order could swallow.
        while (read(wake_.get(), &count, sizeof count) > 0) {
        }
        TakeRequests();
      }
    }
  }
  {
    // Scrape checks running_ and queues under this same lock, so no request can slip in after this
    // and miss the final sweep below.
    const std::lock_guard lock(mutex_);
    running_ = false;
  }
  // Scrapes still running end now with what they have; requests not yet taken get nothing.
  watch_.Advance(TimePoint::max());
  watch_.ReleaseAll();
  adapter_.CancelReceive();
  const std::lock_guard lock(mutex_);
  for (Request& request : requests_)
    request.answer->set_value({});
  requests_.clear();
}

void ExporterLoop::Stop() {
  // Set before the wake-up, so the loop sees it when it next tests its condition.
  stopping_.store(true);
  Wake();
}

void ExporterLoop::Wake() {
  const std::uint64_t one = 1;
  // A write that fails because the counter is full loses nothing: the descriptor is readable
  // already.
  [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
}

void ExporterLoop::SetPassword(std::size_t target, std::string password) {
  Hand({target, std::move(password)});
}

void ExporterLoop::PasswordFailed(std::size_t target) {
  Hand({target, std::nullopt});
}

// News handed over before Run stays queued, and the eventfd keeps its count, so the first wait
// returns at once and takes it.
void ExporterLoop::Hand(PasswordNews news) {
  {
    const std::lock_guard lock(mutex_);
    passwords_.push_back(std::move(news));
  }
  Wake();
}

void ExporterLoop::TakeRequests() {
  std::vector<Request> taken;
  std::vector<PasswordNews> passwords;
  {
    const std::lock_guard lock(mutex_);
    taken.swap(requests_);
    passwords.swap(passwords_);
  }
  // Passwords go in before the scrapes taken with them, so those scrapes already find them.
  if (!passwords.empty()) {
    // A login a password lets go on starts now.
    engine_.Advance(clock_.Now());
    for (PasswordNews& news : passwords) {
      if (news.password) {
        watch_.SetPassword(news.target, std::move(*news.password));
      } else {
        watch_.PasswordFailed(news.target);
      }
    }
  }
  for (Request& request : taken) {
    const TimePoint start = clock_.Now();
    // The engine is told the time first: what the scrape starts now waits from now.
    engine_.Advance(start);
    // The deadline counts from when the loop takes the request, not from when it was queued. The
    // callback shares ownership of the promise, so answering is still valid after the caller has
    // given up.
    watch_.Scrape(std::move(request.which), start + request.timeout,
                  [this, start, answer = request.answer](std::vector<BridgeSample> samples) {
                    const std::chrono::duration<double> took = clock_.Now() - start;
                    answer->set_value(ExpositionText(
                        MakeMetricFamilies(watch_.Targets(), samples, took.count())));
                  });
  }
}

std::string ExporterLoop::Scrape(std::vector<std::size_t> which, std::optional<Millis> timeout) {
  // With a limit of 3000 ms, a timeout of 5000 or none gives 3000, 1500 stays 1500 and a negative
  // one gives 0.
  const Millis lasts = std::clamp(timeout.value_or(scrapeTimeout_), Millis(0), scrapeTimeout_);
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> text = answer->get_future();
  {
    const std::lock_guard lock(mutex_);
    if (!running_) return {};
    requests_.push_back(Request{std::move(which), lasts, std::move(answer)});
  }
  Wake();
  if (text.wait_for(lasts + kAnswerMargin) != std::future_status::ready) return {};
  return text.get();
}

}  // namespace kx
