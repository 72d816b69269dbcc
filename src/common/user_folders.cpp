/*
 * Works out where a user's state, configuration and cache files belong, and creates folders.
 * UserFolderSourcesOfProcess takes one snapshot of the process; the folder functions then only
 * compute paths from it: an absolute XDG variable wins, else a fixed subfolder of the home, else
 * nullopt, which the App variants pass on. A returned folder may not exist yet; CreateFolders
 * makes it.
 */
#include "common/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kx {
namespace {

// Copied, because a later change to the environment may invalidate getenv's pointer. A variable
// set to nothing gives an empty string, not nullopt; Absolute turns it down later.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> AccountHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found left null, so both are tested. pw_dir points into
  // buffer, hence the copy returned below.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// A value of the XDG rules counts only when it is an absolute path.
std::optional<std::filesystem::path> Absolute(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> Home(const UserFolderSources& sources) {
  std::optional<std::filesystem::path> home = Absolute(sources.home);
  if (!home) home = Absolute(sources.accountHome);
  return home;
}

}  // namespace

UserFolderSources UserFolderSourcesOfProcess() {
  UserFolderSources sources{Variable("XDG_STATE_HOME"), Variable("HOME"), std::nullopt,
                            Variable("XDG_CONFIG_HOME"), Variable("XDG_CACHE_HOME")};
  if (!Absolute(sources.home)) sources.accountHome = AccountHome();
  return sources;
}

std::optional<std::filesystem::path> StateHome(const UserFolderSources& sources) {
  if (auto state = Absolute(sources.xdgStateHome)) return state;
  const std::optional<std::filesystem::path> home = Home(sources);
  if (!home) return std::nullopt;
  return *home / ".local" / "state";
}

std::optional<std::filesystem::path> ConfigHome(const UserFolderSources& sources) {
  if (auto config = Absolute(sources.xdgConfigHome)) return config;
  const std::optional<std::filesystem::path> home = Home(sources);
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<std::filesystem::path> AppConfigFolder(const UserFolderSources& sources) {
  std::optional<std::filesystem::path> config = ConfigHome(sources);
  if (!config) return std::nullopt;
  return *config / kAppFolderName;
}

std::optional<std::filesystem::path> CacheHome(const UserFolderSources& sources) {
  if (auto cache = Absolute(sources.xdgCacheHome)) return cache;
  const std::optional<std::filesystem::path> home = Home(sources);
  if (!home) return std::nullopt;
  return *home / ".cache";
}

std::optional<std::filesystem::path> AppCacheFolder(const UserFolderSources& sources) {
  std::optional<std::filesystem::path> cache = CacheHome(sources);
  if (!cache) return std::nullopt;
  return *cache / kAppFolderName;
}

std::optional<std::filesystem::path> AppStateFolder(const UserFolderSources& sources) {
  std::optional<std::filesystem::path> state = StateHome(sources);
  if (!state) return std::nullopt;
  return *state / kAppFolderName;
}

int CreateFolders(const std::filesystem::path& folder) {
  // From the top down: each folder on the way that is missing is made.
  std::filesystem::path made;
  // For /a/b/ made grows through /, /a and /a/b, then comes an empty part. Normalizing first drops
  // pairs like x/.., so no folder x is made.
  for (const std::filesystem::path& part : folder.lexically_normal()) {
    made /= part;
    if (part.empty()) continue;  // the empty name after a trailing separator
    // EEXIST comes for a plain file too: in mid-path the next mkdir then fails with ENOTDIR, and
    // at the end the S_ISDIR test below catches it.
    if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return errno;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

std::filesystem::path InstalledDataFile(const std::filesystem::path& programFile,
                                        std::string_view name) {
  if (programFile.empty()) return {};
  // With the program /opt/bin/tool and the name x.dat this gives /opt/share/kx520/x.dat; the .. is
  // folded as text, without looking at the disk.
  return (programFile.parent_path() / ".." / "share" / kAppFolderName / name).lexically_normal();
}

}  // namespace kx
