// The configuration backup file of kx520ctl backup and restore.
//
// A backup holds one bridge's 4096-byte configuration block, whole and byte for byte, behind a
// 128-byte header. Numbers are little-endian; texts are 8-bit, NUL-terminated inside their room.
//
//   offset  width  field
//   0       8      magic "KX520CFG"
//   8       2      format version (1)
//   10      2      header size (128)
//   12      4      block size (4096)
//   16      6      the bridge's MAC address
//   22      2      zero
//   24      8      time of the backup, seconds since 1970-01-01 00:00 UTC (signed)
//   32      16     firmware version text of the bridge
//   48      64     model text
//   112     4      CRC-32 of the block
//   116     8      zero
//   124     4      CRC-32 of header bytes 0..123
//   128     4096   the configuration block
//
// The CRC-32 is the published one (reflected, polynomial 0xEDB88320, start and final XOR
// 0xFFFFFFFF). The block holds the bridge password and its WEP keys, so the file is created
// readable by its owner only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/bytes.h"
#include "common/small_file.h"
#include "device/records.h"

namespace kx {

namespace backup {
inline constexpr std::string_view kMagic = "KX520CFG";
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 128;
inline constexpr std::size_t kFileSize = kHeaderSize + DeviceConfig::kSize;
inline constexpr std::size_t kFirmwareVersionRoom = 16;
inline constexpr std::size_t kModelRoom = 64;
}  // namespace backup

struct BackupFile {
  MacAddress mac{};
  std::int64_t time = 0;        // seconds since 1970-01-01 00:00 UTC
  std::string firmwareVersion;  // cut to 15 characters when written
  std::string model;            // cut to 63 characters when written
  DeviceConfig block;
};

// The CRC-32 of the file format.
std::uint32_t BackupCrc32(Bytes data);

// The file's bytes.
std::vector<std::uint8_t> EncodeBackup(const BackupFile& backup);

enum class BackupReadError {
  kNone,
  kTruncated,     // shorter than the header or the block it announces
  kForeign,       // not a backup of this utility (no magic)
  kWrongVersion,  // a format version this utility does not know
  kDamaged,       // a CRC does not match, the sizes are not the format's, or bytes follow it
  kUnreadable,    // the file could not be opened or read (ReadBackupFile only)
};

struct BackupReadResult {
  BackupReadError error = BackupReadError::kNone;
  std::uint16_t version = 0;  // the version found, for kWrongVersion
  FileReadError file;         // why the file could not be read, for kUnreadable
  BackupFile backup;          // valid when error is kNone
};

// Reads a backup from its bytes; reads only `data`.
BackupReadResult DecodeBackup(Bytes data);

// Reads the file at `path` through ReadSmallFile (at most one byte more than a backup, so a huge
// file is not loaded). A pipe or FIFO is read too (`restore bridge <(ssh host cat b.kxb)`); a
// readable `cancel` ends the wait for its writer (kUnreadable with kInterrupted).
BackupReadResult ReadBackupFile(const std::filesystem::path& path, int cancel = -1);

enum class BackupWriteError {
  kNone,
  kCreate,  // the temporary file beside `path` could not be created
  kWrite,   // writing or flushing it to the disk failed
  kRename,  // it could not replace `path`
  kTaken,   // `path` holds something the replace policy keeps (`found` says what)
};

struct BackupWriteResult {
  BackupWriteError error = BackupWriteError::kNone;
  std::error_code cause;
  FileKind found = FileKind::kNone;  // kTaken: what is at `path`
};

// Writes the backup atomically: into a new temporary file in the same folder (created exclusively,
// never through a symbolic link, mode 0600), synced to the disk, then moved to `path` as `policy`
// allows (file_io.h): kNothing puts it only at a free name, kRegularFile also over a regular
// file, and nothing else (a device, a FIFO, a link such as /dev/stdout, a folder) is ever
// replaced. A reader sees the old file or the whole new one, never a part. On failure the
// temporary file is removed and `path` is untouched.
BackupWriteResult WriteBackupFile(const std::filesystem::path& path, const BackupFile& backup,
                                  ReplacePolicy policy);

}  // namespace kx
