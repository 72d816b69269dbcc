// kx520ctl's output: aligned text columns for people, one JSON document for scripts (--json).
// MAC addresses appear as "aa-bb-cc-dd-ee-ff" in both. Every command's JSON speaks one
// vocabulary: a thing has the same key wherever it appears ("name", "mac", "ip", ...), and a
// setting has the key and the value text that its `set` option takes (settings/config_fields.h).
// Texts that come from a bridge are printed with their control characters replaced by '?' in text
// output, so a bridge name cannot drive the terminal; JSON escapes them and replaces bytes that are
// not UTF-8.
#pragma once

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_code.h"
#include "cli/text_table.h"
#include "common/bytes.h"
#include "settings/device_views.h"

namespace kx {

struct ListRow {
  int position = 0;  // 1-based, as BRIDGE accepts it
  std::string name;
  MacAddress mac{};
  std::string adapter;
  std::array<std::uint8_t, 6> identity{};
  std::string vendor;
  std::string product;
  std::string brand;
  // The other listed addresses that answer with the same identity (at most one of them all is
  // the bridge it claims to be); JSON "identity_shared_with".
  std::vector<MacAddress> identitySharedWith;
  // The other bridges that answered from this row's MAC address (another name or identity);
  // JSON "mac_shared_with", each with its "name" and "identity".
  struct SharedMac {
    std::string name;
    MacAddress identity{};
  };
  std::vector<SharedMac> macSharedWith;
};

void RenderList(std::ostream& out, const std::vector<ListRow>& rows, bool json);
void RenderInfo(std::ostream& out, const InfoView& view, bool json);
void RenderConfig(std::ostream& out, const DeviceConfig& config, bool json);
void RenderSurvey(std::ostream& out, const std::vector<SurveyRow>& rows, bool json);
void RenderKeys(std::ostream& out, const std::array<std::string, 4>& keys, bool json);

// How status reads are printed.
struct StatusOutput {
  bool json = false;
  // status --watch: as text, rows of a table that fits 80 columns (time, MAC, signal, counters);
  // without it the Status page's texts.
  bool watch = false;
  // No header: only the rows.
  bool quiet = false;
  std::string mac;  // the bridge's, in every row and JSON line
};

// Status reads, one at a time: as JSON one object per line (StatusJson with "time" and "mac");
// as text a header once and one aligned row per read.
class StatusPrinter {
 public:
  StatusPrinter(std::ostream& out, StatusOutput output);
  // One read, made at `at`.
  void Print(const LinkStatus& status, std::chrono::system_clock::time_point at);

 private:
  std::ostream& out_;
  StatusOutput output_;
  bool headerDone_ = false;
  TextTable table_;
};

// The JSON documents of the commands' results, which the one-bridge commands print whole and a
// fleet run puts into each bridge's object (cli/fleet.h).
nlohmann::json InfoJson(const InfoView& view);
// The settings as `set` takes them (never a key or password), and the channels offered, which
// follow from the region.
inline constexpr std::string_view kOfferedChannelsKey = "offered_channels";
nlohmann::json ConfigJson(const DeviceConfig& config);
nlohmann::json StatusJson(const StatusView& view);
nlohmann::json SurveyJson(const std::vector<SurveyRow>& rows);
// One document on one line; bytes from a bridge that are not UTF-8 become U+FFFD.
void EmitJson(std::ostream& out, const nlohmann::json& document);

// A failure as scripts read it under --json: {"error": {"kind", "exit_code", "message"}}, with
// one kind per exit code and the sentence that standard error shows.
nlohmann::json ErrorJson(const CliError& error);
// The kind of an exit code in ErrorJson: "usage", "no_such_bridge", ...
std::string_view ErrorKind(ExitCode code);

// Replaces control characters (below 0x20, and 0x7F) with '?'.
std::string Printable(std::string_view text);

}  // namespace kx
