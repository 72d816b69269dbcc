#include "settings/config_write.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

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

// Writes the first `piecesSent` pieces of `original` again where `sent` differs from them (but
// not the piece the bridge refused: it did not take it), then reads every piece sent back and
// compares it with `original`; a piece that the bridge holds differently (it may have garbled one
// the write did not change) is written once more and read again. Stops at the first failure.
WorkingCopy PutBack(CommandChannel& channel, const DeviceConfig& original, const DeviceConfig& sent,
                    std::size_t piecesSent, std::size_t refusedPiece) {
  const std::uint32_t base = channel.Info().configAddress();
  const std::size_t pieces = std::min(piecesSent, kPieceCount);
  const auto same = [](Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin()); };
  bool any = false;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (same(Piece(original, i), Piece(sent, i))) continue;
    any = true;
    if (i + 1 == refusedPiece) continue;
    if (!channel.WriteDeviceMemory(Piece(original, i), PieceAddress(base, i))) {
      return WorkingCopy::kNotPutBack;
    }
  }
  if (!any) return WorkingCopy::kUntouched;
  std::array<std::uint8_t, command::kMaxPiece> readBack{};
  for (std::size_t i = 0; i < pieces; ++i) {
    const Bytes expected = Piece(original, i);
    if (!channel.ReadDeviceMemory(readBack, PieceAddress(base, i))) return WorkingCopy::kNotPutBack;
    if (same(expected, readBack)) continue;
    if (!channel.WriteDeviceMemory(expected, PieceAddress(base, i)) ||
        !channel.ReadDeviceMemory(readBack, PieceAddress(base, i)) || !same(expected, readBack)) {
      return WorkingCopy::kNotPutBack;
    }
  }
  return WorkingCopy::kPutBack;
}

// Writes `pieces` pieces of `block` from piece `first`, reads them back and compares; the
// failure, or nullopt when every piece read back as sent.
std::optional<ConfigWriteOutcome> WriteAndReadBack(CommandChannel& channel,
                                                   const DeviceConfig& block, std::size_t first,
                                                   std::size_t pieces,
                                                   const ConfigWriteHooks& hooks,
                                                   std::size_t& piecesSent) {
  const std::uint32_t base = channel.Info().configAddress();
  for (std::size_t i = first; i < first + pieces; ++i) {
    if (hooks.cancelled && hooks.cancelled()) {
      return ConfigWriteOutcome{ConfigWriteStep::kCancelled, i + 1, 0, RequestOutcome::Ok()};
    }
    // A piece whose reply was lost may have been stored all the same.
    piecesSent = std::max(piecesSent, i + 1);
    const RequestOutcome written =
        channel.WriteDeviceMemory(Piece(block, i), PieceAddress(base, i));
    if (!written) return ConfigWriteOutcome{ConfigWriteStep::kWritePiece, i + 1, 0, written};
  }
  std::array<std::uint8_t, DeviceConfig::kSize> readBack{};
  for (std::size_t i = first; i < first + pieces; ++i) {
    const MutableBytes piece =
        MutableBytes(readBack).subspan(i * command::kMaxPiece, command::kMaxPiece);
    const RequestOutcome read = channel.ReadDeviceMemory(piece, PieceAddress(base, i));
    if (!read) return ConfigWriteOutcome{ConfigWriteStep::kReadPiece, i + 1, 0, read};
  }
  const std::size_t from = first * command::kMaxPiece;
  const std::size_t to = (first + pieces) * command::kMaxPiece;
  const Bytes sent = block.bytes();
  const auto differs = std::mismatch(sent.begin() + static_cast<std::ptrdiff_t>(from),
                                     sent.begin() + static_cast<std::ptrdiff_t>(to),
                                     readBack.begin() + static_cast<std::ptrdiff_t>(from));
  if (differs.first != sent.begin() + static_cast<std::ptrdiff_t>(to)) {
    return ConfigWriteOutcome{ConfigWriteStep::kReadBackDiffers, 0,
                              static_cast<std::size_t>(differs.first - sent.begin()),
                              RequestOutcome::Ok()};
  }
  return std::nullopt;
}

// The write, read-back and commit; `piecesSent` counts the pieces that went out.
//
// The block first goes out whole with a checksum that cannot match, and only once it read back
// as sent does the last piece go out again with the real one. So a write cut short at any piece
// (the tool killed, the cable pulled) leaves a working copy whose checksum does not match, which
// the next login sees; only the last piece's second write and the Commit leave a window in which
// a consistent but uncommitted block could stay behind.
ConfigWriteOutcome WriteReadCommit(CommandChannel& channel, const DeviceConfig& block,
                                   const ConfigWriteHooks& hooks, std::size_t& piecesSent) {
  DeviceConfig unfinished = block;
  unfinished.set_crc(~block.crc());
  if (auto failed = WriteAndReadBack(channel, unfinished, 0, kPieceCount, hooks, piecesSent)) {
    return *failed;
  }
  if (auto failed = WriteAndReadBack(channel, block, kPieceCount - 1, 1, hooks, piecesSent)) {
    return *failed;
  }
  if (hooks.cancelled && hooks.cancelled()) {
    return {ConfigWriteStep::kCancelled, 0, 0, RequestOutcome::Ok()};
  }
  const RequestOutcome committed = channel.SendCommand(
      CommandOpcode::kCommit, 0, static_cast<std::int32_t>(command::kHeaderSize));
  if (!committed) return {ConfigWriteStep::kCommit, 0, 0, committed};
  return {};
}

}  // namespace

DeviceConfig PartlyWritten(const DeviceConfig& original, const DeviceConfig& block,
                           std::size_t piecesSent) {
  DeviceConfig mixed = original;
  const std::size_t bytes = std::min(piecesSent, kPieceCount) * command::kMaxPiece;
  std::copy_n(block.bytes().begin(), bytes, mixed.bytes().begin());
  return mixed;
}

ConfigWriteOutcome WriteConfigSafely(CommandChannel& channel, const DeviceConfig& block,
                                     const ConfigWriteHooks& hooks) {
  std::size_t piecesSent = 0;
  ConfigWriteOutcome outcome = WriteReadCommit(channel, block, hooks, piecesSent);
  if (outcome.ok()) return outcome;
  outcome.piecesSent = piecesSent;
  if (hooks.beforePutBack) hooks.beforePutBack();
  // The channel's block is what the working copy held before: the block loaded at login.
  const DeviceConfig original = channel.Config();
  // A piece the bridge refused outright was not stored.
  const bool refused = outcome.step == ConfigWriteStep::kWritePiece &&
                       outcome.request.kind == RequestOutcome::Kind::kBridgeStatus;
  outcome.workingCopy = PutBack(channel, original, block, piecesSent, refused ? outcome.piece : 0);
  return outcome;
}

ConfigWriteOutcome WriteConfigAndRestart(CommandChannel& channel, const DeviceConfig& block,
                                         const ConfigWriteHooks& hooks) {
  const ConfigWriteOutcome outcome = WriteConfigSafely(channel, block, hooks);
  if (!outcome.ok()) return outcome;
  channel.Config() = block;
  channel.RepeatCommand(CommandOpcode::kRestart);
  return outcome;
}

}  // namespace kx
