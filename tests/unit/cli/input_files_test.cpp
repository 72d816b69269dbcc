// The files kx520ctl reads and writes for the user: a FIFO that no writer opens never holds a
// command beyond an interrupt, a pipe (process substitution) is read, every refusal names its
// cause, and a backup goes only to a new name (or, with --force, over a regular file).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli_fixture.h"
#include "protocol/product_identity.h"
#include "settings/backup_file.h"
#include "sim/factory_defaults.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// A pipe whose ends close with it.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
  ~Pipe() {
    for (const int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  void Put(const std::string& text) const {
    EXPECT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Writes `text` and closes the writing end, as a command in <(...) does when it ends.
  void Give(const std::string& text) {
    Put(text);
    ::close(ends[1]);
    ends[1] = -1;
  }
  // The reading end as a process substitution names it.
  std::string Name() const { return "/dev/fd/" + std::to_string(ends[0]); }
  int ends[2] = {-1, -1};
};

// A command that hangs on a FIFO would hang the test: should one still be waiting after a long
// while, this opens the FIFO for writing and closes it, so that the command reads an empty file
// and the test fails instead. It does not wait when the command returns in time.
class FifoRescue {
 public:
  explicit FifoRescue(std::string fifo) : fifo_(std::move(fifo)), thread_([this] { Watch(); }) {}
  ~FifoRescue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  bool rescued() const { return rescued_; }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!changed_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        rescued_ = true;
      }
    }
  }

  std::string fifo_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread thread_;
};

class InputFilesTest : public CliFixture {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kx520ctl-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    home_ = fs::current_path();
    fs::current_path(dir_);  // nothing the commands might leave lands in the source tree
    bridges.Add();
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }

  Outcome Execute(const Invocation& inv) {
    return Run(inv, [this](CommandIo& io) { io.environmentPassword = password; });
  }
  static Invocation On(CommandKind kind, const std::function<void(Invocation&)>& adjust) {
    Invocation inv;
    inv.command = kind;
    inv.bridge = "1";
    adjust(inv);
    return inv;
  }
  std::string File(const std::string& name, const std::string& text) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string Fifo(const std::string& name) const {
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  static std::string Contents(const std::string& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
  }

  std::optional<std::string> password = "admin";
  std::string dir_;
  fs::path home_;
};

// Every option that names a file to read, given a FIFO that no writer ever opens: the wait for a
// writer ends with the interrupt, exit 130, and nothing reaches the wire.
TEST_F(InputFilesTest, FifoWithoutAWriterEndsWithTheInterrupt) {
  const std::string fifo = Fifo("fifo");
  Pipe signal;  // the signalfd, with a signal pending
  signal.Put("!");
  interrupt.descriptor = signal.ends[0];
  const struct {
    const char* option;
    Invocation inv;
    bool passwordFromFile;
  } rows[] = {
      {"--password-file", On(CommandKind::kInfo, [&](Invocation& i) { i.passwordFile = fifo; }),
       true},
      {"set --new-password-file",
       On(CommandKind::kSet, [&](Invocation& i) { i.set.newPasswordFile = fifo; }), false},
      {"set --passphrase-file",
       On(CommandKind::kSet,
          [&](Invocation& i) {
            i.set.wep = "64";
            i.passphraseFile = fifo;
          }),
       false},
      {"set --keys-file", On(CommandKind::kSet, [&](Invocation& i) { i.set.keysFile = fifo; }),
       false},
      {"keygen --passphrase-file",
       On(CommandKind::kKeygen,
          [&](Invocation& i) {
            i.bits = 64;
            i.passphraseFile = fifo;
          }),
       false},
      {"restore FILE", On(CommandKind::kRestore, [&](Invocation& i) { i.file = fifo; }), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.option);
    segment.ClearSent();
    password = row.passwordFromFile ? std::nullopt : std::optional<std::string>("admin");
    Outcome run;
    {
      FifoRescue rescue(fifo);
      run = Execute(row.inv);
      EXPECT_FALSE(rescue.rescued()) << "the command waited for a writer";
    }
    EXPECT_EQ(run.code, 130) << run.err;
    EXPECT_NE(run.err.find("Interrupted while waiting for "), std::string::npos) << run.err;
    EXPECT_TRUE(segment.sent().empty());
  }
}

// Process substitution: files that are pipes are read until their writer ends, for the password
// and the passphrase as for a backup to restore.
TEST_F(InputFilesTest, PipesAreRead) {
  password.reset();
  Pipe passwordPipe;
  passwordPipe.Give("admin\n");
  Outcome run =
      Execute(On(CommandKind::kInfo, [&](Invocation& i) { i.passwordFile = passwordPipe.Name(); }));
  EXPECT_EQ(run.code, 0) << run.err;

  Pipe phrasePipe;
  phrasePipe.Give("a long passphrase\n");
  const Outcome fromPipe = Execute(On(CommandKind::kKeygen, [&](Invocation& i) {
    i.bits = 128;
    i.passphraseFile = phrasePipe.Name();
  }));
  const Outcome fromFile = Execute(On(CommandKind::kKeygen, [&](Invocation& i) {
    i.bits = 128;
    i.passphraseFile = File("phrase", "a long passphrase\n");
  }));
  EXPECT_EQ(fromPipe.code, 0) << fromPipe.err;
  EXPECT_EQ(fromPipe.out, fromFile.out);

  password = "admin";
  const std::string saved = dir_ + "/saved.kxb";
  ASSERT_EQ(Execute(On(CommandKind::kBackup, [&](Invocation& i) { i.file = saved; })).code, 0);
  Pipe backupPipe;
  backupPipe.Give(Contents(saved));
  run = Execute(On(CommandKind::kRestore, [&](Invocation& i) { i.file = backupPipe.Name(); }));
  EXPECT_EQ(run.code, 0) << run.err;
}

// A file that cannot be used is refused with the system's reason or what the file is, and what to
// do; nothing reaches the wire.
TEST_F(InputFilesTest, RefusedInputFilesNameTheirCause) {
  const std::string missing = dir_ + "/missing";
  const std::string fifo = Fifo("fifo");
  const struct {
    const char* what;
    Invocation inv;
    const char* cause;
  } rows[] = {
      {"missing password file",
       On(CommandKind::kInfo, [&](Invocation& i) { i.passwordFile = missing; }),
       "(No such file or directory); check its path"},
      {"password file that is a folder",
       On(CommandKind::kInfo, [&](Invocation& i) { i.passwordFile = dir_; }),
       "(Is a directory); name the file"},
      {"password file that is a device",
       On(CommandKind::kInfo, [&](Invocation& i) { i.passwordFile = "/dev/null"; }),
       "is a character device, not a regular file; name a regular file"},
      {"missing passphrase file",
       On(CommandKind::kKeygen,
          [&](Invocation& i) {
            i.bits = 64;
            i.passphraseFile = missing;
          }),
       "(No such file or directory)"},
      {"keys file that is a folder",
       On(CommandKind::kSet, [&](Invocation& i) { i.set.keysFile = dir_; }), "(Is a directory)"},
      {"missing backup", On(CommandKind::kRestore, [&](Invocation& i) { i.file = missing; }),
       "(No such file or directory)"},
      {"image that is a folder", On(CommandKind::kUpgrade, [&](Invocation& i) { i.image = dir_; }),
       "(Is a directory)"},
      {"image that is a FIFO", On(CommandKind::kUpgrade, [&](Invocation& i) { i.image = fifo; }),
       "is a pipe or FIFO, not a regular file; save what it gives into a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    segment.ClearSent();
    const Outcome run = Execute(row.inv);
    EXPECT_EQ(run.code, 6) << run.err;
    EXPECT_NE(run.err.find(row.cause), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(segment.sent().empty());
  }
}

// backup writes only to a new name; an existing regular file only with --force. A device, a FIFO
// or a link (such as /dev/stdout) is never replaced. Each refusal comes before anything is sent.
TEST_F(InputFilesTest, BackupGoesOnlyToANewNameOrWithForceOverARegularFile) {
  const std::string existing = File("old.kxb", "an older backup");
  const std::string fifo = Fifo("fifo.kxb");
  const std::string link = dir_ + "/link.kxb";
  fs::create_symlink(existing, link);
  struct Row {
    std::string path;
    bool force;
    std::string says;
  };
  std::vector<Row> rows = {
      {existing, false, "exists already; add --force to replace it, or name a new file"},
      {fifo, true, "is a pipe or FIFO, not a regular file, and is never replaced"},
      {link, true, "is a symbolic link, not a regular file"},
      {dir_, true, "is a directory"},
      {dir_ + "/no/such/folder.kxb", false, "(No such file or directory); check the folder"},
  };
  // A device of its own, as /dev/null is (only root may make one).
  const std::string device = dir_ + "/null.kxb";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    rows.push_back({device, true, "is a character device, not a regular file"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    segment.ClearSent();
    const Outcome run = Execute(On(CommandKind::kBackup, [&](Invocation& i) {
      i.file = row.path;
      i.force = row.force;
    }));
    EXPECT_EQ(run.code, 6) << run.err;
    EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
    EXPECT_TRUE(segment.sent().empty());
  }
  EXPECT_EQ(Contents(existing), "an older backup");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(link));
  if (fs::exists(device)) {
    EXPECT_TRUE(fs::is_character_file(device));
  }

  // "-" is no name for a backup: neither standard output nor a file called "-".
  segment.ClearSent();
  const Outcome dash = Execute(On(CommandKind::kBackup, [&](Invocation& i) { i.file = "-"; }));
  EXPECT_EQ(dash.code, 1) << dash.err;
  EXPECT_NE(dash.err.find("not standard output"), std::string::npos) << dash.err;
  EXPECT_TRUE(dash.out.empty());
  EXPECT_FALSE(fs::exists("-"));
  EXPECT_TRUE(segment.sent().empty());

  const Outcome forced = Execute(On(CommandKind::kBackup, [&](Invocation& i) {
    i.file = existing;
    i.force = true;
  }));
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(ReadBackupFile(existing).error, BackupReadError::kNone);
}

}  // namespace
}  // namespace kx
