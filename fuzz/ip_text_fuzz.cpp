// IP address texts: checking and parsing arbitrary texts never misbehaves, parsing agrees with
// checking, and a valid text survives a round trip through its octets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/ip_text.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string stripped = kx::StripSpaces(text);
  Require(stripped.find(' ') == std::string::npos);
  Require(stripped.size() <= text.size());

  const bool valid = kx::IsValidIpText(text);
  Require(kx::IsValidIpText(stripped) == valid);

  const kx::IpOctets before{0xA5, 0x5A, 0xA5, 0x5A};
  kx::IpOctets octets = before;
  const bool parsed = kx::ParseIpText(text, octets);
  if (valid) Require(parsed);
  if (!parsed) Require(octets == before);

  if (valid) {
    const std::string formatted = kx::FormatIp(octets);
    Require(kx::IsValidIpText(formatted));
    kx::IpOctets again{};
    Require(kx::ParseIpText(formatted, again) && again == octets);
  }
  return 0;
}
