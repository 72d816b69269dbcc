// kx520ctl's output: aligned text columns for people, one JSON document for scripts (--json).
// MAC addresses appear as "aa-bb-cc-dd-ee-ff" in both. Texts that come from a bridge are printed
// with their control characters replaced by '?' in text output, so a bridge name cannot drive
// the terminal; JSON escapes them and replaces bytes that are not UTF-8.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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
};

void RenderList(std::ostream& out, const std::vector<ListRow>& rows, bool json);
void RenderInfo(std::ostream& out, const InfoView& view, bool json);
void RenderConfig(std::ostream& out, const ConfigView& view, bool json);
void RenderSurvey(std::ostream& out, const std::vector<SurveyRow>& rows, bool json);
void RenderKeys(std::ostream& out, const std::array<std::string, 4>& keys, bool json);

// Status reads, one at a time: as JSON one object per line; as text a header once (Begin) and
// one aligned row per read.
class StatusPrinter {
 public:
  StatusPrinter(std::ostream& out, bool json);
  // One read: its view as JSON, or the Status page's texts of it as a row.
  void Print(const LinkStatus& status);

 private:
  std::ostream& out_;
  bool json_;
  bool headerDone_ = false;
  TextTable table_;
};

// The JSON documents of the commands' results, which the one-bridge commands print whole and a
// fleet run puts into each bridge's object (cli/fleet.h).
nlohmann::json InfoJson(const InfoView& view);
nlohmann::json ConfigJson(const ConfigView& view);
nlohmann::json StatusJson(const StatusView& view);
nlohmann::json SurveyJson(const std::vector<SurveyRow>& rows);
// One document on one line; bytes from a bridge that are not UTF-8 become U+FFFD.
void EmitJson(std::ostream& out, const nlohmann::json& document);

// Replaces control characters (below 0x20, and 0x7F) with '?'.
std::string Printable(std::string_view text);

}  // namespace kx
