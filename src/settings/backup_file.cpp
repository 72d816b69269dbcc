/*
 * Turns a bridge's configuration block and the facts kept with it into the bytes of a backup file
 * and back. Writing encodes everything in memory and hands it to WriteFileAtomically in one call.
 * Reading loads a bounded number of bytes and accepts them only after magic, version, header CRC,
 * sizes, length and block CRC have passed. Both directions share the offsets below, so changing
 * one makes existing backups unreadable or misread.
 */
#include "settings/backup_file.h"

#include <algorithm>

#include "common/file_io.h"
#include "device/config_crc.h"

namespace kx {

namespace {

// Field offsets of the header.
constexpr std::size_t kVersionOffset = 8;
constexpr std::size_t kHeaderSizeOffset = 10;
constexpr std::size_t kBlockSizeOffset = 12;
constexpr std::size_t kMacOffset = 16;
constexpr std::size_t kTimeOffset = 24;
constexpr std::size_t kFirmwareVersionOffset = 32;
constexpr std::size_t kModelOffset = 48;
constexpr std::size_t kBlockCrcOffset = 112;
constexpr std::size_t kHeaderCrcOffset = 124;
// The model text ends where the block CRC starts (48 + 64 = 112), and the header CRC is the last
// field (124 + 4 = 128), so it can cover everything before it.
static_assert(kModelOffset + backup::kModelRoom == kBlockCrcOffset);
static_assert(kHeaderCrcOffset + 4 == backup::kHeaderSize);

BackupReadResult Failed(BackupReadError error) {
  BackupReadResult result;
  result.error = error;
  return result;
}

}  // namespace

std::uint32_t BackupCrc32(Bytes data) {
  // ConfigCrc takes the start value and leaves out the final XOR, which is applied here.
  return ConfigCrc(0xFFFFFFFF, data) ^ 0xFFFFFFFF;
}

std::vector<std::uint8_t> EncodeBackup(const BackupFile& backup) {
  // Zero-filled, so the gaps at 22 and 116 are written as zero.
  std::vector<std::uint8_t> file(backup::kFileSize, 0);
  std::uint8_t* p = file.data();
  std::copy(backup::kMagic.begin(), backup::kMagic.end(), p);
  StoreLe16(p + kVersionOffset, backup::kVersion);
  StoreLe16(p + kHeaderSizeOffset, static_cast<std::uint16_t>(backup::kHeaderSize));
  StoreLe32(p + kBlockSizeOffset, static_cast<std::uint32_t>(DeviceConfig::kSize));
  std::copy(backup.mac.begin(), backup.mac.end(), p + kMacOffset);
  // Going through unsigned keeps the bit pattern: a time of -1 becomes eight 0xFF bytes, and
  // DecodeBackup's cast gives -1 back.
  const auto time = static_cast<std::uint64_t>(backup.time);
  StoreLe32(p + kTimeOffset, static_cast<std::uint32_t>(time));
  StoreLe32(p + kTimeOffset + 4, static_cast<std::uint32_t>(time >> 32));
  WriteText(MutableBytes(file).subspan(kFirmwareVersionOffset, backup::kFirmwareVersionRoom),
            backup.firmwareVersion);
  WriteText(MutableBytes(file).subspan(kModelOffset, backup::kModelRoom), backup.model);
  const Bytes block = backup.block.bytes();
  std::copy(block.begin(), block.end(), p + backup::kHeaderSize);
  StoreLe32(p + kBlockCrcOffset, BackupCrc32(block));
  // Must come last: it covers bytes 0 to 123, the block CRC at 112 among them.
  StoreLe32(p + kHeaderCrcOffset, BackupCrc32(Bytes(file).first(kHeaderCrcOffset)));
  return file;
}

BackupReadResult DecodeBackup(Bytes data) {
  const Bytes magic(reinterpret_cast<const std::uint8_t*>(backup::kMagic.data()),
                    backup::kMagic.size());
  // Compares only as many bytes as there are, so a file cut to "KX5", or an empty one, is reported
  // as truncated rather than foreign.
  const std::size_t known = std::min(data.size(), magic.size());
  if (!std::equal(magic.begin(), magic.begin() + static_cast<std::ptrdiff_t>(known),
                  data.begin())) {
    return Failed(BackupReadError::kForeign);
  }
  if (data.size() < kVersionOffset + 2) return Failed(BackupReadError::kTruncated);
  const std::uint16_t version = LoadLe16(data.data() + kVersionOffset);
  // Tested before the header CRC and the sizes, as another version need not share this layout; ten
  // bytes are enough to name it.
  if (version != backup::kVersion) {
    BackupReadResult result = Failed(BackupReadError::kWrongVersion);
    result.version = version;
    return result;
  }
  if (data.size() < backup::kHeaderSize) return Failed(BackupReadError::kTruncated);
  if (LoadLe32(data.data() + kHeaderCrcOffset) != BackupCrc32(data.first(kHeaderCrcOffset)) ||
      LoadLe16(data.data() + kHeaderSizeOffset) != backup::kHeaderSize ||
      LoadLe32(data.data() + kBlockSizeOffset) != DeviceConfig::kSize) {
    return Failed(BackupReadError::kDamaged);
  }
  if (data.size() < backup::kFileSize) return Failed(BackupReadError::kTruncated);
  const Bytes block = data.subspan(backup::kHeaderSize, DeviceConfig::kSize);
  // A short file was refused above; one byte over 4224 counts as damage even when the block
  // matches its CRC.
  if (data.size() > backup::kFileSize ||
      LoadLe32(data.data() + kBlockCrcOffset) != BackupCrc32(block)) {
    return Failed(BackupReadError::kDamaged);
  }

  BackupReadResult result;
  result.version = version;
  BackupFile& b = result.backup;
  std::copy_n(data.begin() + kMacOffset, b.mac.size(), b.mac.begin());
  const std::uint64_t time = std::uint64_t{LoadLe32(data.data() + kTimeOffset)} |
                             (std::uint64_t{LoadLe32(data.data() + kTimeOffset + 4)} << 32);
  b.time = static_cast<std::int64_t>(time);
  // Leaving out the room's last byte caps the text at 15 characters even when no NUL ends it.
  b.firmwareVersion =
      ReadText(data.subspan(kFirmwareVersionOffset, backup::kFirmwareVersionRoom - 1));
  b.model = ReadText(data.subspan(kModelOffset, backup::kModelRoom - 1));
  b.block.Assign(block);
  return result;
}

BackupReadResult ReadBackupFile(const std::filesystem::path& path, int cancel) {
  // One byte more than a backup: DecodeBackup refuses what follows it.
  SmallFile file = ReadSmallFile(
      path,
      {.limit = backup::kFileSize + 1, .keepPrefix = true, .acceptPipes = true, .cancel = cancel});
  if (!file.ok()) {
    BackupReadResult result = Failed(BackupReadError::kUnreadable);
    result.file = file.error;
    return result;
  }
  // It holds the bridge password and keys.
  BackupReadResult result = DecodeBackup(file.bytes);
  file.Wipe();
  return result;
}

BackupWriteResult WriteBackupFile(const std::filesystem::path& path, const BackupFile& backup,
                                  ReplacePolicy policy) {
  // It holds the bridge's password and keys: readable by its owner only.
  const std::vector<std::uint8_t> bytes = EncodeBackup(backup);
  const AtomicWriteResult written = WriteFileAtomically(path, bytes, 0600, policy);
  const std::error_code cause(written.error, std::generic_category());
  // The step picks the error and the errno value goes along as its cause; kReplace leaves the
  // switch for the kRename result at the end.
  switch (written.step) {
    case AtomicWriteResult::Step::kNone:
      return {};
    case AtomicWriteResult::Step::kCreate:
      return {BackupWriteError::kCreate, cause};
    case AtomicWriteResult::Step::kWrite:
      return {BackupWriteError::kWrite, cause};
    case AtomicWriteResult::Step::kTaken:
      return {BackupWriteError::kTaken, cause, written.found};
    case AtomicWriteResult::Step::kReplace:
      break;
  }
  return {BackupWriteError::kRename, cause};
}

}  // namespace kx
