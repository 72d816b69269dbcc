/*
 * Judges a firmware image by its length and header, without looking at the code behind the header.
 * CheckImageFile gathers the length and the first bytes, the overload taking bytes turns them into
 * an ImageHeader, and the overload taking a header applies the rules and returns the first one
 * broken. DescribeImageCheck turns the verdict into text. Nothing is kept between calls.
 */
#include "upgrade/image_file.h"

namespace kx {

std::string_view DescribeImageCheck(ImageCheck verdict) {
  switch (verdict) {
    case ImageCheck::kValid:
      return "valid firmware image";
    case ImageCheck::kCannotOpen:
      return "the file cannot be opened for reading";
    case ImageCheck::kTooShort:
      return "the file is shorter than an image header";
    case ImageCheck::kTooLarge:
      return "the file is larger than the bridge accepts";
    case ImageCheck::kSizeMismatch:
      return "the image size in the header differs from the file's length";
    case ImageCheck::kWrongVendor:
      return "the image is not from the bridge's vendor";
    case ImageCheck::kWrongProduct:
      return "the image is not for this product";
  }
  // Reached by a value outside the enumerators; with no default case above, a compiler can warn
  // when a new verdict has no text.
  return "unknown verdict";
}

ImageCheck CheckImageHeader(const ImageHeader& header, std::uint64_t file_length,
                            std::uint32_t image_max_size) {
  if (file_length < ImageHeader::kSize) return ImageCheck::kTooShort;
  // The limit itself is allowed: with a maximum of 1000000, a file of 1000000 bytes passes this
  // line and one of 1000001 is kTooLarge.
  if (file_length > image_max_size) return ImageCheck::kTooLarge;
  if (header.imageSize() != file_length) return ImageCheck::kSizeMismatch;
  // A text equal to the name ends in a NUL inside its room, so the whole name and its NUL match.
  if (header.firmwareVendor() != kBridgeVendor) return ImageCheck::kWrongVendor;
  if (header.firmwareProduct() != kBridgeProduct) return ImageCheck::kWrongProduct;
  return ImageCheck::kValid;
}

ImageCheck CheckImageHeader(Bytes first_bytes, std::uint64_t file_length,
                            std::uint32_t image_max_size) {
  // Must come before first(), which needs at least that many bytes to take from.
  if (first_bytes.size() < ImageHeader::kSize) return ImageCheck::kTooShort;
  ImageHeader header;
  header.Assign(first_bytes.first(ImageHeader::kSize));
  return CheckImageHeader(header, file_length, image_max_size);
}

SmallFileOptions ImageReadOptions(std::size_t limit, bool keepPrefix) {
  return {.limit = limit, .keepPrefix = keepPrefix, .acceptPipes = false, .cancel = -1};
}

ImageFileCheck CheckImageFile(const std::string& path, std::uint32_t image_max_size) {
  ImageFileCheck result;
  const SmallFile file = ReadSmallFile(path, ImageReadOptions(ImageHeader::kSize, true));
  result.file = file.error;
  // The verdict is still its initial kCannotOpen here, so returning early reports that, with the
  // error already copied.
  if (!file.ok()) return result;
  result.file_length = file.length;
  // A file that shrank after it was measured yields fewer bytes than its length said.
  if (file.bytes.size() == ImageHeader::kSize) result.header.Assign(file.bytes);
  result.verdict = CheckImageHeader(Bytes(file.bytes), result.file_length, image_max_size);
  return result;
}

}  // namespace kx
