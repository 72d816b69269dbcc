#include "app/message_table.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kx {
namespace {

using std::string_literals::operator""s;

std::optional<std::string> Lookup(const MessageTable& table, std::string_view key) {
  std::string text;
  if (!LookupMessage(table, key, text)) return std::nullopt;
  return text;
}

// One file of one line each: which text the key gets (nullopt: no entry at all).
TEST(MessageTable, LineRules) {
  const struct {
    std::string contents;
    std::string_view key;
    std::optional<std::string> text;
  } cases[] = {
      // The comment cuts the line; the text keeps the blank before it, not the line end.
      {"MESSAGE_NAME   Notice **more words\n", "MESSAGE_NAME", "Notice "},
      {"MESSAGE_NAME Notice\n", "MESSAGE_NAME", "Notice\n"},
      {"MESSAGE_NAME Notice", "MESSAGE_NAME", "Notice"},
      {"KEY two  words  \n", "KEY", "two  words  \n"},
      // No space-separated text.
      {"MESSAGE_NAME\n", "MESSAGE_NAME", std::nullopt},
      {"MESSAGE_NAME", "MESSAGE_NAME", std::nullopt},
      {"MESSAGE_NAME\tNotice\n", "MESSAGE_NAME", std::nullopt},
      // A tab after the separating space belongs to the text.
      {"KEY \tNotice\n", "KEY", "\tNotice\n"},
      // A space at the end of the line separates an empty text (or just the line end).
      {"KEY \n", "KEY", "\n"},
      {"KEY **comment\n", "KEY", ""},
      // Comments: whole line, and a marker inside the key.
      {"** KEY text\n", "KEY", std::nullopt},
      {"KEY**x text\n", "KEY", std::nullopt},
      // Leading blanks: the search for the space starts at the key's length from the start of
      // the line, so it may take the key into the text.
      {"  KEY text\n", "KEY", "text\n"},
      {"    AB text\n", "AB", "AB text\n"},
      // Line ends as text mode reads them.
      {"KEY Notice\r\n", "KEY", "Notice\n"},
      {"KEY a\rb\n", "KEY", "a\rb\n"},
      // A NUL ends the line's text.
      {"KEY te\0xt\n"s, "KEY", "te"},
      {"\0KEY text\n"s, "KEY", std::nullopt},
      // Rooms of 59 characters: a longer key gives no entry, a longer text is cut.
      {"K2345678901234567890123456789012345678901234567890123456789 t\n",
       "K2345678901234567890123456789012345678901234567890123456789", "t\n"},
      {"K23456789012345678901234567890123456789012345678901234567890 t\n",
       "K23456789012345678901234567890123456789012345678901234567890", std::nullopt},
      {"KEY " + std::string(70, 'x') + "\n", "KEY", std::string(59, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    const MessageTable table = ParseMessageTable(c.contents);
    EXPECT_EQ(Lookup(table, c.key), c.text);
    EXPECT_LE(table.size(), 1u);
  }
}

TEST(MessageTable, FirstKeyWinsAndKeysAreCaseSensitive) {
  const MessageTable table = ParseMessageTable(
      "MESSAGE_NAME First\n"
      "MESSAGE_NAME Second\n"
      "message_name lower\n");
  EXPECT_EQ(Lookup(table, "MESSAGE_NAME"), "First\n");
  EXPECT_EQ(Lookup(table, "message_name"), "lower\n");
  EXPECT_EQ(Lookup(table, "Message_Name"), std::nullopt);
  EXPECT_EQ(Lookup(table, "MESSAGE"), std::nullopt);

  std::string text = "unchanged";
  EXPECT_FALSE(LookupMessage(table, "NONE", text));
  EXPECT_EQ(text, "unchanged");
}

// Only the first 200 reads are examined; comment lines and empty lines count.
TEST(MessageTable, OnlyTheFirst200LinesCount) {
  std::string contents = "** a comment\n\n";
  for (int i = 2; i < 250; ++i)
    contents += "K" + std::to_string(i) + " v\n";
  const MessageTable table = ParseMessageTable(contents);
  EXPECT_EQ(Lookup(table, "K2"), "v\n");
  EXPECT_EQ(Lookup(table, "K199"), "v\n");
  EXPECT_EQ(Lookup(table, "K200"), std::nullopt);
  EXPECT_EQ(table.size(), 198u);
}

// A line longer than 254 characters is read in pieces, each piece a line of its own and a read
// of its own.
TEST(MessageTable, LongLinesAreReadInPieces) {
  const std::string first = "A " + std::string(252, 'y');  // exactly one read
  const MessageTable split = ParseMessageTable(first + "B text\n");
  EXPECT_EQ(Lookup(split, "A"), std::string(59, 'y'));
  EXPECT_EQ(Lookup(split, "B"), "text\n");

  // 199 short lines and a long one: its second piece would be read 201.
  std::string contents;
  for (int i = 0; i < 199; ++i)
    contents += "K" + std::to_string(i) + " v\n";
  const MessageTable limited = ParseMessageTable(contents + first + "B text\n");
  EXPECT_EQ(Lookup(limited, "A"), std::string(59, 'y'));
  EXPECT_EQ(Lookup(limited, "B"), std::nullopt);

  // A line end that falls just past a piece is a piece of its own, giving no entry.
  const MessageTable lineEnd = ParseMessageTable(first + "\nC text\n");
  EXPECT_EQ(Lookup(lineEnd, "C"), "text\n");
  EXPECT_EQ(lineEnd.size(), 2u);
}

TEST(MessageTable, StreamAndStringReadTheSame) {
  const std::string contents = "X one\r\n** c\nY two **c\nZ\tthree\n";
  std::istringstream in(contents);
  const MessageTable fromStream = LoadMessageTable(in);
  const MessageTable fromString = ParseMessageTable(contents);
  ASSERT_EQ(fromStream.size(), 2u);
  ASSERT_EQ(fromString.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(fromStream.entries()[i].key, fromString.entries()[i].key);
    EXPECT_EQ(fromStream.entries()[i].text, fromString.entries()[i].text);
  }
}

class MessageTableFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kx_message_table_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path dir_;
};

TEST_F(MessageTableFile, ReadsTheFileAtThePath) {
  const auto path = dir_ / "message.txt";
  std::ofstream(path, std::ios::binary) << "MESSAGE_NAME Notice\r\nOTHER text\n";
  const MessageTable table = LoadMessageTable(path);
  EXPECT_EQ(Lookup(table, "MESSAGE_NAME"), "Notice\n");
  EXPECT_EQ(Lookup(table, "OTHER"), "text\n");
}

TEST_F(MessageTableFile, MissingOrUnreadableFileGivesAnEmptyTable) {
  EXPECT_TRUE(LoadMessageTable(dir_ / "missing.txt").empty());
  EXPECT_TRUE(LoadMessageTable(dir_).empty());  // a directory

  // A file stream on a directory, whose reads throw.
  std::ifstream directory(dir_);
  EXPECT_TRUE(LoadMessageTable(directory).empty());
}

// The window's table: the current folder's when it has one, else the one installed beside the
// program.
TEST_F(MessageTableFile, TheCurrentFoldersTableTakesPrecedenceOverTheInstalledOne) {
  const std::filesystem::path program = dir_ / "bin" / "kx520-util";
  const std::filesystem::path installed = dir_ / "share" / "kx520" / "message.txt";
  EXPECT_EQ(MessageTablePath(program, dir_), installed);
  EXPECT_EQ(MessageTablePath("/usr/bin/kx520-util", dir_),
            std::filesystem::path("/usr/share/kx520/message.txt"));

  std::ofstream(dir_ / "message.txt") << "MESSAGE_NAME Mine\n";
  EXPECT_EQ(MessageTablePath(program, dir_), dir_ / "message.txt");
  // Whatever stands at the name wins, as it did when only the current folder was read.
  std::filesystem::remove(dir_ / "message.txt");
  std::filesystem::create_directory(dir_ / "message.txt");
  EXPECT_EQ(MessageTablePath(program, dir_), dir_ / "message.txt");
}

TEST(MessageTable, AddRefusesWhatDoesNotFit) {
  MessageTable table;
  EXPECT_FALSE(table.Add("", "text"));
  EXPECT_FALSE(table.Add(std::string(60, 'k'), "text"));
  for (std::size_t i = 0; i < MessageTable::kCapacity; ++i) {
    ASSERT_TRUE(table.Add("K" + std::to_string(i), ""));
  }
  EXPECT_FALSE(table.Add("ONE_MORE", "text"));
  EXPECT_EQ(table.size(), MessageTable::kCapacity);
}

}  // namespace
}  // namespace kx
