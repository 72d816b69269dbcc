// set BRIDGE [options]: changes settings through the same checks and stores as the window's
// Configuration and Security pages and their Apply, then writes the block safely and waits for
// the restarted bridge (cli/config_change.h).
//
// The page values start as the pages would show the bridge (ShownConfigEdit, ShowSecurityPage
// with the user's WEP marker file), and each option is the user action the page offers for it.
// Keys not named keep what the bridge holds. The WEP marker file is written only with
// --remember-key-format, once the bridge holds the settings, and always in the user's state
// folder: the tool never leaves a file in the current folder.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/config_change.h"
#include "cli/file_messages.h"
#include "cli/password_source.h"
#include "cli/render.h"
#include "common/small_file.h"
#include "security/security_page.h"
#include "settings/apply.h"
#include "settings/config_fields.h"
#include "settings/tables.h"

namespace kx {

namespace {

// A keys-file line longer than this holds no WEP key.
constexpr std::size_t kMaxKeyLineBytes = 64;
// Four such lines with their line ends.
constexpr std::size_t kMaxKeysFileBytes = 4 * (kMaxKeyLineBytes + 2);

// Bounds what is read of the passphrase file; ReadPassphrase then holds the line itself to
// kPassphraseMaxLength.
constexpr std::size_t kMaxPassphraseFileBytes = 4096;

// A --from document is a few hundred bytes; this is plenty.
constexpr std::size_t kMaxDocumentBytes = 64 * 1024;

// Whether a --from document may hold `key`: a field of config --json, or a key (keygen --json
// prints them so); never the password, which comes from --new-password-file.
bool DocumentField(std::string_view key) {
  // Accepted so that the output of config --json can be given back unedited; TakeDocument skips
  // the field.
  if (key == kOfferedChannelsKey) return true;
  // A default configuration will do here, since the key names are compared and the values are
  // ignored.
  const std::vector<ConfigField> fields = ConfigFields(DeviceConfig());
  return std::any_of(fields.begin(), fields.end(),
                     [key](const ConfigField& f) { return f.key == key && f.key != "password"; });
}

// The result points into the file's own bytes: it must not be used after the file is wiped or
// destroyed, so callers copy what they keep.
std::string_view TextOf(const SmallFile& file) {
  return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
}

// The length must match exactly, and an empty text passes only for zero digits. The cast is needed
// because isxdigit is undefined for negative char values.
bool IsHexKey(std::string_view text, std::size_t digits) {
  return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// Serves two callers with the same steps: the command itself, through the protected overrides, and
// a holder of the ConfigBlockMaker interface, through the three public methods that forward to
// them. Prepare reads the input files into members, BuildBlock turns them into a block for one
// bridge and may run again for the next, and AfterSettled uses the page that the last BuildBlock
// left.
class SetCommand final : public ConfigChangeCommand, public ConfigBlockMaker {
 public:
  using ConfigChangeCommand::ConfigChangeCommand;
  ~SetCommand() override { std::fill(passphrase_.begin(), passphrase_.end(), '\0'); }

  std::optional<int> PrepareOnce() override { return Prepare(); }
  std::optional<int> MakeBlock(const DeviceConfig& current, DeviceConfig& block) override {
    return BuildBlock(current, block);
  }
  void Settled() override { AfterSettled(); }

 protected:
  // Reads each input file named by the options and stops at the first that fails. Nothing here
  // depends on the bridge: checks that need its configuration or WEP mode wait for BuildBlock.
  std::optional<int> Prepare() override {
    const SetOptions& o = inv_.set;
    CliError error;
    if (o.newPasswordFile) {
      if (!ObtainPassword({o.newPasswordFile, std::nullopt, nullptr, io_.interrupt.Descriptor()},
                          "", newPassword_, error)) {
        return Fail(error);
      }
    }
    if (inv_.passphraseFile && !ReadPassphrase(*inv_.passphraseFile, error)) return Fail(error);
    keys_ = o.keys;
    if (o.keysFile && !ReadKeys(*o.keysFile, error)) return Fail(error);
    if (o.from && !ReadDocument(*o.from, error)) return Fail(error);
    return std::nullopt;
  }

  // Merges the document into the options, the options into the page values, and lets PlanApply
  // check the result and make the block. The block is assigned only after the check has passed; a
  // returned exit code means it was left alone.
  std::optional<int> BuildBlock(const DeviceConfig& current, DeviceConfig& block) override {
    // Starts again from the command line for each bridge, because TakeDocument adds options
    // according to how the document differs from this one bridge.
    options_ = inv_.set;
    if (document_ && !TakeDocument(current)) return Fail(documentError_);
    const SetOptions& o = options_;
    // Starting from the shown values means that a setting without an option goes through the
    // checks and into the block as the page would show it.
    ConfigEdit edit = ShownConfigEdit(current);
    if (o.name) edit.bridgeName = *o.name;
    if (o.ssid) edit.ssid = *o.ssid;
    if (o.region) {
      // The search starts at entry 1, so entry 0 cannot be chosen by name. The index still counts
      // from the beginning, because the hook below uses it for RegionCodes as well.
      const auto found = std::find(RegionNames.begin() + 1, RegionNames.end(), *o.region);
      edit.regionIndex = static_cast<int>(found - RegionNames.begin());
    }
    if (o.dhcp) edit.dhcp = true;
    // An address option turns automatic addressing off, and as this line comes after the one for
    // --dhcp, the address option wins when both are set. TakeDocument relies on it to turn DHCP
    // off.
    if (o.ip || o.netmask || o.gateway) edit.dhcp = false;
    if (o.ip) edit.ipAddress = *o.ip;
    if (o.netmask) edit.subnetMask = *o.netmask;
    if (o.gateway) edit.gateway = *o.gateway;
    // The page asks for the new password twice; one source fills both fields, so they agree.
    if (o.newPasswordFile) edit.newPassword = edit.confirmPassword = newPassword_;

    // Must be done before PlanApply, whose security hooks check and store page_.
    if (const std::optional<int> code = BuildSecurityPage(current)) return code;

    ApplyHooks hooks;
    // A copy that differs from the current configuration in its region alone, so the question put
    // to the user concerns just that change. The hooks hold references to this and other locals
    // and must not outlive the call.
    DeviceConfig regionProbe = current;
    hooks.confirmRegionChange = [&] {
      regionProbe.set_region(
          static_cast<std::uint8_t>(RegionCodes[static_cast<std::size_t>(edit.regionIndex)]));
      return ConfirmRegionChange(current, regionProbe);
    };
    // The result is kept in a member because PlanApply passes on a yes or no, while Refused needs
    // the verdict to choose its hint.
    hooks.checkSecurity = [this] {
      securityCheck_ = CheckSecurityPage(page_);
      return securityCheck_.ok();
    };
    hooks.storeSecurity = [this](DeviceConfig& b) { StoreSecurityFields(page_, b); };
    const ApplyPlan plan = PlanApply(edit, current, hooks);
    if (plan.check != ApplyCheck::kPassed) return Refused(plan.check);
    block = plan.block;
    return std::nullopt;
  }

  // Runs after BuildBlock, since the format comes from the page it left. A marker that cannot be
  // written is reported in a note and does not change the command's result: the bridge has its
  // settings by then.
  void AfterSettled() override {
    if (!inv_.set.rememberKeyFormat) return;
    const KeyFormat format = MarkerFormatOf(page_);
    const MarkerWriteResult written = WriteWepMarker(format, io_.wepMarker);
    if (written.ok()) {
      io_.err << "The window's Security page will show the keys as "
              << (format == KeyFormat::kPassphrase ? "made from a passphrase" : "typed by hand")
              << "; remembered in " << io_.wepMarker.state.string() << ".\n";
    } else if (io_.wepMarker.state.empty()) {
      io_.err << "The key format could not be remembered: no home folder is known to keep it "
                 "in. Set HOME to your home folder and run the command again.\n";
    } else {
      io_.err << "The key format could not be remembered in " << io_.wepMarker.state.string()
              << " (" << std::strerror(written.error_number)
              << "); the window may show the keys as typed by hand. Check that you may write "
                 "there (or set XDG_STATE_HOME to a folder you may write to) and run the "
                 "command again.\n";
    }
  }

 private:
  // Takes the first line of the file, without trimming spaces. The length is counted in bytes, so
  // a character that UTF-8 encodes in two bytes counts twice. The member is set only when the line
  // is accepted.
  bool ReadPassphrase(const std::string& path, CliError& error) {
    SecretLine file = ReadInputLine(path, kMaxPassphraseFileBytes);
    if (!file.ok()) {
      error = InputFileError(file.error, "the passphrase file " + path, "is too large");
      return false;
    }
    std::string text = std::move(file.line);
    if (text.empty() || text.size() > kPassphraseMaxLength) {
      error = {ExitCode::kBadInput, "The passphrase file " + path +
                                        " holds no passphrase of 1 to 128 characters on its "
                                        "first line; put the passphrase there."};
      return false;
    }
    passphrase_ = std::move(text);
    return true;
  }

  // Keys 1 to 4 from lines 1 to 4 of `path`; an empty or missing line keeps that key.
  bool ReadKeys(const std::string& path, CliError& error) {
    SmallFile file = ReadInputFile(path, kMaxKeysFileBytes);
    if (!file.ok()) {
      error = InputFileError(file.error, "the keys file " + path, "is too large");
      return false;
    }
    // A view into the file's bytes, cut shorter line by line; each key is copied out before the
    // wipe.
    std::string_view rest = TextOf(file);
    // Stops after four lines or at the end of the text. A file with a key, an empty line and
    // another key sets keys 1 and 3 and leaves key 2 as it was.
    for (std::size_t i = 0; i < keys_.size() && !rest.empty(); ++i) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Lets files with Windows line ends through; without this the carriage return would count as
      // a character of the key.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The second condition covers a last line without a line end in a file that fills the limit
      // of 4 * (64 + 2) = 264 bytes: nothing shows that the line ends there, so it is refused
      // rather than taken as a shorter key.
      if (line.size() > kMaxKeyLineBytes ||
          (end == std::string_view::npos && file.bytes.size() == kMaxKeysFileBytes)) {
        error = {ExitCode::kBadInput, "Line " + std::to_string(i + 1) + " of the keys file " +
                                          path +
                                          " is too long for a WEP key; put one key of 10 "
                                          "or 26 hexadecimal digits on each line."};
        file.Wipe();
        return false;
      }
      // The digits are not checked here, because the right number depends on the WEP mode, which
      // BuildSecurityPage settles.
      if (!line.empty()) keys_[i] = std::string(line);
    }
    file.Wipe();
    // Looks at the merged keys, so a file without keys is accepted when the command line gave one.
    if (std::none_of(keys_.begin(), keys_.end(), [](const auto& k) { return k.has_value(); })) {
      error = {ExitCode::kBadInput,
               "The keys file " + path + " holds no key; put keys 1 to 4 on lines 1 to 4."};
      return false;
    }
    return true;
  }

  // The Security page as the user would leave it after the actions the options stand for.
  std::optional<int> BuildSecurityPage(const DeviceConfig& current) {
    // The order of the steps matters: the WEP mode comes first because it decides whether the
    // other options apply and how long a key must be, and the key format comes before the keys
    // because changing it empties the fields.
    const SetOptions& o = options_;
    page_ = ShowSecurityPage(current, ReadWepMarker(io_.wepMarker));
    if (o.wep) {
      const WepMode mode = *o.wep == "off"  ? WepMode::kDisable
                           : *o.wep == "64" ? WepMode::kWep64
                                            : WepMode::kWep128;
      page_ = ClickWepMode(page_, mode).page;
    }
    const bool keysGiven =
        std::any_of(keys_.begin(), keys_.end(), [](const auto& k) { return k.has_value(); });
    // Tested after the mode click, so --wep 64 with --key1 is accepted for a bridge whose WEP is
    // still off, while --key1 alone is refused.
    if (page_.wepMode == WepMode::kDisable &&
        (o.auth || inv_.passphraseFile || keysGiven || o.defaultKey)) {
      return Fail({ExitCode::kCheckRefused,
                   "WEP is off, so --auth, --passphrase-file, --key1..--key4 and --default-key "
                   "have nothing to change; add --wep 64 or --wep 128. Nothing was sent."});
    }
    if (o.auth) {
      const AuthChoice choice = *o.auth == "open"     ? AuthChoice::kOpenSystem
                                : *o.auth == "shared" ? AuthChoice::kSharedKey
                                                      : AuthChoice::kAuto;
      page_ = SelectAuth(page_, choice).page;
    }
    if (inv_.passphraseFile) {
      if (page_.keyFormat != KeyFormat::kPassphrase) {
        page_ = ClickKeyFormat(page_, KeyFormat::kPassphrase).page;
      }
      // Kept until the command ends: a run over several bridges makes the keys for each.
      page_ = ChangePassphrase(page_, passphrase_).page;
    }
    if (keysGiven) {
      // Two digits for each byte: 5 bytes take 10 digits for 64-bit WEP, 13 bytes take 26 for
      // 128-bit.
      const std::size_t digits = 2 * KeyBytesOf(page_.wepMode);
      // Keys from the command line, the keys file and the document all meet here. Checking them
      // before PlanApply lets the message name the key that is wrong.
      for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] && !IsHexKey(*keys_[i], digits)) {
          return Fail({ExitCode::kCheckRefused,
                       std::string(kInvalidKeyFormatText) + " Key " + std::to_string(i + 1) +
                           " must be exactly " + std::to_string(digits) +
                           " hexadecimal digits for this WEP mode; nothing was sent."});
        }
      }
      if (page_.keyFormat != KeyFormat::kManual) {
        // Manual Entry empties all four fields; the keys not named keep the bridge's.
        page_ = ClickKeyFormat(page_, KeyFormat::kManual).page;
        // The mask must go in before the given keys, or it would replace them.
        for (std::size_t i = 0; i < keys_.size(); ++i) {
          page_ = ChangeKeyText(page_, i, kKeyMask).page;
        }
      }
      for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i]) page_ = ChangeKeyText(page_, i, *keys_[i]).page;
      }
    }
    if (o.defaultKey) {
      // Users count keys from 1 and the page from 0: --default-key 4 selects index 3.
      page_ = ClickDefaultKey(page_, static_cast<std::size_t>(*o.defaultKey - 1)).page;
    }
    return std::nullopt;
  }

  // Turns a failed check into the message and exit code. Two cases have a full text of their own;
  // the others choose a hint, which is joined to the notice the window would show.
  int Refused(ApplyCheck check) {
    std::string hint;
    switch (check) {
      case ApplyCheck::kTextTooLong:
        return Fail({ExitCode::kCheckRefused,
                     "A bridge name or password longer than 32 characters, or a network name "
                     "longer than 35, does not fit; shorten it. Nothing was sent."});
      case ApplyCheck::kRegionDeclined:
        return Fail({ExitCode::kCheckRefused,
                     "The region change was not agreed to; add --yes to agree to it. Nothing "
                     "was sent."});
      case ApplyCheck::kSelectRegion:
        hint = "name the region with --region NAME";
        break;
      case ApplyCheck::kOldPasswordMismatch:
      case ApplyCheck::kPasswordMismatch:
        hint = "check --new-password-file";
        break;
      case ApplyCheck::kInvalidIp:
        hint = "give --ip as four numbers 0 to 255, like 192.168.0.10";
        break;
      case ApplyCheck::kInvalidNetmask:
        hint = "give --netmask as four numbers 0 to 255, like 255.255.255.0";
        break;
      case ApplyCheck::kInvalidGateway:
        hint = "give --gateway as four numbers 0 to 255, like 192.168.0.1";
        break;
      case ApplyCheck::kInvalidKey:
        hint = securityCheck_.verdict == SecurityCheck::kKeptKeyLength
                   ? KeysToEnterHint()
                   : "give the default key with --keyN (10 hexadecimal digits for 64-bit, 26 "
                     "for 128-bit) or --passphrase-file";
        break;
      // Not reached from BuildBlock, which calls this only for a check that failed. The join below
      // needs a hint of at least one character, as substr(1) throws on an empty string, so a new
      // case must set a hint or return.
      case ApplyCheck::kPassed:
        break;
    }
    std::string notice(ApplyNotice(check));
    // Trailing spaces go so that exactly one separates the notice from the hint.
    while (!notice.empty() && notice.back() == ' ')
      notice.pop_back();
    // Hints are written in lower case and get their capital here: "check --new-password-file" ends
    // the message as "Check --new-password-file; nothing was sent."
    return Fail({ExitCode::kCheckRefused, notice + " " + static_cast<char>(std::toupper(hint[0])) +
                                              hint.substr(1) + "; nothing was sent."});
  }

  // The bridge's keys are of the other length than the WEP mode asked for: which to give.
  std::string KeysToEnterHint() const {
    std::string keys;
    // Bit 0 stands for key 1: a mask of binary 0101 gives "--key1, --key3".
    for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
      if ((securityCheck_.keptKeys & (1U << i)) == 0) continue;
      keys += (keys.empty() ? "" : ", ") + ("--key" + std::to_string(i + 1));
    }
    // This is the length of the keys the bridge holds; the digits asked for below follow the mode
    // wanted now. The two differ when this hint is needed.
    const std::size_t bits = page_.storedKeyBytes == kWep64KeyBytes ? 64 : 128;
    return "the bridge's keys are " + std::to_string(bits) +
           "-bit keys, and a key left as it is would keep one; give " + keys + " (" +
           std::to_string(2 * KeyBytesOf(page_.wepMode)) +
           " hexadecimal digits each, or all four with --keys-file) or --passphrase-file";
  }

  // The document of --from, its fields checked against the vocabulary.
  bool ReadDocument(const std::string& path, CliError& error) {
    // Kept in lower case for use inside a sentence; messages that begin with it pass it through
    // Capitalized.
    fromName_ = path == "-" ? std::string("standard input") : "the settings file " + path;
    std::string text;
    if (path == "-") {
      if (io_.standardInput == nullptr) {
        error = {ExitCode::kUsage,
                 "There is no standard input to read the settings from; name "
                 "a file with --from instead of -."};
        return false;
      }
      char buffer[4096];
      // The read succeeds only for a full buffer, so the shorter last piece is added after the
      // loop from gcount(). Input over the limit ends the loop early, which bounds the memory
      // used; whatever is added then does not matter, as the size check below refuses the text.
      while (text.size() <= kMaxDocumentBytes && io_.standardInput->read(buffer, sizeof buffer))
        text.append(buffer, sizeof buffer);
      text.append(buffer, static_cast<std::size_t>(io_.standardInput->gcount()));
    } else {
      const SmallFile file = ReadInputFile(path, kMaxDocumentBytes + 1);
      if (!file.ok()) {
        error = InputFileError(file.error, fromName_, "is too large for settings");
        return false;
      }
      text = std::string(TextOf(file));
    }
    if (text.size() > kMaxDocumentBytes) {
      error = {ExitCode::kBadInput, Capitalized(fromName_) +
                                        " is too large for settings; give the document that "
                                        "kx520ctl --json config prints."};
      return false;
    }
    // With exceptions switched off, a text that is not JSON gives a discarded value, which the
    // next line tests along with a document that is not an object.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
      error = {ExitCode::kBadInput, Capitalized(fromName_) +
                                        " holds no JSON object; give the document that "
                                        "kx520ctl --json config prints."};
      return false;
    }
    // Unknown fields are gathered first so that one message names them all.
    std::string unknown;
    for (const auto& [key, value] : document.items()) {
      if (DocumentField(key)) continue;
      unknown += (unknown.empty() ? "" : ", ") + Printable(key);
    }
    if (!unknown.empty()) {
      error = {ExitCode::kUsage,
               Capitalized(fromName_) + " holds fields that set does not know: " + unknown +
                   "; remove them (a new password comes from --new-password-file)."};
      return false;
    }
    // Stored once the field names have passed; the values are judged in TakeDocument, which has
    // the bridge's own to compare them with.
    document_ = std::move(document);
    return true;
  }

  // The document's fields that differ from the bridge's, as the options they stand for; an
  // option given on the command line wins. False with documentError_ set.
  bool TakeDocument(const DeviceConfig& current) {
    SetOptions& o = options_;
    const std::vector<ConfigField> now = ConfigFields(current);
    // Gives an empty text for a key the bridge's fields do not include.
    const auto bridgeValue = [&now](std::string_view key) {
      const auto found = std::find_if(now.begin(), now.end(),
                                      [key](const ConfigField& f) { return f.key == key; });
      return found != now.end() ? found->value : std::string();
    };
    const auto bad = [this](const std::string& key, const std::string& what) {
      documentError_ = {ExitCode::kBadInput, "The field " + key + " of " + fromName_ + " " + what +
                                                 "; nothing was sent."};
      return false;
    };
    // One address option on the command line sets aside the document's dhcp, ip, netmask and
    // gateway together, so that addresses from two sources are not mixed.
    const bool commandLineAddress = o.dhcp || o.ip || o.netmask || o.gateway;
    // These two record a change, not a value: both stay false when the document's dhcp equals the
    // bridge's.
    bool dhcpOn = false;
    bool dhcpOff = false;
    for (const auto& [key, value] : document_->items()) {
      if (key == kOfferedChannelsKey) continue;  // they follow from the region
      std::string text;
      // Numbers are turned into text, so 2 and "2" mean the same default key. Fractions, true,
      // false, null, lists and objects are refused.
      if (value.is_string()) {
        text = value.get<std::string>();
      } else if (value.is_number_integer()) {
        text = std::to_string(value.get<long long>());
      } else {
        return bad(key, "is neither a text nor a number; give it as config --json prints it");
      }
      const std::string now_ = bridgeValue(key);
      // Keys are compared in lower case, so the same key written with capital digits is not a
      // change. The index comes from the fourth character, key3 giving 2, and relies on the names
      // that DocumentField lets through.
      if (key.rfind("key", 0) == 0) {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t i = static_cast<std::size_t>(key[3] - '1');
        // A key already set from the command line or the keys file wins over the document's.
        if (lower != now_ && !keys_[i]) keys_[i] = text;
        continue;
      }
      // Besides leaving unchanged settings alone, this lets a document carry fields that set
      // cannot change, such as the channel, as long as they match the bridge.
      if (text == now_) continue;
      if (key == "name" && !o.name) o.name = text;
      if (key == "ssid" && !o.ssid) o.ssid = text;
      if (key == "region" && !o.region) {
        // Capitals do not matter here, but the table's own spelling is stored, because BuildBlock
        // looks the region up by exact comparison.
        const auto found =
            std::find_if(RegionNames.begin() + 1, RegionNames.end(), [&text](std::string_view r) {
              return r.size() == text.size() &&
                     std::equal(r.begin(), r.end(), text.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) ==
                              std::tolower(static_cast<unsigned char>(b));
                     });
            });
        if (found == RegionNames.end()) {
          return bad(key,
                     "names no region (" + Printable(text) + "); give one that set --region takes");
        }
        o.region = std::string(*found);
      }
      if (key == "dhcp") {
        if (text != "on" && text != "off") return bad(key, "is neither on nor off");
        dhcpOn = text == "on";
        dhcpOff = text == "off";
      }
      if (key == "wep" && !o.wep) {
        if (text != "off" && text != "64" && text != "128") {
          return bad(key, "is none of off, 64 and 128");
        }
        o.wep = text;
      }
      if (key == "auth" && !o.auth) {
        if (text != "auto" && text != "open" && text != "shared") {
          return bad(key, "is none of auto, open and shared");
        }
        o.auth = text;
      }
      if (key == "default_key" && !o.defaultKey) {
        // The range must hold here, since BuildSecurityPage subtracts 1 and uses the result as an
        // index.
        if (text.size() != 1 || text[0] < '1' || text[0] > '4') return bad(key, "is not 1 to 4");
        o.defaultKey = text[0] - '0';
      }
      // Reached only when the value differs from the bridge's, as equal ones were skipped above.
      if (key == "network_mode" || key == "channel" || key == "mac") {
        documentError_ = {ExitCode::kCheckRefused,
                          "The field " + key + " of " + fromName_ + " is " + Printable(text) +
                              ", but the bridge has " + Printable(now_) +
                              ", and set cannot change it; give the bridge's value or remove "
                              "the field. Nothing was sent."};
        return false;
      }
    }
    if (!commandLineAddress) {
      // With "dhcp": "on" the bridge obtains its address itself: the address fields are what it
      // holds besides. Otherwise one that differs is set as its option would set it (which
      // turns automatic addressing off), and turning it off takes all three.
      const nlohmann::json& d = *document_;
      // True whenever the document says on, even if the bridge already is, whereas dhcpOn needs a
      // difference. The test with contains must come first, because reading a missing key of a
      // const JSON object is undefined.
      const bool automatic = d.contains("dhcp") && d["dhcp"] == "on";
      if (dhcpOn) o.dhcp = true;
      for (auto [key, option] : {std::pair{"ip", &o.ip}, std::pair{"netmask", &o.netmask},
                                 std::pair{"gateway", &o.gateway}}) {
        if (automatic) continue;
        const bool given = d.contains(key) && d[key].is_string();
        const std::string value = given ? d[key].get<std::string>() : bridgeValue(key);
        // There is no option for turning DHCP off; setting an address does it in BuildBlock. So a
        // document with dhcp off and just an ip, for a bridge that has DHCP on, sets all three
        // options: the ip from the document, the netmask and gateway from what the bridge holds.
        if (dhcpOff || value != bridgeValue(key)) *option = value;
      }
    }
    return true;
  }

  std::string newPassword_;
  std::string passphrase_;
  // The result of the last checkSecurity hook, read by Refused and KeysToEnterHint.
  SecurityCheckResult securityCheck_;
  // The keys given with --key1..--key4 or read from --keys-file.
  std::array<std::optional<std::string>, 4> keys_;
  // Built anew for each bridge; the hooks, the key hint and AfterSettled read it.
  SecurityPageState page_;
  // The options in effect: the command line's, and the --from document's where it gives none.
  SetOptions options_;
  // Empty without --from. Parsed once in Prepare and compared with each bridge in BuildBlock.
  std::optional<nlohmann::json> document_;
  std::string fromName_;
  // Set by TakeDocument before it returns false, and reported by BuildBlock.
  CliError documentError_;
};

}  // namespace

std::unique_ptr<Command> NewSetCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<SetCommand>(invocation, core, io);
}

// Makes the same object as NewSetCommand, but hands it out as a maker of blocks, so the caller
// drives the steps: PrepareOnce before the first MakeBlock, and Settled after a MakeBlock, whose
// page it uses.
std::unique_ptr<ConfigBlockMaker> NewSetBlockMaker(const Invocation& invocation, Core& core,
                                                   CommandIo& io) {
  return std::make_unique<SetCommand>(invocation, core, io);
}

}  // namespace kx
