/*
 * Changes a bridge's stored configuration and reports how far the change got. Execute runs the
 * checks of Prepare, logs in and calls Change, which has BuildBlock edit a copy of the current
 * block, shows the differences, writes the block and restarts the bridge. A failed write goes to
 * NotSaved; after a good one AwaitReturn finds the bridge again, logs in with the written password
 * and compares what it now holds. ConfigChanges serves both the display before the write and the
 * account of a half-written working copy after a failure.
 */
#include "cli/config_change.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/outcome_messages.h"
#include "cli/render.h"
#include "device/command_layout.h"
#include "settings/config_fields.h"
#include "settings/device_views.h"
#include "settings/ip_text.h"
#include "settings/tables.h"

namespace kx {

namespace {

using Json = nlohmann::json;

// ConfigChangesJson finds its two extra entries by these texts, and WorkingCopyText compares with
// the literal "Checksum", so a new wording must be carried through to both.
constexpr std::string_view kOtherBytesField = "Other stored bytes";
constexpr std::string_view kChecksumField = "Checksum";

// The settings the list of changes names, and the bytes the address settings keep beside them;
// a difference anywhere else is "Other stored bytes".
constexpr layout::Field kNamedFields[] = {
    layout::config::kMacAddress,      layout::config::kIpAddress2,
    layout::config::kSubnetMask2,     layout::config::kGateway2,
    layout::config::kIpSettings2Flag, layout::config::kBridgeName,
    layout::config::kPassword,        layout::config::kSsid,
    layout::config::kChannel,         layout::config::kWepType,
    layout::config::kWepEnabled,      layout::config::kDefaultKeyIndex,
    layout::config::kWepKeys,         layout::config::kIpSettingsMark,
    layout::config::kDhcpEnabled,     layout::config::kRegion,
    layout::config::kIpAddress,       layout::config::kSubnetMask,
    layout::config::kGateway,         layout::config::kNetworkMode,
    layout::config::kAuthType,        layout::config::kCrc,
};

// The range is half open: the byte at offset + width already lies outside the field.
bool Named(std::size_t offset) {
  return std::any_of(std::begin(kNamedFields), std::end(kNamedFields), [&](layout::Field f) {
    return offset >= f.offset && offset < f.offset + f.width;
  });
}

// The region byte comes from the bridge, so it is checked against the table's size before it
// serves as an index; a value beyond it is shown as a number.
std::string RegionText(const DeviceConfig& config) {
  const std::uint8_t region = config.region();
  if (region < kRegionCount) return std::string(RegionNames[region]);
  return "unknown (" + std::to_string(region) + ")";
}

// Digit i, counted from the right, lands at position 7 - i, which keeps leading zeros: 0x1a2b puts
// 'b' at position 7 and '1' at position 4, giving "00001a2b".
std::string Hex32(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (std::size_t i = 0; i < 8; ++i) {
    text[7 - i] = kDigits[(value >> (4 * i)) & 0xF];
  }
  return text;
}

std::string DefaultKeyText(const ConfigView& view) {
  return view.defaultKey ? "Key" + std::to_string(*view.defaultKey) : std::string("none");
}

}  // namespace

// Compares the settings by the text shown for them, then the remaining bytes one by one. A named
// field whose bytes differ without altering its text adds no entry, so an empty result does not
// prove the blocks equal; Change compares the blocks themselves for that.
std::vector<ConfigChange> ConfigChanges(const DeviceConfig& before, const DeviceConfig& after) {
  const ConfigView a = MakeConfigView(before);
  const ConfigView b = MakeConfigView(after);
  std::vector<ConfigChange> changes;
  const auto add = [&](std::string field, std::string x, std::string y) {
    if (x != y) changes.push_back({std::move(field), std::move(x), std::move(y)});
  };
  // Records only that a secret differs. Neither value enters the list, so no caller can print one
  // by accident.
  const auto secret = [&](std::string field, bool changed) {
    if (changed) changes.push_back({std::move(field), "", "changed"});
  };
  add("Bridge Name", a.bridgeName, b.bridgeName);
  add("Network Name (SSID)", a.ssid, b.ssid);
  add("Region", RegionText(before), RegionText(after));
  add("IP Address Mode", a.dhcp ? "automatic (DHCP)" : "fixed",
      b.dhcp ? "automatic (DHCP)" : "fixed");
  add("IP Address", FormatIp(a.ipAddress), FormatIp(b.ipAddress));
  add("Subnet Mask", FormatIp(a.subnetMask), FormatIp(b.subnetMask));
  add("Gateway", FormatIp(a.gateway), FormatIp(b.gateway));
  add("Network Mode", a.infrastructure ? "infrastructure" : "ad hoc",
      b.infrastructure ? "infrastructure" : "ad hoc");
  add("Channel", ChannelName(a.channel), ChannelName(b.channel));
  add("MAC Address", FormatMac(before.macAddress()), FormatMac(after.macAddress()));
  secret("Password", before.password() != after.password());
  add("Encryption", a.encryption, b.encryption);
  add("Authentication", a.authentication, b.authentication);
  for (std::size_t i = 0; i < layout::config::kWepKeyCount; ++i) {
    secret("Key" + std::to_string(i + 1), before.wepKey(i) != after.wepKey(i));
  }
  add("Default Key", DefaultKeyText(a), DefaultKeyText(b));
  const Bytes x = before.bytes();
  const Bytes y = after.bytes();
  std::size_t other = 0;
  // Counts bytes, not settings: three differing bytes outside kNamedFields become "3 byte(s)
  // changed". The checksum is a named field, so a new checksum that merely follows from another
  // change is not counted.
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i] && !Named(i)) ++other;
  }
  if (other > 0) {
    changes.push_back(
        {std::string(kOtherBytesField), "", std::to_string(other) + " byte(s) changed"});
  }
  // A bridge keeps what an interrupted write left in its working block, which login reads; a
  // block that differs from it only in its checksum is still written.
  if (changes.empty() && before.crc() != after.crc()) {
    changes.push_back({std::string(kChecksumField), Hex32(before.crc()), Hex32(after.crc())});
  }
  return changes;
}

// A code from Prepare ends the command before the login; without one, Change runs inside
// WithLogin.
int ConfigChangeCommand::Execute() {
  if (const std::optional<int> code = Prepare()) return *code;
  return WithLogin([this] { return Change(); });
}

// A negative position means that no bridge is selected, and Describe needs one, so a general
// phrase stands in.
std::string ConfigChangeCommand::Bridge() const {
  const int position = core_.login.SelectedBridge();
  return position >= 0 ? Describe(position) : std::string("the bridge");
}

bool ConfigChangeCommand::ConfirmRegionChange(const DeviceConfig& current,
                                              const DeviceConfig& next) {
  // A dry run changes nothing, so it asks nothing: it shows the change as agreed.
  return Confirm(
      "Choosing a region other than the one where the bridge is used may break the law. Change "
      "the region of " +
      Bridge() + " from " + RegionText(current) + " to " + RegionText(next) + "?");
}

// False means either that the user declined or that nobody could be asked; the caller cannot tell
// the two apart from the result.
bool ConfigChangeCommand::Confirm(const std::string& question) {
  if (inv_.yes || inv_.dryRun) return true;
  // The prompt is consulted only for whether it is available. The question itself goes to err, and
  // the answer is read, with echo, from standardInput.
  if (io_.prompt == nullptr || !io_.prompt->Available() || io_.standardInput == nullptr) {
    return false;
  }
  io_.err << question << " [y/N] " << std::flush;
  std::string answer;
  // End of input counts as no.
  if (!std::getline(*io_.standardInput, answer)) return false;
  // The character is taken as unsigned because tolower is undefined for negative values other than
  // EOF. The whole line must match: "Yes" becomes "yes" and is accepted, while "y" followed by a
  // blank is not.
  std::transform(answer.begin(), answer.end(), answer.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return answer == "y" || answer == "yes";
}

// Joins two comparisons: DiffConfigFields supplies the settings under their keys, and
// ConfigChanges adds just the two entries singled out below. Its other entries are skipped, since
// they would repeat settings under their display names. A secret carries a flag in place of its
// values.
nlohmann::json ConfigChangesJson(const DeviceConfig& before, const DeviceConfig& after) {
  Json list = Json::array();
  for (const FieldDifference& d : DiffConfigFields(before, after)) {
    if (d.secret) {
      list.push_back({{"field", d.key}, {"secret", true}});
    } else {
      list.push_back({{"field", d.key}, {"old", d.a}, {"new", d.b}});
    }
  }
  for (const ConfigChange& c : ConfigChanges(before, after)) {
    if (c.field == kOtherBytesField) {
      list.push_back({{"field", "other_bytes"}, {"old", c.before}, {"new", c.after}});
    } else if (c.field == kChecksumField) {
      list.push_back({{"field", "checksum"}, {"old", c.before}, {"new", c.after}});
    }
  }
  return list;
}

void ConfigChangeCommand::ShowChanges(const DeviceConfig& current, const DeviceConfig& block) {
  const std::vector<ConfigChange> changes = ConfigChanges(current, block);
  if (inv_.json) {
    // Text from the bridge need not be valid UTF-8, on which dump throws by default; the replace
    // handler substitutes the bad bytes instead. An indent of -1 keeps the object on one line.
    io_.out << Json{{"changes", ConfigChangesJson(current, block)}, {"dry_run", inv_.dryRun}}.dump(
                   -1, ' ', false, Json::error_handler_t::replace)
            << '\n';
    return;
  }
  TextTable table({"Setting", "Now", "New"});
  for (const ConfigChange& c : changes) {
    // A text from the bridge cannot drive the terminal.
    table.AddRow({c.field, Printable(c.before), Printable(c.after)});
  }
  table.Print(io_.out);
}

// The order matters: leftovers of an earlier write are dealt with before a new block is built, and
// a dry run returns before the first write.
int ConfigChangeCommand::Change() {
  CommandChannel& channel = core_.Channel();
  const DeviceConfig current = channel.Config();
  // A block that does not match its checksum holds what an earlier write left unsaved; a write
  // built on it would commit that too.
  if (HoldsUnsaved()) {
    if (const std::optional<int> code = RefuseUnsaved("this change")) return *code;
  }
  // BuildBlock starts from a full copy, so bytes it does not touch are written back with the
  // values they had.
  DeviceConfig block = current;
  if (const std::optional<int> code = BuildBlock(current, block)) return *code;

  // With --json the block is compared with itself, so a script still receives one object, with an
  // empty list of changes.
  if (block == current) {
    if (!inv_.json)
      io_.out << "Nothing to change: " << Bridge() << " already has these settings.\n";
    if (inv_.json) ShowChanges(current, current);
    // AfterSettled runs once the bridge holds the wanted settings, whether they were there already
    // or have just been saved; a dry run or a failed write does not reach it.
    if (!inv_.dryRun) AfterSettled();
    return ToInt(ExitCode::kDone);
  }
  ShowChanges(current, block);
  if (inv_.dryRun) {
    io_.err << "Dry run: nothing was sent to " << Bridge() << ".\n";
    return ToInt(ExitCode::kDone);
  }

  const int position = core_.login.SelectedBridge();
  // Copied before the write, because AwaitReturn discovers the bridges anew and needs the identity
  // to recognise this one.
  const auto identity = core_.bridges.Entry(position).info.identity;
  Say("Writing the configuration to " + Bridge() + ".");
  ConfigWriteHooks hooks;
  hooks.cancelled = [this] { return io_.interrupt.Requested(); };
  hooks.beforePutBack = [this] {
    // What was written must be put back even when the user interrupted the write: the
    // interruption no longer cuts the waits short (the put-back is a few exchanges).
    io_.interrupt.ShieldWaits(true);
    if (io_.interrupt.Requested()) {
      io_.err << "Interrupted; putting back what was already written to " << Bridge() << ".\n";
    } else {
      Say("The write did not complete; putting back what was already written.");
    }
  };
  const ConfigWriteOutcome outcome = WriteConfigAndRestart(channel, block, hooks);
  // The shield is lifted whatever the outcome, so that the waits in AwaitReturn can be interrupted
  // again.
  io_.interrupt.ShieldWaits(false);
  if (!outcome.ok()) return NotSaved(outcome, current, block);
  Say("Saved; the bridge restarts.");
  AfterSettled();
  return AwaitReturn(identity, block);
}

// Gives a sentence with a leading blank, ready to append to a report, or an empty text when the
// working copy was not touched.
std::string ConfigChangeCommand::WorkingCopyText(const ConfigWriteOutcome& outcome,
                                                 const DeviceConfig& current,
                                                 const DeviceConfig& block) const {
  switch (outcome.workingCopy) {
    case WorkingCopy::kUntouched:
      return "";
    case WorkingCopy::kPutBack:
      return " What was already written was put back, so it shows its settings as before.";
    case WorkingCopy::kNotPutBack:
      break;
  }
  std::string fields;
  // Compares the old block with one holding only the pieces that were sent, so that just the
  // settings which really reached the bridge are named.
  for (const ConfigChange& change :
       ConfigChanges(current, PartlyWritten(current, block, outcome.piecesSent))) {
    // A checksum entry appears only when nothing else differs. Skipping it leaves the list empty,
    // and the sentence then speaks of unsaved changes without naming a setting.
    if (change.field == "Checksum") continue;
    fields += (fields.empty() ? "" : ", ") + change.field;
  }
  return " What was already written could not be put back: until it restarts, it shows (and a "
         "later write would save) unsaved changes" +
         (fields.empty() ? std::string() : " of " + fields) + ". Run " + RestartCommand() +
         " to discard them once it answers.";
}

// Cases are tried from the least certain: first a commit whose result is unknown, then an
// interruption, then the failures in which nothing was committed.
int ConfigChangeCommand::NotSaved(const ConfigWriteOutcome& outcome, const DeviceConfig& current,
                                  const DeviceConfig& block) {
  const std::string workingCopy = WorkingCopyText(outcome, current, block);
  const RequestOutcome& request = outcome.request;
  if (SavedAfterWrite(outcome) == ChangeSaved::kCommitUnknown) {
    // The Commit may have been carried out and only its answer lost (or its wait cut short by
    // an interruption): whether it was saved is not known, interrupted or not.
    std::ostringstream sentence;
    sentence << "Not confirmed: " << Bridge()
             << " did not answer the commit, so it may or may not have saved the new "
                "configuration; it was not restarted."
             << workingCopy << " Once it answers, run " << RestartCommand()
             << ", then kx520ctl config to see which configuration it keeps.";
    return Report(ExitCodeOf(ChangeSaved::kCommitUnknown), sentence);
  }
  // An unknown commit has already returned above, so this sentence can state that the stored
  // configuration was kept.
  if (io_.interrupt.Requested()) {
    std::ostringstream sentence;
    sentence << "Interrupted before the configuration was committed; " << Bridge()
             << " keeps its stored configuration." << workingCopy;
    return Report(ExitCode::kInterrupted, sentence);
  }
  std::string what;
  // Builds the tail of the sentence below. A failed write of piece 3 without an answer reads
  // "stopped answering while piece 3 of 8 was written". The last three steps leave it empty; a
  // differing read-back has wording of its own.
  switch (outcome.step) {
    case ConfigWriteStep::kWritePiece:
      what = "while piece " + std::to_string(outcome.piece) + " of 8 was written";
      break;
    case ConfigWriteStep::kReadPiece:
      what = "while piece " + std::to_string(outcome.piece) + " of 8 was read back";
      break;
    case ConfigWriteStep::kCommit:
      what = "to the commit";
      break;
    case ConfigWriteStep::kReadBackDiffers:
    case ConfigWriteStep::kCancelled:
    case ConfigWriteStep::kDone:
      break;
  }
  std::string happened;
  if (outcome.step == ConfigWriteStep::kReadBackDiffers) {
    happened = "read back differently from what was written (first at byte " +
               std::to_string(outcome.offset) + ")";
  } else if (request.Unanswered()) {
    happened = (request.kind == RequestOutcome::Kind::kBridgeBusy ? "kept answering busy "
                                                                  : "stopped answering ") +
               what;
  } else if (request.kind == RequestOutcome::Kind::kBridgeStatus) {
    happened =
        "refused the request " + what + " with status " + std::to_string(request.bridgeStatus);
  } else {
    happened = "could not be sent a request " + what;
  }
  // Silence means a lost connection or a bridge gone: a restart would not help.
  const char* advice = request.Unanswered()
                           ? " Check that it is on and connected, then run the command again."
                           : " Run the command again; if it fails again, restart the bridge "
                             "first.";
  std::ostringstream sentence;
  sentence << "Not saved: " << Bridge() << " " << happened
           << "; nothing was committed, so it keeps its stored configuration." << workingCopy
           << advice;
  return Report(ExitCodeOf(ChangeSaved::kNotSaved), sentence);
}

// Each round pauses, discovers, looks for the bridge and tries to log in. A successful login or a
// refused connection settles the result; a bridge not found or another login failure leads to the
// next round, until kReturnRounds are used up.
int ConfigChangeCommand::AwaitReturn(const std::array<std::uint8_t, 6>& identity,
                                     const DeviceConfig& block) {
  // Where the bridge was reached before its restart: it is looked for there first.
  const MacAddress address = core_.bridges.Entry(core_.login.SelectedBridge()).info.address.Mac();
  // Taken from the present selection, before the logout and the new discovery can alter it.
  const std::string bridge = Bridge();
  // The restart dropped the connection; what is left of the login is released.
  core_.LogOut();
  // The written block's password is used, since the restarted bridge is expected to ask for the
  // new one.
  const std::string password = block.password();
  for (int round = 0; round < kReturnRounds; ++round) {
    // The pause comes first, giving the bridge time to restart. It returns false when interrupted,
    // and the check after the loop then reports that.
    if (!io_.interrupt.Pause(kReturnPause)) break;
    Discover();
    const std::optional<int> found = FindAgain(address, identity);
    if (!found) continue;
    const int position = *found;
    const LoginResult login = core_.LogIn(position, password);
    if (login.outcome == LoginOutcome::kLoggedIn) {
      // The login has just read the configuration afresh, so this compares the written block with
      // what the bridge holds after its restart.
      const ChangeSaved saved = SavedOnReturn(block, core_.Channel().Config());
      if (saved == ChangeSaved::kVerified) {
        // With --json no closing line is printed; ShowChanges has already put out the object.
        if (!inv_.json) {
          io_.out << "Saved: " << Describe(position) << " restarted and shows the new settings.\n";
        }
        return ToInt(ExitCodeOf(saved));
      }
      std::ostringstream sentence;
      sentence << "Saved, but " << Describe(position)
               << " restarted showing other settings than were written (another tool may have "
                  "changed them meanwhile); run kx520ctl config to see what it keeps.";
      return Report(ExitCodeOf(saved), sentence);
    }
    // The failed attempt is released before the next round discovers again.
    core_.LogOut();
    // Only a status returned to the connect request counts as a refused password. Silence or a
    // busy answer may just mean that the bridge is still starting, so those are tried again.
    if (login.outcome == LoginOutcome::kConnectFailed &&
        login.request.kind == RequestOutcome::Kind::kBridgeStatus) {
      std::ostringstream sentence;
      sentence << "Saved, but " << Describe(position)
               << " restarted and now refuses the password that was written; check the new "
                  "password file, and try the password it had before with kx520ctl config.";
      return Report(ExitCodeOf(ChangeSaved::kSavedOtherwise), sentence);
    }
  }
  // The loop also ends when its rounds run out, so the interruption is asked for here and not
  // inferred from leaving the loop.
  if (io_.interrupt.Requested()) {
    std::ostringstream sentence;
    sentence << "Interrupted while waiting for the bridge to come back; its new configuration "
                "was saved and it restarted.";
    return Report(ExitCode::kInterrupted, sentence);
  }
  // The bridge confirmed the Commit: the change is stored, only not read back.
  return Report(SavedNotVerified(bridge, address));
}

}  // namespace kx
