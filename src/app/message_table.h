// The message table: keyed texts read once at start-up from "message.txt": the one in the
// current folder when there is one, otherwise the one installed with the program (under
// share/kx520/ of its installation; MessageTablePath).
//
// File format, as the loader reads it: lines of a key, one or more spaces, and a text; "**"
// starts a comment that runs to the end of the line. Lines are read in pieces of at most 254
// characters (a longer line gives several pieces, each handled as a line of its own), and only
// the first 200 pieces are examined; empty and comment lines count towards the 200. For a piece:
//   - "**" and everything after it are cut off;
//   - the key is the first word: leading white space skipped, then everything up to the next
//     white space (space, tab, line end, ...);
//   - from the position equal to the key's length, counted from the start of the piece, the
//     first space (0x20) whose next character is not a space (the end of the piece counts as
//     not a space) separates: the text is everything after it, the line end included unless
//     the comment cut it off. Only the space separates; a tab does not.
//   - no word, or no such space: no entry.
// Line ends are read as in text mode: CR LF becomes LF. A NUL byte ends the piece's text.
// Keys and texts have rooms of 59 characters: a piece whose key is longer gives no entry (a cut
// key could pose as another key); a longer text is cut to its first 59 characters.
#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct MessageEntry {
  std::string key;
  std::string text;
};

class MessageTable {
 public:
  static constexpr std::size_t kCapacity = 200;    // entries, and pieces examined
  static constexpr std::size_t kFieldLength = 59;  // characters of a key or a text
  static constexpr std::size_t kPieceLength = 254;

  // Appends an entry. Refuses (false, table unchanged) an empty key, a key longer than
  // kFieldLength, or a full table; cuts the text to kFieldLength characters.
  bool Add(std::string_view key, std::string_view text);

  const std::vector<MessageEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<MessageEntry> entries_;
};

// The name of the message table file.
inline constexpr std::string_view kMessageTableFileName = "message.txt";

// Which message table the window reads: "message.txt" in `currentFolder` when anything stands at
// that name (it takes precedence, as it always did; one that cannot be read then gives an empty
// table), otherwise the copy installed with the program `programFile` (InstalledDataFile).
std::filesystem::path MessageTablePath(const std::filesystem::path& programFile,
                                       const std::filesystem::path& currentFolder = ".");

// Reads the table from the file at path ("message.txt" in the current directory by default),
// through ReadSmallFile: only as many bytes as 200 pieces can take, and never from anything but
// a regular file (a FIFO there would hold up the start of the window). A file that cannot be
// read gives an empty table. Reads at most 200 pieces of the file.
MessageTable LoadMessageTable(const std::filesystem::path& path = "message.txt");

// Reads the table from a stream (same rules; reads at most 200 pieces of it).
MessageTable LoadMessageTable(std::istream& in);

// Reads the table from the contents of a file.
MessageTable ParseMessageTable(std::string_view contents);

// The first entry whose key equals key exactly (case-sensitive): true and its text copied into
// text. Otherwise false and text unchanged.
bool LookupMessage(const MessageTable& table, std::string_view key, std::string& text);

}  // namespace kx
