#include "security/wep_marker.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "common/file_io.h"
#include "common/small_file.h"

namespace kx {
namespace {

// Reads one decimal number the way a formatted read of an int does, and stops looking once the
// answer is known. Only whether the number is 0 is kept.
class MarkerNumberReader {
 public:
  // Takes the next piece; true once the answer is known (the rest need not be fed).
  bool Feed(std::string_view piece) {
    for (const char c : piece) {
      if (Step(c)) return true;
    }
    return false;
  }
  // The answer once the contents end (or were decided earlier).
  KeyFormat Result() const { return nonzero_ ? KeyFormat::kPassphrase : KeyFormat::kManual; }

 private:
  enum class Stage { kSpace, kSign, kDigits, kDone };

  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  bool Step(char c) {
    switch (stage_) {
      case Stage::kSpace:
        if (IsSpace(c)) return false;
        if (c == '+' || c == '-') {
          stage_ = Stage::kSign;
          return false;
        }
        break;
      case Stage::kSign:
        break;
      case Stage::kDigits:
        if (IsDigit(c)) {
          nonzero_ = nonzero_ || c != '0';
          return false;
        }
        stage_ = Stage::kDone;
        return true;
      case Stage::kDone:
        return true;
    }
    // First character after the white space and the sign: it must be a digit.
    if (!IsDigit(c)) {
      stage_ = Stage::kDone;
      return true;
    }
    nonzero_ = c != '0';
    stage_ = Stage::kDigits;
    return false;
  }

  Stage stage_ = Stage::kSpace;
  bool nonzero_ = false;
};

}  // namespace

KeyFormat ParseWepMarker(std::string_view contents) {
  MarkerNumberReader reader;
  reader.Feed(contents);
  return reader.Result();
}

KeyFormat ReadWepMarker(const std::filesystem::path& path) {
  const SmallFile file =
      ReadSmallFile(path, {.limit = kWepMarkerBytesExamined, .keepPrefix = true});
  if (!file.ok()) return KeyFormat::kManual;
  return ParseWepMarker(
      std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
}

WepMarkerPlace UserWepMarkerPlace(const UserFolderSources& sources) {
  WepMarkerPlace place;
  if (const std::optional<std::filesystem::path> folder = AppStateFolder(sources)) {
    place.state = *folder / kWepMarkerFileName;
  }
  place.legacy = kWepMarkerFileName;
  return place;
}

KeyFormat ReadWepMarker(const WepMarkerPlace& place) {
  std::error_code error;
  const bool stateExists =
      !place.state.empty() && std::filesystem::symlink_status(place.state, error).type() !=
                                  std::filesystem::file_type::not_found;
  if (stateExists || place.legacy.empty()) return ReadWepMarker(place.state);
  return ReadWepMarker(place.legacy);
}

MarkerWriteResult WriteWepMarker(KeyFormat format, const WepMarkerPlace& place) {
  if (place.state.empty()) return {MarkerWriteFailure::kFolder, ENOENT};
  if (const int error = CreateFolders(place.state.parent_path()); error != 0) {
    return {MarkerWriteFailure::kFolder, error};
  }
  return WriteWepMarker(format, place.state);
}

MarkerWriteResult WriteWepMarker(KeyFormat format, const std::filesystem::path& path) {
  const std::string_view text = format == KeyFormat::kPassphrase ? "1" : "0";
  const AtomicWriteResult written = WriteFileAtomically(
      path, Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0666);
  switch (written.step) {
    case AtomicWriteResult::Step::kNone:
      return {};
    case AtomicWriteResult::Step::kCreate:
      return {MarkerWriteFailure::kCreate, written.error};
    case AtomicWriteResult::Step::kWrite:
      return {MarkerWriteFailure::kWrite, written.error};
    case AtomicWriteResult::Step::kReplace:
    case AtomicWriteResult::Step::kTaken:  // not with kAnything
      break;
  }
  return {MarkerWriteFailure::kReplace, written.error};
}

}  // namespace kx
