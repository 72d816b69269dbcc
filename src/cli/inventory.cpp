/*
 * Reads a TOML inventory of bridges into entries, finds entries by name or tag, and fetches one
 * entry's password from its file or command. ReadInventory checks the file's mode, reads it and
 * passes the text to ParseInventory, which hands each [bridge.NAME] table to a Reader, then
 * restores the file's order and refuses a repeated MAC address. ObtainEntryPassword works later on
 * one parsed entry and needs the same inventory path, since relative names are resolved against
 * its folder. Failures come back as false with a filled CliError, and the first one ends the work.
 */
#include "cli/inventory.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

#include "cli/file_messages.h"
#include "cli/password_command.h"
#include "cli/password_source.h"
#include "common/file_io.h"
#include "common/mac_text.h"
#include "common/small_file.h"

namespace kx {

namespace {

// An inventory larger than this is not one.
constexpr std::size_t kMaxInventoryBytes = 1024 * 1024;

// Quoted in the message for an unknown key. It has to name the same keys that Reader::Entry
// compares against, so a new key is added in both places.
constexpr const char* kKeys = "mac, password_file, password_command, adapter and tags";

// A descriptor that becomes readable when `cancel` does, or once `limit` has passed: the one
// cancel descriptor that the waits for a password source take.
class WaitLimit {
 public:
  // Ends in one of three states: no limit (cancel alone), a limit without a cancel descriptor (the
  // timer alone), or both joined in an epoll descriptor. The limit runs from construction, not
  // from the first wait.
  WaitLimit(int cancel, std::optional<Millis> limit) : cancel_(cancel) {
    if (!limit) return;
    timer_ = UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    // A zero it_value would disarm a timerfd instead of firing it, so a limit of zero or less
    // becomes 1 ms.
    const auto ns = std::chrono::nanoseconds(std::max(*limit, Millis(1))).count();
    itimerspec when{};
    // tv_nsec must stay below one second: 2500 ms is 2'500'000'000 ns, which splits into 2 s and
    // 500'000'000 ns. The interval stays zero, so the timer fires once.
    when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (timer_.get() < 0 || ::timerfd_settime(timer_.get(), 0, &when, nullptr) != 0) {
      // Without a running timer Passed() must answer false and descriptor() must fall back to
      // cancel; an empty timer_ gives both.
      timer_ = UniqueFd();
      return;
    }
    if (cancel < 0) return;
    // An epoll descriptor is itself readable while one of its members is ready, so a caller that
    // polls a single descriptor notices either event.
    both_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event in{};
    in.events = EPOLLIN;
    if (both_.get() < 0 || ::epoll_ctl(both_.get(), EPOLL_CTL_ADD, cancel, &in) != 0 ||
        ::epoll_ctl(both_.get(), EPOLL_CTL_ADD, timer_.get(), &in) != 0) {
      // When the two cannot be joined, descriptor() returns cancel: the user's interruption is
      // kept in preference to the limit.
      both_ = UniqueFd();
    }
  }

  // Without a limit (or without the means to keep one, which the system always has in practice)
  // this is `cancel` itself.
  int descriptor() const {
    if (both_.get() >= 0) return both_.get();
    if (cancel_ < 0 && timer_.get() >= 0) return timer_.get();
    return cancel_;
  }
  // True when the limit has passed.
  bool Passed() const {
    // Nothing reads the timer, so it stays readable once it has expired and this can still be
    // asked after the wait has returned.
    pollfd timer{timer_.get(), POLLIN, 0};
    return timer_.get() >= 0 && ::poll(&timer, 1, 0) == 1;
  }

 private:
  int cancel_;
  UniqueFd timer_;
  UniqueFd both_;
};

// Whole seconds are written as such, anything else in milliseconds without rounding: 2000 gives "2
// s", 1500 gives "1500 ms".
std::string Seconds(Millis limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

int LineOf(const toml::source_region& where) {
  return static_cast<int>(where.begin.line);
}

// Keeps references to the path and error of the ParseInventory call, so it must not outlive them.
class Reader {
 public:
  Reader(const std::string& path, CliError& error) : path_(path), error_(error) {}

  // Returns false so that a check can report and leave in one statement, return Fail(...).
  bool Fail(int line, const std::string& what) {
    error_ = {ExitCode::kBadInput, path_ + ":" + std::to_string(line) + ": " + what};
    return false;
  }

  // Takes a node that is itself a TOML string; mac = 12 is refused instead of being turned into
  // text. An empty string passes, and value is untouched on failure.
  bool Text(const toml::node& node, const std::string& where, std::string& value) {
    const std::optional<std::string> text = node.value<std::string>();
    if (!text || node.type() != toml::node_type::string) {
      return Fail(LineOf(node.source()), where + " must be a text in quotes.");
    }
    value = *text;
    return true;
  }

  // Checks key by key first, then what the table needs as a whole. On failure entry may be half
  // filled; ParseInventory drops it.
  bool Entry(const std::string& name, int line, const toml::table& table, InventoryEntry& entry) {
    entry.name = name;
    entry.line = line;
    const std::string in = "in [bridge." + name + "]";
    // entry.mac has a value from the start and cannot show that it was not given, hence the
    // separate flag.
    bool macGiven = false;
    for (const auto& [key, node] : table) {
      const std::string k(key.str());
      // Points at the key's own line, or at the table's when the library knows no position for the
      // key.
      const int at = LineOf(key.source()) > 0 ? LineOf(key.source()) : line;
      std::string text;
      if (k == "password") {
        return Fail(at, "never a password in the inventory " + in +
                            "; put it on the first line of a file only you can read and name "
                            "that file with password_file, or name a command that prints it "
                            "with password_command.");
      }
      if (k == "mac") {
        if (!Text(node, "mac " + in, text)) return false;
        const std::optional<MacAddress> mac = ParseMac(text);
        if (!mac) {
          return Fail(at, "the MAC address \"" + text + "\" " + in +
                              " cannot be read; write six pairs of hexadecimal digits such as "
                              "\"02-4b-58-35-32-01\".");
        }
        // Stored parsed, so the later check for duplicates compares addresses and not their
        // spelling.
        entry.mac = *mac;
        macGiven = true;
      } else if (k == "password_file" || k == "password_command" || k == "adapter") {
        if (!Text(node, k + " " + in, text)) return false;
        // Presence of the optional later decides which password source is used, so a set one must
        // not be empty: password_file = "" would join to the inventory's folder itself.
        if (text.empty()) return Fail(at, k + " " + in + " is empty; fill it in or leave it out.");
        (k == "password_file"      ? entry.passwordFile
         : k == "password_command" ? entry.passwordCommand
                                   : entry.adapter) = text;
      } else if (k == "tags") {
        // An empty list is accepted and leaves the entry without tags. The text tags = "site-a" is
        // not a list and is refused.
        const toml::array* tags = node.as_array();
        if (tags == nullptr)
          return Fail(at, "tags " + in + " must be a list such as [\"site-a\"].");
        for (const toml::node& tag : *tags) {
          if (!Text(tag, "each tag " + in, text)) return false;
          entry.tags.push_back(text);
        }
      } else {
        return Fail(at, "unknown key \"" + k + "\" " + in + "; the keys are " + kKeys + ".");
      }
    }
    if (!macGiven) {
      return Fail(line,
                  "[bridge." + name + "] has no mac; add one such as mac = \"02-4b-58-35-32-01\".");
    }
    // Together with the next check this leaves exactly one source set, on which
    // ObtainEntryPassword relies when it takes the command because no file is given.
    if (entry.passwordFile && entry.passwordCommand) {
      return Fail(line, "[bridge." + name +
                            "] has both password_file and password_command; keep one of them.");
    }
    if (!entry.passwordFile && !entry.passwordCommand) {
      return Fail(line, "[bridge." + name +
                            "] says nowhere where its password comes from; add password_file or "
                            "password_command.");
    }
    return true;
  }

 private:
  const std::string& path_;
  CliError& error_;
};

}  // namespace

// Compares names exactly, case included. The result points into entries, so it is good only until
// that vector changes; null when no entry has the name.
const InventoryEntry* Inventory::Find(std::string_view name) const {
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const InventoryEntry& e) { return e.name == name; });
  return found == entries.end() ? nullptr : &*found;
}

bool Inventory::HasTag(const InventoryEntry& entry, std::string_view tag) const {
  return std::find(entry.tags.begin(), entry.tags.end(), tag) != entry.tags.end();
}

// Clears inventory first, so nothing of an earlier parse survives. After a failure it may hold the
// entries read so far, so use it only when this returns true. An empty text gives an empty
// inventory and true.
bool ParseInventory(std::string_view text, const std::string& path, Inventory& inventory,
                    CliError& error) {
  inventory = {};
  inventory.path = path;
  Reader reader(path, error);
  toml::table document;
  // The library reports a syntax error by throwing; it ends here as a typed failure.
  try {
    document = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    return reader.Fail(LineOf(e.source()),
                       std::string(e.description()) + "; correct the TOML syntax there.");
  }
  for (const auto& [key, node] : document) {
    const int at = LineOf(key.source());
    if (key.str() != "bridge") {
      return reader.Fail(at, "unknown table \"" + std::string(key.str()) +
                                 "\"; each bridge is a table [bridge.NAME].");
    }
    const toml::table* bridges = node.as_table();
    if (bridges == nullptr) {
      return reader.Fail(at, "bridge must hold tables [bridge.NAME], one per bridge.");
    }
    // A name given twice does not get this far: TOML forbids defining a table twice, and the parse
    // above reports it.
    for (const auto& [name, entryNode] : *bridges) {
      const int line = LineOf(name.source());
      const toml::table* table = entryNode.as_table();
      if (table == nullptr) {
        return reader.Fail(line, "bridge." + std::string(name.str()) +
                                     " must be a table: write [bridge." + std::string(name.str()) +
                                     "] and its keys below it.");
      }
      InventoryEntry entry;
      if (!reader.Entry(std::string(name.str()), line, *table, entry)) return false;
      inventory.entries.push_back(std::move(entry));
    }
  }
  // The library keeps a table's keys sorted; the user's order is that of the file.
  std::stable_sort(
      inventory.entries.begin(), inventory.entries.end(),
      [](const InventoryEntry& a, const InventoryEntry& b) { return a.line < b.line; });
  for (auto entry = inventory.entries.begin(); entry != inventory.entries.end(); ++entry) {
    const auto other = std::find_if(inventory.entries.begin(), entry,
                                    [&](const InventoryEntry& e) { return e.mac == entry->mac; });
    if (other != entry) {
      return reader.Fail(entry->line, "[bridge." + entry->name +
                                          "] has the MAC address of [bridge." + other->name +
                                          "] (line " + std::to_string(other->line) +
                                          "); each bridge is listed once.");
    }
  }
  return true;
}

bool CheckPrivateFile(const std::string& path, const std::string& subject, CliError& error) {
  struct stat info {};
  // stat follows links, so the mode judged is that of the file a link leads to.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  // Read and write bits of group and others count, execute bits do not: 0600 and 0711 pass, 0640
  // and 0604 are refused.
  if ((info.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0) return true;
  error = {ExitCode::kBadInput, subject +
                                    " can be read or written by other users; make it yours "
                                    "alone with: chmod 600 " +
                                    path};
  return false;
}

bool ReadInventory(const std::string& path, Inventory& inventory, CliError& error) {
  const std::string subject = "the inventory " + path;
  if (!CheckPrivateFile(path, Capitalized(subject), error)) return false;
  SmallFile file = ReadSmallFile(path, {.limit = kMaxInventoryBytes});
  if (!file.ok()) {
    error = InputFileError(file.error, subject,
                           "is too large for an inventory; check that it names the right file");
    return false;
  }
  // A view into file.bytes, so file must live until the parse is done.
  const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
  return ParseInventory(text, path, inventory, error);
}

bool ObtainEntryPassword(const InventoryEntry& entry, const std::string& inventoryPath, int cancel,
                         std::string& password, CliError& error, std::optional<Millis> limit) {
  const std::string where = "of [bridge." + entry.name + "] in " + inventoryPath;
  // A relative name is the inventory's neighbour, wherever the tool runs from (a service manager
  // that hands both over in one folder included).
  const std::filesystem::path folder = std::filesystem::path(inventoryPath).parent_path();
  // Built before either source is touched, so one limit covers the whole attempt. It owns the
  // descriptor handed out below and must outlive those calls.
  const WaitLimit wait(cancel, limit);
  if (entry.passwordFile) {
    std::filesystem::path file(*entry.passwordFile);
    if (file.is_relative()) file = folder / file;
    const std::optional<std::string> path = file.string();
    const std::string subject = "The password file " + *path + " " + where;
    if (!CheckPrivateFile(*path, subject, error)) return false;
    if (ObtainPassword({path, std::nullopt, nullptr, wait.descriptor()}, "", password, error)) {
      return true;
    }
    // The timer shares one descriptor with cancel, so a passed limit also arrives as an
    // interruption; Passed() tells the two apart.
    if (error.code == ExitCode::kInterrupted && limit && wait.Passed()) {
      error = {ExitCode::kBadInput, subject + " gave no password within " + Seconds(*limit) +
                                        " (a pipe or FIFO that nothing writes to); check what "
                                        "should write the password to it."};
    }
    return false;
  }
  const std::string subject = "The password command " + where;
  std::vector<std::string> words;
  std::string why;
  if (!SplitCommandWords(entry.passwordCommand.value_or(""), words, why)) {
    error = {ExitCode::kBadInput, subject + " cannot be read: " + why +
                                      "; write the program and its arguments, quoting an "
                                      "argument with blanks."};
    return false;
  }
  CommandRun run = RunForFirstLine(words, wait.descriptor(), folder.string());
  if (run.failure == CommandRunFailure::kInterrupted && limit && wait.Passed()) {
    error = {ExitCode::kBadInput, subject + " printed no password within " + Seconds(*limit) +
                                      " and was stopped; run it by hand to see what it waits "
                                      "for (a prompt, a locked keyring, the network)."};
    return false;
  }
  // Each failure has its own message. run.number is an errno after a failed start and an exit
  // status after a failed run, unless run.signal is set.
  switch (run.failure) {
    case CommandRunFailure::kNone:
      password = std::move(run.line);
      return true;
    case CommandRunFailure::kStart:
      error = {ExitCode::kBadInput, subject + " could not be started (" + words[0] + ": " +
                                        std::strerror(run.number) +
                                        "); check the program's name and that it is installed."};
      return false;
    case CommandRunFailure::kExitStatus:
      error = {ExitCode::kBadInput,
               subject + " failed (" +
                   (run.signal != 0 ? "ended by signal " + std::to_string(run.signal)
                                    : "exit status " + std::to_string(run.number)) +
                   "); run it by hand to see why."};
      return false;
    case CommandRunFailure::kNoLine:
      error = {ExitCode::kBadInput,
               subject + " printed no password; it must print the password on its first line."};
      return false;
    case CommandRunFailure::kInterrupted:
      // Keeps its own exit code, so the caller can tell the user's interruption from a source that
      // failed.
      error = {ExitCode::kInterrupted, "Interrupted while waiting for the password command " +
                                           where + "; nothing was sent to a bridge."};
      return false;
  }
  return false;
}

}  // namespace kx
