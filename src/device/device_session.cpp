/*
 * Runs one bridge's login and commands on the shared engine, one operation at a time. Login stores
 * the connection index and then loads the records through the session's own Send. Send fills the
 * head of the request area, works out the expected reply and starts an exchange whose callback
 * copies the reply and reports the outcome. busy_ is set while the engine holds a callback and is
 * cleared before the caller's callback runs, so that callback can start the next command.
 */
#include "device/device_session.h"

#include <algorithm>
#include <utility>

#include "protocol/product_identity.h"

namespace kx {

DeviceSession::DeviceSession(ProtocolEngine& engine, const PeerAddress& bridge)
    : engine_(engine), bridge_(bridge) {}

DeviceSession::~DeviceSession() {
  // The engine's callbacks capture `this`, and its reply check points at expected_, so neither may
  // stay behind in the engine.
  if (busy_) engine_.Abandon(bridge_);
}

void DeviceSession::LogIn(std::string_view password, Done done) {
  if (busy_) return done(RequestOutcome::Of(RequestOutcome::Kind::kBusy));
  busy_ = true;
  const RequestOutcome started =
      engine_.StartConnect(engine_.Now(), bridge_, kLoginUserName, password,
                           [this, done](RequestOutcome outcome, std::uint16_t index) {
                             // Must be cleared before LoadDeviceRecords, whose commands go through
                             // Send and would be refused with kBusy. The connection index is
                             // likewise stored first because Send uses it.
                             busy_ = false;
                             if (!outcome.ok()) return done(outcome);
                             connection_ = index;
                             LoadDeviceRecords(*this, records_, done);
                           });
  if (!started.ok()) {
    busy_ = false;
    done(started);
  }
}

void DeviceSession::Send(CommandOpcode opcode, std::uint32_t address, std::size_t areaLength,
                         Bytes data, Done done) {
  // Tested before anything is written, so a refused command leaves the head and expected_ of the
  // one in flight untouched.
  if (busy_) return done(RequestOutcome::Of(RequestOutcome::Kind::kBusy));
  if (areaLength > request_.size())
    return done(RequestOutcome::Of(RequestOutcome::Kind::kTooLarge));
  request_[command::kOpcodeOffset] = static_cast<std::uint8_t>(opcode);
  StoreLe32(request_.data() + command::kAddressOffset, address);
  // Only a reply that answers this very command ends the wait.
  expected_ = ExpectReply(opcode, address, LoadLe32(request_.data() + command::kLengthOffset));
  busy_ = true;
  const RequestOutcome started = engine_.StartExchange(
      engine_.Now(), bridge_, connection_, Bytes(request_).first(areaLength), data,
      expected_.Check(),
      [this, done](RequestOutcome outcome, const UtilityReply& reply) {
        busy_ = false;
        // The check took only a whole reply with status 0; the rest of the area keeps what it
        // held.
        if (outcome.ok() && reply.complete && reply.data.size() <= reply_.size()) {
          std::copy(reply.data.begin(), reply.data.end(), reply_.begin());
        }
        done(outcome);
      },
      CommandWaitTime(opcode));
  // The lambda holds a copy of `done`, so the original can still report an exchange that did not
  // start.
  if (!started.ok()) {
    busy_ = false;
    done(started);
  }
}

void DeviceSession::Release() {
  // Without a connection there is nothing to close. Clearing the index below makes a second call
  // do nothing.
  if (connection_ == 0) return;
  engine_.MarkReleased(bridge_, connection_);
  engine_.SendClose(bridge_, connection_);
  connection_ = 0;
}

}  // namespace kx
