// Tagged-field lists as they arrive in discovery answers: FindField and GetField must never
// return a field that reaches past the body, nor copy more than the capacity allows. The first
// input byte picks the capacity; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t capacity = data[0];
  const kx::Bytes body(data + 1, size - 1);
  for (std::uint32_t tag : {0u, 1u, 2u, 3u, 5u, 6u, 0x2000u, 0xFFFFu}) {
    const auto t = static_cast<std::uint16_t>(tag);
    const std::optional<std::size_t> pos = kx::FindField(body, t);
    if (pos.has_value()) {
      if (*pos + 3 > body.size() || *pos + 3 + body[*pos + 2] > body.size()) std::abort();
      if (kx::LoadBe16(&body[*pos]) != t || t == kx::kEndOfFields) std::abort();
    }
    kx::TaggedField out;
    out.tag = 0x4242;
    if (kx::GetField(body, t, out, capacity)) {
      if (!pos.has_value() || out.tag != t || 3u + out.length > capacity) std::abort();
      for (std::size_t i = 0; i < out.length; ++i) {
        if (out.value[i] != body[*pos + 3 + i]) std::abort();
      }
    } else if (out.tag != 0x4242) {
      std::abort();
    }
  }
  return 0;
}
