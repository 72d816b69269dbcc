// The image rules on arbitrary header bytes, file lengths and size limits. Input: file length
// (u64 LE), imageMaxSize (u32 LE), then the first bytes of the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "upgrade/image_file.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  if (size < 12) return 0;
  const std::uint64_t length = std::uint64_t{LoadLe32(data)} | std::uint64_t{LoadLe32(data + 4)}
                                                                   << 32;
  const std::uint32_t max_size = LoadLe32(data + 8);
  const Bytes first(data + 12, size - 12);

  const ImageCheck verdict = CheckImageHeader(first, length, max_size);
  if (first.size() < ImageHeader::kSize) {
    Require(verdict == ImageCheck::kTooShort);
    return 0;
  }
  const ImageHeader header(first.first<ImageHeader::kSize>());
  Require(CheckImageHeader(header, length, max_size) == verdict);
  const bool valid = length >= 424 && length <= max_size && header.imageSize() == length &&
                     header.firmwareVendor() == "K-Dax" &&
                     header.firmwareProduct() == "Moravelle/RQ-4470 Access Point";
  Require(valid == (verdict == ImageCheck::kValid));
  Require(!DescribeImageCheck(verdict).empty());
  return 0;
}
