#include "cli/password_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>

#include "common/small_file.h"

extern char** environ;

namespace kx {

namespace {

constexpr std::size_t kMaxOutput = 4096;
// Where the kernel gives no descriptor for the program's end, how often it is looked for.
constexpr int kEndCheckMs = 20;
// How long a program asked to end (SIGTERM) has before it is killed.
constexpr std::chrono::milliseconds kEndGrace{1000};

// Closes its descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

void Wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

// The program started by RunForFirstLine: whether it has ended, and its status once it has.
class Program {
 public:
  // (The system call itself: the C library's declaration of pidfd_open is not usable from C++
  // in every version.)
  explicit Program(pid_t pid)
      : pid_(pid), ended_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  // Readable once it has ended; -1 where the kernel gives no such descriptor (then look every
  // CheckMs milliseconds).
  int EndDescriptor() const { return ended_.get(); }
  int CheckMs() const { return ended_.get() >= 0 ? -1 : kEndCheckMs; }

  // Collects its status when it has ended; true once it has.
  bool Ended() {
    if (status_) return true;
    int status = 0;
    pid_t got = -1;
    do {
      got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) status_ = status;
    return status_.has_value();
  }
  int Status() const { return status_.value_or(0); }

  // Asks it to end, kills it when it has not within kEndGrace, and collects its status.
  void Stop() {
    if (Ended()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kEndGrace;
    while (!Ended()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0) break;
      pollfd end{ended_.get(), POLLIN, 0};
      if (ended_.get() >= 0) {
        ::poll(&end, 1, static_cast<int>(left));
      } else {
        ::poll(nullptr, 0, static_cast<int>(std::min<decltype(left)>(left, kEndCheckMs)));
      }
    }
    if (Ended()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }

 private:
  pid_t pid_;
  Descriptor ended_;
  std::optional<int> status_;
};

// Reads what the pipe holds now, keeping at most kMaxOutput bytes of it in `output`; false once
// every writer has closed it.
bool ReadWaiting(int pipe, std::string& output, std::array<char, 512>& chunk) {
  for (;;) {
    const ssize_t n = ::read(pipe, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    const std::size_t room = kMaxOutput - output.size();
    output.append(chunk.data(), std::min(room, static_cast<std::size_t>(n)));
  }
}

}  // namespace

bool SplitCommandWords(std::string_view text, std::vector<std::string>& words, std::string& why) {
  words.clear();
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      if (++i == text.size()) {
        why = "it ends with a backslash";
        return false;
      }
      word += text[i];
    } else if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) {
        why = "a single quote is left open";
        return false;
      }
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == text.size()) {
          why = "a double quote is left open";
          return false;
        }
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          ++i;
        }
        word += text[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) {
    why = "it names no program";
    return false;
  }
  return true;
}

CommandRun RunForFirstLine(const std::vector<std::string>& words, int cancel,
                           const std::string& folder) {
  CommandRun run;
  if (words.empty()) {
    run.failure = CommandRunFailure::kStart;
    run.number = ENOENT;
    return run;
  }
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    run.failure = CommandRunFailure::kStart;
    run.number = errno;
    return run;
  }
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // kx520ctl blocks SIGINT and SIGTERM to read them from a signalfd; the program must not inherit
  // that, or Ctrl-C could not end it.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int started = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  writeEnd.reset();
  if (started != 0) {
    run.failure = CommandRunFailure::kStart;
    run.number = started;
    return run;
  }

  // Only this end waits: the program's end of the pipe stays as the program set it.
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
  Program program(pid);
  std::string output;
  output.reserve(kMaxOutput);
  std::array<char, 512> chunk{};
  bool outputOpen = true;
  bool interrupted = false;
  // Until the program has ended. Everything it wrote is in the pipe by then; a process it left
  // running with the pipe open (a daemon started in the background) is not waited for.
  for (;;) {
    if (outputOpen) outputOpen = ReadWaiting(readEnd.get(), output, chunk);
    if (program.Ended()) {
      if (outputOpen) ReadWaiting(readEnd.get(), output, chunk);
      break;
    }
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    if (outputOpen) fds[count++] = {readEnd.get(), POLLIN, 0};
    if (program.EndDescriptor() >= 0) fds[count++] = {program.EndDescriptor(), POLLIN, 0};
    const nfds_t cancelAt = count;
    if (cancel >= 0) fds[count++] = {cancel, POLLIN, 0};
    if (::poll(fds.data(), count, program.CheckMs()) < 0 && errno != EINTR) {
      program.Stop();
      break;
    }
    if (cancel >= 0 && (fds[cancelAt].revents & POLLIN) != 0) {
      interrupted = true;
      program.Stop();
      break;
    }
  }
  std::fill(chunk.begin(), chunk.end(), '\0');
  readEnd.reset();
  const int status = program.Status();
  if (interrupted) {
    run.failure = CommandRunFailure::kInterrupted;
  } else if (WIFSIGNALED(status)) {
    run.failure = CommandRunFailure::kExitStatus;
    run.signal = WTERMSIG(status);
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.failure = CommandRunFailure::kExitStatus;
    run.number = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    run.line = std::string(FirstLine(output));
    if (run.line.empty()) run.failure = CommandRunFailure::kNoLine;
  }
  Wipe(output);
  return run;
}

}  // namespace kx
