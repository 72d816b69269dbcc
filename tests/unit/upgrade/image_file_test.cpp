/*
 * Checks which firmware image files are accepted, first on header bytes with a separately stated
 * file length, then on real files in a temporary folder. GoodHeader supplies a header that passes,
 * and a case then changes the header, a length or the limit, so the verdict can be traced to that
 * change. Some cases break several rules to pin their order: length limits first, then imageSize,
 * vendor and product. The file tests expect the same verdicts, plus kCannotOpen for paths that
 * cannot be read as a regular file.
 */
#include "upgrade/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "protocol/product_identity.h"

namespace kx {
namespace {

constexpr std::uint64_t kHeaderSize = 424;

// A header that passes every rule for a file of `length` bytes. The rest of each text's room is
// filled with junk after the NUL: only the text up to its NUL counts.
std::vector<std::uint8_t> GoodHeader(std::uint32_t length) {
  ImageHeader h;
  // The junk has to go in before the fields are set, or it would overwrite them.
  std::fill(h.bytes().begin(), h.bytes().end(), std::uint8_t{0xA5});
  // Only this field depends on `length`; the header returned is 424 bytes even when it claims 0 or
  // 4 GiB.
  h.set_imageSize(length);
  h.set_firmwareDate("2024-05-01");
  h.set_firmwareTime("09:15:00");
  h.set_firmwareVersion("2.1.7");
  h.set_firmwareVendor(kBridgeVendor);
  h.set_firmwareProduct(kBridgeProduct);
  return {h.bytes().begin(), h.bytes().end()};
}

// Puts raw text bytes (no NUL added) at offset.
void Poke(std::vector<std::uint8_t>& header, std::size_t offset, std::string_view text) {
  // Nothing here checks the range, so offset plus text must stay within the header: the longest,
  // 288 bytes at 136, ends exactly at 424. Text as long as the old one keeps the NUL already
  // behind it; longer text must bring its own, which is why some cases pass a string_view with an
  // explicit length that includes the NUL.
  std::copy(text.begin(), text.end(), header.begin() + static_cast<std::ptrdiff_t>(offset));
}

// header_size and file_length are separate so that a case can make them disagree.
struct RuleCase {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> change;  // applied to GoodHeader(header_size)
  std::uint32_t header_size;                               // imageSize written in the header
  std::uint64_t file_length;
  std::uint32_t max_size;
  ImageCheck expected;
};

// The vendor text starts at offset 56 with room for 80 bytes, the product text at 136 with room
// for 288. In the too-short cases the buffer still holds a whole header, so it is the stated file
// length that decides.
TEST(CheckImageHeader, Rules) {
  const auto none = [](std::vector<std::uint8_t>&) {};
  const std::vector<RuleCase> cases = {
      {"header alone, exactly 424 bytes", none, 424, 424, 424, ImageCheck::kValid},
      {"length exactly imageMaxSize", none, 100000, 100000, 100000, ImageCheck::kValid},
      {"one byte short of a header", none, 423, 423, 100000, ImageCheck::kTooShort},
      {"empty file", none, 0, 0, 100000, ImageCheck::kTooShort},
      {"one byte over imageMaxSize", none, 100001, 100001, 100000, ImageCheck::kTooLarge},
      {"imageMaxSize 0", none, 424, 424, 0, ImageCheck::kTooLarge},
      {"largest length a u32 holds", none, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, ImageCheck::kValid},
      // Must not wrap to 424 and match imageSize.
      {"length beyond 32 bits", none, 424, (std::uint64_t{1} << 32) + 424, 0xFFFFFFFF,
       ImageCheck::kTooLarge},
      {"imageSize one more than the length", none, 1025, 1024, 100000, ImageCheck::kSizeMismatch},
      {"imageSize one less than the length", none, 1023, 1024, 100000, ImageCheck::kSizeMismatch},
      {"vendor differs in case", [](auto& h) { Poke(h, 56, "K-DAX"); }, 1024, 1024, 100000,
       ImageCheck::kWrongVendor},
      {"vendor with more before its NUL",
       [](auto& h) { Poke(h, 56, std::string_view("K-Dax2", 7)); }, 1024, 1024, 100000,
       ImageCheck::kWrongVendor},
      {"vendor cut short", [](auto& h) { Poke(h, 56, std::string_view("K-Da\0", 5)); }, 1024, 1024,
       100000, ImageCheck::kWrongVendor},
      {"vendor room with no NUL", [](auto& h) { Poke(h, 56, std::string(80, 'K')); }, 1024, 1024,
       100000, ImageCheck::kWrongVendor},
      {"product differs in case", [](auto& h) { Poke(h, 136, "moravelle/RQ-4470 Access Point"); },
       1024, 1024, 100000, ImageCheck::kWrongProduct},
      {"product with more before its NUL",
       [](auto& h) { Poke(h, 136, std::string_view("Moravelle/RQ-4470 Access Point ", 32)); }, 1024,
       1024, 100000, ImageCheck::kWrongProduct},
      {"product empty", [](auto& h) { h[136] = 0; }, 1024, 1024, 100000, ImageCheck::kWrongProduct},
      {"product room with no NUL", [](auto& h) { Poke(h, 136, std::string(288, 'M')); }, 1024, 1024,
       100000, ImageCheck::kWrongProduct},
      // The first broken rule decides.
      {"too large before size mismatch and vendor", [](auto& h) { h[56] = 'k'; }, 1, 500, 400,
       ImageCheck::kTooLarge},
      {"size mismatch before vendor", [](auto& h) { h[56] = 'k'; }, 1, 500, 1000,
       ImageCheck::kSizeMismatch},
      {"vendor before product",
       [](auto& h) {
         // Both texts are broken by their first letter's case, and the sizes agree at 500, so only
         // the order of the last two rules is in question.
         h[56] = 'k';
         h[136] = 'm';
       },
       500, 500, 1000, ImageCheck::kWrongVendor},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Built anew for each case, so one case's change cannot leak into the next.
    std::vector<std::uint8_t> raw = GoodHeader(tc.header_size);
    tc.change(raw);
    EXPECT_EQ(CheckImageHeader(raw, tc.file_length, tc.max_size), tc.expected);
    // The overload that takes a parsed header must give the same verdict as the one for raw bytes.
    // The fixed span needs 424 bytes, which holds because the changes overwrite bytes and do not
    // resize.
    EXPECT_EQ(CheckImageHeader(ImageHeader(std::span<const std::uint8_t, 424>(raw.data(), 424)),
                               tc.file_length, tc.max_size),
              tc.expected);
  }
}

// The stated length and imageSize are both 424 and would pass; only the number of bytes handed
// over is too small.
TEST(CheckImageHeader, FewerThanHeaderBytesNeverPass) {
  const std::vector<std::uint8_t> raw = GoodHeader(424);
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{423}}) {
    EXPECT_EQ(CheckImageHeader(Bytes(raw).first(n), 424, 100000), ImageCheck::kTooShort) << n;
  }
  std::vector<std::uint8_t> longer = raw;
  // The buffer is now 2000 bytes while the stated length stays 424: the size rules go by the
  // stated length.
  longer.resize(2000, 0xCC);  // bytes after the header are not looked at
  EXPECT_EQ(CheckImageHeader(longer, 424, 100000), ImageCheck::kValid);
}

// ---- files -------------------------------------------------------------------------------------

class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::path(::testing::TempDir()) / "kx-image-XXXXXX").string();
    // mkdtemp writes the folder's actual name over the X's in tmpl, so the string must be
    // modifiable and is stored only afterwards. On failure the assertion leaves SetUp with dir_
    // still empty.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an empty dir_ the paths below would be relative to the working directory.
    if (dir_.empty()) return;
    std::error_code ec;
    // Gives back the access one test takes away. In tests without that file the error lands in ec
    // and is ignored, where the overload without ec would throw.
    std::filesystem::permissions(dir_ / "locked.bin", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Write(const std::string& name, const std::vector<std::uint8_t>& contents) {
    const std::filesystem::path path = dir_ / name;
    // Opening truncates, so writing the same name again replaces the old contents. The stream
    // closes on return, so the caller gets the path of a finished file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
    EXPECT_TRUE(out.good());
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(ImageFileTest, ChecksHeaderAndLengthOfRegularFiles) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> contents;
    std::uint32_t max_size;
    ImageCheck expected;
  };
  // The claimed size and the real one are both 3424, so the limit alone separates the two cases
  // that use this file: 3424 passes and 3423 does not.
  std::vector<std::uint8_t> with_body = GoodHeader(424 + 3000);
  with_body.resize(424 + 3000, 0x5C);
  std::vector<std::uint8_t> wrong_vendor = GoodHeader(424);
  wrong_vendor[56] = 'k';
  // The claimed size is 300 as well, which leaves the missing header bytes as the only thing
  // wrong.
  std::vector<std::uint8_t> short_file = GoodHeader(300);
  short_file.resize(300);
  const std::vector<Case> cases = {
      {"header alone", GoodHeader(424), 424, ImageCheck::kValid},
      {"header and body", with_body, 424 + 3000, ImageCheck::kValid},
      {"body one byte over the maximum", with_body, 424 + 2999, ImageCheck::kTooLarge},
      {"short file", short_file, 100000, ImageCheck::kTooShort},
      {"empty file", {}, 100000, ImageCheck::kTooShort},
      {"imageSize not the length", GoodHeader(425), 100000, ImageCheck::kSizeMismatch},
      {"wrong vendor", wrong_vendor, 100000, ImageCheck::kWrongVendor},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const ImageFileCheck got = CheckImageFile(Write("image.bin", tc.contents), tc.max_size);
    EXPECT_EQ(got.verdict, tc.expected);
    EXPECT_EQ(got.valid(), tc.expected == ImageCheck::kValid);
    // The length is reported for rejected files too, including the empty one.
    EXPECT_EQ(got.file_length, tc.contents.size());
  }
}

// The limit equals the file's length, so this also passes at the upper edge.
TEST_F(ImageFileTest, ReturnsTheHeaderItRead) {
  const ImageFileCheck got = CheckImageFile(Write("image.bin", GoodHeader(424)), 424);
  ASSERT_TRUE(got.valid());
  EXPECT_EQ(got.header.firmwareVersion(), "2.1.7");
  EXPECT_EQ(got.header.firmwareDate(), "2024-05-01");
  EXPECT_EQ(got.header.firmwareTime(), "09:15:00");
}

TEST_F(ImageFileTest, LengthBeyondThirtyTwoBitsIsTooLargeNotWrapped) {
  // A sparse file of 4 GiB + 424 bytes whose header claims 424: a length cut to 32 bits would
  // pass every rule.
  const std::string path = Write("huge.bin", GoodHeader(424));
  // Extends the file without writing the 4 GiB. A file system that refuses this says nothing about
  // the check, so the test is skipped there.
  if (::truncate(path.c_str(), static_cast<off_t>((std::int64_t{1} << 32) + 424)) != 0) {
    GTEST_SKIP() << "this file system cannot hold a sparse 4 GiB file";
  }
  // The limit is the largest a u32 can hold, so no higher limit could let this file through. The
  // full 64-bit length must also come back uncut.
  const ImageFileCheck got = CheckImageFile(path, 0xFFFFFFFF);
  EXPECT_EQ(got.verdict, ImageCheck::kTooLarge);
  EXPECT_EQ(got.file_length, (std::uint64_t{1} << 32) + 424);
}

TEST_F(ImageFileTest, WhatCannotBeReadAsAFileCannotBeOpened) {
  EXPECT_EQ(CheckImageFile((dir_ / "missing.bin").string(), 100000).verdict,
            ImageCheck::kCannotOpen);
  EXPECT_EQ(CheckImageFile("", 100000).verdict, ImageCheck::kCannotOpen);
  EXPECT_EQ(CheckImageFile(dir_.string(), 100000).verdict, ImageCheck::kCannotOpen);

  // A FIFO with no writer: must be refused, not waited on.
  const std::string fifo = (dir_ / "fifo.bin").string();
  // A plain blocking open for reading would wait here for a writer, and the test would hang
  // instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(CheckImageFile(fifo, 100000).verdict, ImageCheck::kCannotOpen);

  // A character device that never ends must not be read on and on.
  EXPECT_EQ(CheckImageFile("/dev/zero", 100000).verdict, ImageCheck::kCannotOpen);

  const std::string locked = Write("locked.bin", GoodHeader(424));
  // Mode 0 takes away read permission from the owner too; TearDown restores it.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  if (::geteuid() != 0) {  // root reads it anyway
    const ImageFileCheck got = CheckImageFile(locked, 100000);
    EXPECT_EQ(got.verdict, ImageCheck::kCannotOpen);
    // The file has 424 bytes, but a file that could not be opened reports length 0.
    EXPECT_EQ(got.file_length, 0u);
  }
}

}  // namespace
}  // namespace kx
