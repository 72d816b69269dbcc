#include "upgrade/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"

namespace kx {
namespace {

// Reads up to out.size() bytes from the start of the file into got; false on a read error.
bool ReadPrefix(int fd, MutableBytes out, std::size_t& got) {
  got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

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
  return "unknown verdict";
}

ImageCheck CheckImageHeader(const ImageHeader& header, std::uint64_t file_length,
                            std::uint32_t image_max_size) {
  if (file_length < ImageHeader::kSize) return ImageCheck::kTooShort;
  if (file_length > image_max_size) return ImageCheck::kTooLarge;
  if (header.imageSize() != file_length) return ImageCheck::kSizeMismatch;
  // A text equal to the name ends in a NUL inside its room, so the whole name and its NUL match.
  if (header.firmwareVendor() != kBridgeVendor) return ImageCheck::kWrongVendor;
  if (header.firmwareProduct() != kBridgeProduct) return ImageCheck::kWrongProduct;
  return ImageCheck::kValid;
}

ImageCheck CheckImageHeader(Bytes first_bytes, std::uint64_t file_length,
                            std::uint32_t image_max_size) {
  if (first_bytes.size() < ImageHeader::kSize) return ImageCheck::kTooShort;
  ImageHeader header;
  header.Assign(first_bytes.first(ImageHeader::kSize));
  return CheckImageHeader(header, file_length, image_max_size);
}

ImageFileCheck CheckImageFile(const std::string& path, std::uint32_t image_max_size) {
  ImageFileCheck result;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such files are refused below.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return result;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return result;
  result.file_length = static_cast<std::uint64_t>(st.st_size);

  std::array<std::uint8_t, ImageHeader::kSize> first{};
  std::size_t got = 0;
  if (!ReadPrefix(fd.get(), first, got)) {
    result.file_length = 0;
    return result;
  }
  // A file that shrank after it was measured yields fewer bytes than its length said.
  if (got == first.size()) result.header.Assign(first);
  result.verdict = CheckImageHeader(Bytes(first).first(got), result.file_length, image_max_size);
  return result;
}

}  // namespace kx
