#include "cli/password_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/small_file.h"

extern char** environ;

namespace kx {

namespace {

constexpr std::size_t kMaxOutput = 4096;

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

CommandRun RunForFirstLine(const std::vector<std::string>& words, int cancel) {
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

  std::string output;
  output.reserve(kMaxOutput);
  std::array<char, 512> chunk{};
  bool interrupted = false;
  for (;;) {
    pollfd fds[2] = {{readEnd.get(), POLLIN, 0}, {cancel, POLLIN, 0}};
    if (::poll(fds, cancel >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (cancel >= 0 && (fds[1].revents & POLLIN) != 0) {
      interrupted = true;
      ::kill(pid, SIGTERM);
      break;
    }
    const ssize_t n = ::read(readEnd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = kMaxOutput - output.size();
    output.append(chunk.data(), std::min(room, static_cast<std::size_t>(n)));
  }
  std::fill(chunk.begin(), chunk.end(), '\0');
  readEnd.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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
