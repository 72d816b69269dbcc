// ReadSmallFile: the one way the programs read a file a user names (password, passphrase and key
// files, backups, firmware images, the message table, the WEP marker, the simulator's state);
// ReadFirstLine on top of it for a secret kept on a file's first line.
//
// Nothing here can hang the program:
//  - The name is looked at first (stat, through links) and a directory, device or socket is
//    refused without being opened, so no device is woken by an open.
//  - The open is non-blocking: a FIFO's open never waits for a writer. No signal is blocked.
//  - A regular file is read to its end, or to the limit.
//  - A pipe or FIFO (a named FIFO, a process substitution `<(cmd)`, /dev/fd/N, /dev/stdin on a
//    pipe) is read, where the caller accepts pipes, until its writer closes it. Whenever nothing
//    is there to read, the wait is a poll() on the pipe and on `cancel` together: a readable
//    `cancel` (kx520ctl's signalfd) ends the wait at once with kInterrupted. A FIFO that no
//    writer ever opens waits until then; a pipe whose writer is gone reads as what it holds.
//    Where pipes are not accepted they are refused without a wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"

namespace kx {

enum class FileReadFailure : std::uint8_t {
  kNone,
  kOpen,         // the name could not be looked at or opened; `number` is the errno
  kNotAFile,     // a directory, device or socket, or a pipe where none is accepted; see `kind`
  kTooLarge,     // longer than the limit
  kRead,         // reading (or waiting on a pipe) failed; `number` is the errno
  kInterrupted,  // `cancel` became readable while the pipe had nothing to read
};

struct FileReadError {
  FileReadFailure failure = FileReadFailure::kNone;
  int number = 0;                   // errno for kOpen, kRead; EISDIR for a directory
  FileKind kind = FileKind::kNone;  // what the name holds, once looked at
  bool ok() const { return failure == FileReadFailure::kNone; }
};

// The cause in a few words for messages: the system's text for an errno ("No such file or
// directory", "Permission denied", "Is a directory"), else what the file is ("a character
// device, not a file", "larger than expected", ...).
std::string DescribeFileReadError(const FileReadError& error);

struct SmallFileOptions {
  std::size_t limit = 4096;  // the most bytes wanted
  // A file longer than `limit`: false fails with kTooLarge; true gives its first `limit` bytes
  // (for readers that look at no more than that anyway).
  bool keepPrefix = false;
  bool acceptPipes = false;  // pipes and FIFOs are read; otherwise refused with kNotAFile
  int cancel = -1;           // readable: stop waiting on a pipe (-1: wait until it ends)
};

struct SmallFile {
  FileReadError error;
  std::uint64_t length = 0;         // a regular file's length as measured when opened
  std::vector<std::uint8_t> bytes;  // what was read, at most `limit` bytes; empty on failure
  bool ok() const { return error.ok(); }
  // Overwrites the bytes with zeros (secrets). A file of up to 64 KiB is read into one buffer
  // that is never moved, so no copy is left behind.
  void Wipe();
};

SmallFile ReadSmallFile(const std::filesystem::path& path, const SmallFileOptions& options);

// The first line of `text`: the characters before the first line feed (all of them when there is
// none), less one carriage return at its end.
std::string_view FirstLine(std::string_view text);

// A secret that a file holds on its first line (a password, a passphrase).
struct SecretLine {
  FileReadError error;
  std::string line;  // FirstLine of what was read; empty on failure
  bool ok() const { return error.ok(); }
};

// ReadSmallFile with `options`, then FirstLine of its bytes. The bytes read are wiped before it
// returns, so `line` is the only copy of the secret left.
SecretLine ReadFirstLine(const std::filesystem::path& path, const SmallFileOptions& options);

}  // namespace kx
