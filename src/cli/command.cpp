/*
 * Runs the steps shared by commands that work on one bridge, and reports how they end. WithLogin
 * drives the sequence: get a password if one is at hand, prepare the adapters, search, resolve the
 * reference, check that a write may go there, prompt if still needed, log in, run the command's
 * body and log out. PrepareAdapters fills useSlot_, which Discover reads, and WithLogin fills
 * apart_, which FindAgain reads, so that order matters. BridgeCommand::Execute adds a check for
 * unsaved changes between login and body. Errors travel as CliError and become exit codes in Fail
 * or Report.
 */
#include "cli/command.h"

#include <algorithm>

#include "cli/bridge_ref.h"
#include "cli/outcome_messages.h"
#include "cli/password_source.h"
#include "cli/render.h"
#include "device/config_crc.h"
#include "settings/tables.h"

namespace kx {

Command::Command(const Invocation& invocation, Core& core, CommandIo& io)
    : inv_(invocation), core_(core), io_(io) {}

// An interrupt can make a read, a prompt or a search fail with an ordinary error. Checking for it
// first keeps the user from being told, say, that no bridge answered after stopping the command.
int Command::Fail(const CliError& error) {
  if (io_.interrupt.Requested()) return Interrupted();
  return Report(error);
}

// Goes to Report and not to Fail, which would call back here without end while the interrupt stays
// requested.
int Command::Interrupted() {
  return Report({ExitCode::kInterrupted, InterruptedText()});
}

int Command::Report(const CliError& error) {
  // diff ends a usage error with its own code (1 means "different" there).
  const bool diffUsage = inv_.command == CommandKind::kDiff && error.code == ExitCode::kUsage;
  ReportFailure(io_, inv_.json, error, diffUsage ? std::optional<int>(kDiffUsage) : std::nullopt);
  return ToInt(error.code);
}

// The sentence promises an unchanged bridge, so it holds only as long as no write has been sent.
std::string Command::InterruptedText() const {
  return "Interrupted before the command was done; nothing was changed on the bridge.";
}

SmallFile Command::ReadInputFile(const std::string& path, std::size_t limit) const {
  return ReadSmallFile(path, InputFileOptions(limit));
}

SecretLine Command::ReadInputLine(const std::string& path, std::size_t limit) const {
  return ReadFirstLine(path, InputFileOptions(limit));
}

// A pipe may keep the reader waiting for its writer, so the interrupt's descriptor goes along to
// let the wait be cancelled. ReadInputFile and ReadInputLine share these options and differ only
// in how much they return.
SmallFileOptions Command::InputFileOptions(std::size_t limit) const {
  return {.limit = limit,
          .keepPrefix = true,
          .acceptPipes = true,
          .cancel = io_.interrupt.Descriptor()};
}

// Cuts all newlines at the end, so a sentence built with one or several of them prints like any
// other. It does not look at the interrupt, unlike Fail.
int Command::Report(ExitCode code, const std::ostringstream& sentence) {
  std::string text = sentence.str();
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return Report({code, std::move(text)});
}

// Progress goes to the error stream, which keeps it out of the command's own output.
void Command::Say(const std::string& line) {
  if (inv_.verbose) io_.err << line << '\n';
}

// Gives the quoted name followed by the MAC address in parentheses, which tells bridges of the
// same name apart. The position must be a valid one in the current list; -1 is not handled here.
std::string Command::Describe(int position) const {
  const BridgeEntry& entry = core_.bridges.Entry(position);
  std::string text = "\"";
  text += Printable(entry.info.Name());
  text += "\" (";
  text += FormatMac(entry.info.address.Mac());
  text += ")";
  return text;
}

// Must succeed before Discover, which indexes useSlot_ by adapter slot. Fails when no adapter is
// usable, or when any name given with -i is not among the usable ones.
bool Command::PrepareAdapters(CliError& error) {
  Say("Probing the network adapters.");
  core_.StartUp(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  // The tool lists every bridge that answers: its list has no room to fill.
  core_.SetListRoom(kNoRoomLimit);
  // The callback captures this, so the Command has to outlive every refresh the core may run.
  core_.SetFollowRules({!inv_.noFollow, [this](const BridgeRefresh& r) { TellRefresh(r); }});
  const Adapter& adapter = core_.adapter;
  if (adapter.usableCount() == 0) {
    // Missing permission gets its own message because the remedy differs: the adapters exist, and
    // connecting another would not help.
    if (adapter.AllFailedForPermission()) {
      error = {ExitCode::kNoUsableAdapter,
               "No network adapter could be opened for lack of permission; run kx520ctl as "
               "root, or give it raw network access once with: sudo setcap "
               "cap_net_raw+ep " +
                   io_.programPath + "."};
    } else {
      error = {ExitCode::kNoUsableAdapter,
               "No usable Ethernet adapter is present; connect one and try again."};
    }
    return false;
  }
  // Without -i every slot starts chosen; with it none does, and the loop below switches on the
  // named ones. Two adapters eth0 and eth1 with -i eth1 end as false, true.
  useSlot_.assign(static_cast<std::size_t>(adapter.usableCount()), inv_.interfaces.empty());
  std::string usable;
  for (int slot = 0; slot < adapter.usableCount(); ++slot) {
    if (!usable.empty()) usable += ", ";
    usable += adapter.usableName(slot);
  }
  // Giving the same name twice only sets its slot again.
  for (const std::string& name : inv_.interfaces) {
    bool found = false;
    for (int slot = 0; slot < adapter.usableCount(); ++slot) {
      if (adapter.usableName(slot) == name) {
        useSlot_[static_cast<std::size_t>(slot)] = true;
        found = true;
      }
    }
    // One unknown name fails the command even if others matched, so a mistyped adapter is not
    // silently left out of the search.
    if (!found) {
      error = {ExitCode::kNoUsableAdapter, "No usable Ethernet adapter is named " +
                                               Printable(name) +
                                               "; name one of these with -i: " + usable + "."};
      return false;
    }
  }
  return true;
}

// Has two ways to search. With a clock and a source of drivers in io_, SearchBridges works on one
// port per chosen adapter and the core adopts the result; otherwise the core runs its own
// discovery, restricted by a hook. lookFor can shorten only the first way. Both leave their
// answers in core_.bridges.
void Command::Discover(const std::optional<MacAddress>& lookFor) {
  const bool search = io_.clock != nullptr && io_.newDriver;
  std::string names;
  std::vector<SearchPort> ports;
  for (int slot = 0; slot < core_.adapter.usableCount(); ++slot) {
    if (!useSlot_[static_cast<std::size_t>(slot)]) continue;
    if (!names.empty()) names += ", ";
    names += core_.adapter.usableName(slot);
    // newDriver returns a reference, so the port only points at the driver and does not own it. It
    // is called once for each chosen slot.
    if (search) ports.push_back({&io_.newDriver(), core_.adapter.usableName(slot), slot});
  }
  Say("Searching for bridges on " + names + ".");
  if (search) {
    SearchPlan plan;
    plan.wait = Millis(inv_.waitMs);
    if (lookFor) {
      // Only the bridge at that address ends the search: one that merely claims it as its
      // identity may be followed only once the address has stayed silent for the whole wait.
      plan.enough = [mac = *lookFor](const BridgeInfo& info) { return info.address.Mac() == mac; };
    }
    // The interrupt is passed in two forms: a question to ask between steps, and a descriptor to
    // wait on together with the adapters.
    plan.cancelled = [this] { return io_.interrupt.Requested(); };
    plan.cancelDescriptor = io_.interrupt.Descriptor();
    const SearchResult found = SearchBridges(ports, DiscoveryFilters(), *io_.clock, plan);
    for (int slot : found.unopened) {
      Say("The adapter " + core_.adapter.usableName(slot) + " could not be opened; skipped.");
    }
    // From here on the list in the core is what ResolveBridge, the write check and the login work
    // from.
    core_.AdoptBridges(found.answers, found.lost);
    if (found.dropped > 0) {
      io_.err << "The answers of " << found.dropped
              << " bridge(s) were dropped for lack of room; limit the search with -i to see "
                 "them.\n";
    }
  } else {
    DiscoveryHooks hooks;
    // A slot outside useSlot_ counts as not chosen, so the vector is never indexed past its end.
    hooks.useSlot = [this](int slot) {
      return slot >= 0 && static_cast<std::size_t>(slot) < useSlot_.size() &&
             useSlot_[static_cast<std::size_t>(slot)];
    };
    core_.DiscoverBridges(hooks);
    // list says so itself, and fails.
    if (core_.bridges.MayHaveMissedAnswers() && inv_.command != CommandKind::kList) {
      io_.err << "More bridges answered than one discovery can take (" << kDiscoveryRoom
              << "), so some may be missing; limit the search with -i to see them.\n";
    }
  }
  Say("Found " + std::to_string(core_.bridges.BridgeCount()) + " bridge(s).");
}

// Looks for an already known bridge in the current list, first at its address and then by its
// identity. Returns nothing when it is gone, contested or otherwise undecided. The apart_ list
// from WithLogin takes part, so bridges that answered beside the chosen one are known to the
// decision.
std::optional<int> Command::FindAgain(const MacAddress& address, const MacAddress& identity) {
  const std::span<const BridgeEntry> entries = core_.bridges.Entries();
  const FollowDecision found =
      DecideFollow(address, identity, entries, core_.bridges.Complete(), apart_);
  // Under --no-follow a bridge that moved counts as not found.
  const bool moved = found.verdict == FollowVerdict::kMoved && !inv_.noFollow;
  if (found.verdict != FollowVerdict::kAnswers && !moved) return std::nullopt;
  const MacAddress at = moved ? found.to : address;
  // The verdict says that an entry answers from this address, which is why the result is used
  // without comparing it to end().
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const BridgeEntry& e) { return e.info.address.Mac() == at; });
  const int position = static_cast<int>(entry - entries.begin());
  if (moved) {
    io_.err << FollowingNotice("The bridge \"" + Printable(entry->info.Name()) + "\"", address, at)
            << '\n';
  }
  return position;
}

// Turns the outcome of a refresh into at most one sentence on the error stream. It only tells:
// whether the bridge was followed has already been decided, and refresh.followed carries that.
void Command::TellRefresh(const BridgeRefresh& refresh) {
  const FollowDecision& found = refresh.decision;
  const std::string bridge =
      "The bridge \"" + Printable(core_.bridges.Entry(refresh.position).info.Name()) + "\"";
  const std::string from = FormatMac(refresh.from);
  std::string text;
  switch (found.verdict) {
    case FollowVerdict::kMoved:
      text = refresh.followed
                 ? FollowingNotice(bridge, refresh.from, found.to)
                 : bridge + " no longer answers at " + from + "; " + FormatMac(found.to) +
                       " answers with its identity, but --no-follow keeps the tool "
                       "at " +
                       from + ".";
      break;
    case FollowVerdict::kContested: {
      std::string macs;
      for (const MacAddress& claimant : found.claimants) {
        if (!macs.empty()) macs += ", ";
        macs += FormatMac(claimant);
      }
      text = bridge + " no longer answers at " + from +
             ", and several addresses answer with its identity (" + macs +
             "); the tool follows none of them.";
      break;
    }
    case FollowVerdict::kListedApart:
      text = bridge + " no longer answers at " + from + "; " + FormatMac(found.to) +
             " answers with its identity, but it answered as a bridge of its own, so the tool "
             "does not follow it there.";
      break;
    case FollowVerdict::kIncomplete:
      text = bridge + " did not answer at " + from +
             ", and the search did not hear every answer (some were lost, or more bridges "
             "answered than one discovery can take), so the tool does not look for it elsewhere; "
             "try again when the computer is less busy, or limit the search with -i.";
      break;
    // Nothing to tell. The return also leaves lastRefreshNotice_ alone, so the same finding stays
    // quiet if it comes back after one of these.
    case FollowVerdict::kAnswers:
    case FollowVerdict::kGone:
      return;
  }
  // A refresh runs after every unanswered attempt: each finding is said once.
  if (text == lastRefreshNotice_) return;
  // Only the latest text is kept, so a finding that returns after a different one is told again.
  lastRefreshNotice_ = text;
  io_.err << text << '\n';
}

// Runs body while logged in to the bridge that the invocation names, and returns either body's
// code or that of the step that failed. The order puts the cheap checks first: nothing is searched
// before a given password has been read, and nobody is asked for one before the bridge is found
// and a write to it is allowed.
int Command::WithLogin(const std::function<int()>& body) {
  CliError error;
  // A password file or the environment is read before anything else, so that a bad file ends
  // the command at once; the prompt waits until the bridge is known.
  std::string password;
  // A password handed over beforehand serves one call: it is copied, blanked and removed from the
  // member, so a later call needs it set again or takes another source.
  const bool given = givenPassword_.has_value();
  if (given) {
    password = *givenPassword_;
    std::fill(givenPassword_->begin(), givenPassword_->end(), '\0');
    givenPassword_.reset();
  }
  // True when the password needs no prompt. The call below then passes a null prompt, so a bad
  // file or variable ends in an error and not in a question.
  const bool early = given || inv_.passwordFile.has_value() || io_.environmentPassword.has_value();
  if (early && !given &&
      !ObtainPassword(
          {inv_.passwordFile, io_.environmentPassword, nullptr, io_.interrupt.Descriptor()}, "",
          password, error)) {
    return Fail(error);
  }
  // With no way to ask either, say so now rather than after the search.
  if (!early && (io_.prompt == nullptr || !io_.prompt->Available()) &&
      !ObtainPassword({}, "", password, error)) {
    // The call above was given no source at all; it serves to fill in the error.
    return Fail(error);
  }
  if (!PrepareAdapters(error)) return Fail(error);
  // A write listens the whole wait, to hear every station that answers from the bridge's address.
  Discover(WritesToBridge() ? std::nullopt : ParseMac(inv_.bridge));
  // A cancelled search still returns, with whatever it has heard so far. Resolving against that
  // partial list could pick a bridge and go on.
  if (io_.interrupt.Requested()) return Interrupted();
  int position = -1;
  std::string notice;
  if (!ResolveBridge(inv_.bridge, core_.bridges.Entries(), core_.bridges.Complete(), !inv_.noFollow,
                     position, notice, error)) {
    return Fail(error);
  }
  if (!notice.empty()) io_.err << notice << '\n';
  // Refusing here, before the prompt and the login, is what makes the message's "Nothing was sent"
  // hold for the change.
  if (WritesToBridge() && !MayWriteTo(position, error)) return Fail(error);
  // Every listed bridge but the chosen one is remembered as a bridge of its own. If the chosen one
  // later falls silent, FindAgain hands these to DecideFollow. The list is cleared first because
  // an earlier call may have filled it.
  apart_.clear();
  for (int other = 0; other < core_.bridges.BridgeCount(); ++other) {
    if (other != position) apart_.push_back(core_.bridges.Entry(other).info.address.Mac());
  }
  if (!early && !ObtainPassword({std::nullopt, std::nullopt, io_.prompt},
                                "Password for " + Describe(position) + ": ", password, error)) {
    if (io_.interrupt.Requested()) return Interrupted();
    return Fail(error);
  }

  const BridgeEntry& entry = core_.bridges.Entry(position);
  Say("Logging in to " + Describe(position) + " through " +
      core_.adapter.usableName(entry.adapterSlot) + ".");
  const LoginResult login = core_.LogIn(position, password);
  // Comes directly after the login, ahead of the outcome test, so the local copy is blanked on
  // failure as well.
  std::fill(password.begin(), password.end(), '\0');
  if (login.outcome != LoginOutcome::kLoggedIn) {
    // The failure is reported while the list still holds the bridge it describes, and the code is
    // kept across the logout.
    const int code = LoginFailure(login, position);
    // The window never releases its connection, but a tool run again and again would otherwise
    // leave the bridge's eight slots taken.
    core_.LogOut();
    return code;
  }
  Say("Logged in.");
  // body has to signal failure by its return value: LogOut follows as a plain call and is reached
  // for every code returned.
  const int code = body();
  core_.LogOut();
  return code;
}

// Decides two things in WithLogin: the search runs its whole wait, and MayWriteTo must agree. A
// new command that writes through WithLogin has to be added here to get both.
bool Command::WritesToBridge() const {
  return inv_.command == CommandKind::kSet || inv_.command == CommandKind::kRestore ||
         inv_.command == CommandKind::kUpgrade;
}

// A write is addressed by MAC address alone, so it may go out only when exactly one bridge is
// known to answer from it. Refuses both when several did and when lost answers leave that open.
bool Command::MayWriteTo(int position, CliError& error) const {
  const BridgeEntry& entry = core_.bridges.Entry(position);
  const std::string mac = FormatMac(entry.info.address.Mac());
  if (!entry.sharedAddress.empty()) {
    // sharedAddress holds the other bridges only, so the entry itself is named first and counted
    // with + 1: two others make three bridges.
    std::string names = "\"" + Printable(entry.info.Name()) + "\"";
    for (const BridgeInfo& other : entry.sharedAddress)
      names += ", \"" + Printable(other.Name()) + "\"";
    error = {ExitCode::kCheckRefused,
             mac + " answered as " + std::to_string(entry.sharedAddress.size() + 1) + " bridges (" +
                 names +
                 "): they share one MAC address, so a change sent to it would reach all of "
                 "them. Disconnect all but one of them from this segment, then try again. "
                 "Nothing was sent."};
    return false;
  }
  // ResolveBridge accepts an address that answered even when the list is incomplete, so this case
  // does reach a write and has to be stopped here.
  if (!core_.bridges.Complete()) {
    error = {ExitCode::kCheckRefused,
             "The search lost answers (the capture dropped frames), so whether another bridge "
             "answers from " +
                 mac +
                 " as well is not known, and a change sent to it could reach that one too; run "
                 "the command again when the computer is less busy, or search fewer adapters "
                 "with -i. Nothing was sent."};
    return false;
  }
  return true;
}

// Picks the exit code and sentence for a login that did not succeed. The two request failures
// share RequestFailure and differ in the stage they pass.
int Command::LoginFailure(const LoginResult& login, int position) {
  const std::string bridge = Describe(position);
  switch (login.outcome) {
    case LoginOutcome::kPasswordTooLong:
      return Fail({ExitCode::kLoginRefused,
                   "The password is longer than the " + std::to_string(kMaxPasswordLength) +
                       " characters a bridge accepts; check it and try again."});
    case LoginOutcome::kOpenFailed:
      return Fail({ExitCode::kNoUsableAdapter,
                   "The adapter on which " + bridge +
                       " answered could not be opened again; check it and try again."});
    case LoginOutcome::kConnectFailed:
      return Fail(RequestFailure(login.request, RequestStage::kLogin, bridge));
    case LoginOutcome::kLoadFailed:
      return Fail(RequestFailure(login.request, RequestStage::kLoad, bridge));
    // WithLogin does not call this for kLoggedIn; it is listed to complete the switch. The other
    // two end in the message below.
    case LoginOutcome::kLoggedIn:
    case LoginOutcome::kDiscoveryRunning:
    case LoginOutcome::kNoBridge:
      break;
  }
  return Fail({ExitCode::kNoSuchBridge, "The bridge " + bridge +
                                            " is no longer in the list; run kx520ctl list and "
                                            "try again."});
}

CliError Command::Silent() const {
  return {ExitCode::kNoAnswer,
          "The bridge stopped answering; check that it is on and connected, then try again."};
}

// Judges the configuration held by the channel by its CRC: a mismatch is taken to mean changes
// that were written but not saved. It needs the configuration that the login loaded.
bool Command::HoldsUnsaved() const {
  return !ConfigCrcMatches(core_.Channel().Config());
}

// Names the bridge by MAC address, which can be pasted as it stands, whereas a name may be shared
// or need quoting. With no bridge selected it falls back to the placeholder BRIDGE.
std::string Command::RestartCommand() const {
  const int position = core_.login.SelectedBridge();
  if (position < 0) return "kx520ctl restart BRIDGE";
  return "kx520ctl restart " + FormatMac(core_.bridges.Entry(position).info.address.Mac());
}

// An empty result means go on, which is the case with --include-unsaved; otherwise the error has
// been reported and the caller returns the code. action is the subject of "would keep them", so it
// must read as a noun phrase.
std::optional<int> Command::RefuseUnsaved(const std::string& action) {
  if (inv_.includeUnsaved) return std::nullopt;
  const int position = core_.login.SelectedBridge();
  return Fail({ExitCode::kCheckRefused,
               (position >= 0 ? Describe(position) : std::string("The bridge")) +
                   " holds changes that were written but never saved (an earlier write did not "
                   "finish), and " +
                   action + " would keep them. Run " + RestartCommand() +
                   " to discard them first, or add --include-unsaved to keep them. Nothing was "
                   "sent."});
}

void Command::NoteUnknownRegion(bool unknown) {
  if (unknown) {
    io_.err << "The bridge reports a region this utility does not know; please update the "
               "utility version.\n";
  }
}

// Notes the unsaved changes and lets Execute carry on; a code returned from here would end the
// command before ExecuteLoggedIn.
std::optional<int> BridgeCommand::OnUnsaved() {
  NoteUnsaved();
  return std::nullopt;
}

// Call it only while a bridge is selected, since Describe takes the position unchecked.
void Command::NoteUnsaved() {
  io_.err << "Note: " << Describe(core_.login.SelectedBridge())
          << " holds changes that were written but never saved (an earlier write did not "
             "finish); what is shown includes them, but the bridge runs, and keeps after a "
             "restart, its stored configuration. Run "
          << RestartCommand() << " to discard them.\n";
}

// The check runs inside the login because it reads the loaded configuration. Returning a code from
// the lambda skips the command's work but still passes through WithLogin's logout.
int BridgeCommand::Execute() {
  return WithLogin([this] {
    if (HoldsUnsaved()) {
      if (const std::optional<int> code = OnUnsaved()) return *code;
    }
    return ExecuteLoggedIn();
  });
}

}  // namespace kx
