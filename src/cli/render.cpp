/*
 * Turns the results of kx520ctl's commands into text or JSON on a stream the caller passes in.
 * Most Render functions have two branches: JSON builds a document and sends it through Emit, text
 * goes to TextTable or PrintFields and returns nothing. The document builders are separate
 * functions, so the same JSON can also be embedded elsewhere. StatusPrinter is the part with
 * state: it remembers whether its header is out and uses fixed column widths, because its rows are
 * printed before later ones are known.
 */
#include "cli/render.h"

#include <nlohmann/json.hpp>

#include "common/time_text.h"
#include "settings/config_fields.h"
#include "settings/ip_text.h"
#include "settings/status_display.h"
#include "settings/tables.h"

namespace kx {

namespace {

using Json = nlohmann::json;

void Emit(std::ostream& out, const Json& document) {
  // Texts from a bridge are 8-bit; bytes that are not UTF-8 become U+FFFD instead of failing.
  out << document.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

std::string Mac(const MacAddress& mac) {
  return FormatMac(mac);
}

std::string Ip(const IpOctets& ip) {
  return FormatIp(ip);
}

// A Stations grid cell without the blanks that place it inside its grid column; the table
// aligns its own columns.
std::string Unindented(const std::string& cell) {
  // An empty or all-blank cell has no first character to find, and substr(npos) would throw, so it
  // becomes an empty string. "  11" becomes "11".
  const std::size_t first = cell.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : cell.substr(first);
}

}  // namespace

Json StatusJson(const StatusView& view) {
  Json j;
  j["state"] = LinkStateName(view.state);
  j["ssid"] = view.ssid;
  j["bssid"] = Mac(view.bssid);
  j["channel"] = view.channel;
  // An absent value is written as null, so the key is present in every document. Both branches are
  // wrapped in Json because the conditional operator needs one common type.
  j["channel_label"] = view.channelLabel ? Json(*view.channelLabel) : Json(nullptr);
  j["signal"] = view.signal ? Json(*view.signal) : Json(nullptr);
  j["rx"] = view.rx;
  j["tx"] = view.tx;
  j["ip"] = Ip(view.ip);
  return j;
}

void EmitJson(std::ostream& out, const Json& document) {
  Emit(out, document);
}

Json InfoJson(const InfoView& view) {
  // nlohmann::json reads a braced list as an object when each element is a pair that starts with a
  // string; "firmware" nests a second such list.
  return {{"model", view.model},
          {"name", view.bridgeName},
          {"domain", view.domain},
          {"firmware",
           {{"version", view.firmwareVersion},
            {"date", view.firmwareDate},
            {"time", view.firmwareTime}}},
          {"mac", Mac(view.mac)},
          {"utility_version", std::string(kUtilityVersion)}};
}

Json ConfigJson(const DeviceConfig& config) {
  Json j = Json::object();
  for (const ConfigField& field : ConfigFields(config)) {
    // Secret fields are dropped here, so the caller never has to filter the document. A new field
    // that holds a key must be marked secret in ConfigFields to stay out.
    if (!field.secret) j[std::string(field.key)] = field.value;
  }
  j[std::string(kOfferedChannelsKey)] = MakeConfigView(config).offeredChannels;
  return j;
}

Json SurveyJson(const std::vector<SurveyRow>& rows) {
  // Starting from array() makes an empty survey print as [], where a default Json would print
  // null.
  Json list = Json::array();
  for (const SurveyRow& row : rows) {
    list.push_back({{"ssid", row.ssid},
                    {"bssid", Mac(row.bssid)},
                    {"channel", row.channel},
                    {"signal", row.signal},
                    {"wep", row.wep ? "on" : "off"}});
  }
  return list;
}

std::string_view ErrorKind(ExitCode code) {
  switch (code) {
    case ExitCode::kDone:
      return "none";
    case ExitCode::kUsage:
      return "usage";
    case ExitCode::kNoSuchBridge:
      return "no_such_bridge";
    case ExitCode::kLoginRefused:
      return "login_refused";
    case ExitCode::kNoAnswer:
      return "no_answer";
    case ExitCode::kNoUsableAdapter:
      return "no_usable_adapter";
    case ExitCode::kBadInput:
      return "bad_input";
    case ExitCode::kBridgeBusy:
      return "bridge_busy";
    case ExitCode::kBridgeRefused:
      return "bridge_refused";
    case ExitCode::kCheckRefused:
      return "check_refused";
    case ExitCode::kNotSaved:
      return "not_saved";
    case ExitCode::kSavedOtherwise:
      return "saved_otherwise";
    case ExitCode::kCommitUnknown:
      return "commit_unknown";
    case ExitCode::kSomeFailed:
      return "some_failed";
    case ExitCode::kSavedNotVerified:
      return "saved_not_verified";
    case ExitCode::kListIncomplete:
      return "list_incomplete";
    case ExitCode::kInterrupted:
      return "interrupted";
  }
  // Covers a value without a case above; a new exit code needs its own case or scripts see this
  // text.
  return "unknown";
}

Json ErrorJson(const CliError& error) {
  return {{"error",
           {{"kind", ErrorKind(error.code)},
            {"exit_code", ToInt(error.code)},
            {"message", error.message}}}};
}

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20;
    // the cast keeps them, so UTF-8 letters survive. ESC (0x1B) becomes '?', 0xC3 stays. The
    // length never changes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

void RenderList(std::ostream& out, const std::vector<ListRow>& rows, bool json) {
  if (json) {
    Json list = Json::array();
    for (const ListRow& row : rows) {
      // Both lists are built for every row, so a bridge that shares nothing gets [] rather than a
      // missing key.
      Json shared = Json::array();
      for (const MacAddress& mac : row.identitySharedWith)
        shared.push_back(Mac(mac));
      Json sharedMac = Json::array();
      for (const ListRow::SharedMac& other : row.macSharedWith)
        sharedMac.push_back({{"name", other.name}, {"identity", FormatMac(other.identity)}});
      list.push_back({{"name", row.name},
                      {"mac", Mac(row.mac)},
                      {"adapter", row.adapter},
                      {"identity", FormatMac(row.identity)},
                      {"vendor", row.vendor},
                      {"product", row.product},
                      {"brand", row.brand},
                      {"identity_shared_with", shared},
                      {"mac_shared_with", sharedMac}});
    }
    Emit(out, list);
    return;
  }
  // The text table shows only four columns; identity, vendor, product, brand and the sharing lists
  // appear in JSON alone.
  TextTable table({"#", "Bridge Name", "MAC Address", "Adapter"});
  for (const ListRow& row : rows) {
    table.AddRow(
        {std::to_string(row.position), Printable(row.name), Mac(row.mac), Printable(row.adapter)});
  }
  table.Print(out);
}

void RenderInfo(std::ostream& out, const InfoView& view, bool json) {
  if (json) {
    Emit(out, InfoJson(view));
    return;
  }
  PrintFields(out, {{"Model Name:", view.model},
                    {"Bridge Name:", Printable(view.bridgeName)},
                    {"Regulatory Domain:", view.domain},
                    {"Firmware Version:", Printable(view.firmwareVersion)},
                    {"Firmware Date:", Printable(view.firmwareDate)},
                    {"Firmware Time:", Printable(view.firmwareTime)},
                    {"MAC Address:", Mac(view.mac)},
                    {"Utility Version:", std::string(kUtilityVersion)},
                    {"Utility Date:", std::string(kUtilityDate)}});
}

void RenderConfig(std::ostream& out, const DeviceConfig& config, bool json) {
  if (json) {
    Emit(out, ConfigJson(config));
    return;
  }
  const ConfigView view = MakeConfigView(config);
  std::string offered;
  for (int channel : view.offeredChannels) {
    if (!offered.empty()) offered += ' ';
    offered += ChannelName(channel);
  }
  // Only texts such as the bridge name and the SSID go through Printable here. A default key of 2
  // shows as "Key2"; without one the value is empty and PrintFields trims the line to its label.
  PrintFields(out, {{"Bridge Name:", Printable(view.bridgeName)},
                    {"Network Name (SSID):", Printable(view.ssid)},
                    {"Country/Region:", view.region},
                    {"IP Addressing:", view.dhcp ? "Obtain an IP Address Automatically"
                                                 : "Use The Following IP Address"},
                    {"IP Address:", Ip(view.ipAddress)},
                    {"Subnet Mask:", Ip(view.subnetMask)},
                    {"Default Gateway:", Ip(view.gateway)},
                    {"Network Mode:", view.infrastructure ? "Infrastructure" : "AdHoc"},
                    {"Channel:", ChannelName(view.channel)},
                    {"Offered Channels:", offered},
                    {"Encryption:", view.encryption},
                    {"Authentication Type:", view.authentication},
                    {"Default Key:",
                     view.defaultKey ? "Key" + std::to_string(*view.defaultKey) : std::string()}});
}

void RenderSurvey(std::ostream& out, const std::vector<SurveyRow>& rows, bool json) {
  if (json) {
    Emit(out, SurveyJson(rows));
    return;
  }
  TextTable table(
      {"Network Name(SSID)", "AP MAC Address", "Channel", "Signal Strength", "Security"});
  for (const SurveyRow& row : rows) {
    const SurveyCells cells = MakeSurveyCells(row);
    // The network name keeps its leading blanks, since they can belong to the name; the other
    // cells lose their grid indentation, except the MAC address, which is passed as it comes.
    table.AddRow({Printable(cells[0]), cells[1], Unindented(cells[2]), Unindented(cells[3]),
                  Unindented(cells[4])});
  }
  table.Print(out);
}

void RenderKeys(std::ostream& out, const std::array<std::string, 4>& keys, bool json) {
  if (json) {
    // The keys as `set --from` takes them.
    Emit(out, {{"key1", keys[0]}, {"key2", keys[1]}, {"key3", keys[2]}, {"key4", keys[3]}});
    return;
  }
  PrintFields(out, {{"Key1", keys[0]}, {"Key2", keys[1]}, {"Key3", keys[2]}, {"Key4", keys[3]}});
}

namespace {

// The number and order of these headers must match the cells that StatusPrinter::Print passes for
// the same mode, since PrintRow drops surplus cells and leaves missing ones blank.
std::vector<std::string> StatusHeaders(bool watch) {
  if (watch) return {"Time (UTC)", "MAC", "Signal %", "Rx (count)", "Tx (count)"};
  return {"Connect to",    "Channel/Frequency", "Signal Strength",
          "Data Received", "Data Transmitted",  "IP address"};
}

}  // namespace

// `table_` reads `output_.watch`, not the moved-from parameter. This relies on `output_` being
// declared before `table_` in the class, as members are initialized in declaration order.
StatusPrinter::StatusPrinter(std::ostream& out, StatusOutput output)
    : out_(out), output_(std::move(output)), table_(StatusHeaders(output_.watch)) {
  // The watch widths add up to 71, and four separators of two blanks make 79.
  if (output_.watch) {
    // A timestamp with milliseconds, a MAC address and the widest counters: 79 columns.
    table_.SetMinWidths({24, 17, 8, 11, 11});
  } else {
    // Room for a full network name and its access point, so the rows stay aligned.
    table_.SetMinWidths({52, 17, 15, 13, 16, 15});
  }
}

void StatusPrinter::Print(const LinkStatus& status, std::chrono::system_clock::time_point at) {
  if (output_.json) {
    Json line = {{"time", UtcTimestamp(at)}, {"mac", output_.mac}};
    // StatusJson has neither "time" nor "mac", so update adds its keys without replacing these
    // two.
    line.update(StatusJson(MakeStatusView(status)));
    Emit(out_, line);
    out_.flush();
    return;
  }
  if (!headerDone_ && !output_.quiet) table_.PrintHeader(out_);
  // Set on the first text read even when `quiet` kept the header back; JSON output never gets
  // here.
  headerDone_ = true;
  if (output_.watch) {
    const StatusView view = MakeStatusView(status);
    table_.PrintRow(out_, {UtcTimestamp(at), output_.mac,
                           view.signal ? std::to_string(*view.signal) : std::string("-"),
                           std::to_string(view.rx), std::to_string(view.tx)});
  } else {
    const StatusDisplay shown = MakeStatusDisplay(status);
    table_.PrintRow(out_, {Printable(shown.connectTo), shown.channel, shown.percent, shown.rxCount,
                           shown.txCount, shown.ip});
  }
  // Flushed after each read so that a pipe or file receives the row at once, not when a buffer
  // fills.
  out_.flush();
}

}  // namespace kx
