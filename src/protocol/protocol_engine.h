// ProtocolEngine: the management protocol's requests as step machines, with no I/O of its own.
//
// Like the simulator's bridge model, the engine is driven from outside: the driver hands it every
// received frame with the time (Receive), tells it when time has passed (Advance), asks when it
// next needs the time (NextDeadline), and gives it an EngineLink through which it sends frames.
// A request (discovery, connect, utility exchange) is started with a completion callback and
// returns at once; the engine then sends, waits, sends again while the bridge stays silent or
// answers "busy", and calls the callback with the request's outcome exactly once, from inside a
// later Receive or Advance. Callbacks may start further requests.
//
// One engine serves any number of bridges over one link. Each bridge (by its address) has its
// own connection slots and at most one connect and one utility exchange waiting; a reply is taken
// only from the bridge the request went to, with the request's transaction id and, for utility
// replies, its connection index. Discovery is a broadcast, so one runs at a time for the engine.
// Probes are answered at once from the bridge's own slots. Everything runs on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "protocol/codec.h"
#include "protocol/connections.h"
#include "protocol/request_outcome.h"
#include "protocol/settings.h"

namespace kx {

// Room of the utility reply buffer; replies announcing this many data bytes or more are not kept.
inline constexpr std::size_t kUtilityReplyRoom = 1024;
// Zero bytes that follow a discovery request in its frame.
inline constexpr std::size_t kDiscoveryFiller = 16;

// What the last accepted utility reply left behind. `data` views the bridge's reply buffer in the
// engine and stays valid until that bridge's next accepted utility reply; it holds exactly the
// bytes that were stored, so a caller never reads past what the bridge sent or past the buffer.
struct UtilityReply {
  Bytes data;
  // The data length the bridge announced.
  std::uint16_t announcedLength = 0;
  // True when all announced bytes arrived and were stored (data.size() == announcedLength).
  // False when the reply announced kUtilityReplyRoom bytes or more, or announced more than its
  // body carried; data is then empty.
  bool complete = true;
};

// What a utility reply must also pass, beyond sender, transaction id and connection index, to be
// taken as the answer to the exchange that waits: the layer that built the payload knows what its
// answer looks like, the engine does not. `accepts` gets the reply's status and its data as the
// engine would hand them out (empty, complete false, when they would not be kept); it is called
// only for replies that passed the engine's own tests, and the reply's bytes are valid only during
// the call. A reply it rejects is ignored like one with another transaction id: the wait goes on.
// A plain function and a context that must outlive the exchange, so that no exchange allocates.
struct ReplyCheck {
  bool (*accepts)(const void* context, std::uint16_t status, const UtilityReply& reply) = nullptr;
  const void* context = nullptr;

  // Without a function every reply is taken.
  bool Accepts(std::uint16_t status, const UtilityReply& reply) const {
    return accepts == nullptr || accepts(context, status, reply);
  }
};

// The link as the engine sees it: the station's own address and a way to put a frame on the wire.
class EngineLink {
 public:
  // The address frames are sent from; frames received from it are the station's own and ignored.
  virtual const MacAddress& StationAddress() const = 0;
  // Sends one whole Ethernet frame; false when the link could not send it.
  virtual bool SendFrame(Bytes frame) = 0;

 protected:
  ~EngineLink() = default;
};

class ProtocolEngine {
 public:
  using DiscoveryDone = std::function<void(std::size_t filled)>;
  using ConnectDone = std::function<void(RequestOutcome outcome, std::uint16_t connectionIndex)>;
  using ExchangeDone = std::function<void(RequestOutcome outcome, const UtilityReply& reply)>;

  // The link outlives the engine.
  explicit ProtocolEngine(EngineLink& link);
  ProtocolEngine(const ProtocolEngine&) = delete;
  ProtocolEngine& operator=(const ProtocolEngine&) = delete;
  ~ProtocolEngine();

  // --- Settings ---
  // Returns 1 and changes nothing when maximumFrameSize exceeds 1500; otherwise stores all three
  // and returns 0. Requests already waiting keep the frame they sent and the wait they started.
  int SetProtocolSettings(std::int32_t maximumFrameSize, std::uint8_t retryCount,
                          std::uint16_t waitTime);
  void SetWaitTime(std::uint16_t milliseconds) { settings_.waitTime = milliseconds; }
  const ProtocolSettings& Settings() const { return settings_; }
  // The id the next request will take.
  std::uint16_t NextTransactionIdPeek() const { return transactionCounter_; }
  // Takes the next transaction id (every request takes one, even one that cannot be sent).
  std::uint16_t TakeTransactionId() { return transactionCounter_++; }

  // --- Driving ---
  // One received Ethernet frame. Frames of 14 bytes or fewer or more than 1514, from the station
  // itself or of another EtherType are dropped; the destination is not examined (replies sent to
  // the broadcast address count as well).
  void Receive(TimePoint now, Bytes frame);
  // A received message from `sender`, already taken out of its frame.
  void ReceiveMessage(TimePoint now, const PeerAddress& sender, Bytes message);
  // Sends again or ends every request whose wait has run out by `now`.
  void Advance(TimePoint now);
  // The time of the latest call that gave the engine the time: what a completion callback that
  // starts the next request passes on.
  TimePoint Now() const { return now_; }
  // When the earliest waiting request's wait runs out; none when nothing waits.
  std::optional<TimePoint> NextDeadline() const;
  // True while any request waits.
  bool Waiting() const { return NextDeadline().has_value(); }

  // --- Requests ---
  // A request started from a callback takes the time of the Receive or Advance that called it; one
  // started from outside takes the time it is given. (Operations that take no time, such as a
  // DeviceSession's, use Now(): tell the engine the time first with Advance when it has passed.)
  // Broadcasts a discovery request with the three filters and collects answers for one whole wait
  // time into `results` (one record per answering address, in the order heard, until it is full).
  // Records keep the caller's identity unless the answer carries one. `results` must outlive the
  // request. kResultOk, then `done` with the number of records filled after the wait; or at once
  // kResultTooLarge or kResultBusy (a discovery is running), and `done` is not called.
  int StartDiscovery(TimePoint now, const std::array<TaggedField, 3>& filters,
                     std::span<BridgeInfo> results, DiscoveryDone done);
  // Opens a connection to `target` with user name and password. `done` gets Ok with the index
  // (the bridge's slot then marked in use), kNoReply, kBridgeBusy, kBadIndex when the bridge
  // accepted but named an index outside 1..8 (nothing recorded), or kBridgeStatus. Returns Ok
  // when the request went out; otherwise at once kTooLarge (also for a user name or password of
  // more than 255 bytes) or kBusy (a connect to this bridge waits), and `done` is not called.
  RequestOutcome StartConnect(TimePoint now, const PeerAddress& target, std::string_view userName,
                              std::string_view password, ConnectDone done);
  // Sends `payload` then `payloadTail`, as one payload, on connection `connectionIndex` of
  // `target`, and waits for its reply; only replies that `check` accepts end the wait. `done`
  // gets Ok, kNoReply, kBridgeBusy or kBridgeStatus, with the bridge's last accepted reply.
  // Returns Ok when the request went out; otherwise at once kBadIndex (index outside 1..8),
  // kTooLarge or kBusy (an exchange with this bridge waits), and `done` is not called.
  // Each wait lasts `waitTime` milliseconds when given, else the wait time of the settings.
  RequestOutcome StartExchange(TimePoint now, const PeerAddress& target,
                               std::uint16_t connectionIndex, Bytes payload, Bytes payloadTail,
                               ReplyCheck check, ExchangeDone done,
                               std::optional<std::uint16_t> waitTime = std::nullopt);
  // Forgets every request waiting for `target` without calling their callbacks (the caller gave
  // up on them); later replies to them are ignored.
  void Abandon(const PeerAddress& target);

  // --- Timers ---
  // Calls `fire` from the first Advance at or after `at`, once; until then `at` is one of the
  // deadlines NextDeadline reports, so whoever drives the engine wakes for it (a pause between two
  // steps of an operation, while the other bridges' requests go on).
  void StartTimer(TimePoint at, std::function<void()> fire);

  // --- Sending at once ---
  // Sends one close message for `connectionIndex` to `target`; nothing is awaited. The message
  // takes a transaction id even when it cannot be sent.
  void SendClose(const PeerAddress& target, std::uint16_t connectionIndex);
  // Frames `message` to `target` (broadcast when its length is 0, otherwise its first 6 address
  // bytes) from the station address and sends it. False, sending nothing, when the message
  // exceeds kMaxFrameSize.
  bool SendMessage(const PeerAddress& target, Bytes message);

  // --- Connections, per bridge ---
  // Marks slot `connectionIndex` of `target` in use (false for an index outside 1..8).
  bool MarkConnected(const PeerAddress& target, std::uint16_t connectionIndex);
  // Frees slot `connectionIndex` of `target`.
  void MarkReleased(const PeerAddress& target, std::uint16_t connectionIndex);
  // True when slot `connectionIndex` of `target` is in use.
  bool Connected(const PeerAddress& target, std::uint16_t connectionIndex) const;
  // The bridge at `oldMac` now answers from `newMac`: its slots and waiting requests move there.
  // What was kept for another station at `newMac` is dropped; its waiting requests end with
  // kNoReply.
  void MoveBridge(const MacAddress& oldMac, const MacAddress& newMac);
  // Called when a bridge closes one of its connections (after the slot was freed).
  void SetCloseObserver(std::function<void(const PeerAddress&, std::uint16_t)> observer) {
    closeObserver_ = std::move(observer);
  }

  // How many bridges the engine keeps state for.
  std::size_t BridgeCount() const { return bridges_.size(); }

 private:
  using FrameBuffer = std::array<std::uint8_t, kEthernetHeaderSize + kMaxFrameSize>;
  // A request that waits for its reply: the frame it sends again, and how long it waits.
  struct Attempts {
    bool active = false;
    std::uint16_t transactionId = 0;
    std::uint16_t status = kStatusBusy;
    bool busyAnswered = false;
    int sent = 0;                // attempts sent so far
    std::uint16_t waitTime = 0;  // milliseconds of each wait
    TimePoint deadline{};
    std::size_t frameLength = 0;
  };
  struct Bridge;
  struct Discovery {
    bool active = false;
    TimePoint deadline{};
    std::span<BridgeInfo> results;
    std::size_t filled = 0;
    DiscoveryDone done;
  };

  Bridge* Find(const PeerAddress& address);
  const Bridge* Find(const PeerAddress& address) const;
  Bridge& FindOrAdd(const PeerAddress& address);
  // Writes the Ethernet header in front of a message of `length` bytes at offset 14 of `frame`.
  void Frame(const PeerAddress& target, MutableBytes frame) const;
  bool Send(Bytes frame) { return link_.SendFrame(frame); }
  // Sends the request's frame again (or the first time) and starts its wait.
  void SendAttempt(TimePoint now, Attempts& attempts, const FrameBuffer& frame);
  // Sends the request again when attempts are left; false when none are (it then ends).
  bool SendAgain(TimePoint now, Attempts& attempts, const FrameBuffer& frame);
  // After an accepted reply: true when its status was "busy, ask again" and the request went out
  // again; false when the request ends with that reply.
  bool AnsweredBusy(TimePoint now, Attempts& attempts, const FrameBuffer& frame);
  bool AttemptsLeft(const Attempts& attempts) const {
    return attempts.sent <= settings_.retryCount;
  }
  static RequestOutcome Settle(const Attempts& attempts);

  void OnDiscoveryAnswer(const PeerAddress& sender, Bytes body);
  void OnConnectionMessage(TimePoint now, const PeerAddress& sender, const MessageHeader& header,
                           Bytes body);
  void OnClose(const PeerAddress& sender, Bytes body);
  void OnUtilityReply(TimePoint now, const PeerAddress& sender, const MessageHeader& header,
                      Bytes body);
  void FinishConnect(Bridge& bridge, RequestOutcome outcome);
  void FinishExchange(Bridge& bridge, RequestOutcome outcome);
  void FinishDiscovery();

  EngineLink& link_;
  ProtocolSettings settings_;
  TimePoint now_{};
  std::uint16_t transactionCounter_ = 0;
  Discovery discovery_;
  std::array<std::uint8_t, kEthernetHeaderSize + kMaxFrameSize + kDiscoveryFiller>
      discoveryFrame_{};
  FrameBuffer immediateFrame_{};
  // Stable addresses: callbacks may add bridges while others are being served.
  std::vector<std::unique_ptr<Bridge>> bridges_;
  std::vector<std::pair<TimePoint, std::function<void()>>> timers_;
  std::function<void(const PeerAddress&, std::uint16_t)> closeObserver_;
};

}  // namespace kx
