// Checking a firmware image file before it is sent to the bridge.
//
// An image file starts with the 424-byte ImageHeader (device/records.h). It is valid when
//   1. the file is at least 424 bytes long,
//   2. the file is at most imageMaxSize bytes long (DeviceInfo),
//   3. the header's imageSize equals the file's length,
//   4. firmwareVendor is exactly kBridgeVendor (case counts), and
//   5. firmwareProduct is exactly kBridgeProduct (protocol/product_identity.h).
// The rules are checked in this order and the first one broken is the verdict.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/small_file.h"
#include "device/records.h"
#include "protocol/product_identity.h"

namespace kx {

enum class ImageCheck {
  kValid,
  kCannotOpen,    // missing, unreadable, or not a regular file (the FileReadError says which)
  kTooShort,      // shorter than the header
  kTooLarge,      // longer than imageMaxSize
  kSizeMismatch,  // imageSize differs from the file's length
  kWrongVendor,
  kWrongProduct,
};

// A short English reason for a verdict, for logs and the command-line tool (the window shows its
// own fixed message for every invalid file).
std::string_view DescribeImageCheck(ImageCheck verdict);

// The rules on a header already read and the file length it came with. Lengths beyond 32 bits
// are compared as they are, never truncated.
ImageCheck CheckImageHeader(const ImageHeader& header, std::uint64_t file_length,
                            std::uint32_t image_max_size);

// The same on the first bytes of a file as read: fewer than 424 bytes cannot hold a header and
// give kTooShort whatever file_length says. Bytes after the first 424 are not looked at.
ImageCheck CheckImageHeader(Bytes first_bytes, std::uint64_t file_length,
                            std::uint32_t image_max_size);

struct ImageFileCheck {
  ImageCheck verdict = ImageCheck::kCannotOpen;
  FileReadError file;             // kCannotOpen: why
  ImageHeader header;             // as read; all zero when fewer than 424 bytes could be read
  std::uint64_t file_length = 0;  // 0 when the file could not be opened
  bool valid() const { return verdict == ImageCheck::kValid; }
};

// The options of ReadSmallFile for an image file: regular files only (the image is read twice,
// once to check it and once to send it, which a pipe cannot give), never a wait.
SmallFileOptions ImageReadOptions(std::size_t limit, bool keepPrefix);

// Opens the file at path for reading, measures its length and reads at most its first 424
// bytes; never reads the rest and never blocks on a file that is not a regular one (a FIFO or
// device is kCannotOpen). Closes the file before returning.
ImageFileCheck CheckImageFile(const std::string& path, std::uint32_t image_max_size);

}  // namespace kx
