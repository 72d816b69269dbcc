/*
 * Turns device commands into longer operations that run as chains of callbacks over a CommandPort.
 * A memory transfer cuts a buffer into pieces and sends each one only after the previous piece has
 * been answered. Loading the records chains one GetInfo and two such reads, and the repeat helper
 * chains sends of one command. The steps share the port's request and reply areas, so a step must
 * take what it needs from a reply before it sends again.
 */
#include "device/command_port.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace kx {
namespace {

// One memory transfer in pieces. Kept alive by the callback of the command in flight; with a
// port that completes before Send returns, each piece runs inside the previous one's callback.
struct Transfer : std::enable_shared_from_this<Transfer> {
  CommandPort& port;
  CommandOpcode opcode;
  MutableBytes into;  // ReadMemory: what is left to fill
  Bytes from;         // WriteMemory: what is left to send
  // Device address of the next piece. It moves forward together with `into` or `from`, so the
  // three always describe the same remaining part.
  std::uint32_t address;
  CommandPort::Done done;

  Transfer(CommandPort& p, CommandOpcode o, MutableBytes i, Bytes f, std::uint32_t a,
           CommandPort::Done d)
      : port(p), opcode(o), into(i), from(f), address(a), done(std::move(d)) {}

  std::size_t Left() const {
    return opcode == CommandOpcode::kReadMemory ? into.size() : from.size();
  }

  void Next() {
    if (Left() == 0) return Finish(RequestOutcome::Ok());
    const std::size_t piece = std::min(Left(), command::kMaxPiece);
    // Send writes only the opcode and address, so the length must already be in the area. A
    // DeviceSession also reads it there to decide how many bytes the reply must bring.
    StoreLe32(port.RequestArea().data() + command::kLengthOffset,
              static_cast<std::uint32_t>(piece));
    // A write's data goes from `from` into the frame behind the head kept in the request area.
    const Bytes data = opcode == CommandOpcode::kWriteMemory ? from.first(piece) : Bytes{};
    // The captured shared pointer is what keeps the transfer alive while the port waits.
    port.Send(opcode, address, command::kHeaderSize, data,
              [self = shared_from_this(), piece](RequestOutcome outcome) {
                if (!outcome.ok()) return self->Finish(outcome);
                if (self->opcode == CommandOpcode::kReadMemory) {
                  // Copied before Next, whose command reuses the reply area.
                  std::copy_n(self->port.ReplyData().begin(), piece, self->into.begin());
                  self->into = self->into.subspan(piece);
                } else {
                  self->from = self->from.subspan(piece);
                }
                // Reading 1100 bytes from 0x1000 sends 512 at 0x1000, 512 at 0x1200 and 76 at
                // 0x1400. The next call then finds nothing left and finishes with Ok.
                self->address += static_cast<std::uint32_t>(piece);
                self->Next();
              });
  }

  // Ends the transfer. The callback is moved out first, so the transfer no longer holds it while
  // it runs, and an empty one is skipped.
  void Finish(RequestOutcome outcome) {
    CommandPort::Done d = std::move(done);
    done = nullptr;
    if (d) d(outcome);
  }
};

}  // namespace

void ReadDeviceMemory(CommandPort& port, MutableBytes destination, std::uint32_t address,
                      CommandPort::Done done) {
  std::make_shared<Transfer>(port, CommandOpcode::kReadMemory, destination, Bytes{}, address,
                             std::move(done))
      ->Next();
}

void WriteDeviceMemory(CommandPort& port, Bytes source, std::uint32_t address,
                       CommandPort::Done done) {
  std::make_shared<Transfer>(port, CommandOpcode::kWriteMemory, MutableBytes{}, source, address,
                             std::move(done))
      ->Next();
}

// GetInfo has to come first because it supplies the addresses of both reads. Each step passes
// `done` on to the next, so it runs once, either at the first failure or after the configuration
// read.
void LoadDeviceRecords(CommandPort& port, DeviceRecords& records, CommandPort::Done done) {
  port.SendHead(CommandOpcode::kGetInfo, 0,
                [&port, &records, done = std::move(done)](RequestOutcome info) mutable {
                  if (!info.ok()) return done(info);
                  records.info.Assign(port.ReplyData().first(DeviceInfo::kSize));
                  ReadDeviceMemory(
                      port, records.status.bytes(), records.info.imageAddress(),
                      [&port, &records, done = std::move(done)](RequestOutcome status) mutable {
                        if (!status.ok()) return done(status);
                        ReadDeviceMemory(port, records.config.bytes(), records.info.configAddress(),
                                         std::move(done));
                      });
                });
}

namespace {

// `sent` counts the finished sends: calls with 0 to 3 send once more, and the call with 4 runs
// `done`. Unlike in a Transfer, `done` is called without a test and must not be empty.
void RepeatFrom(CommandPort& port, CommandOpcode opcode, int sent, std::function<void()> done) {
  if (sent == command::kRepeatCount) return done();
  port.SendHead(opcode, 0, [&port, opcode, sent, done = std::move(done)](RequestOutcome) mutable {
    RepeatFrom(port, opcode, sent + 1, std::move(done));
  });
}

}  // namespace

void RepeatCommand(CommandPort& port, CommandOpcode opcode, std::function<void()> done) {
  RepeatFrom(port, opcode, 0, std::move(done));
}

}  // namespace kx
