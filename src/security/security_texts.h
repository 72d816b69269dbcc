// The Security page's own texts, kept once for the window and the command-line tool: the key
// mask, the message of a failed key check, the Status page's encryption names and the items of
// the authentication list. These are the utility's fixed texts, shown exactly as written here.
#pragma once

#include <array>
#include <string_view>

namespace kx {

// What a key field shows in place of the bridge's key; a field left at it keeps that key.
inline constexpr std::string_view kKeyMask = "**********";

// The message of a failed CheckSecurityPage.
inline constexpr std::string_view kInvalidKeyFormatText = "Invalid Key Format!!";

// The Status page's encryption field.
inline constexpr std::string_view kEncryptionDisableText = "Disable";
inline constexpr std::string_view kEncryptionWep64Text = "WEP64";
inline constexpr std::string_view kEncryptionWep128Text = "WEP128";

// Items of the authentication list authenticationBox, by item index.
inline constexpr std::array<std::string_view, 3> kAuthItemTexts = {"Auto", "Open System",
                                                                   "Shared Key"};

}  // namespace kx
