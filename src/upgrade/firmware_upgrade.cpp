/*
 * Checks a firmware image, sends it to the bridge in chunks and repeats whole attempts until one
 * succeeds, the attempts run out or a stop is asked for. Upgrade runs the attempts: each one
 * either restarts the bridge and logs in again, or hands the image to a Transfer, and its result
 * is recorded before the next begins. Both are chains of callbacks that hold the object alive
 * through `self`. Ports and image bytes are only referred to, so they must outlive the operation.
 * The overloads that return an outcome wait for the callback versions.
 */
#include "upgrade/firmware_upgrade.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "common/small_file.h"

namespace kx {
namespace {

void Report(const TransferProgress& progress, int percent, std::size_t done, std::size_t total) {
  if (progress) progress(percent, done, total);
}

}  // namespace

LoadedImage CheckImageBytes(std::vector<std::uint8_t> bytes, std::uint32_t image_max_size) {
  LoadedImage image;
  image.verdict = CheckImageHeader(Bytes(bytes), bytes.size(), image_max_size);
  // The header is filled in whenever the bytes reach that far, even for a refused image, so the
  // caller can still show it. The bytes themselves are kept only for a valid image.
  if (bytes.size() >= ImageHeader::kSize)
    image.header.Assign(Bytes(bytes).first(ImageHeader::kSize));
  if (image.valid()) image.bytes = std::move(bytes);
  return image;
}

LoadedImage LoadImageFile(const std::string& path, std::uint32_t image_max_size) {
  // One byte more than the bridge accepts is enough to know the file is too large.
  SmallFile file = ReadSmallFile(path, ImageReadOptions(std::size_t{image_max_size} + 1, true));
  if (!file.ok()) {
    LoadedImage image;
    image.file = file.error;
    return image;
  }
  return CheckImageBytes(std::move(file.bytes), image_max_size);
}

std::size_t ChunkLength(std::uint32_t uploadChunkSize) {
  // A bridge that announces more than the buffer holds is kept to kChunkBufferSize; one that
  // announces 0 yields 0, which Transfer::Start refuses.
  return std::min<std::size_t>(uploadChunkSize, upgrade::kChunkBufferSize);
}

namespace {

// One transfer, chunk by chunk over a port; kept alive by the callback of the command in flight.
struct Transfer : std::enable_shared_from_this<Transfer> {
  CommandPort& port;
  // Read again for every chunk, so it must stay alive until the transfer has finished.
  const DeviceInfo& info;
  Bytes image;
  std::size_t chunk;
  TransferProgress progress;
  TransferDone done;
  // Bytes the bridge has confirmed as programmed. It moves only after a successful program
  // command, so on a failure it is the start of the failed chunk.
  std::size_t offset = 0;

  Transfer(CommandPort& p, const DeviceInfo& i, Bytes im, TransferProgress pr, TransferDone d)
      : port(p),
        info(i),
        image(im),
        chunk(ChunkLength(i.uploadChunkSize())),
        progress(std::move(pr)),
        done(std::move(d)) {}

  void Start() {
    // With a chunk of 0, Next would never advance. An empty image is let through, and Next ends it
    // at once as a success.
    if (chunk == 0 && !image.empty()) return Finish(TransferStep::kNoChunkRoom, {});
    Next();
  }

  void Next() {
    if (offset >= image.size()) return Finish(TransferStep::kNone, RequestOutcome::Ok());
    const std::size_t n = std::min(image.size() - offset, chunk);
    // Every chunk goes to the same upload address and is then programmed to its own place. With a
    // chunk of 16384, an image of 40000 bytes goes as 16384, 16384 and 7232 bytes, programmed at
    // offsets 0, 16384 and 32768.
    WriteDeviceMemory(port, image.subspan(offset, n), info.uploadAddress(),
                      [self = shared_from_this(), n](RequestOutcome written) {
                        // Programming must wait for a complete write; otherwise the bridge would
                        // put stale bytes of the upload area into flash.
                        if (!written.ok()) return self->Finish(TransferStep::kWrite, written);
                        // The length field keeps what the write's last piece put there.
                        self->port.SendHead(
                            CommandOpcode::kProgramImage,
                            self->info.imageAddress() + static_cast<std::uint32_t>(self->offset),
                            [self, n](RequestOutcome programmed) {
                              if (!programmed.ok())
                                return self->Finish(TransferStep::kProgram, programmed);
                              self->offset += n;
                              const std::size_t total = self->image.size();
                              // In the 40000-byte example the percentages are 40, 81 and 100,
                              // rounded down. The 64-bit product keeps offset * 100 from
                              // overflowing where size_t has 32 bits.
                              Report(self->progress,
                                     static_cast<int>(std::uint64_t{self->offset} * 100 / total),
                                     self->offset, total);
                              self->Next();
                            });
                      });
  }

  void Finish(TransferStep step, RequestOutcome request) {
    TransferOutcome outcome;
    outcome.failedStep = step;
    outcome.request = request;
    if (step != TransferStep::kNone && step != TransferStep::kNoChunkRoom) {
      outcome.failedOffset = offset;
    }
    // The progress goes back to 0 before the outcome is delivered, after a success as well as
    // after a failure.
    Report(progress, 0, 0, image.size());
    // Moved out before the call, so the callback runs at most once and what it captured is
    // released when it returns, even if the Transfer lives a little longer.
    TransferDone d = std::move(done);
    done = nullptr;
    if (d) d(outcome);
  }
};

}  // namespace

void TransferImage(CommandPort& port, const DeviceInfo& info, Bytes image,
                   TransferProgress progress, TransferDone done) {
  // Nothing here keeps the Transfer after Start returns; from then on the callback of the pending
  // command holds it.
  std::make_shared<Transfer>(port, info, image, std::move(progress), std::move(done))->Start();
}

TransferOutcome TransferImage(CommandChannel& channel, Bytes image,
                              const TransferProgress& progress) {
  TransferOutcome silent;
  silent.failedStep = TransferStep::kWrite;
  silent.request = RequestOutcome::Of(RequestOutcome::Kind::kNoReply);
  return channel.AwaitOperation<TransferOutcome>(
      [&](auto done) { TransferImage(channel, channel.Info(), image, progress, std::move(done)); },
      silent);
}

int UpgradeOutcome::RestartAttempts() const {
  return static_cast<int>(std::count_if(attempts.begin(), attempts.end(), [](const auto& a) {
    return a.kind == UpgradeAttempt::Kind::kRestart;
  }));
}

// The failed transfer that got furthest; on a tie the earlier one stays. Failures at 16384, 32768
// and 0 give the second. The pointer leads into `attempts`, so it is valid only while that vector
// is unchanged. Null when no transfer failed.
const TransferOutcome* UpgradeOutcome::FurthestFailure() const {
  const TransferOutcome* furthest = nullptr;
  for (const UpgradeAttempt& attempt : attempts) {
    const TransferOutcome& t = attempt.transfer;
    if (attempt.kind != UpgradeAttempt::Kind::kTransfer || t.ok()) continue;
    if (furthest == nullptr || t.failedOffset > furthest->failedOffset) furthest = &t;
  }
  return furthest;
}

std::size_t UpgradeOutcome::ProgrammedBytes() const {
  // The failed offset doubles as the count of programmed bytes, because Transfer advances it only
  // after a confirmed program command. A successful upgrade reports 0 here.
  const TransferOutcome* furthest = ok ? nullptr : FurthestFailure();
  return furthest != nullptr ? furthest->failedOffset : 0;
}

FlashState UpgradeOutcome::Flash() const {
  // A success gives kUntouched too, so this value says something about the flash only when `ok` is
  // false.
  if (ok) return FlashState::kUntouched;
  if (ProgrammedBytes() > 0) return FlashState::kPart;
  // No chunk was confirmed, but a program command without an answer may still have been carried
  // out. A command the bridge refused does not count as that.
  const bool unansweredProgram =
      std::any_of(attempts.begin(), attempts.end(), [](const UpgradeAttempt& a) {
        return a.kind == UpgradeAttempt::Kind::kTransfer &&
               a.transfer.failedStep == TransferStep::kProgram && a.transfer.request.Unanswered();
      });
  return unansweredProgram ? FlashState::kMaybePart : FlashState::kUntouched;
}

namespace {

// The upgrade loop, one attempt after another; kept alive by the step in progress (a command, the
// pause or the relogin), if any.
struct Upgrade : std::enable_shared_from_this<Upgrade> {
  UpgradePort& port;
  Bytes image;
  PausingUpgradeHooks hooks;
  UpgradeDone done;
  UpgradeOutcome outcome;

  Upgrade(UpgradePort& p, Bytes im, PausingUpgradeHooks h, UpgradeDone d)
      : port(p), image(im), hooks(std::move(h)), done(std::move(d)) {
    outcome.imageSize = image.size();
  }

  void Attempt() {
    // Restarts are recorded in the same list, so they use up attempts just as transfers do.
    if (outcome.attempts.size() >= static_cast<std::size_t>(upgrade::kAttempts)) return Finish();
    // Asked only between attempts; a transfer that is already running is not interrupted by it.
    if (hooks.stop && hooks.stop()) {
      outcome.stopped = true;
      return Finish();
    }
    Report(hooks.progress, upgrade::kAttemptStartPercent, 0, image.size());
    // Read anew for each attempt, since a relogin in between may have changed what the bridge
    // reports.
    if (port.Info().upgradeRestartNeeded() != 0) {
      // The callback receives no outcome, so the pause and the relogin follow whether or not the
      // bridge confirmed the restart.
      RepeatCommand(port.Port(), CommandOpcode::kUpgradeRestart, [self = shared_from_this()] {
        if (!self->hooks.pause) return self->Relogin();
        self->hooks.pause(upgrade::kRestartPause, [self] { self->Relogin(); });
      });
      return;
    }
    TransferImage(port.Port(), port.Info(), image, hooks.progress,
                  [self = shared_from_this()](const TransferOutcome& transfer) {
                    UpgradeAttempt attempt;
                    attempt.kind = UpgradeAttempt::Kind::kTransfer;
                    attempt.transfer = transfer;
                    // Recorded before the result is acted on: Attempt counts the entries, and
                    // Finish hands the whole list to the caller.
                    self->outcome.attempts.push_back(attempt);
                    if (transfer.ok()) {
                      self->outcome.ok = true;
                      return self->Finish();
                    }
                    // The next transfer is a new one and starts again at offset 0; chunks already
                    // programmed are sent once more.
                    self->Attempt();
                  });
  }

  void Relogin() {
    // A failed Relogin does not end the upgrade: the next attempt sees DeviceInfo as it stands.
    port.StartRelogin([self = shared_from_this()](RequestOutcome relogin) {
      UpgradeAttempt attempt;
      attempt.kind = UpgradeAttempt::Kind::kRestart;
      attempt.relogin = relogin;
      self->outcome.attempts.push_back(attempt);
      self->Attempt();
    });
  }

  void Finish() {
    // Taken out first, so the outcome is delivered once. The reference passed to `d` is valid
    // during the call only; a caller that needs it later must copy it.
    UpgradeDone d = std::move(done);
    done = nullptr;
    if (d) d(outcome);
  }
};

}  // namespace

void SessionUpgradePort::StartRelogin(CommandPort::Done done) {
  Try(0, std::move(done));
}

void SessionUpgradePort::Try(int attempt, CommandPort::Done done) {
  session_.LogIn(password_, [this, attempt, done](RequestOutcome outcome) {
    // `attempt` counts from 0: with a limit of 3, logins 0, 1 and 2 are tried, and the outcome of
    // the last is passed on, good or bad. The callback holds a plain `this`, so the port must
    // outlive the login.
    if (outcome.ok() || attempt + 1 >= command::kReloginAttempts) return done(outcome);
    Try(attempt + 1, done);
  });
}

void RunUpgrade(UpgradePort& port, Bytes image, PausingUpgradeHooks hooks, UpgradeDone done) {
  std::make_shared<Upgrade>(port, image, std::move(hooks), std::move(done))->Attempt();
}

void RunUpgrade(CommandChannel& channel, Bytes image, PausingUpgradeHooks hooks, UpgradeDone done) {
  // The port lives as long as the upgrade: until its end, which may come after a pause.
  auto port = std::make_shared<ChannelUpgradePort>(channel);
  // Upgrade keeps only a reference to the port. Capturing the pointer in the done callback is what
  // holds the port until the end.
  RunUpgrade(*port, image, std::move(hooks),
             [port, done = std::move(done)](const UpgradeOutcome& outcome) {
               if (done) done(outcome);
             });
}

UpgradeOutcome RunUpgrade(CommandChannel& channel, Bytes image, const UpgradeHooks& hooks) {
  // Every pause ends before the next step, so the upgrade has ended on return.
  PausingUpgradeHooks pausing;
  pausing.progress = hooks.progress;
  pausing.stop = hooks.stop;
  // Resumes within the call, straight after the wait, or at once when there is no wait hook.
  // `hooks` can be captured by reference because this function does not return before the upgrade
  // ends.
  pausing.pause = [&hooks](Millis pause, const std::function<void()>& resume) {
    if (hooks.wait) hooks.wait(pause);
    resume();
  };
  return channel.AwaitOperation<UpgradeOutcome>(
      [&](auto done) { RunUpgrade(channel, image, std::move(pausing), std::move(done)); });
}

}  // namespace kx
