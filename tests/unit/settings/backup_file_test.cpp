// The configuration backup file: its layout, every reason to reject one, and the atomic writer.
#include "settings/backup_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kx {
namespace {

namespace fs = std::filesystem;

// Builds one known backup and checks it first in memory, through encode and decode, then on disk,
// through the writer and reader. Sample supplies the same values on each call, so a test can
// compare a result with a freshly built copy instead of keeping the original. The rejection table
// damages copies of a good encoding, so one change separates each row from a file that decodes.
// The disk tests each run in their own temporary folder, and listing that folder afterwards shows
// whether the writer left anything beside the backup.
BackupFile Sample() {
  BackupFile b;
  b.mac = {0x02, 0x4b, 0x58, 0x35, 0x32, 0x01};
  b.time = 1'765'792'800;  // 2025-12-15 10:00 UTC
  b.firmwareVersion = "1.4.2";
  b.model = "KX520";
  // Neighbouring bytes differ and the pattern repeats only after 256 bytes, because 7 is odd:
  // index 37 gives 262, stored as 6. A block that is off by a few bytes therefore compares
  // unequal, which a constant fill would hide.
  for (std::size_t i = 0; i < DeviceConfig::kSize; ++i)
    b.block.bytes()[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

void ExpectSame(const BackupFile& a, const BackupFile& b) {
  EXPECT_EQ(a.mac, b.mac);
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.firmwareVersion, b.firmwareVersion);
  EXPECT_EQ(a.model, b.model);
  EXPECT_EQ(a.block, b.block);
}

TEST(BackupFormatTest, HeaderLayoutIsLittleEndian) {
  const std::vector<std::uint8_t> file = EncodeBackup(Sample());
  // This must stop the test on a wrong size, since the lines below index into the header and would
  // read past the end of a shorter vector.
  ASSERT_EQ(file.size(), 128u + 4096u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "KX520CFG");
  EXPECT_EQ(LoadLe16(&file[8]), 1);
  EXPECT_EQ(LoadLe16(&file[10]), 128);
  EXPECT_EQ(LoadLe32(&file[12]), 4096u);
  EXPECT_EQ(file[16], 0x02);
  EXPECT_EQ(file[21], 0x01);
  // The time takes eight bytes, low half first. The sample value fits in 32 bits, so the upper
  // half at offset 28 has to be zero.
  EXPECT_EQ(LoadLe32(&file[24]), 1'765'792'800u);
  EXPECT_EQ(LoadLe32(&file[28]), 0u);
  EXPECT_EQ(ReadText(Bytes(file).subspan(32, 16)), "1.4.2");
  EXPECT_EQ(ReadText(Bytes(file).subspan(48, 64)), "KX520");
  EXPECT_EQ(LoadLe32(&file[112]), BackupCrc32(Bytes(file).subspan(128)));
  // The header checksum covers bytes 0 to 123, which include the block checksum at 112. Whoever
  // changes the block has to store its checksum first and compute this one last.
  EXPECT_EQ(LoadLe32(&file[124]), BackupCrc32(Bytes(file).first(124)));
  EXPECT_TRUE(std::equal(file.begin() + 128, file.end(), Sample().block.bytes().begin()));
}

TEST(BackupFormatTest, Crc32IsThePublishedOne) {
  // The check value of the published CRC-32 over the nine digits "123456789".
  const std::string digits = "123456789";
  // The length is given as 9 so that the terminating zero of the string stays out of the checksum.
  EXPECT_EQ(BackupCrc32(Bytes(reinterpret_cast<const std::uint8_t*>(digits.data()), 9)),
            0xCBF43926u);
}

TEST(BackupFormatTest, RoundTripKeepsEveryField) {
  BackupFile b = Sample();
  b.time = -1;  // before 1970 stays signed
  // Minus one sets every bit of the time, so the upper half is exercised too, which the sample
  // time leaves at zero.
  const BackupReadResult r = DecodeBackup(EncodeBackup(b));
  ASSERT_EQ(r.error, BackupReadError::kNone);
  ExpectSame(r.backup, b);
}

// Text that is too long is shortened without an error. The version has 16 bytes of room and keeps
// 15 characters, the model has 64 and keeps 63, so one byte of each room is never text.
TEST(BackupFormatTest, LongTextsAreCutToTheirRoom) {
  BackupFile b = Sample();
  b.firmwareVersion = std::string(40, 'v');
  b.model = std::string(100, 'm');
  const BackupReadResult r = DecodeBackup(EncodeBackup(b));
  ASSERT_EQ(r.error, BackupReadError::kNone);
  EXPECT_EQ(r.backup.firmwareVersion, std::string(15, 'v'));
  EXPECT_EQ(r.backup.model, std::string(63, 'm'));
}

// One reason to reject per row, each made by damaging a good file.
TEST(BackupFormatTest, EveryReasonToReject) {
  const std::vector<std::uint8_t> good = EncodeBackup(Sample());
  struct Row {
    const char* what;
    // The vector is passed by reference because some rows change its length and not just its
    // bytes.
    std::function<void(std::vector<std::uint8_t>&)> damage;
    BackupReadError error;
  };
  // Several rows break more than one rule, and the expected error shows which check comes first.
  // Changing the magic or the version also spoils the header checksum, yet the answer is foreign
  // or wrong version, not damaged. The 424 bytes of 0xFF are too short for a backup but count as
  // foreign, while five correct bytes of the magic count as truncated.
  const Row rows[] = {
      {"byte of the block flipped", [](auto& f) { f[128 + 1000] ^= 0x20; },
       BackupReadError::kDamaged},
      {"byte of the model flipped", [](auto& f) { f[50] ^= 0x01; }, BackupReadError::kDamaged},
      {"block crc changed", [](auto& f) { f[112] ^= 0x01; }, BackupReadError::kDamaged},
      {"a byte too many", [](auto& f) { f.push_back(0); }, BackupReadError::kDamaged},
      {"cut inside the block", [](auto& f) { f.resize(128 + 4095); }, BackupReadError::kTruncated},
      {"cut inside the header", [](auto& f) { f.resize(100); }, BackupReadError::kTruncated},
      {"cut inside the magic", [](auto& f) { f.resize(5); }, BackupReadError::kTruncated},
      {"empty", [](auto& f) { f.clear(); }, BackupReadError::kTruncated},
      {"foreign magic", [](auto& f) { f[0] = 'X'; }, BackupReadError::kForeign},
      {"a firmware image", [](auto& f) { f.assign(424, 0xFF); }, BackupReadError::kForeign},
      {"future version", [](auto& f) { StoreLe16(&f[8], 2); }, BackupReadError::kWrongVersion},
  };
  for (const Row& row : rows) {
    // Each row starts from an undamaged copy, so damage does not add up from row to row.
    std::vector<std::uint8_t> file = good;
    row.damage(file);
    EXPECT_EQ(DecodeBackup(file).error, row.error) << row.what;
  }
  std::vector<std::uint8_t> future = good;
  StoreLe16(&future[8], 2);
  // The version found is reported even though the file is rejected.
  EXPECT_EQ(DecodeBackup(future).version, 2);
}

class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
    // folder's real name is known only after the call.
    std::string name = (fs::temp_directory_path() / "kx520-backup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Directory order is unspecified, so tests compare the whole list only when one entry is
  // expected and otherwise just count.
  std::vector<fs::path> Entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
      out.push_back(e.path().filename());
    return out;
  }

  fs::path dir;
};

TEST_F(BackupFileTest, WrittenFileReadsBackOwnerOnlyAndNothingElseIsLeft) {
  const fs::path path = dir / "bridge.kxb";
  { std::ofstream(path) << "an older backup"; }
  ASSERT_EQ(WriteBackupFile(path, Sample(), ReplacePolicy::kRegularFile).error,
            BackupWriteError::kNone);

  const BackupReadResult r = ReadBackupFile(path);
  ASSERT_EQ(r.error, BackupReadError::kNone);
  ExpectSame(r.backup, Sample());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Entries(), std::vector<fs::path>{"bridge.kxb"});
}

TEST_F(BackupFileTest, SymbolicLinkAtThePathIsNeitherFollowedNorReplaced) {
  const fs::path target = dir / "elsewhere";
  { std::ofstream(target) << "keep me"; }
  const fs::path path = dir / "bridge.kxb";
  fs::create_symlink(target, path);
  for (const ReplacePolicy policy : {ReplacePolicy::kNothing, ReplacePolicy::kRegularFile}) {
    const BackupWriteResult r = WriteBackupFile(path, Sample(), policy);
    EXPECT_EQ(r.error, BackupWriteError::kTaken);
    EXPECT_EQ(r.found, FileKind::kSymlink);
    EXPECT_TRUE(fs::is_symlink(path));
    // The target still has the seven bytes of "keep me", so nothing was written through the link.
    EXPECT_EQ(fs::file_size(target), 7u);
  }
  EXPECT_EQ(Entries().size(), 2u);  // no temporary file left
}

TEST_F(BackupFileTest, FailuresLeaveNoTemporaryFile) {
  const BackupWriteResult missing =
      WriteBackupFile(dir / "no-such" / "b.kxb", Sample(), ReplacePolicy::kNothing);
  EXPECT_EQ(missing.error, BackupWriteError::kCreate);
  EXPECT_EQ(missing.cause, std::errc::no_such_file_or_directory);

  // A folder where the file should go cannot be replaced.
  fs::create_directory(dir / "taken");
  { std::ofstream(dir / "taken" / "x") << "x"; }
  // The folder has a file in it, so a rename over it fails even when the policy allows anything.
  // With kRegularFile the same path is already turned down as taken, before any rename.
  EXPECT_EQ(WriteBackupFile(dir / "taken", Sample(), ReplacePolicy::kAnything).error,
            BackupWriteError::kRename);
  EXPECT_EQ(WriteBackupFile(dir / "taken", Sample(), ReplacePolicy::kRegularFile).error,
            BackupWriteError::kTaken);
  EXPECT_EQ(Entries(), std::vector<fs::path>{"taken"});
}

TEST_F(BackupFileTest, UnreadableAndOversizedFiles) {
  const BackupReadResult none = ReadBackupFile(dir / "absent");
  EXPECT_EQ(none.error, BackupReadError::kUnreadable);
  EXPECT_EQ(none.file.failure, FileReadFailure::kOpen);
  EXPECT_EQ(none.file.number, ENOENT);

  std::vector<std::uint8_t> big = EncodeBackup(Sample());
  // The first 4224 bytes are still a valid backup and only zeros follow, so the excess length
  // alone makes the file damaged, as one extra byte does in the table above.
  big.resize(1 << 20, 0);
  {
    // The stream lives in its own scope so that it is flushed and closed before the file is read
    // back.
    std::ofstream out(dir / "big", std::ios::binary);
    out.write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
  }
  EXPECT_EQ(ReadBackupFile(dir / "big").error, BackupReadError::kDamaged);
}

}  // namespace
}  // namespace kx
