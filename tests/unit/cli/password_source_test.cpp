// Where the password comes from, in which order, and how unusable sources are reported.
#include "cli/password_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace kx {
namespace {

// Gives a preset answer and records how it was asked, so a test can show that a source earlier in
// the order kept the prompt from being read. An answer of nullopt plays the end of input.
class ScriptedPrompt final : public HiddenPrompt {
 public:
  ScriptedPrompt(bool available, std::optional<std::string> answer)
      : available_(available), answer_(std::move(answer)) {}
  bool Available() const override { return available_; }
  std::optional<std::string> Read(std::string_view prompt) override {
    // The text is copied because a string_view does not own its characters, and the test looks at
    // it after the call has returned.
    lastPrompt = std::string(prompt);
    ++reads;
    return answer_;
  }
  std::string lastPrompt;
  int reads = 0;

 private:
  bool available_;
  std::optional<std::string> answer_;
};

// A file in a private temporary folder, removed with the fixture.
class PasswordSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so the pattern must be a writable
    // array, and dir_ is set only after the call.
    char pattern[] = "/tmp/kx520ctl-pw-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // The files go first because rmdir removes only an empty folder. A test that creates a file here
  // without File() would leave the folder behind.
  void TearDown() override {
    for (const std::string& f : files_)
      unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string File(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // file before the path is handed out.
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(PasswordSourceTest, FileGivesItsFirstLineWithoutTheLineEnd) {
  const struct {
    const char* content;
    const char* password;
  } cases[] = {
      {"secret", "secret"},     {"secret\n", "secret"},
      {"secret\r\n", "secret"}, {"two words\nsecond line\n", "two words"},
      {" padded ", " padded "},  // blanks belong to the password
  };
  for (const auto& c : cases) {
    std::string password;
    CliError error;
    // Each row writes the same name again, which replaces the old content. The path is then listed
    // twice for removal, and the second unlink merely fails.
    ASSERT_TRUE(ObtainPassword({File("pw", c.content), std::nullopt, nullptr}, "", password, error))
        << c.content;
    EXPECT_EQ(password, c.password);
  }
}

TEST_F(PasswordSourceTest, FileWinsOverEnvironmentWhichWinsOverPrompt) {
  ScriptedPrompt prompt(true, "typed");
  std::string password;
  CliError error;
  ASSERT_TRUE(
      ObtainPassword({File("pw", "from-file\n"), "from-env", &prompt}, "?", password, error));
  EXPECT_EQ(password, "from-file");
  ASSERT_TRUE(ObtainPassword({std::nullopt, "from-env", &prompt}, "?", password, error));
  EXPECT_EQ(password, "from-env");
  // This must stand before the third call, which does read the prompt. The prompt was available
  // all along, so zero reads shows that the order decided.
  EXPECT_EQ(prompt.reads, 0);
  ASSERT_TRUE(ObtainPassword({std::nullopt, std::nullopt, &prompt}, "Password: ", password, error));
  EXPECT_EQ(password, "typed");
  EXPECT_EQ(prompt.lastPrompt, "Password: ");
}

TEST_F(PasswordSourceTest, UnusableSourcesFailWithTheirCode) {
  ScriptedPrompt noTerminal(false, "never");
  ScriptedPrompt endOfInput(true, std::nullopt);
  // All the files are written while the table is built, before the first check, so each row needs
  // a file name of its own.
  const struct {
    const char* what;
    PasswordSources sources;
    ExitCode code;
  } cases[] = {
      {"missing file", {dir_ + "/absent", std::nullopt, nullptr}, ExitCode::kBadInput},
      {"empty file", {File("empty", ""), std::nullopt, nullptr}, ExitCode::kBadInput},
      {"empty first line",
       {File("blank", "\nsecret\n"), std::nullopt, nullptr},
       ExitCode::kBadInput},
      {"huge file",
       {File("huge", std::string(5000, 'x')), std::nullopt, nullptr},
       ExitCode::kBadInput},
      {"no source, no terminal", {std::nullopt, std::nullopt, &noTerminal}, ExitCode::kUsage},
      {"no source at all", {std::nullopt, std::nullopt, nullptr}, ExitCode::kUsage},
      {"prompt ended", {std::nullopt, std::nullopt, &endOfInput}, ExitCode::kUsage},
  };
  for (const auto& c : cases) {
    // The marker shows that a failed call leaves the caller's password as it was.
    std::string password = "unchanged";
    CliError error;
    EXPECT_FALSE(ObtainPassword(c.sources, "", password, error)) << c.what;
    EXPECT_EQ(error.code, c.code) << c.what;
    EXPECT_EQ(password, "unchanged") << c.what;
    EXPECT_FALSE(error.message.empty()) << c.what;
    EXPECT_EQ(error.message.find('\n'), std::string::npos) << c.what;
  }
  // This prompt has an answer ready, so skipping the check of Available() would have made that row
  // succeed.
  EXPECT_EQ(noTerminal.reads, 0);
}

TEST_F(PasswordSourceTest, ErrorsNeverQuoteTheFileContents) {
  // A password file that is too large still holds the secret; the message names only the path.
  const std::string path = File("big", "hunter2-secret\n" + std::string(5000, 'y'));
  std::string password;
  CliError error;
  ASSERT_FALSE(ObtainPassword({path, std::nullopt, nullptr}, "", password, error));
  EXPECT_EQ(error.message.find("hunter2"), std::string::npos);
  EXPECT_NE(error.message.find(path), std::string::npos);
}

}  // namespace
}  // namespace kx
