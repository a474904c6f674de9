// What the result document needs from file descriptors: complete writes, a
// standard output file that can be given back its old length, an unlinked
// temporary file, and a copy from one descriptor to another.
//
// Every function reports failure as a value (false, nullopt, -1) with errno
// set, and none of them allocates except openUnlinkedTempFile's fallback.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string_view>

namespace render {

// Writes all of text to fd, retrying short writes and interrupted calls, and
// waiting for room on a non-blocking descriptor. False when fd refuses.
bool writeAll(int fd, std::string_view text);

// The length fd's file has now, when fd is a regular file open for writing
// whose later writes can be undone by cutting the file back to that length:
// the next write lands at its end (the offset is there, or the file is in
// append mode) and the file can be truncated. nullopt otherwise, for example
// for a pipe, or for `1<>file`, where writes would overwrite bytes that
// truncation cannot bring back.
std::optional<off_t> restorableLength(int fd);

// Cuts fd's file back to `length` and moves the offset there, so the next
// write continues at that point (also in append mode). Only
// async-signal-safe calls, so a signal handler may use it.
bool restoreLength(int fd, off_t length);

// A file under $TMPDIR (else /tmp) that has no name any other process could
// open (O_TMPFILE, or a name unlinked at once) and is gone when its
// descriptor closes. -1 when none can be made.
int openUnlinkedTempFile();

// Copies the first `length` bytes of the file `from` (from its start) to
// `to`, inside the kernel where it can, else through `scratch`.
bool copyFileTo(int from, off_t length, int to, std::span<char> scratch);

}  // namespace render
