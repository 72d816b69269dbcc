// Backup files from arbitrary bytes: the reader never reads outside its input, and whatever it
// accepts is written again into a file it accepts with the same contents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "settings/backup_file.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  const BackupReadResult first = DecodeBackup(Bytes(data, size));
  if (first.error != BackupReadError::kNone) {
    Require(first.error != BackupReadError::kUnreadable);
    return 0;
  }
  Require(size == backup::kFileSize);
  const BackupReadResult again = DecodeBackup(EncodeBackup(first.backup));
  Require(again.error == BackupReadError::kNone);
  Require(again.backup.mac == first.backup.mac && again.backup.time == first.backup.time &&
          again.backup.firmwareVersion == first.backup.firmwareVersion &&
          again.backup.model == first.backup.model && again.backup.block == first.backup.block);
  return 0;
}
