// The folders of the XDG Base Directory rules that the programs keep a user's files in, and the
// folder of the installation that holds the files installed with the programs.
//
// Nothing here reads the environment on its own: callers hand in what the process found
// (UserFolderSourcesOfProcess), so that tests can state every case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// The name of this utility's own folder inside a state or data folder.
inline constexpr std::string_view kAppFolderName = "kx520";

// What the folders are made from.
struct UserFolderSources {
  std::optional<std::string> xdgStateHome;     // $XDG_STATE_HOME, when set
  std::optional<std::string> home;             // $HOME, when set
  std::optional<std::string> accountHome;      // the home folder of the user's account entry
  std::optional<std::string> xdgConfigHome{};  // $XDG_CONFIG_HOME, when set
  std::optional<std::string> xdgCacheHome{};   // $XDG_CACHE_HOME, when set
};

// The sources of the running process: its environment, and its user's account entry (looked up
// only when $HOME holds no absolute path).
UserFolderSources UserFolderSourcesOfProcess();

// The user's state folder: $XDG_STATE_HOME when it holds an absolute path; otherwise (unset,
// empty, or relative: a relative value is ignored, as the XDG rules ask) <home>/.local/state,
// where home is $HOME when absolute, else the account's home folder when absolute. nullopt when
// no absolute home is known either.
std::optional<std::filesystem::path> StateHome(const UserFolderSources& sources);

// This utility's folder in the state folder: <StateHome>/kx520.
std::optional<std::filesystem::path> AppStateFolder(const UserFolderSources& sources);

// The user's configuration folder: $XDG_CONFIG_HOME when it holds an absolute path, otherwise
// <home>/.config with home found as for StateHome. nullopt when no absolute home is known.
std::optional<std::filesystem::path> ConfigHome(const UserFolderSources& sources);

// This utility's folder in the configuration folder: <ConfigHome>/kx520.
std::optional<std::filesystem::path> AppConfigFolder(const UserFolderSources& sources);

// The user's cache folder: $XDG_CACHE_HOME when it holds an absolute path, otherwise <home>/.cache
// with home found as for StateHome. nullopt when no absolute home is known.
std::optional<std::filesystem::path> CacheHome(const UserFolderSources& sources);

// This utility's folder in the cache folder: <CacheHome>/kx520.
std::optional<std::filesystem::path> AppCacheFolder(const UserFolderSources& sources);

// Creates `folder` and each missing folder above it with mode 0700 (less the umask), as the
// XDG rules ask for folders a program creates; folders that exist are left as they are. 0 when
// `folder` is a folder afterwards, otherwise the errno of the step that failed (ENOTDIR when a
// file stands in the way).
int CreateFolders(const std::filesystem::path& folder);

// The file `name` of this utility's data installed beside the program `programFile`:
// <programFile's folder>/../share/kx520/<name>, so that an installation under any prefix (and
// a build tree, which mirrors that layout) finds its own files. Empty for an empty programFile.
std::filesystem::path InstalledDataFile(const std::filesystem::path& programFile,
                                        std::string_view name);

}  // namespace kx
