// What every body decoder promises, checked by its fuzz target: what it returns lies inside the
// body it was given.
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>

#include "common/bytes.h"

namespace kx::fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

// True when `part` views bytes of `body` (an empty view anywhere counts).
inline bool Inside(kx::Bytes body, kx::Bytes part) {
  if (part.empty()) return true;
  const auto* begin = body.data();
  const auto* end = body.data() + body.size();
  return std::less_equal<>()(begin, part.data()) &&
         std::less_equal<>()(part.data() + part.size(), end);
}

inline bool Inside(kx::Bytes body, std::string_view text) {
  return Inside(body, kx::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

template <typename View>
bool Inside(kx::Bytes body, const std::optional<View>& part) {
  return !part || Inside(body, *part);
}

}  // namespace kx::fuzz
