#include "app/message_table.h"

#include <cstdio>
#include <streambuf>
#include <system_error>

#include "common/small_file.h"
#include "common/user_folders.h"

namespace kx {
namespace {

// White space as the C "%s" conversion skips it.
bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A stream buffer may throw on a read error (a file stream opened on a directory does); that
// ends the input like its end does.
class StreamSource {
 public:
  explicit StreamSource(std::streambuf* buffer) : buffer_(buffer) {}
  int Get() {
    return Read([](std::streambuf& buffer) { return buffer.sbumpc(); });
  }
  int Peek() {
    return Read([](std::streambuf& buffer) { return buffer.sgetc(); });
  }

 private:
  template <typename ReadFn>
  int Read(ReadFn read) {
    if (buffer_ == nullptr) return EOF;
    try {
      const auto c = read(*buffer_);
      if (c != std::streambuf::traits_type::eof()) return c;
    } catch (...) {
    }
    buffer_ = nullptr;
    return EOF;
  }

  std::streambuf* buffer_;
};

class ViewSource {
 public:
  explicit ViewSource(std::string_view contents) : contents_(contents) {}
  int Get() {
    const int c = Peek();
    if (c != EOF) ++pos_;
    return c;
  }
  int Peek() const {
    return pos_ < contents_.size() ? static_cast<unsigned char>(contents_[pos_]) : EOF;
  }

 private:
  std::string_view contents_;
  std::size_t pos_ = 0;
};

// Reads the next piece: characters up to and including a line end, at most kPieceLength of
// them. CR LF is read as LF, as text mode does. False at the end of the input.
template <typename Source>
bool ReadPiece(Source& source, std::string& piece) {
  piece.clear();
  while (piece.size() < MessageTable::kPieceLength) {
    int c = source.Get();
    if (c == EOF) break;
    if (c == '\r' && source.Peek() == '\n') c = source.Get();
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece.empty();
}

void AddPiece(std::string_view line, MessageTable& table) {
  // The piece is an 8-bit C text: it ends at its first NUL.
  line = line.substr(0, line.find('\0'));
  line = line.substr(0, line.find("**"));

  std::size_t start = 0;
  while (start < line.size() && IsWhiteSpace(line[start]))
    ++start;
  std::size_t end = start;
  while (end < line.size() && !IsWhiteSpace(line[end]))
    ++end;
  const std::string_view key = line.substr(start, end - start);
  if (key.empty()) return;

  // The search starts at the key's length from the start of the line, not at the key's end:
  // with leading blanks it may stop before the key and take the key into the text.
  for (std::size_t pos = key.size(); pos < line.size(); ++pos) {
    if (line[pos] == ' ' && (pos + 1 == line.size() || line[pos + 1] != ' ')) {
      table.Add(key, line.substr(pos + 1));
      return;
    }
  }
}

template <typename Source>
MessageTable Load(Source& source) {
  MessageTable table;
  std::string piece;
  for (std::size_t reads = 0; reads < MessageTable::kCapacity && ReadPiece(source, piece);
       ++reads) {
    AddPiece(piece, table);
  }
  return table;
}

}  // namespace

bool MessageTable::Add(std::string_view key, std::string_view text) {
  if (key.empty() || key.size() > kFieldLength || entries_.size() >= kCapacity) return false;
  entries_.push_back({std::string(key), std::string(text.substr(0, kFieldLength))});
  return true;
}

std::filesystem::path MessageTablePath(const std::filesystem::path& programFile,
                                       const std::filesystem::path& currentFolder) {
  const std::filesystem::path local = currentFolder / kMessageTableFileName;
  std::error_code error;
  if (std::filesystem::symlink_status(local, error).type() !=
      std::filesystem::file_type::not_found) {
    return local;
  }
  return InstalledDataFile(programFile, kMessageTableFileName);
}

MessageTable LoadMessageTable(const std::filesystem::path& path) {
  // A piece takes at most kPieceLength characters, one more byte when it ends in CR LF.
  constexpr std::size_t kMostExamined = MessageTable::kCapacity * (MessageTable::kPieceLength + 1);
  const SmallFile file = ReadSmallFile(path, {.limit = kMostExamined, .keepPrefix = true});
  if (!file.ok()) return {};
  return ParseMessageTable(
      std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
}

MessageTable LoadMessageTable(std::istream& in) {
  if (!in) return {};
  StreamSource source(in.rdbuf());
  return Load(source);
}

MessageTable ParseMessageTable(std::string_view contents) {
  ViewSource source(contents);
  return Load(source);
}

bool LookupMessage(const MessageTable& table, std::string_view key, std::string& text) {
  for (const MessageEntry& entry : table.entries()) {
    if (entry.key == key) {
      text = entry.text;
      return true;
    }
  }
  return false;
}

}  // namespace kx
