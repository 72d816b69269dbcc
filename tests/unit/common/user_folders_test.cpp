// The user's state and configuration folders by the XDG Base Directory rules, the folders created
// on the way to it, and the data files installed beside a program.
#include "common/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kx {
namespace {

namespace fs = std::filesystem;

// Tries the sources in order: an absolute XDG_STATE_HOME as it stands, then HOME, then the
// account's home, the last two with .local/state appended. Empty and relative values count as
// missing, so {"rel", "", "acct"} leaves nothing and gives nullopt.
TEST(StateHome, XdgStateHomeWhenAbsoluteOtherwiseTheHomeFolders) {
  const std::optional<std::string> unset;
  const struct {
    const char* what;
    // Filled by position: state, home, account home, then config and cache. Rows that stop early
    // leave the later members at their defaults.
    UserFolderSources sources;
    std::optional<fs::path> state;
  } cases[] = {
      {"XDG_STATE_HOME set", {"/srv/state", "/home/ann", "/home/acct"}, "/srv/state"},
      {"XDG_STATE_HOME unset", {unset, "/home/ann", "/home/acct"}, "/home/ann/.local/state"},
      {"XDG_STATE_HOME empty", {"", "/home/ann", unset}, "/home/ann/.local/state"},
      {"XDG_STATE_HOME relative: ignored", {"state", "/home/ann", unset}, "/home/ann/.local/state"},
      {"XDG_STATE_HOME relative with a dot",
       {"./st", "/home/ann", unset},
       "/home/ann/.local/state"},
      {"HOME relative: the account's", {unset, "ann", "/home/acct"}, "/home/acct/.local/state"},
      {"HOME unset: the account's", {unset, unset, "/home/acct"}, "/home/acct/.local/state"},
      {"no absolute home anywhere", {"rel", "", "acct"}, std::nullopt},
      {"nothing known", {unset, unset, unset}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StateHome(c.sources), c.state);
    // The program's folder is one level below, such as /srv/state/kx520; without a base folder
    // there is none, rather than a relative "kx520".
    EXPECT_EQ(AppStateFolder(c.sources),
              c.state ? std::optional<fs::path>(*c.state / "kx520") : std::nullopt);
  }
}

// The fourth source decides here. The second row sets only the state folder and still gets
// /home/ann/.config, so one XDG variable does not stand in for another.
TEST(ConfigHome, XdgConfigHomeWhenAbsoluteOtherwiseDotConfigInTheHomeFolders) {
  const std::optional<std::string> unset;
  const struct {
    const char* what;
    UserFolderSources sources;
    std::optional<fs::path> config;
  } cases[] = {
      {"XDG_CONFIG_HOME set", {"/srv/state", "/home/ann", unset, "/srv/conf"}, "/srv/conf"},
      {"XDG_CONFIG_HOME unset", {"/srv/state", "/home/ann", unset, unset}, "/home/ann/.config"},
      {"XDG_CONFIG_HOME empty", {unset, "/home/ann", unset, ""}, "/home/ann/.config"},
      {"XDG_CONFIG_HOME relative: ignored",
       {unset, "/home/ann", unset, "conf"},
       "/home/ann/.config"},
      {"HOME relative: the account's", {unset, "ann", "/home/acct", unset}, "/home/acct/.config"},
      {"nothing known", {unset, unset, unset, unset}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ConfigHome(c.sources), c.config);
    EXPECT_EQ(AppConfigFolder(c.sources),
              c.config ? std::optional<fs::path>(*c.config / "kx520") : std::nullopt);
  }
}

// The fifth source decides here; a set configuration folder in the second row does not change the
// fallback to /home/ann/.cache.
TEST(CacheHome, XdgCacheHomeWhenAbsoluteOtherwiseDotCacheInTheHomeFolders) {
  const std::optional<std::string> unset;
  const struct {
    const char* what;
    UserFolderSources sources;
    std::optional<fs::path> cache;
  } cases[] = {
      {"XDG_CACHE_HOME set", {unset, "/home/ann", unset, "/srv/conf", "/srv/cache"}, "/srv/cache"},
      {"XDG_CACHE_HOME unset", {unset, "/home/ann", unset, "/srv/conf", unset}, "/home/ann/.cache"},
      {"XDG_CACHE_HOME relative: ignored",
       {unset, "/home/ann", unset, unset, "cache"},
       "/home/ann/.cache"},
      {"HOME relative: the account's",
       {unset, "ann", "/home/acct", unset, unset},
       "/home/acct/.cache"},
      {"nothing known", {unset, unset, unset, unset, unset}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CacheHome(c.sources), c.cache);
    EXPECT_EQ(AppCacheFolder(c.sources),
              c.cache ? std::optional<fs::path>(*c.cache / "kx520") : std::nullopt);
  }
}

// Sets an environment variable (or unsets it, for nullopt) until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before Set runs, because a later setenv or unsetenv may invalidate
    // the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  // An empty old_ means the variable was not set before, so it is unset again rather than left as
  // an empty string.
  ~ScopedVariable() { Set(old_); }
  // A copy would restore the variable a second time, at the end of its own scope.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StateHome, TheProcessSourcesAreItsEnvironmentAndItsAccount) {
  {
    const ScopedVariable state("XDG_STATE_HOME", "/x/state");
    const ScopedVariable home("HOME", "/x/home");
    const ScopedVariable config("XDG_CONFIG_HOME", "/x/config");
    const ScopedVariable cache("XDG_CACHE_HOME", "/x/cache");
    const UserFolderSources sources = UserFolderSourcesOfProcess();
    EXPECT_EQ(sources.xdgStateHome, "/x/state");
    EXPECT_EQ(sources.xdgConfigHome, "/x/config");
    EXPECT_EQ(sources.xdgCacheHome, "/x/cache");
    EXPECT_EQ(sources.home, "/x/home");
    EXPECT_EQ(sources.accountHome, std::nullopt);  // not needed, not looked up
  }
  // The variables of the block above are restored by now. Without HOME, the account's home has to
  // be looked up.
  const ScopedVariable state("XDG_STATE_HOME", std::nullopt);
  const ScopedVariable home("HOME", std::nullopt);
  const UserFolderSources sources = UserFolderSourcesOfProcess();
  EXPECT_EQ(sources.xdgStateHome, std::nullopt);
  EXPECT_EQ(sources.home, std::nullopt);
  // An account may have no passwd entry, and getpwuid then returns null; the comparison is made
  // only when there is one.
  const passwd* account = ::getpwuid(::getuid());
  if (account != nullptr) {
    EXPECT_EQ(sources.accountHome, std::string(account->pw_dir));
  }
}

// Gives each test a fresh temporary folder of its own, removed with its contents afterwards.
class CreateFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "kx-folders-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real path only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code keeps a failed cleanup from throwing a filesystem error.
    fs::remove_all(dir_, ignored);
  }
  // Returns the permission bits alone, without the file type. A path that stat cannot read gives
  // 0, which matches none of the modes expected below.
  static unsigned Mode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777u) : 0u;
  }
  fs::path dir_;
};

TEST_F(CreateFoldersTest, MissingFoldersAreMadePrivateAndExistingOnesKept) {
  // Under umask 022 a folder made with 0777 would end up as 0755, so the 0700 checked below must
  // come from CreateFolders itself. The umask belongs to the whole process and is put back right
  // after the call.
  const mode_t old = ::umask(022);
  const fs::path folder = dir_ / "state" / "kx520";
  EXPECT_EQ(CreateFolders(folder), 0);
  ::umask(old);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Mode(dir_ / "state"), 0700u);
  EXPECT_EQ(Mode(folder), 0700u);
  // An existing folder keeps its mode; a second call is no error.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(CreateFolders(folder), 0);
  // 0750 is owner_all (0700) with group_read (0040) and group_exec (0010); a reset to 0700 would
  // show here.
  EXPECT_EQ(Mode(folder), 0750u);
}

TEST_F(CreateFoldersTest, AFileInTheWayIsReported) {
  std::ofstream(dir_ / "file") << "x";
  // The result is an errno value, with 0 for success. A file as the last part and a file as a
  // parent give the same ENOTDIR, although mkdir on an existing file would say EEXIST.
  EXPECT_EQ(CreateFolders(dir_ / "file"), ENOTDIR);
  EXPECT_EQ(CreateFolders(dir_ / "file" / "kx520"), ENOTDIR);
}

// The program's name and its folder are taken off and share/kx520 is added: /opt/kx/bin/kx520-util
// leads to /opt/kx/share/kx520.
TEST(InstalledDataFile, BesideTheProgramUnderShare) {
  EXPECT_EQ(InstalledDataFile("/usr/bin/kx520-util", "message.txt"),
            fs::path("/usr/share/kx520/message.txt"));
  EXPECT_EQ(InstalledDataFile("/opt/kx/bin/kx520-util", "message.txt"),
            fs::path("/opt/kx/share/kx520/message.txt"));
  // An unknown program path gives an empty path, not one relative to the current folder.
  EXPECT_EQ(InstalledDataFile("", "message.txt"), fs::path());
}

}  // namespace
}  // namespace kx
