/*
 * Checks the logic behind a WEP settings page as plain state, with no window involved. A
 * DeviceConfig is shown as a SecurityPageState, clicks, typing and pasting each turn one state
 * into a new one plus a flag that enables Apply, the check passes or refuses the result, and the
 * store writes it back into a config block. The tests follow that path, taking most starting pages
 * from a real display rather than filling in fields by hand. The mask text runs through them all:
 * it stands for a key the bridge already holds, which the store must leave untouched.
 */
#include "security/security_page.h"

#include "security/wep_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {
namespace {

// The order of these constants matters: they are built at run time from top to bottom, so kMask
// has to stand before kMasks, and kSecret128Key before kSecret128, because the arrays copy those
// strings.
const std::string kMask(kKeyMask);
const WepKeyTexts kMasks = {kMask, kMask, kMask, kMask};
// What the four fields hold after an accepted change of key format, and after WEP is turned on or
// changes length under the passphrase format.
const WepKeyTexts kEmpty = {};
// "secret" through the generators (tests/unit/security/wep_keys_test.cpp has their derivation).
const WepKeyTexts kSecret64 = {"C93CA31ECA", "DC1124096F", "AF8C5062BF", "DD15219276"};
// One 128-bit key of 26 digits, or 13 bytes, which the passphrase puts in all four fields. The
// 64-bit keys above differ from field to field, so the two expected sets cannot be built alike.
const std::string kSecret128Key = "1CF58820903C808D6C0242CEA0";
const WepKeyTexts kSecret128 = {kSecret128Key, kSecret128Key, kSecret128Key, kSecret128Key};
// Ten digits, six lower case letters, six upper case ones and four digits make 26, the full length
// of a 128-bit key. Its first ten characters are also a whole 64-bit key, which the cut from 128
// to 64 bits relies on.
const std::string kTyped26 = "0123456789abcdefABCDEF0123";

// Type and enable byte are separate arguments because a block can hold pairs that disagree: type 1
// with enable 0 and type 0 with enable 1 both have to show as Disable.
DeviceConfig Config(std::uint8_t wepType, std::uint8_t wepEnabled, std::uint8_t auth = kAuthAuto,
                    std::uint8_t defaultKey = 0) {
  DeviceConfig config;
  config.set_wepType(wepType);
  config.set_wepEnabled(wepEnabled);
  config.set_authType(auth);
  config.set_defaultKeyIndex(defaultKey);
  return config;
}

// Gives the page as a display of a matching block would leave it. Authentication defaults to
// shared key here, not to the Auto of Config, so that a reset to Auto by the Disable button is
// visible in the results.
SecurityPageState Shown(WepMode mode, KeyFormat marker, std::uint8_t auth = kAuthSharedKey) {
  const std::uint8_t type = mode == WepMode::kWep64    ? kWepType64
                            : mode == WepMode::kWep128 ? kWepType128
                                                       : kWepTypeNone;
  // No earlier page is passed in, so a page shown with WEP off has a typing limit of 0 instead of
  // one carried over. The default key is Key1, index 0.
  return ShowSecurityPage(Config(type, type == kWepTypeNone ? 0 : 1, auth), marker);
}

// The looks of the control groups as five letters, upper case for open or enabled and lower case
// for grey or disabled: A authenticationBox, F Key Format radios, P passphraseEdit, R Key radios, K
// key fields.
std::string Looks(const SecurityPageState& page) {
  // Lower case is reached by shifting within ASCII: 'K' - 'A' + 'a' gives 'k'. A 64-bit page in
  // manual format therefore reads "AFpRK", with just the passphrase field grey.
  const auto letter = [](bool on, char c) { return on ? c : static_cast<char>(c - 'A' + 'a'); };
  return {letter(page.authOpen, 'A'), letter(page.keyFormatEnabled, 'F'),
          letter(page.passphraseOpen, 'P'), letter(page.keyRadiosEnabled, 'R'),
          letter(page.keysOpen, 'K')};
}

// Pairs a user action with the name shown when a table row fails. run is a plain function pointer,
// so the lambdas below must stay free of captures.
struct Action {
  std::string name;
  SecurityPageStep (*run)(const SecurityPageState&);
};

const Action kDisable{
    "Disable", [](const SecurityPageState& p) { return ClickWepMode(p, WepMode::kDisable); }};
const Action kWep64{"WEP 64bit",
                    [](const SecurityPageState& p) { return ClickWepMode(p, WepMode::kWep64); }};
const Action kWep128{"WEP 128bit",
                     [](const SecurityPageState& p) { return ClickWepMode(p, WepMode::kWep128); }};
const Action kPassphrase{"Create with Passphrase", [](const SecurityPageState& p) {
                           return ClickKeyFormat(p, KeyFormat::kPassphrase);
                         }};
const Action kManual{"Manual Entry", [](const SecurityPageState& p) {
                       return ClickKeyFormat(p, KeyFormat::kManual);
                     }};
// This works in the passphrase format with WEP on. On a 64-bit page in manual format it is
// refused, and the masks stay in the key fields.
const Action kTypeSecret{"passphrase \"secret\"",
                         [](const SecurityPageState& p) { return ChangePassphrase(p, "secret"); }};
const Action kClearPassphrase{"passphrase emptied",
                              [](const SecurityPageState& p) { return ChangePassphrase(p, ""); }};

// Every transition of the page from the states a display leaves (and a few the user makes),
// with the resulting mode, format, looks, typing limit, authentication and texts.
TEST(SecurityPageTransitions, Table) {
  // The two pages shown with WEP off have a typing limit of 0. A page switched off by a click
  // keeps the limit it had, which is why the rows for Disable expect 10 or 26.
  const SecurityPageState disableManual = Shown(WepMode::kDisable, KeyFormat::kManual);
  const SecurityPageState disablePass = Shown(WepMode::kDisable, KeyFormat::kPassphrase);
  const SecurityPageState wep64Manual = Shown(WepMode::kWep64, KeyFormat::kManual);
  const SecurityPageState wep64Pass = Shown(WepMode::kWep64, KeyFormat::kPassphrase);
  const SecurityPageState wep128Manual = Shown(WepMode::kWep128, KeyFormat::kManual);
  const SecurityPageState wep128Pass = Shown(WepMode::kWep128, KeyFormat::kPassphrase);
  // 128-bit by hand: Key1 typed in full, the others still masked.
  const SecurityPageState typed128 = TypeKeyText(wep128Manual, 0, kTyped26).page;
  // 64-bit by hand: Key1 a 10-digit key.
  const SecurityPageState typed64 = TypeKeyText(wep64Manual, 0, "0123456789").page;
  // A page that has not been through a display has no authentication choice and no key format.
  // Clicking a WEP mode leaves both unset, yet the controls open as for the passphrase format.
  const SecurityPageState start{};

  const auto A = AuthChoice::kAuto;
  const auto S = AuthChoice::kSharedKey;
  const auto P = KeyFormat::kPassphrase;
  const auto M = KeyFormat::kManual;
  // A row reads as page plus action, then the expected outcome. Under manual entry a change of
  // mode keeps the key texts but cuts them to the new limit: kTyped26 becomes "0123456789" on the
  // way from 128 to 64 bits, while a 10-digit text going up to 128 stays as it is, too short.
  // Under the passphrase format the same change empties the passphrase and the keys. Disable keeps
  // the texts and sets authentication to Auto.
  const struct {
    const char* from;
    const SecurityPageState& page;
    const Action& action;
    bool apply;
    WepMode mode;
    KeyFormat format;
    const char* looks;
    std::size_t limit;
    std::optional<AuthChoice> auth;
    std::string passphrase;
    WepKeyTexts keys;
  } cases[] = {
      // Disable, either format.
      {"off/manual", disableManual, kWep64, true, WepMode::kWep64, M, "AFpRK", 10, S, "", kMasks},
      {"off/manual", disableManual, kWep128, true, WepMode::kWep128, M, "AFpRK", 26, S, "", kMasks},
      {"off/manual", disableManual, kDisable, false, WepMode::kDisable, M, "afprk", 0, S, "",
       kMasks},
      {"off/manual", disableManual, kPassphrase, false, WepMode::kDisable, M, "afprk", 0, S, "",
       kMasks},
      {"off/pass", disablePass, kWep64, true, WepMode::kWep64, P, "AFPRk", 10, S, "", kEmpty},
      {"off/pass", disablePass, kWep128, true, WepMode::kWep128, P, "AFPRk", 26, S, "", kEmpty},
      {"off/pass", disablePass, kManual, false, WepMode::kDisable, P, "afprk", 0, S, kMask, kMasks},
      // 64-bit.
      {"64/pass", wep64Pass, kDisable, true, WepMode::kDisable, P, "afprk", 10, A, kMask, kMasks},
      {"64/pass", wep64Pass, kWep128, true, WepMode::kWep128, P, "AFPRk", 26, S, "", kEmpty},
      {"64/pass", wep64Pass, kWep64, false, WepMode::kWep64, P, "AFPRk", 10, S, kMask, kMasks},
      {"64/pass", wep64Pass, kPassphrase, false, WepMode::kWep64, P, "AFPRk", 10, S, kMask, kMasks},
      {"64/pass", wep64Pass, kManual, true, WepMode::kWep64, M, "AFpRK", 10, S, "", kEmpty},
      {"64/pass", wep64Pass, kTypeSecret, true, WepMode::kWep64, P, "AFPRk", 10, S, "secret",
       kSecret64},
      {"64/pass", wep64Pass, kClearPassphrase, true, WepMode::kWep64, P, "AFPRk", 10, S, "",
       kEmpty},
      {"64/manual", wep64Manual, kPassphrase, true, WepMode::kWep64, P, "AFPRk", 10, S, "", kEmpty},
      {"64/manual", wep64Manual, kTypeSecret, false, WepMode::kWep64, M, "AFpRK", 10, S, "",
       kMasks},
      {"64/manual typed",
       typed64,
       kWep128,
       true,
       WepMode::kWep128,
       M,
       "AFpRK",
       26,
       S,
       "",
       {"0123456789", kMask, kMask, kMask}},
      {"64/manual typed",
       typed64,
       kDisable,
       true,
       WepMode::kDisable,
       M,
       "afprk",
       10,
       A,
       "",
       {"0123456789", kMask, kMask, kMask}},
      // 128-bit.
      {"128/pass", wep128Pass, kWep64, true, WepMode::kWep64, P, "AFPRk", 10, S, "", kEmpty},
      {"128/pass", wep128Pass, kTypeSecret, true, WepMode::kWep128, P, "AFPRk", 26, S, "secret",
       kSecret128},
      {"128/pass", wep128Pass, kManual, true, WepMode::kWep128, M, "AFpRK", 26, S, "", kEmpty},
      {"128/manual typed",
       typed128,
       kWep64,
       true,
       WepMode::kWep64,
       M,
       "AFpRK",
       10,
       S,
       "",
       {"0123456789", kMask, kMask, kMask}},
      {"128/manual typed", typed128, kPassphrase, true, WepMode::kWep128, P, "AFPRk", 26, S, "",
       kEmpty},
      {"128/manual typed",
       typed128,
       kDisable,
       true,
       WepMode::kDisable,
       M,
       "afprk",
       26,
       A,
       "",
       {kTyped26, kMask, kMask, kMask}},
      // Before any display: no format chosen counts as the passphrase format.
      {"start", start, kWep64, true, WepMode::kWep64, KeyFormat::kNone, "AFPRk", 10, std::nullopt,
       "", kEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " + " + c.action.name);
    const SecurityPageStep step = c.action.run(c.page);
    EXPECT_EQ(step.enablesApply, c.apply);
    // Comparing whole pages also covers what the table has no column for, such as the default key.
    if (!c.apply) {
      EXPECT_EQ(step.page, c.page) << "an action that runs no handler changes nothing";
    }
    EXPECT_EQ(step.page.wepMode, c.mode);
    EXPECT_EQ(step.page.keyFormat, c.format);
    EXPECT_EQ(Looks(step.page), c.looks);
    EXPECT_EQ(step.page.keyMaxLength, c.limit);
    EXPECT_EQ(step.page.auth, c.auth);
    EXPECT_EQ(step.page.passphrase, c.passphrase);
    EXPECT_EQ(step.page.keys, c.keys);
  }
}

// The keys follow the text of the field at the moment, so "s" and then "se" must give two
// different sets. The second argument of GenerateWepKeys is the key length in bytes: 5 bytes make
// the 10 digits of a 64-bit key.
TEST(SecurityPageTransitions, PassphraseRegeneratesOnEveryChange) {
  SecurityPageState page = Shown(WepMode::kWep64, KeyFormat::kPassphrase);
  page = ChangePassphrase(page, "s").page;
  const WepKeyTexts one = page.keys;
  page = ChangePassphrase(page, "se").page;
  EXPECT_NE(page.keys, one);
  EXPECT_EQ(page.keys, GenerateWepKeys("se", 5));
  // The mask in the passphrase field is ordinary text: editing it generates from what it holds.
  page = ChangePassphrase(page, "**********x").page;
  // The old mask characters take part in the generation like other letters; nothing strips them
  // when the user types after them.
  EXPECT_EQ(page.keys, GenerateWepKeys("**********x", 5));
  // The field holds 128 characters at most.
  page = ChangePassphrase(page, std::string(200, 'p')).page;
  // A text of 200 letters is cut to its first 128 rather than refused.
  EXPECT_EQ(page.passphrase, std::string(128, 'p'));
}

// The three members of a ControlState are whether the control can be used, how its background is
// painted, and its text limit. Radio buttons have no paint of their own and a limit of 0. An open
// edit field is painted as a window and a grey one as a menu, and a grey field still reports its
// limit.
TEST(SecurityPageControls, EveryControlByName) {
  const SecurityPageState page = Shown(WepMode::kWep128, KeyFormat::kManual);
  const ControlState enabled{true, ControlPaint::kNone, 0};
  const ControlState open26{true, ControlPaint::kWindow, 26};
  EXPECT_EQ(ControlStateOf(page, SecurityControl::kWepOffRadio), enabled);
  EXPECT_EQ(ControlStateOf(page, SecurityControl::kWep64Radio), enabled);
  EXPECT_EQ(ControlStateOf(page, SecurityControl::kManualRadio), enabled);
  EXPECT_EQ(ControlStateOf(page, SecurityControl::kDefaultKeyRadio3), enabled);
  EXPECT_EQ(ControlStateOf(page, SecurityControl::kAuthenticationBox),
            (ControlState{true, ControlPaint::kWindow, 0}));
  EXPECT_EQ(ControlStateOf(page, SecurityControl::kPassphraseEdit),
            (ControlState{false, ControlPaint::kMenu, 128}));
  EXPECT_EQ(ControlStateOf(page, SecurityControl::kKeyEdit4), open26);

  // Turning WEP off must leave the mode radios enabled, or the user could not turn it on again.
  // Key1 goes grey but keeps the limit of 26 from the 128-bit mode it came from.
  const SecurityPageState off = ClickWepMode(page, WepMode::kDisable).page;
  EXPECT_EQ(ControlStateOf(off, SecurityControl::kWep128Radio), enabled);
  EXPECT_EQ(ControlStateOf(off, SecurityControl::kPassphraseRadio),
            (ControlState{false, ControlPaint::kNone, 0}));
  EXPECT_EQ(ControlStateOf(off, SecurityControl::kAuthenticationBox),
            (ControlState{false, ControlPaint::kMenu, 0}));
  EXPECT_EQ(ControlStateOf(off, SecurityControl::kKeyEdit1),
            (ControlState{false, ControlPaint::kMenu, 26}));
}

// The page logic itself refuses input to a grey control, so a caller that passes such an event on
// by mistake neither changes the page nor enables Apply.
TEST(SecurityPageControls, GreyOrDisabledControlsTakeNoAction) {
  const SecurityPageState off = Shown(WepMode::kDisable, KeyFormat::kManual);
  EXPECT_FALSE(SelectAuth(off, AuthChoice::kOpenSystem).enablesApply);
  EXPECT_FALSE(ClickDefaultKey(off, 2).enablesApply);
  EXPECT_FALSE(PressKey(off, 0, '1').enablesApply);
  EXPECT_FALSE(ChangePassphrase(off, "x").enablesApply);
  EXPECT_EQ(PasteKey(off, 0, "12").page, off);

  const SecurityPageState on = Shown(WepMode::kWep64, KeyFormat::kManual);
  const SecurityPageStep auth = SelectAuth(on, AuthChoice::kOpenSystem);
  EXPECT_TRUE(auth.enablesApply);
  EXPECT_EQ(auth.page.auth, AuthChoice::kOpenSystem);
  // The page starts with index 0 chosen, so clicking 3 is a real change. Clicking 3 again changes
  // nothing and must not enable Apply, and 4 is past the last of the four keys.
  const SecurityPageStep key = ClickDefaultKey(on, 3);
  EXPECT_TRUE(key.enablesApply);
  EXPECT_EQ(key.page.defaultKey, 3u);
  EXPECT_FALSE(ClickDefaultKey(key.page, 3).enablesApply);
  EXPECT_FALSE(ClickDefaultKey(on, 4).enablesApply);
}

// --- The key fields' filter -----------------------------------------------------------------

TEST(KeyFilter, TypedCharacters) {
  // The first flag of the verdict says that the field is emptied before the character arrives, the
  // second that the character goes through. On the mask both are true even for 'g', so a character
  // that is not hexadecimal can get into a key field, and CheckSecurityPage has to look for it
  // later. Enter passes on the mask without emptying it, but is refused elsewhere.
  const struct {
    std::string field;
    char c;
    KeyPressVerdict verdict;
  } cases[] = {
      // The mask: anything but Enter empties the field and goes through unfiltered.
      {kMask, 'g', {true, true}},
      {kMask, '5', {true, true}},
      {kMask, ' ', {true, true}},
      {kMask, kBackspaceKey, {true, true}},
      {kMask, 22, {true, true}},  // Ctrl+V
      {kMask, kEnterKey, {false, true}},
      // Anything else: hexadecimal digits of either case and Backspace only.
      {"", '0', {false, true}},
      {"12", '9', {false, true}},
      {"12", 'a', {false, true}},
      {"12", 'f', {false, true}},
      {"12", 'F', {false, true}},
      {"12", 'g', {false, false}},
      {"12", 'G', {false, false}},
      {"12", ' ', {false, false}},
      {"12", '.', {false, false}},
      {"12", '*', {false, false}},
      {"12", static_cast<char>(0xE9), {false, false}},
      {"12", kBackspaceKey, {false, true}},
      {"12", kEnterKey, {false, false}},
      {"12", 3, {false, false}},          // Ctrl+C
      {"12", 22, {false, false}},         // Ctrl+V
      {"*********", '1', {false, true}},  // nine asterisks are not the mask
  };
  for (const auto& c : cases) {
    // The character is printed as a number because several rows use control characters, which
    // would not be readable in a failure message.
    SCOPED_TRACE("field \"" + c.field + "\" char " + std::to_string(static_cast<int>(c.c)));
    EXPECT_EQ(FilterKeyPress(c.field, c.c), c.verdict);
  }
}

TEST(KeyFilter, TypingIntoAField) {
  const SecurityPageState page = Shown(WepMode::kWep64, KeyFormat::kManual);
  // Characters go in one at a time, each judged against what the field holds by then. For "g1z"
  // the 'g' replaces the mask, '1' is added and 'z' is refused, leaving "g1". For "\r1" Enter
  // leaves the mask in place, so it is the '1' that replaces it.
  const struct {
    std::string typed;
    std::string text;
  } cases[] = {
      {"g", "g"},  // the first character replaces the mask, whatever it is
      {"g1z", "g1"},
      {"\r", kMask},  // Enter keeps the mask
      {"\r1", "1"},
      {"a1B2c", "a1B2c"},  // lower case stays lower case
      {"12 3.4-5", "12345"},
      {"123\b4", "124"},               // Backspace
      {"\b", ""},                      // Backspace on the mask: emptied
      {"0123456789AB", "0123456789"},  // the 64-bit typing limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const SecurityPageStep step = TypeKeyText(page, 1, c.typed);
    // This holds for "\r" too: Apply is enabled although the text of the field is still the mask.
    EXPECT_TRUE(step.enablesApply);
    EXPECT_EQ(step.page.keys[1], c.text);
    // Key2 is the field being typed into; its neighbour must keep its mask.
    EXPECT_EQ(step.page.keys[0], kMask);
  }
}

// Pasting differs from typing: the text is filtered as a whole, dropping what is not a hexadecimal
// digit, and the mask gives way only if something is left. The flag in the result tells whether
// the mask is to be replaced. From "12:34 ab-CD\n" the digits "1234abCD" remain, with their case
// kept.
TEST(KeyFilter, PastedText) {
  EXPECT_EQ(FilterPastedKeyText(kMask, "12:34 ab-CD\n"), (PastedKeyText{true, "1234abCD"}));
  EXPECT_EQ(FilterPastedKeyText("00", "xyz 1"), (PastedKeyText{false, "1"}));
  // Nothing usable: the mask stays.
  EXPECT_EQ(FilterPastedKeyText(kMask, "xyz"), (PastedKeyText{false, ""}));

  const SecurityPageState page = Shown(WepMode::kWep64, KeyFormat::kManual);
  // The filter leaves twelve digits, "0123456789ab", and the 64-bit limit then cuts them to ten.
  EXPECT_EQ(PasteKey(page, 0, "01-23-45-67-89-ab").page.keys[0], "0123456789");
  EXPECT_FALSE(PasteKey(page, 0, "xyz? -").enablesApply);
  // Once the field holds something other than the mask, a paste adds to the text: "abc" and "DEF"
  // give "abcDEF".
  const SecurityPageState half = TypeKeyText(page, 2, "abc").page;
  EXPECT_EQ(PasteKey(half, 2, "DEF").page.keys[2], "abcDEF");
}

// --- Show --------------------------------------------------------------------------------------

TEST(ShowSecurityPage, AuthenticationAndMode) {
  // WEP counts as on when both the type and the enable byte are not zero, so an enable byte of 3
  // is as good as 1. The authentication byte is shown even with WEP off: 0 is open system, 1 is
  // shared key and the other values tried come out as Auto.
  const struct {
    std::uint8_t wepType, wepEnabled, auth;
    WepMode mode;
    AuthChoice choice;
    std::string_view encryption;
  } cases[] = {
      {1, 1, 0xFF, WepMode::kWep64, AuthChoice::kAuto, "WEP64"},
      {2, 1, 0, WepMode::kWep128, AuthChoice::kOpenSystem, "WEP128"},
      {7, 3, 1, WepMode::kWep128, AuthChoice::kSharedKey, "WEP128"},  // any type but 1: 128
      {1, 0, 2, WepMode::kDisable, AuthChoice::kAuto, "Disable"},     // authType 2: Auto
      {0, 1, 9, WepMode::kDisable, AuthChoice::kAuto, "Disable"},
      {0, 0, 1, WepMode::kDisable, AuthChoice::kSharedKey, "Disable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.wepType) + "/" + std::to_string(c.wepEnabled));
    const DeviceConfig config = Config(c.wepType, c.wepEnabled, c.auth);
    const SecurityPageState page = ShowSecurityPage(config, KeyFormat::kManual);
    EXPECT_EQ(page.wepMode, c.mode);
    EXPECT_EQ(page.auth, c.choice);
    EXPECT_EQ(page.keys, kMasks);
    // This text is worked out from the block, not from the page, so the two readings of the same
    // bytes have to agree.
    EXPECT_EQ(EncryptionText(config), c.encryption);
  }
}

TEST(ShowSecurityPage, MarkerFormatAndLooks) {
  const SecurityPageState pass = Shown(WepMode::kWep128, KeyFormat::kPassphrase);
  EXPECT_EQ(pass.keyFormat, KeyFormat::kPassphrase);
  EXPECT_EQ(pass.passphrase, kMask);
  EXPECT_EQ(Looks(pass), "AFPRk");
  EXPECT_EQ(pass.keyMaxLength, 26u);

  // A marker of kNone is shown as manual entry. This is unlike a page before its first display,
  // where kNone itself stays in the state and opens the passphrase controls.
  const SecurityPageState manual = Shown(WepMode::kWep64, KeyFormat::kNone);
  EXPECT_EQ(manual.keyFormat, KeyFormat::kManual);
  EXPECT_EQ(manual.passphrase, "");
  EXPECT_EQ(Looks(manual), "AFpRK");

  const SecurityPageState offPass = Shown(WepMode::kDisable, KeyFormat::kPassphrase);
  EXPECT_EQ(offPass.keyFormat, KeyFormat::kPassphrase);
  EXPECT_EQ(offPass.passphrase, kMask);
  EXPECT_EQ(Looks(offPass), "afprk");
}

// The third argument of ShowSecurityPage is the page as it was, and it fills in what the block
// cannot tell. The earlier page has a limit of 10 and default key 2, and both survive a block with
// WEP off and index 4.
TEST(ShowSecurityPage, WhatItKeepsFromBefore) {
  SecurityPageState before = Shown(WepMode::kWep64, KeyFormat::kManual);
  before.defaultKey = 2;
  // A default key index of 4 or more leaves the Key radios alone; WEP off keeps the limit.
  const SecurityPageState page =
      ShowSecurityPage(Config(0, 0, 0xFF, 4), KeyFormat::kManual, before);
  EXPECT_EQ(page.defaultKey, 2u);
  EXPECT_EQ(page.keyMaxLength, 10u);
  // defaultKey is an optional, so this asks that no key is chosen at all. An index of 0 would
  // count as a choice and fail the test.
  EXPECT_FALSE(ShowSecurityPage(Config(0, 0, 0xFF, 200), KeyFormat::kManual).defaultKey);
  // A valid index in the block wins over the earlier choice, here 3 over 2.
  EXPECT_EQ(ShowSecurityPage(Config(1, 1, 0xFF, 3), KeyFormat::kManual, before).defaultKey, 3u);
}

// --- Check -------------------------------------------------------------------------------------

TEST(CheckSecurityPage, KeyFields) {
  const SecurityPageState wep64 = Shown(WepMode::kWep64, KeyFormat::kManual);
  const SecurityPageState wep128 = Shown(WepMode::kWep128, KeyFormat::kManual);
  const SecurityPageState off = Shown(WepMode::kDisable, KeyFormat::kManual);
  // Takes the page by value and returns the changed copy, so wep64, wep128 and off stay intact for
  // the other rows. Index 0 is the default key of these pages, so leaving the index out exercises
  // the stricter rules for that key.
  const auto with = [](SecurityPageState page, std::string key, std::size_t index = 0) {
    page.keys[index] = std::move(key);
    return page;
  };
  // Key1 is empty, which is an error while it is the default key. With no default key chosen the
  // same empty field passes.
  SecurityPageState noDefault = with(wep64, "");
  noDefault.defaultKey.reset();

  const struct {
    const char* name;
    SecurityPageState page;
    SecurityCheck verdict;
  } cases[] = {
      {"mask", wep64, SecurityCheck::kOk},
      {"10 digits", with(wep64, "0123456789"), SecurityCheck::kOk},
      {"lower case", with(wep64, "abcdefabcd"), SecurityCheck::kOk},
      {"26 digits", with(wep128, kTyped26), SecurityCheck::kOk},
      {"empty", with(wep64, ""), SecurityCheck::kDefaultKeyEmpty},
      {"9 digits", with(wep64, "012345678"), SecurityCheck::kDefaultKeyLength},
      {"26 digits at 64", with(wep64, kTyped26), SecurityCheck::kDefaultKeyLength},
      {"10 digits at 128", with(wep128, "0123456789"), SecurityCheck::kDefaultKeyLength},
      {"not hex", with(wep64, "012345678g"), SecurityCheck::kDefaultKeyNotHex},
      // Another key is written too: it must be whole, or be left as the mask or empty.
      {"other key empty", with(wep64, "", 1), SecurityCheck::kOk},
      {"other key whole", with(wep64, "abcdef0123", 3), SecurityCheck::kOk},
      {"other key short", with(wep64, "ab", 1), SecurityCheck::kKeyLength},
      {"other key not hex", with(wep128, "0123456789abcdefABCDEF012z", 2),
       SecurityCheck::kKeyNotHex},
      {"WEP off", with(off, ""), SecurityCheck::kOk},
      {"no default key", noDefault, SecurityCheck::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SecurityCheckResult result = CheckSecurityPage(c.page);
    EXPECT_EQ(result.verdict, c.verdict);
    // The failing verdicts share one message, so the user is not told which rule was broken; that
    // can be seen in the verdict alone.
    EXPECT_EQ(SecurityCheckMessage(result.verdict),
              c.verdict == SecurityCheck::kOk ? "" : "Invalid Key Format!!");
  }
}

// Keys the page would keep are the bridge's, of the length of its WEP type: a mode of the other
// length needs all four entered anew, typed or made from a passphrase.
TEST(CheckSecurityPage, KeptKeysMustFitTheModeChosen) {
  // The stored type fixes the length of the keys the bridge holds, and the mode is clicked before
  // the texts are set, so that they are entered under the new mode. The texts go in by index, and
  // fields not named keep their mask.
  const auto page = [](std::uint8_t storedType, WepMode mode,
                       const std::vector<std::pair<std::size_t, std::string>>& typed) {
    SecurityPageState p = ShowSecurityPage(Config(storedType, 1), KeyFormat::kManual);
    p = ClickWepMode(p, mode).page;
    for (const auto& [index, key] : typed)
      p = ChangeKeyText(p, index, key).page;
    return p;
  };
  const std::string k10 = "0123456789";
  // The expected result holds the verdict, the first key at fault and a bit set of the keys still
  // to be entered, with bit 0 for Key1. With Key3 alone typed on the way from 128 to 64 bits, keys
  // 0, 1 and 3 are left, hence 0b1011 and first key 0. An emptied field counts like a mask, since
  // both would keep the stored key. A stored type of none gives no length to compare, so masks
  // pass.
  const struct {
    const char* name;
    SecurityPageState page;
    SecurityCheckResult result;
  } cases[] = {
      {"64 to 128, masks",
       page(kWepType64, WepMode::kWep128, {}),
       {SecurityCheck::kKeptKeyLength, 0, 0b1111}},
      {"64 to 128, the default key typed",
       page(kWepType64, WepMode::kWep128, {{0, kTyped26}}),
       {SecurityCheck::kKeptKeyLength, 1, 0b1110}},
      {"64 to 128, two emptied",
       page(kWepType64, WepMode::kWep128, {{0, kTyped26}, {1, kTyped26}, {2, ""}, {3, ""}}),
       {SecurityCheck::kKeptKeyLength, 2, 0b1100}},
      {"128 to 64, masks",
       page(kWepType128, WepMode::kWep64, {{2, k10}}),
       {SecurityCheck::kKeptKeyLength, 0, 0b1011}},
      {"64 to 128, all four typed",
       page(kWepType64, WepMode::kWep128,
            {{0, kTyped26}, {1, kTyped26}, {2, kTyped26}, {3, kTyped26}}),
       {}},
      {"64 stays 64, masks", page(kWepType64, WepMode::kWep64, {}), {}},
      {"WEP type unknown, masks", page(kWepTypeNone, WepMode::kWep128, {}), {}},
      {"64 to off", page(kWepType64, WepMode::kDisable, {}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckSecurityPage(c.page), c.result);
  }
  // A passphrase makes all four keys of the new length.
  SecurityPageState made = page(kWepType64, WepMode::kWep128, {});
  // The format has to be changed first, because in manual format the passphrase field is grey and
  // would refuse the text.
  made = ClickKeyFormat(made, KeyFormat::kPassphrase).page;
  made = ChangePassphrase(made, "secret").page;
  EXPECT_TRUE(CheckSecurityPage(made).ok());
}

TEST(CheckSecurityPage, TenDigitKeyFailsAfterSwitchingTo128) {
  SecurityPageState page = Shown(WepMode::kWep64, KeyFormat::kManual);
  page = TypeKeyText(page, 0, "0123456789").page;
  EXPECT_TRUE(CheckSecurityPage(page).ok());
  page = ClickWepMode(page, WepMode::kWep128).page;
  // The other three fields are masks over 64-bit keys and would not fit either, but the length
  // error of the default key is reported ahead of them.
  EXPECT_EQ(CheckSecurityPage(page), (SecurityCheckResult{SecurityCheck::kDefaultKeyLength, 0}));
}

// --- Store -------------------------------------------------------------------------------------

// A block with every byte set, so that any stray write shows.
DeviceConfig Patterned(std::uint8_t wepType, std::uint8_t wepEnabled, std::uint8_t auth) {
  // The pattern gives byte 0 the value 3, byte 1 the value 10, and wraps past 255, so byte 37 is
  // 262 - 256 = 6. The WEP fields are set after the fill, which would otherwise overwrite them.
  DeviceConfig config;
  auto bytes = config.bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  config.set_wepType(wepType);
  config.set_wepEnabled(wepEnabled);
  config.set_authType(auth);
  config.set_defaultKeyIndex(1);
  return config;
}

// The bytes where two blocks differ.
std::vector<std::size_t> Differences(const DeviceConfig& a, const DeviceConfig& b) {
  // Offsets come out in ascending order and are compared as a list, so an expected list must name
  // its fields in the order they have in the block.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < DeviceConfig::kSize; ++i) {
    if (a.bytes()[i] != b.bytes()[i]) out.push_back(i);
  }
  return out;
}

TEST(StoreSecurityFields, ShowThenStoreChangesNothing) {
  const DeviceConfig config = Patterned(kWepType128, 1, kAuthSharedKey);
  // Under both formats the key fields show masks, and the passphrase format shows one for the
  // passphrase as well. The store must not take that mask for a passphrase or a key.
  for (const KeyFormat marker : {KeyFormat::kManual, KeyFormat::kPassphrase}) {
    DeviceConfig stored = config;
    StoreSecurityFields(ShowSecurityPage(config, marker), stored);
    EXPECT_EQ(Differences(config, stored), std::vector<std::size_t>{});
  }
}

TEST(StoreSecurityFields, DisableKeepsTheKeysAndResetsAuthentication) {
  const DeviceConfig config = Patterned(kWepType64, 1, kAuthSharedKey);
  SecurityPageState page = ShowSecurityPage(config, KeyFormat::kManual);
  page = TypeKeyText(page, 0, "0123456789").page;  // typed, then switched off: not written
  page = ClickWepMode(page, WepMode::kDisable).page;
  ASSERT_TRUE(CheckSecurityPage(page).ok());
  DeviceConfig stored = config;
  StoreSecurityFields(page, stored);
  EXPECT_EQ(stored.wepType(), 0);
  EXPECT_EQ(stored.wepEnabled(), 0);
  EXPECT_EQ(stored.authType(), 0xFF);
  // The list leaves out the key records and the default index, so a typed key that slipped through
  // would show up as extra offsets.
  EXPECT_EQ(
      Differences(config, stored),
      (std::vector<std::size_t>{layout::config::kWepType.offset, layout::config::kWepEnabled.offset,
                                layout::config::kAuthType.offset}));
}

TEST(StoreSecurityFields, UnknownAuthenticationIsWrittenBackAsAuto) {
  const DeviceConfig config = Patterned(kWepType64, 1, 2);
  DeviceConfig stored = config;
  // The value 2 is shown as Auto, and the store writes the choice on the page rather than the byte
  // it came from, so 2 becomes 0xFF even though the user touched nothing.
  StoreSecurityFields(ShowSecurityPage(config, KeyFormat::kManual), stored);
  EXPECT_EQ(stored.authType(), kAuthAuto);
  EXPECT_EQ(Differences(config, stored),
            std::vector<std::size_t>{layout::config::kAuthType.offset});
}

TEST(StoreSecurityFields, SixtyFourBitKeyOverA128BitRecord) {
  DeviceConfig config = Patterned(kWepType128, 1, kAuthAuto);
  // The old record runs from 0xA0 to 0xB3, values that make it plain which bytes the store has
  // left alone.
  std::array<std::uint8_t, 20> old{};
  for (std::size_t i = 0; i < old.size(); ++i)
    old[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::copy(old.begin(), old.end(), config.wepKeyBytes(2).begin());

  SecurityPageState page = ShowSecurityPage(config, KeyFormat::kManual);
  // The mode comes first so that the limit is 10 while typing. The fields still hold masks, which
  // the first character of each text replaces.
  page = ClickWepMode(page, WepMode::kWep64).page;
  // The bridge's 128-bit keys cannot stay under 64-bit WEP: all four are entered.
  for (const std::size_t i : {0u, 1u, 3u})
    page = TypeKeyText(page, i, "0123456789").page;
  page = TypeKeyText(page, 2, "0a1B2c3D4e").page;
  page = ClickDefaultKey(page, 2).page;
  ASSERT_TRUE(CheckSecurityPage(page).ok());
  DeviceConfig stored = config;
  StoreSecurityFields(page, stored);

  std::array<std::uint8_t, 20> expected = old;
  // A 64-bit key rewrites the first 11 bytes of its record: three zeros, the five key bytes at
  // positions 3 to 7, then three zeros. The remaining nine bytes keep their old values, 0xAB to
  // 0xB3.
  const std::array<std::uint8_t, 11> written = {0, 0, 0, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0, 0, 0};
  std::copy(written.begin(), written.end(), expected.begin());
  const auto record = stored.wepKeyBytes(2);
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.end()),
            std::vector<std::uint8_t>(expected.begin(), expected.end()));
  EXPECT_EQ(stored.wepType(), 1);
  EXPECT_EQ(stored.defaultKeyIndex(), 2);
}

// A change of key format empties the four fields; those left empty keep the bridge's keys, never
// zeros nobody typed.
TEST(StoreSecurityFields, EmptyKeyFieldsKeepTheirRecords) {
  const DeviceConfig config = Patterned(kWepType64, 1, kAuthAuto);
  SecurityPageState page = ShowSecurityPage(config, KeyFormat::kPassphrase);
  page = ClickKeyFormat(page, KeyFormat::kManual).page;
  ASSERT_EQ(page.keys, kEmpty);
  page = TypeKeyText(page, 1, "0a1B2c3D4e").page;  // the default key (index 1 in Patterned)
  ASSERT_TRUE(CheckSecurityPage(page).ok());
  DeviceConfig stored = config;
  StoreSecurityFields(page, stored);
  for (const std::size_t i : {0u, 2u, 3u})
    EXPECT_EQ(stored.wepKey(i), config.wepKey(i)) << i;
  EXPECT_NE(stored.wepKey(1), config.wepKey(1));
}

TEST(StoreSecurityFields, PassphraseKeysThroughThePage) {
  const struct {
    WepMode mode;
    std::uint8_t type;
    WepKeyTexts keys;
  } cases[] = {{WepMode::kWep64, kWepType64, kSecret64},
               {WepMode::kWep128, kWepType128, kSecret128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const DeviceConfig config = Patterned(kWepTypeNone, 0, kAuthAuto);
    SecurityPageState page = ShowSecurityPage(config, KeyFormat::kManual);
    // The mode must be clicked before the format, as the Key Format radios are disabled while WEP
    // is off.
    page = ClickWepMode(page, c.mode).page;
    page = ClickKeyFormat(page, KeyFormat::kPassphrase).page;
    page = ChangePassphrase(page, "secret").page;
    ASSERT_EQ(page.keys, c.keys);
    ASSERT_TRUE(CheckSecurityPage(page).ok());
    DeviceConfig stored = config;
    StoreSecurityFields(page, stored);
    EXPECT_EQ(stored.wepType(), c.type);
    EXPECT_EQ(stored.wepEnabled(), 1);
    EXPECT_EQ(MarkerFormatOf(page), KeyFormat::kPassphrase);
    const std::size_t n = KeyBytesOf(c.mode);
    for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
      const WepKeyRecord record = stored.wepKey(i);
      std::string hex;
      // Turns the stored bytes back into upper case digits to match the generated texts: 0xC9
      // gives 12 and 9, written as "C9". The length n picks out the key within the record, 10
      // digits for 64 bits and 26 for 128.
      for (const std::uint8_t b : record.key(n)) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
      }
      EXPECT_EQ(hex, c.keys[i]);
    }
  }
}

TEST(StoreSecurityFields, DefaultIndexOutOfRangeStaysWhenNoKeyIsChosen) {
  DeviceConfig config = Patterned(kWepType64, 1, kAuthAuto);
  config.set_defaultKeyIndex(4);
  SecurityPageState page = ShowSecurityPage(config, KeyFormat::kManual);
  page = ClickKeyFormat(page, KeyFormat::kPassphrase).page;  // every key field now empty
  // Index 4 matches no radio, so no default key is chosen, and this is what lets the check pass
  // with four empty fields. The store then has no index to write and leaves the 4 in the block.
  ASSERT_FALSE(page.defaultKey);
  EXPECT_TRUE(CheckSecurityPage(page).ok());
  DeviceConfig stored = config;
  StoreSecurityFields(page, stored);
  EXPECT_EQ(stored.defaultKeyIndex(), 4);
}

TEST(StoreSecurityFields, NothingShownStoresNothing) {
  const DeviceConfig config = Patterned(kWepType64, 1, kAuthSharedKey);
  DeviceConfig stored = config;
  // The block has WEP on with shared key authentication, so writing the empty page as if it meant
  // Disable would change its bytes and fail the comparison.
  StoreSecurityFields(SecurityPageState{}, stored);
  EXPECT_EQ(stored, config);
}

}  // namespace
}  // namespace kx
