// ExporterLoop: one thread that drives the protocol engine and its BridgeWatch over one open
// adapter, and the scrapes that other threads (the HTTP server's) ask of it.
//
// The loop waits in one epoll set for frames, for a scrape request and for the next deadline of
// the engine or of a scrape; it never blocks on a bridge. A scrape asked from another thread is
// handed over through a queue and an eventfd, and its answer comes back through a future; a
// bridge's password, which its source may give late, comes the same way. On Stop the loop ends
// the scrapes that run, frees every bridge's connection slot and returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/file_io.h"
#include "exporter/bridge_watch.h"
#include "link/adapter.h"
#include "protocol/protocol_engine.h"

namespace kx {

class ExporterLoop final : private EngineLink, private FrameHandler {
 public:
  // The adapter is open; it and the clock outlive the loop. Every scrape lasts at most
  // `scrapeTimeout`. `rules` (following a bridge, and what is told of it) are the watch's; they
  // run on the loop's thread.
  ExporterLoop(Adapter& adapter, const Clock& clock, std::vector<WatchTarget> targets,
               Millis scrapeTimeout, WatchRules rules = {});
  ExporterLoop(const ExporterLoop&) = delete;
  ExporterLoop& operator=(const ExporterLoop&) = delete;
  ~ExporterLoop();

  // False when the loop's eventfd or epoll set could not be made (Run would return at once).
  bool ok() const;
  // Runs on the calling thread until Stop, or until `stopDescriptor` (a signalfd; -1: none)
  // becomes readable.
  void Run(int stopDescriptor = -1);
  // Any thread: ends Run soon.
  void Stop();

  // Any thread: the target a name or MAC address names (BridgeWatch::Find).
  std::optional<std::size_t> Find(std::string_view nameOrMac) const {
    return watch_.Find(nameOrMac);
  }
  // Any thread: scrapes the targets `which` (every one when empty) and returns the metrics in
  // the text exposition format. The scrape lasts at most the scrape timeout, or `timeout` when
  // that is shorter (what the Prometheus server waits); the caller waits at most a margin more.
  // Empty when the loop has stopped or did not answer in that time.
  std::string Scrape(std::vector<std::size_t> which, std::optional<Millis> timeout = {});
  // Any thread, also before Run: the password of the target at `target` has come
  // (BridgeWatch::SetPassword), or its source failed (BridgeWatch::PasswordFailed).
  void SetPassword(std::size_t target, std::string password);
  void PasswordFailed(std::size_t target);

 private:
  struct Request {
    std::vector<std::size_t> which;
    Millis timeout;
    std::shared_ptr<std::promise<std::string>> answer;
  };

  // EngineLink.
  const MacAddress& StationAddress() const override { return adapter_.StationAddress(); }
  bool SendFrame(Bytes frame) override {
    return adapter_.SendFrame(frame.data(), static_cast<std::int32_t>(frame.size()));
  }
  // FrameHandler.
  void OnFrame(const std::uint8_t* frame, std::int32_t length) override;

  struct PasswordNews {
    std::size_t target = 0;
    std::optional<std::string> password;  // none: its source failed
  };
  void Hand(PasswordNews news);
  void TakeRequests();
  void Wake();

  Adapter& adapter_;
  const Clock& clock_;
  Millis scrapeTimeout_;
  ProtocolEngine engine_;
  BridgeWatch watch_;
  UniqueFd wake_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Request> requests_;        // guarded by mutex_
  std::vector<PasswordNews> passwords_;  // guarded by mutex_
  bool running_ = false;                 // guarded by mutex_: Run has begun and not ended
};

}  // namespace kx
