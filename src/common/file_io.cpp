#include "common/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace kx {
namespace {

// How many random names are tried before creating the temporary file gives up.
constexpr int kTemporaryNameTries = 16;

bool WriteAll(int fd, Bytes data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& path, std::mt19937& random) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return path.parent_path() / ("." + path.filename().string() + ".tmp-" + suffix);
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

AtomicWriteResult WriteFileAtomically(const std::filesystem::path& path, Bytes data, mode_t mode) {
  using Step = AtomicWriteResult::Step;
  std::mt19937 random(std::random_device{}());
  std::filesystem::path temporary;
  UniqueFd fd;
  for (int i = 0; i < kTemporaryNameTries && fd.get() < 0; ++i) {
    temporary = TemporaryBeside(path, random);
    fd = UniqueFd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  if (fd.get() < 0) return {Step::kCreate, errno};

  const auto fail = [&](Step step) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return AtomicWriteResult{step, error};
  };
  if (!WriteAll(fd.get(), data) || ::fsync(fd.get()) != 0 || fd.Close() != 0) {
    return fail(Step::kWrite);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(Step::kReplace);

  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace kx
