// The message table loader on arbitrary file contents: never overruns, and every entry fits
// its rooms and obeys the line rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "app/message_table.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool HasWhiteSpace(std::string_view text) {
  return text.find_first_of(" \t\n\v\f\r") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  const kx::MessageTable table = kx::ParseMessageTable(contents);

  Require(table.size() <= kx::MessageTable::kCapacity);
  for (const kx::MessageEntry& entry : table.entries()) {
    Require(!entry.key.empty() && entry.key.size() <= kx::MessageTable::kFieldLength);
    Require(entry.text.size() <= kx::MessageTable::kFieldLength);
    Require(!HasWhiteSpace(entry.key));
    Require(entry.key.find('\0') == std::string::npos);
    Require(entry.text.find('\0') == std::string::npos);
    Require(entry.key.find("**") == std::string::npos);
    Require(entry.text.find("**") == std::string::npos);

    // The first entry of a key is the one found.
    std::string text;
    Require(kx::LookupMessage(table, entry.key, text));
  }

  // The stream reader reads the same table.
  std::istringstream in{std::string(contents)};
  const kx::MessageTable fromStream = kx::LoadMessageTable(in);
  Require(fromStream.size() == table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    Require(fromStream.entries()[i].key == table.entries()[i].key);
    Require(fromStream.entries()[i].text == table.entries()[i].text);
  }

  std::string text = "unchanged";
  if (!kx::LookupMessage(table, "MESSAGE_NAME", text)) Require(text == "unchanged");
  return 0;
}
