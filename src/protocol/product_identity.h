// Who the bridge says it is: the three texts of its discovery answer, which every discovery also
// sends as its filters and which a firmware image for it names in its header; the model name;
// the user name the utility logs in with.
#pragma once

#include <string_view>

namespace kx {

inline constexpr std::string_view kBridgeVendor = "K-Dax";                            // tag 0
inline constexpr std::string_view kBridgeProduct = "Moravelle/RQ-4470 Access Point";  // tag 1
inline constexpr std::string_view kBridgeBrand = "VTX";                               // tag 2
inline constexpr std::string_view kModelName = "KX520 Wireless Ethernet Bridge";

// The user name of every login; only the password differs.
inline constexpr std::string_view kLoginUserName = "user";

}  // namespace kx
