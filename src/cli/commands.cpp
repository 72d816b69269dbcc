#include "cli/commands.h"

#include <fstream>
#include <functional>
#include <vector>

#include "cli/bridge_ref.h"
#include "cli/device_views.h"
#include "cli/outcome_messages.h"
#include "cli/render.h"
#include "security/wep_keys.h"
#include "settings/tables.h"

namespace kx {

namespace {

constexpr std::int32_t kHeaderOnly = static_cast<std::int32_t>(command::kHeaderSize);
// An input file larger than this holds no password or passphrase.
constexpr std::size_t kMaxInputFileBytes = 4096;

std::string FirstLine(std::string text) {
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

class Runner {
 public:
  Runner(const Invocation& invocation, Core& core, CommandIo& io)
      : inv_(invocation), core_(core), io_(io) {}

  int Run() {
    switch (inv_.command) {
      case CommandKind::kKeygen:
        return Keygen();
      case CommandKind::kList:
        return List();
      case CommandKind::kInfo:
        return WithLogin([this] { return Info(); });
      case CommandKind::kConfig:
        return WithLogin([this] { return Config(); });
      case CommandKind::kStatus:
        return WithLogin([this] { return Status(); });
      case CommandKind::kSurvey:
        return WithLogin([this] { return Survey(); });
    }
    return ToInt(ExitCode::kUsage);
  }

 private:
  int Fail(const CliError& error) {
    if (io_.interrupt.Requested()) return Interrupted();
    io_.err << error.message << '\n';
    return ToInt(error.code);
  }
  int Interrupted() {
    io_.err << "Interrupted before the command was done; nothing was changed on the bridge.\n";
    return ToInt(ExitCode::kInterrupted);
  }
  void Say(const std::string& line) {
    if (inv_.verbose) io_.err << line << '\n';
  }
  std::string Describe(int position) const {
    const BridgeEntry& entry = core_.bridges.Entry(position);
    return "\"" + Printable(entry.info.Name()) + "\" (" + FormatMac(entry.info.address.Mac()) + ")";
  }

  // Probes the adapters, applies the start-up protocol settings and picks the adapter slots
  // that take part (all, or the -i ones).
  bool PrepareAdapters(CliError& error) {
    Say("Probing the network adapters.");
    CAdapter& adapter = core_.adapter;
    adapter.LinkStartup();
    core_.engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
    if (adapter.usableCount() == 0) {
      if (adapter.AllFailedForPermission()) {
        error = {ExitCode::kNoUsableAdapter,
                 "No network adapter could be opened for lack of permission; run kx520ctl as "
                 "root, or give it raw network access once with: sudo setcap "
                 "cap_net_raw,cap_net_admin+ep " +
                     io_.programPath + "."};
      } else {
        error = {ExitCode::kNoUsableAdapter,
                 "No usable Ethernet adapter is present; connect one and try again."};
      }
      return false;
    }
    useSlot_.assign(static_cast<std::size_t>(adapter.usableCount()), inv_.interfaces.empty());
    std::string usable;
    for (int slot = 0; slot < adapter.usableCount(); ++slot) {
      if (!usable.empty()) usable += ", ";
      usable += adapter.usableName(slot);
    }
    for (const std::string& name : inv_.interfaces) {
      bool found = false;
      for (int slot = 0; slot < adapter.usableCount(); ++slot) {
        if (adapter.usableName(slot) == name) {
          useSlot_[static_cast<std::size_t>(slot)] = true;
          found = true;
        }
      }
      if (!found) {
        error = {ExitCode::kNoUsableAdapter, "No usable Ethernet adapter is named " +
                                                 Printable(name) +
                                                 "; name one of these with -i: " + usable + "."};
        return false;
      }
    }
    return true;
  }

  void Discover() {
    std::string names;
    for (int slot = 0; slot < core_.adapter.usableCount(); ++slot) {
      if (!useSlot_[static_cast<std::size_t>(slot)]) continue;
      if (!names.empty()) names += ", ";
      names += core_.adapter.usableName(slot);
    }
    Say("Searching for bridges on " + names + ".");
    DiscoveryHooks hooks;
    hooks.useSlot = [this](int slot) {
      return slot >= 0 && static_cast<std::size_t>(slot) < useSlot_.size() &&
             useSlot_[static_cast<std::size_t>(slot)];
    };
    core_.login.DiscoverBridges(hooks);
    Say("Found " + std::to_string(core_.bridges.BridgeCount()) + " bridge(s).");
  }

  int List() {
    CliError error;
    if (!PrepareAdapters(error)) return Fail(error);
    Discover();
    if (io_.interrupt.Requested()) return Interrupted();
    std::vector<ListRow> rows;
    for (int i = 0; i < core_.bridges.BridgeCount(); ++i) {
      const BridgeEntry& entry = core_.bridges.Entry(i);
      rows.push_back({i + 1, entry.info.Name(), entry.info.address.Mac(),
                      core_.adapter.usableName(entry.adapterSlot), entry.info.identity,
                      entry.info.Vendor(), entry.info.Product(), entry.info.Brand()});
    }
    RenderList(io_.out, rows, inv_.json);
    if (rows.empty()) {
      io_.err << "No bridge answered; check that the bridges are on and connected to this "
                 "segment (and the -i interfaces, if given).\n";
    }
    return ToInt(ExitCode::kDone);
  }

  // Logs in to BRIDGE, runs `body`, and releases the connection whatever body returned.
  int WithLogin(const std::function<int()>& body) {
    CliError error;
    // A password file or the environment is read before anything else, so that a bad file ends
    // the command at once; the prompt waits until the bridge is known.
    std::string password;
    const bool early = inv_.passwordFile.has_value() || io_.environmentPassword.has_value();
    if (early && !ObtainPassword({inv_.passwordFile, io_.environmentPassword, nullptr}, "",
                                 password, error)) {
      return Fail(error);
    }
    if (!PrepareAdapters(error)) return Fail(error);
    Discover();
    if (io_.interrupt.Requested()) return Interrupted();
    int position = -1;
    if (!ResolveBridge(inv_.bridge, core_.bridges.Entries(), position, error)) return Fail(error);
    if (!early && !ObtainPassword({std::nullopt, std::nullopt, io_.prompt},
                                  "Password for " + Describe(position) + ": ", password, error)) {
      if (io_.interrupt.Requested()) return Interrupted();
      return Fail(error);
    }

    const BridgeEntry& entry = core_.bridges.Entry(position);
    Say("Logging in to " + Describe(position) + " through " +
        core_.adapter.usableName(entry.adapterSlot) + ".");
    const LoginResult login = core_.login.Login(core_.channel, position, password);
    std::fill(password.begin(), password.end(), '\0');
    if (login.outcome != LoginOutcome::kLoggedIn) {
      const int code = LoginFailure(login, position);
      Release();
      return code;
    }
    Say("Logged in.");
    const int code = body();
    Release();
    return code;
  }

  int LoginFailure(const LoginResult& login, int position) {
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
      case LoginOutcome::kLoggedIn:
      case LoginOutcome::kDiscoveryRunning:
      case LoginOutcome::kNoBridge:
        break;
    }
    return Fail({ExitCode::kNoSuchBridge, "The bridge " + bridge +
                                              " is no longer in the list; run kx520ctl list and "
                                              "try again."});
  }

  // Frees the login's connection slot on the bridge (the close message is not awaited) and
  // closes the adapter. The window never does this, but a tool run again and again would
  // otherwise leave the bridge's eight slots taken.
  void Release() {
    core_.engine.Disconnect(core_.login.LoginConnection());
    core_.adapter.Close();
  }

  CliError Silent() const {
    return {ExitCode::kNoAnswer,
            "The bridge stopped answering; check that it is on and connected, then try again."};
  }

  void NoteUnknownRegion(bool unknown) {
    if (unknown) {
      io_.err << "The bridge reports a region this utility does not know; please update the "
                 "utility version.\n";
    }
  }

  int Info() {
    const InfoView view = MakeInfoView(core_.channel.Config(), core_.channel.Status());
    NoteUnknownRegion(view.regionUnknown);
    RenderInfo(io_.out, view, inv_.json);
    return ToInt(ExitCode::kDone);
  }

  int Config() {
    const ConfigView view = MakeConfigView(core_.channel.Config());
    NoteUnknownRegion(view.regionUnknown);
    RenderConfig(io_.out, view, inv_.json);
    return ToInt(ExitCode::kDone);
  }

  bool ReadStatus(StatusView& view) {
    if (!core_.channel.SendCommand(CommandOpcode::kGetLinkStatus, 0, kHeaderOnly)) return false;
    view = MakeStatusView(LinkStatus(core_.channel.ReplyData().first<LinkStatus::kSize>()));
    return true;
  }

  int Status() {
    StatusPrinter printer(io_.out, inv_.json);
    StatusView view;
    if (!inv_.watch) {
      if (!ReadStatus(view)) return Fail(Silent());
      printer.Print(view);
      return ToInt(ExitCode::kDone);
    }
    // As on the Status page: one failed read is tolerated, the second in a row ends the watch.
    // After the first one the tool logs in again, so that a bridge that restarted (perhaps
    // answering from another address now, which the address refresh has followed) is read on.
    int reads = 0;
    int misses = 0;
    for (;;) {
      if (ReadStatus(view)) {
        misses = 0;
        printer.Print(view);
        if (inv_.count && ++reads >= *inv_.count) return ToInt(ExitCode::kDone);
      } else if (io_.interrupt.Requested()) {
        return ToInt(ExitCode::kDone);
      } else if (++misses >= 2) {
        return Fail(Silent());
      } else {
        Say("The bridge did not answer the status read; logging in again.");
        Reconnect();
      }
      if (!io_.interrupt.Pause(kStatusInterval)) return ToInt(ExitCode::kDone);
    }
  }

  // One connect to the bridge chosen at login, at the address the list holds for it now, with
  // the login's password; the new connection replaces the login's on success.
  bool Reconnect() {
    const PeerAddress* address = core_.login.SelectedBridgeAddress();
    if (address == nullptr) return false;
    std::uint16_t connection = core_.login.LoginConnection();
    if (!core_.channel.ConnectWithRefresh(*address, kLoginUserName, core_.login.LoginPassword(),
                                          connection)) {
      return false;
    }
    core_.login.SetLoginConnection(connection);
    return true;
  }

  int Survey() {
    if (!core_.channel.SendCommand(CommandOpcode::kSiteSurvey, 0, kHeaderOnly)) {
      return Fail(Silent());
    }
    const SurveyList list(core_.channel.ReplyData().first<SurveyList::kSize>());
    RenderSurvey(io_.out, MakeSurveyRows(core_.channel.ReplyLength(), list), inv_.json);
    return ToInt(ExitCode::kDone);
  }

  bool ReadPassphrase(std::string& passphrase, CliError& error) {
    std::string text;
    if (inv_.passphraseFile) {
      std::ifstream in(*inv_.passphraseFile, std::ios::binary);
      if (!in) {
        error = {ExitCode::kBadInput, "Cannot read the passphrase file " + *inv_.passphraseFile +
                                          "; check its path and that you may read it."};
        return false;
      }
      text.resize(kMaxInputFileBytes);
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<std::size_t>(in.gcount()));
    } else if (io_.prompt != nullptr && io_.prompt->Available()) {
      std::optional<std::string> typed = io_.prompt->Read("Passphrase: ");
      if (typed) text = std::move(*typed);
    } else if (io_.standardInput != nullptr) {
      std::getline(*io_.standardInput, text);
    }
    passphrase = FirstLine(std::move(text));
    const std::string source =
        inv_.passphraseFile ? "The passphrase file " + *inv_.passphraseFile : "Standard input";
    if (passphrase.empty()) {
      error = {ExitCode::kBadInput,
               source + " holds no passphrase; put the passphrase on its first line."};
      return false;
    }
    if (passphrase.size() > kMaxPassphraseLength) {
      error = {ExitCode::kBadInput, source + " holds a passphrase longer than " +
                                        std::to_string(kMaxPassphraseLength) +
                                        " characters; shorten it."};
      return false;
    }
    return true;
  }

  int Keygen() {
    std::string passphrase;
    CliError error;
    if (!ReadPassphrase(passphrase, error)) return Fail(error);
    const std::size_t keyBytes = inv_.bits == 64 ? kWep64KeyBytes : kWep128KeyBytes;
    const WepKeyTexts keys = GenerateWepKeys(passphrase, keyBytes);
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    RenderKeys(io_.out, keys, inv_.json);
    return ToInt(ExitCode::kDone);
  }

  const Invocation& inv_;
  Core& core_;
  CommandIo& io_;
  std::vector<bool> useSlot_;
};

}  // namespace

int RunInvocation(const Invocation& invocation, Core& core, CommandIo& io) {
  return Runner(invocation, core, io).Run();
}

}  // namespace kx
