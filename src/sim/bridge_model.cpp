// The bridge's side of the protocol: framing, discovery, connections, probes, restarts and the
// injected faults. Device commands and memory are in bridge_memory.cpp.
#include "sim/bridge_model.h"

#include <algorithm>

#include "protocol/codec.h"
#include "protocol/product_identity.h"
#include "sim/bridge_messages.h"
#include "sim/device_command.h"
#include "sim/factory_defaults.h"
#include "sim/memory_map.h"

namespace kx::sim {
namespace {

// Judges an image by size alone: one too short for its header or too large for the image region is
// replaced by the factory image.
std::vector<std::uint8_t> ValidImageOr(std::vector<std::uint8_t> image,
                                       const BridgeSettings& settings) {
  if (image.size() < layout::image::kSize || image.size() > kImageMaxSize) {
    return FactoryImage(settings);
  }
  return image;
}

// Keeps the frames a bridge sends, for the callers that want them as a list.
class Collect final : public FrameSink {
 public:
  explicit Collect(SentFrames& frames) : frames_(frames) {}
  void Send(Millis delay, Bytes frame) override {
    // Copies the bytes because Emit builds each frame in a local buffer that is gone after the
    // call.
    frames_.push_back({delay, {frame.begin(), frame.end()}});
  }

 private:
  SentFrames& frames_;
};

}  // namespace

// settings is copied, not moved, because the other arguments read it too and their order of
// evaluation is not fixed.
BridgeModel::BridgeModel(BridgeSettings settings, TimePoint now)
    : BridgeModel(settings, now, FactoryConfig(settings), FactoryImage(settings)) {}

// mac_, random_ and flash_ are initialised from settings_, not from the moved-from parameter, so
// settings_ has to be declared before them.
BridgeModel::BridgeModel(BridgeSettings settings, TimePoint now, const DeviceConfig& stored,
                         std::vector<std::uint8_t> flash)
    : settings_(std::move(settings)),
      mac_(settings_.mac),
      random_(settings_.seed),
      stored_(stored),
      flash_(ValidImageOr(std::move(flash), settings_)) {
  // ProgramImage divides by the chunk size, so it must not be 0. The clamped value is written back
  // to settings_ so that the size Info announces matches the buffer allocated here.
  const std::uint32_t chunk =
      std::clamp<std::uint32_t>(settings_.uploadChunkSize, 1, kMaxUploadChunk);
  settings_.uploadChunkSize = chunk;
  upload_.assign(chunk, 0);
  // Keeps the lower bound of the signal walk below its upper bound of at most 100, as std::clamp
  // requires.
  settings_.signalBase = std::min<std::uint8_t>(settings_.signalBase, 100);
  signal_ = settings_.signalBase;
  // The first transaction id follows from the seed, so equal seeds number the bridge's own
  // messages alike.
  transactionCounter_ = static_cast<std::uint16_t>(settings_.seed * 7919U);
  // Comes last because it copies stored_ and flash_ and reads the settings prepared above.
  PowerOn(now);
}

// Loads the stored configuration and flash as the running state. Uncommitted writes and a pending
// upload are lost, and all connections vanish without a close message. The time may lie in the
// future, which Restart uses to model the boot delay.
void BridgeModel::PowerOn(TimePoint now) {
  working_ = stored_;
  running_ = stored_;
  runningImage_ = flash_;
  uploadFilled_ = 0;
  upgradeRestartNeeded_ = settings_.upgradeRestart != UpgradeRestartNeed::kNever;
  slots_ = {};
  bootTime_ = now;
  silentUntil_ = now;
}

void BridgeModel::Restart(TimePoint now, bool upgrade) {
  ++restarts_;
  PowerOn(now + settings_.restartTime);
  // Only a plain restart (or power) brings the need for an upgrade restart back.
  if (upgrade && settings_.upgradeRestart == UpgradeRestartNeed::kOnce) {
    // Must follow PowerOn, which sets the flag again for kOnce.
    upgradeRestartNeeded_ = false;
  }
  if (settings_.moveOnRestart) {
    // Another locally administered address; the identity stays.
    mac_[4] = static_cast<std::uint8_t>(mac_[4] + 1);
  }
}

// Accepts frames sent to this bridge or to everyone, but not those carrying its own source
// address, so it does not answer itself.
std::optional<EthernetFrame> BridgeModel::Addressed(Bytes frame) const {
  std::optional<EthernetFrame> parts = ReadEthernetFrame(frame);
  if (!parts || parts->source == mac_) return std::nullopt;
  if (parts->destination != mac_ && parts->destination != kEthernetBroadcast) return std::nullopt;
  return parts;
}

bool BridgeModel::AddressedToMe(Bytes frame) const {
  return Addressed(frame).has_value();
}

SentFrames BridgeModel::Receive(TimePoint now, Bytes frame) {
  SentFrames frames;
  Collect out(frames);
  Receive(now, frame, out);
  return frames;
}

// Handles one incoming frame. Frames for others, or arriving while the bridge is mute or
// restarting, are turned away before Chance draws a number, so they do not shift a seeded run.
// Invalid messages get no answer.
void BridgeModel::Receive(TimePoint now, Bytes frame, FrameSink& out) {
  const std::optional<EthernetFrame> parts = Addressed(frame);
  if (!parts || settings_.faults.mute || Restarting(now)) return;
  if (Chance(settings_.faults.drop)) return;  // lost on its way in

  MessageHeader header;
  Bytes body;
  if (!ValidateMessage(parts->message, header, body)) return;
  // Counts valid messages of any type, including those ignored below; the link status adds this to
  // its receive counter.
  ++framesHeard_;
  const MacAddress& sender = parts->source;
  switch (header.type) {
    case kTypeDiscoveryRequest:
      OnDiscovery(out, sender, header.transactionId, body);
      break;
    case kTypeConnection:
      OnConnection(out, now, sender, header.transactionId, body);
      break;
    case kTypeClose:
      OnClose(sender, body);
      break;
    case kTypeUtilityRequest:
      OnUtilityRequest(out, now, sender, header.transactionId, body);
      break;
    default:
      // Replies and the request kinds this bridge does not serve are ignored.
      break;
  }
}

// The filters line up by position with vendor, product and brand, and an empty one matches any
// bridge. A single mismatch means silence, not a refusal.
void BridgeModel::OnDiscovery(FrameSink& out, const MacAddress& sender, std::uint16_t transaction,
                              Bytes body) {
  const std::string_view own[] = {settings_.vendor, settings_.product, settings_.brand};
  const DiscoveryRequestFields request = DecodeDiscoveryRequest(body);
  for (std::size_t i = 0; i < request.filters.size(); ++i) {
    if (!request.filters[i].empty() && request.filters[i] != own[i]) return;  // another product
  }
  // Taken from running_, so a new name is announced after a restart. The local string must outlive
  // the answer, which holds only a view of it.
  const std::string name = running_.bridgeName();
  std::array<std::uint8_t, kMaxFrameSize> message{};
  const std::size_t length = EncodeDiscoveryAnswer(
      message, transaction,
      {settings_.vendor, settings_.product, settings_.brand, name, settings_.identity});
  if (length != 0) Emit(out, sender, Bytes(message).first(length), Direction::kReply);
}

void BridgeModel::OnConnection(FrameSink& out, TimePoint now, const MacAddress& sender,
                               std::uint16_t transaction, Bytes body) {
  const std::optional<ConnectionFields> message = DecodeConnectionMessage(body);
  if (!message) return;
  if (message->subType == kSubTypeConnectRequest) {
    OnConnect(out, now, sender, transaction, *message);
    return;
  }
  if (message->subType != kSubTypeProbeAnswer) return;
  Slot* slot = FindSlot(message->connectionIndex, sender);
  // An answer counts only for the latest probe of this connection. One that comes after the next
  // probe went out carries an old transaction id and is ignored.
  if (slot == nullptr || !slot->probeOutstanding || slot->probeTransaction != transaction) return;
  slot->probeOutstanding = false;
  if (message->status == kStatusOk) {
    slot->lastHeard = now;
  } else {
    *slot = Slot{};  // the utility no longer knows this connection
  }
}

// The order of the checks matters: a repeated request is answered first, so it neither uses up a
// busy refusal nor takes a second slot. Then come the busy fault, the login and the search for a
// slot, so a wrong password cannot displace a connection.
void BridgeModel::OnConnect(FrameSink& out, TimePoint now, const MacAddress& sender,
                            std::uint16_t transaction, const ConnectionFields& request) {
  // A repeated request whose answer was lost gets the same connection again.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    if (slot.inUse && slot.peer == sender && slot.connectTransaction == transaction) {
      SendConnectionMessage(out, sender, transaction, kSubTypeConnectReply, kStatusOk,
                            static_cast<std::uint16_t>(i + 1), Direction::kReply);
      return;
    }
  }
  // Each refusal counts down: with busy at 2, two new requests are refused and the third goes on
  // to the login check. Utility requests draw on the same counter.
  if (settings_.faults.busy > 0) {
    --settings_.faults.busy;
    SendConnectionMessage(out, sender, transaction, kSubTypeConnectReply, kStatusBusy, 0,
                          Direction::kReply);
    return;
  }
  // Checked against running_, so a changed password is asked for only after a commit and a
  // restart.
  const bool accepted = request.userName == kLoginUserName &&
                        request.password == std::string_view(running_.password());
  if (!accepted) {
    SendConnectionMessage(out, sender, transaction, kSubTypeConnectReply, kStatusBadLogin, 0,
                          Direction::kReply);
    return;
  }
  const int index = TakeSlot(now);
  if (index == 0) {
    SendConnectionMessage(out, sender, transaction, kSubTypeConnectReply, kStatusNoFreeConnection,
                          0, Direction::kReply);
    return;
  }
  Slot& slot = slots_[static_cast<std::size_t>(index - 1)];
  // Clears what a previous connection left in the slot, above all its saved reply, which could
  // otherwise answer a request of the new one.
  slot = Slot{};
  slot.inUse = true;
  slot.peer = sender;
  slot.lastHeard = now;
  slot.nextProbe = now + settings_.probeInterval;
  slot.connectTransaction = transaction;
  SendConnectionMessage(out, sender, transaction, kSubTypeConnectReply, kStatusOk,
                        static_cast<std::uint16_t>(index), Direction::kReply);
}

// Picks a slot and returns its number from 1, or 0 when none can be had. It changes nothing;
// OnConnect fills the slot.
int BridgeModel::TakeSlot(TimePoint now) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].inUse) return static_cast<int>(i + 1);
  }
  // All in use: take over the one silent longest, if it has missed a whole probe interval. A
  // utility that went away without closing must not lock everybody out.
  std::size_t oldest = 0;
  for (std::size_t i = 1; i < slots_.size(); ++i) {
    if (slots_[i].lastHeard < slots_[oldest].lastHeard) oldest = i;
  }
  // With a probe interval of 10 s, a slot last heard 9 s ago is kept and one last heard 10 s ago
  // is given away. Its old peer is not told.
  if (now - slots_[oldest].lastHeard < settings_.probeInterval) return 0;
  return static_cast<int>(oldest + 1);
}

void BridgeModel::OnClose(const MacAddress& sender, Bytes body) {
  const std::optional<CloseMessage> close = DecodeClose(body);
  if (!close) return;
  // FindSlot also compares the sender, so a utility cannot close another's connection. No reply is
  // sent.
  if (Slot* slot = FindSlot(close->connectionIndex, sender)) *slot = Slot{};
}

// Answers one device command so that a repeat does not run it twice: find the connection, replay a
// saved reply, apply the busy fault, execute, save the reply, send it. A request without a payload
// is dropped without an answer.
void BridgeModel::OnUtilityRequest(FrameSink& out, TimePoint now, const MacAddress& sender,
                                   std::uint16_t transaction, Bytes body) {
  const std::optional<UtilityRequestFields> request = DecodeUtilityRequest(body);
  if (!request || !request->payload) return;
  const std::uint16_t index = request->connectionIndex;
  const Bytes payload = *request->payload;

  // Only the bytes an encoder writes are sent, so the room is not cleared first.
  std::array<std::uint8_t, kMaxFrameSize> message;
  Slot* slot = FindSlot(index, sender);
  if (slot == nullptr) {
    const std::size_t n = EncodeUtilityReply(message, transaction, index, kStatusNoConnection, {});
    Emit(out, sender, Bytes(message).first(n), Direction::kReply);
    return;
  }
  // Even a repeated or busy-refused request proves that the utility is alive.
  slot->lastHeard = now;
  // The utility repeats a request when the answer got lost. Sending the saved reply keeps writes
  // and commits from being carried out again; one reply is kept per connection, so this covers the
  // latest executed request.
  if (slot->haveReply && slot->replyTransaction == transaction) {
    const std::vector<std::uint8_t> again = slot->reply;
    Emit(out, sender, again, Direction::kReply);
    return;
  }
  // The busy reply is not saved, so a repeat with the same transaction id can still be executed.
  if (settings_.faults.busy > 0) {
    --settings_.faults.busy;
    const std::size_t n = EncodeUtilityReply(message, transaction, index, kStatusBusy, {});
    Emit(out, sender, Bytes(message).first(n), Direction::kReply);
    return;
  }

  // A restart blanks the slots, including the one slot points to, so it must not be used after an
  // empty result.
  const std::optional<CommandResult> result = Execute(now, payload);
  if (!result) return;  // a restart: no reply, every connection is gone

  // The reply payload: the request's opcode and address echoed, the total length, the data.
  // Data that would not fit a message could not be sent anyway.
  std::array<std::uint8_t, kMaxFrameSize> room;
  if (result->data.size() > room.size() - command::kHeaderSize) return;
  const MutableBytes reply = MutableBytes(room).first(command::kHeaderSize + result->data.size());
  // The buffer starts uncleared; for a payload shorter than a header the reply's opcode and
  // address stay 0.
  std::fill_n(reply.begin(), command::kHeaderSize, std::uint8_t{0});
  if (payload.size() >= command::kHeaderSize) {
    // Copies everything before the length field, then clears the three bytes after the opcode, so
    // the utility gets zeros there whatever it sent.
    std::copy_n(payload.begin(), command::kLengthOffset, reply.begin());
    std::fill_n(reply.begin() + 1, 3, std::uint8_t{0});
  }
  // The length counts the header too: with the 16-byte header and 4 data bytes it is 20.
  StoreLe32(reply.data() + command::kLengthOffset, static_cast<std::uint32_t>(reply.size()));
  std::copy(result->data.begin(), result->data.end(), reply.begin() + command::kHeaderSize);
  const std::size_t n = EncodeUtilityReply(message, transaction, index, result->status, reply);
  if (n == 0) return;
  // Saved before Emit, so a reply that a fault drops or damages there can still be repeated
  // intact.
  slot->haveReply = true;
  slot->replyTransaction = transaction;
  slot->reply.assign(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(n));
  Emit(out, sender, Bytes(message).first(n), Direction::kReply);
  // Set after Emit, or the reply that is meant to get through would be muted as well.
  if (muteAfterReply_) {
    muteAfterReply_ = false;
    settings_.faults.mute = true;
  }
}

// Connection numbers run from 1 to kConnectionSlots. The sender must match too, so the result is
// null for a number that belongs to someone else.
BridgeModel::Slot* BridgeModel::FindSlot(int index, const MacAddress& peer) {
  if (index < 1 || index > kConnectionSlots) return nullptr;
  Slot& slot = slots_[static_cast<std::size_t>(index - 1)];
  return slot.inUse && slot.peer == peer ? &slot : nullptr;
}

SentFrames BridgeModel::Advance(TimePoint now) {
  SentFrames frames;
  Collect out(frames);
  Advance(now, out);
  return frames;
}

// Handles connections whose probe is due: one silent for too long is closed, the others get a new
// probe. Time moves only by these calls, so the caller should come back at NextDeadline.
void BridgeModel::Advance(TimePoint now, FrameSink& out) {
  if (Restarting(now)) return;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (!slot.inUse || slot.nextProbe > now) continue;
    const auto index = static_cast<std::uint16_t>(i + 1);
    // With an interval of 10 s and a limit of 3, a connection closes once it has been silent for
    // 30 s. This is tested only when a probe is due.
    if (now - slot.lastHeard >= settings_.probeInterval * settings_.probeLimit) {
      // The address is kept first, because clearing the slot erases it and the close message still
      // needs it.
      const MacAddress peer = slot.peer;
      slot = Slot{};
      std::array<std::uint8_t, kMaxFrameSize> message{};
      const std::size_t n =
          EncodeMessage(message, ProtocolSettings{}, transactionCounter_++, CloseMessage{index});
      if (n != 0) Emit(out, peer, Bytes(message).first(n), Direction::kUnsolicited);
      continue;
    }
    // Replaces the id of an unanswered earlier probe, so a late answer to that one no longer
    // counts.
    slot.probeOutstanding = true;
    slot.probeTransaction = transactionCounter_++;
    SendConnectionMessage(out, slot.peer, slot.probeTransaction, kSubTypeProbe, 0, index,
                          Direction::kUnsolicited);
    // A late call sends one probe and skips the missed ones: due at 10 s with an interval of 10 s
    // and called at 35 s, the next is at 40 s. The loop relies on a positive interval.
    while (slot.nextProbe <= now)
      slot.nextProbe += settings_.probeInterval;
  }
}

// The earliest probe time also covers closing for silence, which Advance decides at that same
// moment. Empty when no connection is open.
std::optional<TimePoint> BridgeModel::NextDeadline() const {
  std::optional<TimePoint> next;
  for (const Slot& slot : slots_) {
    if (slot.inUse && (!next || slot.nextProbe < *next)) next = slot.nextProbe;
  }
  return next;
}

// Closes from the bridge's side. A number out of range, a free slot or a restarting bridge gives
// an empty list. The slot is freed even if a fault swallows the message.
SentFrames BridgeModel::CloseConnection(TimePoint now, int index) {
  SentFrames frames;
  if (index < 1 || index > kConnectionSlots || Restarting(now)) return frames;
  Slot& slot = slots_[static_cast<std::size_t>(index - 1)];
  if (!slot.inUse) return frames;
  Collect out(frames);
  const MacAddress peer = slot.peer;
  slot = Slot{};
  std::array<std::uint8_t, kMaxFrameSize> message{};
  const std::size_t n = EncodeMessage(message, ProtocolSettings{}, transactionCounter_++,
                                      CloseMessage{static_cast<std::uint16_t>(index)});
  if (n != 0) Emit(out, peer, Bytes(message).first(n), Direction::kUnsolicited);
  return frames;
}

// The numbers listed are the 1-based ones used on the wire and accepted by CloseConnection.
std::vector<ConnectionInfo> BridgeModel::Connections() const {
  std::vector<ConnectionInfo> open;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].inUse)
      open.push_back({static_cast<int>(i + 1), slots_[i].peer, slots_[i].lastHeard});
  }
  return open;
}

void BridgeModel::SendConnectionMessage(FrameSink& out, const MacAddress& to,
                                        std::uint16_t transaction, std::uint16_t subType,
                                        std::uint16_t status, std::uint16_t index,
                                        Direction direction) {
  std::array<std::uint8_t, kMaxFrameSize> message{};
  ConnectionMessage body;
  body.subType = subType;
  body.status = status;
  body.connectionIndex = index;
  const std::size_t n = EncodeMessage(message, ProtocolSettings{}, transaction, body);
  if (n != 0) Emit(out, to, Bytes(message).first(n), direction);
}

// Outgoing messages all pass through here, where the sending faults are applied. A muted or
// dropped message is not counted in framesSent_, and a mute bridge draws no random number.
void BridgeModel::Emit(FrameSink& out, const MacAddress& to, Bytes message, Direction direction) {
  const Faults& f = settings_.faults;
  if (f.mute || Chance(f.drop)) return;
  // Only the bytes the framing writes are sent, so the room is not cleared first.
  std::array<std::uint8_t, kEthernetHeaderSize + kMaxFrameSize> room;
  const std::size_t length = FrameMessageInto(room, to, mac_, message);
  if (length == 0) return;
  // The faults work on the message inside the frame (the frame may carry padding after it).
  const MutableBytes copy = MutableBytes(room).subspan(kEthernetHeaderSize, message.size());
  // Limited to replies, because probes and closes carry ids of the bridge's own. SetTransactionId
  // stamps a new checksum, so the message stays valid and only its id is wrong; 0xFFFF wraps to 0.
  if (direction == Direction::kReply && Chance(f.wrongTransactionId)) {
    SetTransactionId(copy, static_cast<std::uint16_t>(LoadBe16(copy.data() + 5) + 1));
  }
  // Must come after the id change, whose new checksum would undo the damage.
  if (Chance(f.corrupt)) copy.back() ^= 0x01;  // the checksum's last byte
  ++framesSent_;
  const Bytes frame = Bytes(room).first(length);
  // The duplicate is the same frame with the faults above already in it, and both count as one
  // sent.
  if (Chance(f.duplicate)) out.Send(f.delay, frame);
  out.Send(f.delay, frame);
}

// The limits 0 and 1 are answered without drawing a number. A probability in between takes one
// from random_, which the signal walk shares, so turning on such a fault also changes the signal
// readings of a seeded run.
bool BridgeModel::Chance(double probability) {
  if (probability <= 0.0) return false;
  if (probability >= 1.0) return true;
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < probability;
}

}  // namespace kx::sim
