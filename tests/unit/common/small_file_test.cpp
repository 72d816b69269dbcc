// ReadSmallFile: regular files up to a limit, pipes and FIFOs until their writer is done, a wait
// that the cancel descriptor ends at once, and every other kind refused with its cause; and the
// write side's check of what a name holds.
#include "common/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace kx {
namespace {

namespace fs = std::filesystem;

std::string Text(const SmallFile& file) {
  return {file.bytes.begin(), file.bytes.end()};
}

// A pipe: its ends close with it.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
  ~Pipe() {
    CloseReading();
    CloseWriting();
  }
  void Put(const std::string& text) const {
    EXPECT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseReading() {
    if (ends[0] >= 0) ::close(ends[0]);
    ends[0] = -1;
  }
  void CloseWriting() {
    if (ends[1] >= 0) ::close(ends[1]);
    ends[1] = -1;
  }
  // The reading end as a name, as a process substitution <(...) gives it.
  std::string Name() const { return "/dev/fd/" + std::to_string(ends[0]); }
  int ends[2] = {-1, -1};
};

class SmallFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "kx520-small-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string File(const std::string& name, const std::string& content) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string Fifo() const {
    const std::string path = dir_ + "/fifo";
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  std::string dir_;
};

TEST_F(SmallFileTest, RegularFileUpToTheLimit) {
  const std::string path = File("f", "0123456789");
  SmallFile file = ReadSmallFile(path, {.limit = 10});
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(Text(file), "0123456789");
  EXPECT_EQ(file.length, 10u);
  EXPECT_EQ(file.error.kind, FileKind::kRegular);

  file = ReadSmallFile(path, {.limit = 9});
  EXPECT_EQ(file.error.failure, FileReadFailure::kTooLarge);
  EXPECT_TRUE(file.bytes.empty());

  file = ReadSmallFile(path, {.limit = 4, .keepPrefix = true});
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(Text(file), "0123");
  EXPECT_EQ(file.length, 10u);

  // Larger than one step of the buffer.
  const std::string big(200000, 'b');
  file = ReadSmallFile(File("big", big), {.limit = big.size()});
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(Text(file), big);
}

// Each refusal names its cause, and none waits: a FIFO where pipes are not accepted is not even
// opened.
TEST_F(SmallFileTest, WhatCannotBeReadSaysWhy) {
  const std::string locked = File("locked", "secret");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  struct Row {
    std::string path;
    FileReadFailure failure;
    FileKind kind;
    std::string says;
  };
  std::vector<Row> rows = {
      {dir_ + "/absent", FileReadFailure::kOpen, FileKind::kNone, "No such file or directory"},
      {dir_, FileReadFailure::kNotAFile, FileKind::kDirectory, "Is a directory"},
      {"/dev/null", FileReadFailure::kNotAFile, FileKind::kCharDevice,
       "a character device, not a regular file"},
      {Fifo(), FileReadFailure::kNotAFile, FileKind::kPipe, "a pipe or FIFO, not a regular file"},
  };
  if (geteuid() != 0) {  // root reads it all the same
    rows.push_back({locked, FileReadFailure::kOpen, FileKind::kRegular, "Permission denied"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const SmallFile file = ReadSmallFile(row.path, {.limit = 100});
    EXPECT_EQ(file.error.failure, row.failure);
    EXPECT_EQ(file.error.kind, row.kind);
    EXPECT_NE(DescribeFileReadError(file.error).find(row.says), std::string::npos)
        << DescribeFileReadError(file.error);
  }
}

// A process substitution: the reading end of a pipe by its /dev/fd name. Whether its writer is
// still there or already gone, what it wrote is read and its end ends the read.
TEST_F(SmallFileTest, PipeIsReadUntilItsWriterIsDone) {
  {
    Pipe gone;  // the writer wrote and ended before the file was opened
    gone.Put("secret\n");
    gone.CloseWriting();
    const SmallFile file = ReadSmallFile(gone.Name(), {.limit = 100, .acceptPipes = true});
    ASSERT_TRUE(file.ok()) << DescribeFileReadError(file.error);
    EXPECT_EQ(Text(file), "secret\n");
  }
  {
    Pipe empty;  // a writer that wrote nothing: no wait for a writer that cannot come
    empty.CloseWriting();
    const SmallFile file = ReadSmallFile(empty.Name(), {.limit = 100, .acceptPipes = true});
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(Text(file), "");
  }
  {
    Pipe slow;  // the writer writes in two parts while the reader waits
    std::thread writer([&] {
      slow.Put("two ");
      slow.Put("parts");
      slow.CloseWriting();
    });
    const SmallFile file = ReadSmallFile(slow.Name(), {.limit = 100, .acceptPipes = true});
    writer.join();
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(Text(file), "two parts");
  }
  {
    Pipe flood;  // more than the limit: refused without reading to the end
    flood.Put(std::string(300, 'x'));
    const SmallFile file = ReadSmallFile(flood.Name(), {.limit = 100, .acceptPipes = true});
    EXPECT_EQ(file.error.failure, FileReadFailure::kTooLarge);
  }
}

TEST_F(SmallFileTest, FifoIsReadOnceAWriterComes) {
  const std::string fifo = Fifo();
  std::thread writer([&] {
    // Opening for writing waits until the reader has opened the FIFO.
    std::ofstream(fifo) << "through the fifo\n";
  });
  const SmallFile file = ReadSmallFile(fifo, {.limit = 100, .acceptPipes = true});
  writer.join();
  ASSERT_TRUE(file.ok()) << DescribeFileReadError(file.error);
  EXPECT_EQ(Text(file), "through the fifo\n");
}

// The cancel descriptor ends the wait for a FIFO that no writer opens, and for a pipe whose writer
// writes nothing, at once.
TEST_F(SmallFileTest, CancelEndsTheWaitForAWriter) {
  Pipe cancel;
  cancel.Put("!");
  const std::string fifo = Fifo();
  Pipe idle;  // its writer stays but writes nothing
  for (const std::string& path : {fifo, idle.Name()}) {
    SCOPED_TRACE(path);
    const SmallFile file =
        ReadSmallFile(path, {.limit = 100, .acceptPipes = true, .cancel = cancel.ends[0]});
    EXPECT_EQ(file.error.failure, FileReadFailure::kInterrupted);
    EXPECT_TRUE(file.bytes.empty());
  }
}

// What a name holds decides whether a file may be written there: a free name always (in a folder
// that can be written), a regular file only under kRegularFile, anything else never.
TEST_F(SmallFileTest, WriteTargetCheckLooksAtTheNameItself) {
  const std::string regular = File("regular", "old");
  const std::string link = dir_ + "/link";
  fs::create_symlink(regular, link);
  const std::string fifo = Fifo();
  struct Row {
    std::string path;
    ReplacePolicy policy;
    FileKind found;
    int error;
  };
  const Row rows[] = {
      {dir_ + "/new", ReplacePolicy::kNothing, FileKind::kNone, 0},
      {dir_ + "/no/such/folder", ReplacePolicy::kNothing, FileKind::kNone, ENOENT},
      {regular, ReplacePolicy::kNothing, FileKind::kRegular, EEXIST},
      {regular, ReplacePolicy::kRegularFile, FileKind::kRegular, 0},
      {link, ReplacePolicy::kRegularFile, FileKind::kSymlink, EEXIST},
      {fifo, ReplacePolicy::kRegularFile, FileKind::kPipe, EEXIST},
      {"/dev/null", ReplacePolicy::kRegularFile, FileKind::kCharDevice, EEXIST},
      {dir_, ReplacePolicy::kRegularFile, FileKind::kDirectory, EEXIST},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const WriteTargetCheck check = CheckWriteTarget(row.path, row.policy);
    EXPECT_EQ(check.found, row.found);
    EXPECT_EQ(check.error, row.error);
  }
}

// The write itself checks again: under kNothing a name taken since the check is kept, under
// kRegularFile a regular file is replaced and a FIFO kept; the temporary file never stays.
TEST_F(SmallFileTest, AtomicWriteReplacesOnlyWhatItsPolicyAllows) {
  const std::uint8_t data[] = {'n', 'e', 'w'};
  const std::string regular = File("regular", "old");
  AtomicWriteResult r = WriteFileAtomically(regular, data, 0600, ReplacePolicy::kNothing);
  EXPECT_EQ(r.step, AtomicWriteResult::Step::kTaken);
  EXPECT_EQ(r.found, FileKind::kRegular);
  EXPECT_EQ(fs::file_size(regular), 3u);
  std::stringstream content;
  content << std::ifstream(regular).rdbuf();
  EXPECT_EQ(content.str(), "old");

  EXPECT_TRUE(WriteFileAtomically(regular, data, 0600, ReplacePolicy::kRegularFile).ok());
  content.str("");
  content << std::ifstream(regular).rdbuf();
  EXPECT_EQ(content.str(), "new");

  const std::string fifo = Fifo();
  r = WriteFileAtomically(fifo, data, 0600, ReplacePolicy::kRegularFile);
  EXPECT_EQ(r.step, AtomicWriteResult::Step::kTaken);
  EXPECT_EQ(r.found, FileKind::kPipe);
  EXPECT_TRUE(fs::is_fifo(fifo));

  EXPECT_TRUE(WriteFileAtomically(dir_ + "/fresh", data, 0600, ReplacePolicy::kNothing).ok());
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_))
    ++entries;
  EXPECT_EQ(entries, 3u);  // regular, fifo, fresh
}

TEST(FirstLine, EndsAtTheFirstLineFeedLessOneCarriageReturn) {
  struct Case {
    std::string_view text;
    std::string_view line;
  };
  for (const Case& c : {Case{"", ""}, Case{"secret", "secret"}, Case{"secret\n", "secret"},
                        Case{"secret\r\n", "secret"}, Case{"secret\r", "secret"},
                        Case{"secret\r\r\n", "secret\r"}, Case{"\nsecret\n", ""},
                        Case{"two words\nsecond\r\n", "two words"}, Case{"a\rb\n", "a\rb"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FirstLine(c.text), c.line);
  }
}

TEST_F(SmallFileTest, FirstLineOfAFileOrWhyItCannotBeRead) {
  const SecretLine secret = ReadFirstLine(File("pw", "hunter2\r\nsecond\n"), {.limit = 64});
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(secret.line, "hunter2");

  const SecretLine large =
      ReadFirstLine(File("big", "hunter2\n" + std::string(100, 'y')), {.limit = 64});
  EXPECT_EQ(large.error.failure, FileReadFailure::kTooLarge);
  EXPECT_TRUE(large.line.empty());
  const SecretLine prefix = ReadFirstLine(File("big", "hunter2\n" + std::string(100, 'y')),
                                          {.limit = 64, .keepPrefix = true});
  EXPECT_EQ(prefix.line, "hunter2");
  const SecretLine missing = ReadFirstLine(dir_ + "/none", {});
  EXPECT_EQ(missing.error.failure, FileReadFailure::kOpen);
  EXPECT_EQ(missing.error.number, ENOENT);
}

}  // namespace
}  // namespace kx
