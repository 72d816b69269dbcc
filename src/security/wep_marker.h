// The WEP marker file: one character on the PC, shared by all bridges, that remembers whether the
// keys last applied were made from a passphrase ("1") or typed by hand ("0"). The bridge does not
// keep this; the Security page reads the marker when it shows a bridge's settings and Apply
// rewrites it.
//
// The file is "WEP" in the user's state folder (WepMarkerPlace): $XDG_STATE_HOME/kx520/WEP, by
// default ~/.local/state/kx520/WEP. Earlier versions kept it in the current folder; such a file
// is still read while the state file does not exist, and never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/user_folders.h"

namespace kx {

// The Key Format group of the Security page; kNone only before a page was first shown.
enum class KeyFormat : std::uint8_t { kNone, kPassphrase, kManual };

inline constexpr std::string_view kWepMarkerFileName = "WEP";

// Reads the marker's contents as the page does: skips leading white space, then reads one decimal
// number (an optional sign and at least one digit). A number other than 0 means kPassphrase;
// anything else (no number, only zeros, empty contents) means kManual. Digits after the number
// and any further contents are not looked at. A number too large for any integer type still
// counts as not 0.
KeyFormat ParseWepMarker(std::string_view contents);

// How much of the marker file ReadWepMarker looks at; a number that starts later is not read.
inline constexpr std::size_t kWepMarkerBytesExamined = 4096;

// Reads the first kWepMarkerBytesExamined bytes of the marker file at path (ReadSmallFile) with
// ParseWepMarker's rule. A missing or unreadable file, or one that is not a regular file (a FIFO
// or a device is never opened for reading and so never blocks), reads as kManual; it is not an
// error. A symbolic link to a regular file is read through.
KeyFormat ReadWepMarker(const std::filesystem::path& path);

// Where the marker is kept.
struct WepMarkerPlace {
  // The marker that is read and written: <state folder>/kx520/WEP. Empty when no state folder
  // is known; then nothing is written.
  std::filesystem::path state;
  // Read instead while nothing exists at `state`: the marker an earlier version left in the
  // current folder. Never written. Empty: none.
  std::filesystem::path legacy;
};

// The place for the user that `sources` describe (AppStateFolder), with "WEP" of the current
// folder as the legacy file.
WepMarkerPlace UserWepMarkerPlace(const UserFolderSources& sources);

// Reads the marker at place.state, or, when there is nothing at all at that name (a dangling
// symbolic link counts as something), the legacy one; as ReadWepMarker(path) does.
KeyFormat ReadWepMarker(const WepMarkerPlace& place);

enum class MarkerWriteFailure : std::uint8_t {
  kNone,
  kCreate,   // the temporary file beside the marker could not be created
  kWrite,    // writing or flushing it to the disk failed
  kReplace,  // it could not be renamed over the marker (for example the marker is a directory)
  kFolder,   // the marker's folder could not be created, or no folder is known (ENOENT)
};

struct MarkerWriteResult {
  MarkerWriteFailure failure = MarkerWriteFailure::kNone;
  int error_number = 0;  // errno of the failing call; 0 on success
  bool ok() const { return failure == MarkerWriteFailure::kNone; }
};

// Writes the marker at path anew: "1" for kPassphrase, "0" for kManual or kNone, no line end.
//
// The text goes to a new temporary file in the same directory (a unique hidden name, created with
// O_CREAT | O_EXCL | O_NOFOLLOW so no planted file or link is ever opened), is flushed to the
// disk, and the file is renamed over the marker; the directory is then flushed too. So a crash
// leaves either the old marker or the new one, never an empty or half-written one, and a symbolic
// link planted at the marker's name is replaced by the new file, never followed: its target stays
// untouched. The new file gets mode 0666 less the umask, as any file the program creates.
//
// Failure leaves the old marker (if any) as it was and removes the temporary file. Failures are
// only reported here: Apply goes on with the bridge whatever this returns and tells the user once
// that the key format could not be remembered; that message is the caller's.
[[nodiscard]] MarkerWriteResult WriteWepMarker(KeyFormat format, const std::filesystem::path& path);

// Writes the marker at place.state (never at place.legacy), first creating its folder and the
// missing folders above it (CreateFolders, mode 0700). kFolder with ENOENT when place.state is
// empty.
[[nodiscard]] MarkerWriteResult WriteWepMarker(KeyFormat format, const WepMarkerPlace& place);

}  // namespace kx
