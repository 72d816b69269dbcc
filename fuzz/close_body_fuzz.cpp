// DecodeClose on any body: the index is its first two bytes, when there are two.
#include <cstddef>
#include <cstdint>

#include "body_checks.h"
#include "protocol/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto close = kx::DecodeClose(kx::Bytes(data, size));
  kx::fuzz::Check(close.has_value() == (size >= 2));
  if (close) kx::fuzz::Check(close->connectionIndex == kx::LoadBe16(data));
  return 0;
}
