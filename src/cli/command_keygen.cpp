// keygen --bits 64|128: the four WEP keys the Security page makes of a passphrase. Touches
// neither the adapters nor a bridge.
#include <algorithm>

#include "cli/command.h"
#include "cli/file_messages.h"
#include "cli/password_source.h"
#include "cli/render.h"
#include "common/small_file.h"
#include "security/wep_keys.h"

namespace kx {

namespace {

// An input file larger than this holds no passphrase.
constexpr std::size_t kMaxInputFileBytes = 4096;

// Derives from Command directly and calls neither PrepareAdapters nor WithLogin, so the command
// needs only a passphrase and its streams.
class KeygenCommand final : public Command {
 public:
  using Command::Command;

  int Execute() override {
    std::string passphrase;
    CliError error;
    if (!ReadPassphrase(passphrase, error)) return Fail(error);
    // Whatever is not 64 takes the 128-bit size, so inv_.bits must already be known to be 64 or
    // 128 here.
    const std::size_t keyBytes = inv_.bits == 64 ? kWep64KeyBytes : kWep128KeyBytes;
    const WepKeyTexts keys = GenerateWepKeys(passphrase, keyBytes);
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    RenderKeys(io_.out, keys, inv_.json);
    return ToInt(ExitCode::kDone);
  }

 protected:
  // keygen works on this computer only.
  std::string InterruptedText() const override { return "Interrupted; no keys were made."; }

 private:
  // Takes the first source present, in the order file, prompt, standard input, and does not fall
  // back to the next when that one yields nothing. Returns false with `error` set for Execute to
  // pass to Fail.
  bool ReadPassphrase(std::string& passphrase, CliError& error) {
    std::string text;
    if (inv_.passphraseFile) {
      SecretLine file = ReadInputLine(*inv_.passphraseFile, kMaxInputFileBytes);
      if (!file.ok()) {
        error = InputFileError(file.error, "the passphrase file " + *inv_.passphraseFile,
                               "is too large");
        return false;
      }
      text = std::move(file.line);
    } else if (io_.prompt != nullptr && io_.prompt->Available()) {
      std::optional<std::string> typed = io_.prompt->Read("Passphrase: ");
      // No answer from the prompt leaves `text` empty, which the check below refuses. If an
      // interrupt caused it, Fail prints InterruptedText in place of that refusal.
      if (typed) text = std::move(*typed);
      text.resize(FirstLine(text).size());
    } else if (io_.standardInput != nullptr) {
      std::getline(*io_.standardInput, text);
      // getline has already dropped the '\n'; the cut keeps as many leading characters as
      // FirstLine returns, so it relies on FirstLine giving a prefix of `text`.
      text.resize(FirstLine(text).size());
    }
    passphrase = std::move(text);
    const std::string source =
        inv_.passphraseFile ? "The passphrase file " + *inv_.passphraseFile : "Standard input";
    if (passphrase.empty()) {
      error = {ExitCode::kBadInput,
               source + " holds no passphrase; put the passphrase on its first line."};
      return false;
    }
    // A passphrase of exactly kMaxPassphraseLength passes. A longer one is refused, not cut,
    // because keys made from part of it would not belong to the passphrase the user gave.
    if (passphrase.size() > kMaxPassphraseLength) {
      error = {ExitCode::kBadInput, source + " holds a passphrase longer than " +
                                        std::to_string(kMaxPassphraseLength) +
                                        " characters; shorten it."};
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Command> NewKeygenCommand(const Invocation& invocation, Core& core, CommandIo& io) {
  return std::make_unique<KeygenCommand>(invocation, core, io);
}

}  // namespace kx
