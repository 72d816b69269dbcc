// kx520-guide-image: writes a firmware image that the simulated bridges accept, for the user
// guide's upgrade examples.
//
//   kx520-guide-image FILE VERSION DATE TIME [SIZE]
//
// VERSION, DATE and TIME are the firmware texts of the image header (e.g. 1.5.0 "Jun 12 2007"
// 09:30:00); SIZE is the image length in bytes (default 65536, at least the header).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/product_identity.h"
#include "sim/factory_defaults.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: kx520-guide-image FILE VERSION DATE TIME [SIZE]\n");
    return 1;
  }
  std::uint32_t size = 65536;
  if (argc == 6) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(argv[5], &end, 10);
    if (errno != 0 || end == argv[5] || *end != '\0' || value < 424 || value > 16u * 1024 * 1024) {
      std::fprintf(stderr, "kx520-guide-image: SIZE must be a number from 424 to 16777216.\n");
      return 1;
    }
    size = static_cast<std::uint32_t>(value);
  }
  const std::vector<std::uint8_t> image =
      kx::sim::BuildImage(size, argv[2], argv[3], argv[4], kx::kBridgeVendor, kx::kBridgeProduct);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "kx520-guide-image: cannot write %s: %s. Check the folder.\n", argv[1],
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
