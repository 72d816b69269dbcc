/*
 * Tests how the choice between passphrase and manual keys is kept as one number in a small file,
 * from parsing its text to storing it along with the security page. The file tests share a fixture
 * that gives each of them its own temporary directory and the path WEP inside it, where nothing
 * exists at first. They prepare that path, call the reader or the writer, and then check the
 * result, the file's text and the names left in the directory. Reading has no error result and
 * falls back to manual, while writing returns a kind of failure together with an errno value.
 */
#include "security/wep_marker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "device/records.h"
#include "security/security_page.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// The rule behind the rows: skip leading white space, take an optional sign with digits directly
// after it, and treat any value but 0 as a passphrase. Without digits at that place the result is
// manual, so "x1" and "- 1" are manual, while "1abc" stops at the a and still counts as 1.
TEST(ParseWepMarker, OneDecimalNumber) {
  // The last row needs its explicit length of 2, since a string built from the plain literal would
  // end at the leading NUL and be empty. The literal is in two pieces because "\01" would be a
  // single octal escape.
  const struct {
    std::string contents;
    KeyFormat format;
  } cases[] = {
      {"1", KeyFormat::kPassphrase},
      {"0", KeyFormat::kManual},
      {"", KeyFormat::kManual},
      {" \t\r\n1\n", KeyFormat::kPassphrase},
      {"+2", KeyFormat::kPassphrase},
      {"-1", KeyFormat::kPassphrase},
      {"-0", KeyFormat::kManual},
      {"000", KeyFormat::kManual},
      {"007", KeyFormat::kPassphrase},
      {"99999999999999999999999", KeyFormat::kPassphrase},  // too large, still not 0
      {"1abc", KeyFormat::kPassphrase},
      {"0 1", KeyFormat::kManual},  // only the first number counts
      {"x1", KeyFormat::kManual},
      {"- 1", KeyFormat::kManual},
      {"+", KeyFormat::kManual},
      {std::string("\0"
                   "1",
                   2),
       KeyFormat::kManual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    EXPECT_EQ(ParseWepMarker(c.contents), c.format);
  }
}

class WepMarkerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs a writable string, and dir_ can be taken
    // from it only after the call. If the call fails, the fatal assertion keeps the test body from
    // running.
    std::string pattern = (fs::path(::testing::TempDir()) / "kx-wep-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    marker_ = dir_ / "WEP";
  }
  void TearDown() override {
    // Write permission comes back first, because one test takes it away and a user other than root
    // could not delete the entries without it. The error code overloads keep cleanup from
    // throwing.
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // Follows links. A file that cannot be opened gives an empty text, so comparing with "0" or "1"
  // also proves that the file exists.
  static std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    return whole.str();
  }
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the caller reads it.
  static void Put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The names in the directory, to see that no temporary file is left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order. After sorting, upper case comes before lower case,
    // hence "WEP" ahead of "precious".
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  fs::path marker_;
};

TEST_F(WepMarkerFile, WhatCannotBeReadIsManual) {
  EXPECT_EQ(ReadWepMarker(marker_), KeyFormat::kManual);  // missing
  fs::create_directory(marker_);
  EXPECT_EQ(ReadWepMarker(marker_), KeyFormat::kManual);  // a directory
  fs::remove(marker_);
  // A blocking open of a FIFO for reading waits until someone opens it for writing. Nobody does
  // here, so a reader that opened it that way would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo(marker_.c_str(), 0600), 0);
  EXPECT_EQ(ReadWepMarker(marker_), KeyFormat::kManual);  // a FIFO with no writer: no wait
  fs::remove(marker_);
  Put(marker_, "yes");
  EXPECT_EQ(ReadWepMarker(marker_), KeyFormat::kManual);  // no number
}

// Reading follows a link, unlike writing, which replaces the link itself.
TEST_F(WepMarkerFile, ReadsThroughALinkToAFile) {
  Put(dir_ / "elsewhere", "1");
  fs::create_symlink(dir_ / "elsewhere", marker_);
  EXPECT_EQ(ReadWepMarker(marker_), KeyFormat::kPassphrase);
}

TEST_F(WepMarkerFile, WritesOneCharacterAndReadsItBack) {
  ASSERT_TRUE(WriteWepMarker(KeyFormat::kPassphrase, marker_).ok());
  EXPECT_EQ(Contents(marker_), "1");
  EXPECT_EQ(ReadWepMarker(marker_), KeyFormat::kPassphrase);
  ASSERT_TRUE(WriteWepMarker(KeyFormat::kManual, marker_).ok());
  EXPECT_EQ(Contents(marker_), "0");
  // kNone has no text of its own: it is written as 0 and would read back as kManual.
  ASSERT_TRUE(WriteWepMarker(KeyFormat::kNone, marker_).ok());
  EXPECT_EQ(Contents(marker_), "0");
  EXPECT_EQ(Names(), std::vector<std::string>{"WEP"});
}

TEST_F(WepMarkerFile, APlantedLinkIsReplacedNotFollowed) {
  const fs::path target = dir_ / "precious";
  Put(target, "do not touch");
  fs::create_symlink(target, marker_);
  ASSERT_TRUE(WriteWepMarker(KeyFormat::kPassphrase, marker_).ok());
  EXPECT_EQ(Contents(target), "do not touch");
  // symlink_status looks at the entry itself. A status that follows links would report a regular
  // file even if the link were still there, because its target is one.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marker_)));
  EXPECT_EQ(Contents(marker_), "1");

  // A dangling link is replaced as well, and nothing is created where it pointed.
  fs::remove(marker_);
  fs::create_symlink(dir_ / "nowhere", marker_);
  ASSERT_TRUE(WriteWepMarker(KeyFormat::kManual, marker_).ok());
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marker_)));
  EXPECT_EQ(Names(), (std::vector<std::string>{"WEP", "precious"}));
}

TEST_F(WepMarkerFile, ADirectoryInTheWayFailsToReplace) {
  fs::create_directory(marker_);
  // The surrounding directory is writable, so the failure comes at the replacing step and not at
  // creation. The names checked below show that a failed write cleans up after itself too.
  const MarkerWriteResult result = WriteWepMarker(KeyFormat::kPassphrase, marker_);
  EXPECT_EQ(result.failure, MarkerWriteFailure::kReplace);
  EXPECT_NE(result.error_number, 0);
  EXPECT_TRUE(fs::is_directory(marker_));
  EXPECT_EQ(Names(), std::vector<std::string>{"WEP"});
}

TEST_F(WepMarkerFile, AMissingDirectoryFailsToCreate) {
  // Given a bare path, the writer does not create missing parent folders. The overload taking a
  // WepMarkerPlace does.
  const MarkerWriteResult result = WriteWepMarker(KeyFormat::kPassphrase, dir_ / "gone" / "WEP");
  EXPECT_EQ(result.failure, MarkerWriteFailure::kCreate);
  EXPECT_EQ(result.error_number, ENOENT);
}

// Root writes into any directory, so as root the write runs in a child that gives up root first.
TEST_F(WepMarkerFile, AnUnwritableDirectoryFailsAndKeepsTheOldMarker) {
  Put(marker_, "1");
  // Mode 0555 still allows listing and reading, but no new entry. The write therefore fails at
  // creation with EACCES, although the marker file itself stays writable for its owner.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  // Returns a bool instead of using EXPECT, because a failure recorded inside the forked child
  // would be lost with it. The exit status carries the answer to the parent.
  const auto attempt = [&] {
    const MarkerWriteResult result = WriteWepMarker(KeyFormat::kManual, marker_);
    return result.failure == MarkerWriteFailure::kCreate && result.error_number == EACCES;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(attempt());
  } else {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      // The group has to change first, since a process that has given up root may no longer set
      // it. _exit skips the exit handlers and buffered output inherited from the parent.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      ::_exit(attempt() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write did not fail as expected; 2: setuid failed";
  }
  EXPECT_EQ(Contents(marker_), "1");
  EXPECT_EQ(Names(), std::vector<std::string>{"WEP"});
}

// The place in the user's state folder, with the legacy marker of the current folder.
TEST_F(WepMarkerFile, TheStateFileIsReadAndTheLegacyOneOnlyWhileThereIsNone) {
  const WepMarkerPlace place{dir_ / "state" / "kx520" / "WEP", dir_ / "WEP"};
  EXPECT_EQ(ReadWepMarker(place), KeyFormat::kManual);  // neither exists
  Put(place.legacy, "1");
  EXPECT_EQ(ReadWepMarker(place), KeyFormat::kPassphrase);  // nothing lost from before
  fs::create_directories(place.state.parent_path());
  Put(place.state, "0");
  EXPECT_EQ(ReadWepMarker(place), KeyFormat::kManual);  // the state file wins
  fs::remove(place.state);
  // The legacy marker still says 1, so a manual result shows that the dangling link alone is
  // enough to rule out the fallback.
  fs::create_symlink(dir_ / "nowhere", place.state);
  EXPECT_EQ(ReadWepMarker(place), KeyFormat::kManual);  // a dangling link still counts
  // No state folder known: only the legacy marker.
  EXPECT_EQ(ReadWepMarker(WepMarkerPlace{{}, place.legacy}), KeyFormat::kPassphrase);
}

TEST_F(WepMarkerFile, WritesGoToTheStateFolderAndNeverToTheCurrentFolder) {
  const fs::path work = dir_ / "work";
  fs::create_directory(work);
  Put(work / "WEP", "1");
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process. Results are therefore kept in locals and
  // asserted only after it is restored: an ASSERT returning early would leave later tests in a
  // folder that TearDown deletes.
  fs::current_path(work);
  UserFolderSources sources;
  sources.xdgStateHome = (dir_ / "state").string();
  const WepMarkerPlace place = UserWepMarkerPlace(sources);
  const MarkerWriteResult written = WriteWepMarker(KeyFormat::kManual, place);
  const KeyFormat read = ReadWepMarker(place);
  fs::current_path(before);

  ASSERT_TRUE(written.ok()) << written.error_number;
  EXPECT_EQ(place.state, dir_ / "state" / "kx520" / "WEP");
  EXPECT_EQ(Contents(place.state), "0");
  EXPECT_EQ(read, KeyFormat::kManual);
  EXPECT_EQ(Contents(work / "WEP"), "1");  // the old marker is left as it was
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
}

TEST_F(WepMarkerFile, AStateFolderThatCannotBeMadeIsReported) {
  const WepMarkerPlace none{{}, marker_};
  MarkerWriteResult result = WriteWepMarker(KeyFormat::kPassphrase, none);
  EXPECT_EQ(result.failure, MarkerWriteFailure::kFolder);
  EXPECT_EQ(result.error_number, ENOENT);
  EXPECT_FALSE(fs::exists(marker_));  // never the legacy file

  // A regular file named "state" makes it impossible to create folders below it, which gives
  // ENOTDIR, where the empty path above gave ENOENT.
  Put(dir_ / "state", "a file where the folder belongs");
  result =
      WriteWepMarker(KeyFormat::kPassphrase, WepMarkerPlace{dir_ / "state" / "kx520" / "WEP", {}});
  EXPECT_EQ(result.failure, MarkerWriteFailure::kFolder);
  EXPECT_EQ(result.error_number, ENOTDIR);
}

TEST_F(WepMarkerFile, StoreWritesTheFieldsAndTheMarkerWhateverTheMode) {
  DeviceConfig config;
  config.set_wepType(kWepType64);
  config.set_wepEnabled(1);
  SecurityPageState page = ShowSecurityPage(config, KeyFormat::kManual);
  page = ClickKeyFormat(page, KeyFormat::kPassphrase).page;
  page = ClickWepMode(page, WepMode::kDisable).page;
  ASSERT_TRUE(StoreSecurityPage(page, config, WepMarkerPlace{marker_, {}}).ok());
  EXPECT_EQ(config.wepEnabled(), 0);
  EXPECT_EQ(Contents(marker_), "1");

  // A marker that cannot be written still leaves the fields stored.
  fs::remove(marker_);
  // The directory makes the replacement fail, yet the new type and the enabled flag are expected
  // in config. A failure result therefore does not mean that nothing was stored.
  fs::create_directory(marker_);
  page = ClickWepMode(page, WepMode::kWep128).page;
  EXPECT_EQ(StoreSecurityPage(page, config, WepMarkerPlace{marker_, {}}).failure,
            MarkerWriteFailure::kReplace);
  EXPECT_EQ(config.wepType(), kWepType128);
  EXPECT_EQ(config.wepEnabled(), 1);
}

}  // namespace
}  // namespace kx
