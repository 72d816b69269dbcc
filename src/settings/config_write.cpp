#include "settings/config_write.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace kx {

namespace {

constexpr std::size_t kPieceCount = DeviceConfig::kSize / command::kMaxPiece;
static_assert(kPieceCount * command::kMaxPiece == DeviceConfig::kSize);

std::uint32_t PieceAddress(std::uint32_t base, std::size_t index) {
  return base + static_cast<std::uint32_t>(index * command::kMaxPiece);
}

Bytes Piece(const DeviceConfig& block, std::size_t index) {
  return block.bytes().subspan(index * command::kMaxPiece, command::kMaxPiece);
}

bool Same(Bytes a, Bytes b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// One write of a configuration block, step by step over a port. It stays alive through the
// callback of the command in flight; with a port that completes before Send returns, each step
// runs inside the previous one's callback.
//
// The block first goes out whole with a checksum that cannot match, and only once it read back
// as sent does the last piece go out again with the real one. So a write cut short at any piece
// (the tool killed, the cable pulled) leaves a working copy whose checksum does not match, which
// the next login sees; only the last piece's second write and the Commit leave a window in which
// a consistent but uncommitted block could stay behind.
class ConfigWriter : public std::enable_shared_from_this<ConfigWriter> {
 public:
  ConfigWriter(CommandPort& port, std::uint32_t base, const DeviceConfig& original,
               const DeviceConfig& block, ConfigWriteHooks hooks, ConfigWriteDone done)
      : port_(port),
        base_(base),
        original_(original),
        block_(block),
        unfinished_(block),
        hooks_(std::move(hooks)),
        done_(std::move(done)) {
    unfinished_.set_crc(~block.crc());
  }

  void Start() {
    WriteAndReadBack(unfinished_, 0, kPieceCount, [self = shared_from_this()] {
      self->WriteAndReadBack(self->block_, kPieceCount - 1, 1, [self] { self->Commit(); });
    });
  }

 private:
  using Step = std::function<void()>;

  bool Cancelled() const { return hooks_.cancelled && hooks_.cancelled(); }
  std::uint32_t Address(std::size_t piece) const { return PieceAddress(base_, piece); }

  // Writes `count` pieces of `block` from piece `first`, reads them back and compares; `next`
  // runs when every piece read back as sent, any failure ends the write.
  void WriteAndReadBack(const DeviceConfig& block, std::size_t first, std::size_t count,
                        Step next) {
    sending_ = &block;
    first_ = first;
    end_ = first + count;
    next_ = std::move(next);
    WritePiece(first);
  }

  void WritePiece(std::size_t i) {
    if (i == end_) return ReadPiece(first_);
    if (Cancelled()) {
      return Fail(ConfigWriteOutcome{ConfigWriteStep::kCancelled, i + 1, 0, RequestOutcome::Ok()});
    }
    // A piece whose reply was lost may have been stored all the same.
    piecesSent_ = std::max(piecesSent_, i + 1);
    WriteDeviceMemory(
        port_, Piece(*sending_, i), Address(i),
        [self = shared_from_this(), i](RequestOutcome written) {
          if (!written) {
            return self->Fail(ConfigWriteOutcome{ConfigWriteStep::kWritePiece, i + 1, 0, written});
          }
          self->WritePiece(i + 1);
        });
  }

  void ReadPiece(std::size_t i) {
    if (i == end_) return Compare();
    ReadDeviceMemory(
        port_, ReadBackPiece(i), Address(i), [self = shared_from_this(), i](RequestOutcome read) {
          if (!read) {
            return self->Fail(ConfigWriteOutcome{ConfigWriteStep::kReadPiece, i + 1, 0, read});
          }
          self->ReadPiece(i + 1);
        });
  }

  void Compare() {
    const std::size_t from = first_ * command::kMaxPiece;
    const std::size_t to = end_ * command::kMaxPiece;
    const Bytes sent = sending_->bytes();
    const auto differs = std::mismatch(sent.begin() + static_cast<std::ptrdiff_t>(from),
                                       sent.begin() + static_cast<std::ptrdiff_t>(to),
                                       readBack_.begin() + static_cast<std::ptrdiff_t>(from));
    if (differs.first != sent.begin() + static_cast<std::ptrdiff_t>(to)) {
      return Fail(ConfigWriteOutcome{ConfigWriteStep::kReadBackDiffers, 0,
                                     static_cast<std::size_t>(differs.first - sent.begin()),
                                     RequestOutcome::Ok()});
    }
    Step next = std::move(next_);
    next_ = nullptr;
    next();
  }

  void Commit() {
    if (Cancelled()) {
      return Fail(ConfigWriteOutcome{ConfigWriteStep::kCancelled, 0, 0, RequestOutcome::Ok()});
    }
    port_.SendHead(
        CommandOpcode::kCommit, 0, [self = shared_from_this()](RequestOutcome committed) {
          if (!committed) {
            return self->Fail(ConfigWriteOutcome{ConfigWriteStep::kCommit, 0, 0, committed});
          }
          self->Finish(ConfigWriteOutcome{});
        });
  }

  MutableBytes ReadBackPiece(std::size_t i) {
    return MutableBytes(readBack_).subspan(i * command::kMaxPiece, command::kMaxPiece);
  }

  // --- After a failure: the working copy put back ---

  void Fail(ConfigWriteOutcome outcome) {
    next_ = nullptr;  // it holds the writer: the step after a read-back that will not come
    outcome_ = outcome;
    outcome_.piecesSent = piecesSent_;
    if (hooks_.beforePutBack) hooks_.beforePutBack();
    // A piece the bridge refused outright was not stored.
    const bool refused = outcome.step == ConfigWriteStep::kWritePiece &&
                         outcome.request.kind == RequestOutcome::Kind::kBridgeStatus;
    refusedPiece_ = refused ? outcome.piece : 0;
    putBackPieces_ = std::min(piecesSent_, kPieceCount);
    PutBackPiece(0);
  }

  // Writes the pieces sent of the block that was there before again where the block sent
  // differs from it (but not the piece the bridge refused: it did not take it), then reads every
  // piece sent back and compares it with the original; a piece that the bridge holds differently
  // (it may have garbled one the write did not change) is written once more and read again.
  // Stops at the first failure.
  void PutBackPiece(std::size_t i) {
    if (i == putBackPieces_) {
      if (!anyPutBack_) return PutBackEnds(WorkingCopy::kUntouched);
      return CheckPutBack(0);
    }
    if (Same(Piece(original_, i), Piece(block_, i))) return PutBackPiece(i + 1);
    anyPutBack_ = true;
    if (i + 1 == refusedPiece_) return PutBackPiece(i + 1);
    WriteDeviceMemory(port_, Piece(original_, i), Address(i),
                      [self = shared_from_this(), i](RequestOutcome written) {
                        if (!written) return self->PutBackEnds(WorkingCopy::kNotPutBack);
                        self->PutBackPiece(i + 1);
                      });
  }

  void CheckPutBack(std::size_t i) {
    if (i == putBackPieces_) return PutBackEnds(WorkingCopy::kPutBack);
    ReadDeviceMemory(
        port_, ReadBackPiece(0), Address(i), [self = shared_from_this(), i](RequestOutcome read) {
          if (!read) return self->PutBackEnds(WorkingCopy::kNotPutBack);
          if (Same(Piece(self->original_, i), self->ReadBackPiece(0))) {
            return self->CheckPutBack(i + 1);
          }
          // Once more: written again and read again.
          WriteDeviceMemory(
              self->port_, Piece(self->original_, i), self->Address(i),
              [self, i](RequestOutcome written) {
                if (!written) return self->PutBackEnds(WorkingCopy::kNotPutBack);
                ReadDeviceMemory(
                    self->port_, self->ReadBackPiece(0), self->Address(i),
                    [self, i](RequestOutcome again) {
                      if (!again || !Same(Piece(self->original_, i), self->ReadBackPiece(0))) {
                        return self->PutBackEnds(WorkingCopy::kNotPutBack);
                      }
                      self->CheckPutBack(i + 1);
                    });
              });
        });
  }

  void PutBackEnds(WorkingCopy workingCopy) {
    outcome_.workingCopy = workingCopy;
    Finish(outcome_);
  }

  void Finish(const ConfigWriteOutcome& outcome) {
    ConfigWriteDone done = std::move(done_);
    done_ = nullptr;
    if (done) done(outcome);
  }

  CommandPort& port_;
  std::uint32_t base_;
  const DeviceConfig original_;
  const DeviceConfig block_;
  DeviceConfig unfinished_;
  ConfigWriteHooks hooks_;
  ConfigWriteDone done_;
  std::size_t piecesSent_ = 0;
  // The block being written and read back, and its pieces [first_, end_).
  const DeviceConfig* sending_ = nullptr;
  std::size_t first_ = 0;
  std::size_t end_ = 0;
  Step next_;
  std::array<std::uint8_t, DeviceConfig::kSize> readBack_{};
  // After a failure.
  ConfigWriteOutcome outcome_;
  std::size_t refusedPiece_ = 0;
  std::size_t putBackPieces_ = 0;
  bool anyPutBack_ = false;
};

}  // namespace

DeviceConfig PartlyWritten(const DeviceConfig& original, const DeviceConfig& block,
                           std::size_t piecesSent) {
  DeviceConfig mixed = original;
  const std::size_t bytes = std::min(piecesSent, kPieceCount) * command::kMaxPiece;
  std::copy_n(block.bytes().begin(), bytes, mixed.bytes().begin());
  return mixed;
}

ChangeSaved SavedAfterWrite(const ConfigWriteOutcome& outcome) {
  if (outcome.ok()) return ChangeSaved::kSavedNotVerified;
  // The Commit may have been carried out and only its answer lost.
  if (outcome.step == ConfigWriteStep::kCommit && outcome.request.Unanswered()) {
    return ChangeSaved::kCommitUnknown;
  }
  return ChangeSaved::kNotSaved;
}

ChangeSaved SavedOnReturn(const DeviceConfig& written, const DeviceConfig& shown) {
  return shown == written ? ChangeSaved::kVerified : ChangeSaved::kSavedOtherwise;
}

void WriteConfig(CommandPort& port, std::uint32_t configAddress, const DeviceConfig& original,
                 const DeviceConfig& block, ConfigWriteHooks hooks, ConfigWriteDone done) {
  std::make_shared<ConfigWriter>(port, configAddress, original, block, std::move(hooks),
                                 std::move(done))
      ->Start();
}

void WriteConfigAndRestart(CommandPort& port, DeviceRecords& records, const DeviceConfig& block,
                           ConfigWriteHooks hooks, ConfigWriteDone done) {
  WriteConfig(port, records.info.configAddress(), records.config, block, std::move(hooks),
              [&port, &records, block, done = std::move(done)](const ConfigWriteOutcome& outcome) {
                if (!outcome.ok()) return done(outcome);
                records.config = block;
                RepeatCommand(port, CommandOpcode::kRestart, [done, outcome] { done(outcome); });
              });
}

namespace {

// What a waiting write reports if the engine fell idle before the write ended: nothing says how
// far it got, so the working copy is taken to be touched.
ConfigWriteOutcome UnfinishedWrite() {
  ConfigWriteOutcome outcome;
  outcome.step = ConfigWriteStep::kWritePiece;
  outcome.request = RequestOutcome::Of(RequestOutcome::Kind::kNoReply);
  outcome.workingCopy = WorkingCopy::kNotPutBack;
  return outcome;
}

}  // namespace

ConfigWriteOutcome WriteConfigSafely(CommandChannel& channel, const DeviceConfig& block,
                                     const ConfigWriteHooks& hooks) {
  // The channel's block is what the working copy held before: the block loaded at login.
  return channel.AwaitOperation<ConfigWriteOutcome>(
      [&](auto done) {
        WriteConfig(channel, channel.Info().configAddress(), channel.Config(), block, hooks,
                    std::move(done));
      },
      UnfinishedWrite());
}

ConfigWriteOutcome WriteConfigAndRestart(CommandChannel& channel, const DeviceConfig& block,
                                         const ConfigWriteHooks& hooks) {
  return channel.AwaitOperation<ConfigWriteOutcome>(
      [&](auto done) {
        WriteConfigAndRestart(channel, channel.Records(), block, hooks, std::move(done));
      },
      UnfinishedWrite());
}

}  // namespace kx
