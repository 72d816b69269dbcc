/*
 * Carries device commands to a logged-in bridge through the request engine, one command at a time.
 * Send fills the header in the shared request area, notes the reply it expects and starts an
 * exchange; an accepted reply is copied to the reply area before the callback gets the outcome.
 * The waiting methods mostly wrap the starting ones in Await, which runs the engine until the
 * callback has come. Silence, for a command or a connect, leads to an address refresh and one more
 * try. Relogin builds on this: connect, store the connection index, load the records.
 */
#include "device/command_channel.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "device/command_reply.h"
#include "device/config_crc.h"

namespace kx {

using Kind = RequestOutcome::Kind;

CommandChannel::CommandChannel(RequestEngine& engine, ChannelSession& session)
    : engine_(engine), session_(session) {}

RequestOutcome CommandChannel::SendCommand(CommandOpcode opcode, std::uint32_t address,
                                           std::int32_t payloadLength) {
  return Await([&](Done done) { StartCommand(opcode, address, payloadLength, std::move(done)); });
}

void CommandChannel::StartCommand(CommandOpcode opcode, std::uint32_t address,
                                  std::int32_t payloadLength, Done done) {
  // The sign is tested before the cast, since a negative length would become a huge size_t.
  if (payloadLength < 0 || static_cast<std::size_t>(payloadLength) > request_.size()) {
    done(RequestOutcome::Of(Kind::kTooLarge));
    return;
  }
  Send(opcode, address, static_cast<std::size_t>(payloadLength), {}, std::move(done));
}

void CommandChannel::Send(CommandOpcode opcode, std::uint32_t address, std::size_t areaLength,
                          Bytes data, Done done) {
  // The request area and the expected reply belong to the command that runs.
  if (commandRunning_) {
    done(RequestOutcome::Of(Kind::kBusy));
    return;
  }
  if (areaLength > request_.size()) {
    done(RequestOutcome::Of(Kind::kTooLarge));
    return;
  }
  request_[command::kOpcodeOffset] = static_cast<std::uint8_t>(opcode);
  StoreLe32(request_.data() + command::kAddressOffset, address);
  // Only a reply that answers this very command ends the wait.
  startedExpected_ = ExpectReply(opcode, address, RequestLength());
  commandRunning_ = true;
  StartCommandAttempt(opcode, areaLength, data, 0,
                      [this, done = std::move(done)](RequestOutcome outcome) {
                        // Cleared before done runs, so that done can start the next command at
                        // once instead of getting kBusy.
                        commandRunning_ = false;
                        done(outcome);
                      });
}

void CommandChannel::StartCommandAttempt(CommandOpcode opcode, std::size_t areaLength, Bytes data,
                                         int attempt, Done done) {
  // Shared by the callback and the refusal below; only one of them runs it.
  auto finish = std::make_shared<Done>(std::move(done));
  // Both tries use the same request area, data and expected reply. commandRunning_ stays true
  // across the refresh, so no second Send can replace them in between; data is only a view and
  // must stay alive until finish runs.
  const RequestOutcome started = engine_.StartExchangeUtility(
      session_.LoginConnection(), Bytes(request_).first(areaLength), data, startedExpected_.Check(),
      CommandWaitTime(opcode),
      [this, opcode, areaLength, data, attempt, finish](RequestOutcome outcome,
                                                        const UtilityReply& reply) {
        if (outcome.Unanswered()) {
          // Silence: the bridge may answer from another address now; one more try there.
          session_.StartRefreshBridgeAddresses(
              [this, opcode, areaLength, data, attempt, finish, outcome] {
                // The refresh has run after a second silence too, but then it can only help later
                // commands: the caller gets the second try's outcome.
                if (attempt == 0) {
                  StartCommandAttempt(opcode, areaLength, data, 1, std::move(*finish));
                } else {
                  (*finish)(outcome);
                }
              });
          return;
        }
        // The check took only a whole reply with status 0; the rest of the area keeps what it
        // held.
        if (outcome.ok() && reply.complete && reply.data.size() <= reply_.size()) {
          std::copy(reply.data.begin(), reply.data.end(), reply_.begin());
        }
        (*finish)(outcome);
      });
  // An exchange that could not start is reported at once, with no refresh and no second try.
  if (!started.ok()) (*finish)(started);
}

RequestOutcome CommandChannel::ReadDeviceMemory(MutableBytes destination, std::uint32_t address) {
  return Await(
      [&](Done done) { kx::ReadDeviceMemory(*this, destination, address, std::move(done)); });
}

RequestOutcome CommandChannel::WriteDeviceMemory(Bytes source, std::uint32_t address) {
  return Await([&](Done done) { kx::WriteDeviceMemory(*this, source, address, std::move(done)); });
}

RequestOutcome CommandChannel::LoadDeviceRecords() {
  return Await([&](Done done) { StartLoadDeviceRecords(std::move(done)); });
}

RequestOutcome CommandChannel::CommitConfig() {
  // The crc must be in the block before it is written, as Commit sends no data of its own. The
  // 4096 bytes go in pieces of at most 512, so at least eight WriteMemory commands must succeed
  // before Commit.
  StampConfigCrc(records_.config);
  const RequestOutcome write =
      WriteDeviceMemory(records_.config.bytes(), records_.info.configAddress());
  if (!write.ok()) return write;
  return SendCommand(CommandOpcode::kCommit, 0, command::kHeaderOnlyLength);
}

bool CommandChannel::RepeatCommand(CommandOpcode opcode) {
  (void)Await([&](Done done) {
    // The repeats report no outcome, so Ok is passed merely to end the wait.
    kx::RepeatCommand(*this, opcode, [done = std::move(done)] { done(RequestOutcome::Ok()); });
  });
  return true;
}

RequestOutcome CommandChannel::Relogin(int attempts) {
  return Await([&](Done done) { StartRelogin(attempts, std::move(done)); });
}

void CommandChannel::StartRelogin(int attempts, Done done) {
  // kNoBridge is the result when attempts is 0 or less, since no connect is tried then.
  ReloginAttempt(attempts, 0, RequestOutcome::Of(Kind::kNoBridge), std::move(done));
}

void CommandChannel::ReloginAttempt(int attempts, int attempt, RequestOutcome last, Done done) {
  if (attempt >= attempts) {
    done(last);
    return;
  }
  if (!session_.SelectedBridgeAddress()) {
    done(RequestOutcome::Of(Kind::kNoBridge));
    return;
  }
  // One attempt here can mean two connects, as silence already brings a refresh and a retry
  // inside; four attempts make at most eight.
  StartConnectWithRefresh(kLoginUserName, session_.LoginPassword(),
                          [this, attempts, attempt, done = std::move(done)](
                              RequestOutcome outcome, std::uint16_t connection) mutable {
                            if (outcome.ok()) {
                              // Stored first, because the commands that load the records go out on
                              // LoginConnection. A failed load is not tried again: its outcome
                              // goes straight to done.
                              session_.SetLoginConnection(connection);
                              StartLoadDeviceRecords(std::move(done));
                              return;
                            }
                            ReloginAttempt(attempts, attempt + 1, outcome, std::move(done));
                          });
}

RequestOutcome CommandChannel::ConnectWithRefresh(std::string_view userName,
                                                  std::string_view password,
                                                  std::uint16_t& connectionIndex) {
  // The callback may run after Await has given up, so it writes to shared storage and not to the
  // caller's variable. Without an Ok the caller's index keeps its value.
  auto index = std::make_shared<std::uint16_t>(connectionIndex);
  const RequestOutcome outcome = Await([&](Done done) {
    StartConnectWithRefresh(userName, password,
                            [index, done = std::move(done)](RequestOutcome o, std::uint16_t i) {
                              if (o.ok()) *index = i;
                              done(o);
                            });
  });
  connectionIndex = *index;
  return outcome;
}

void CommandChannel::StartConnectWithRefresh(std::string_view userName, std::string_view password,
                                             ConnectDone done) {
  // Copied into strings, since the tries go on after this returns and the caller's views may be
  // gone by then.
  ConnectAttempt(std::string(userName), std::string(password), 0,
                 RequestOutcome::Of(Kind::kNoBridge), std::move(done));
}

void CommandChannel::ConnectAttempt(std::string userName, std::string password, int attempt,
                                    RequestOutcome previous, ConnectDone done) {
  // Asked again each time: the refresh may have moved the bridge, and may have rebuilt the
  // storage the session keeps its address in.
  const std::optional<PeerAddress> peer = session_.SelectedBridgeAddress();
  if (!peer) {
    // On the second try previous is the first try's unanswered outcome, so done gets that one when
    // the refresh leaves no bridge chosen.
    done(previous, 0);
    return;
  }
  auto finish = std::make_shared<ConnectDone>(std::move(done));
  const RequestOutcome started = engine_.StartOpenConnection(
      *peer, userName, password,
      [this, userName, password, attempt, finish](RequestOutcome outcome,
                                                  std::uint16_t connection) {
        if (!outcome.Unanswered()) {
          (*finish)(outcome, connection);
          return;
        }
        // Silence: the bridge may answer from another address now; one more try there.
        session_.StartRefreshBridgeAddresses([this, userName, password, attempt, finish, outcome] {
          if (attempt == 0) {
            ConnectAttempt(userName, password, 1, outcome, std::move(*finish));
          } else {
            (*finish)(outcome, 0);
          }
        });
      });
  if (!started.ok()) (*finish)(started, 0);
}

// Blocks for at most two exchanges, with a refresh after each silent one. The retry keeps the
// connection index: the refresh moves the bridge in the connection table, so the same index can
// reach its new address.
RequestOutcome CommandChannel::ExchangeWithRefresh(std::uint16_t connectionIndex, Bytes payload,
                                                   Bytes payloadTail, UtilityReply& reply,
                                                   ReplyCheck check) {
  RequestOutcome outcome = RequestOutcome::Of(RequestOutcome::Kind::kNoReply);
  for (int attempt = 0; attempt < 2; ++attempt) {
    outcome = engine_.ExchangeUtility(connectionIndex, payload, payloadTail, reply, check);
    if (!outcome.Unanswered()) break;
    session_.RefreshBridgeAddresses();
  }
  return outcome;
}

}  // namespace kx
