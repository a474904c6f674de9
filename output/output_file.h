// What the result document needs from file descriptors: complete writes that
// a stop can end, a standard output file that can be given back its old
// length, an unlinked temporary file, and copies from one descriptor to
// another.
//
// Every operation reports failure as a value: a Status or Result whose text
// is the system's reason as strerror words it ("No space left on device"),
// of kind StopRequested when a stop ended it. Questions about a descriptor
// (restorableLength, appendsToFile, isNullDevice) answer no with false or
// nullopt, which is not a failure. Nothing here allocates except a failure's
// text and openUnlinkedTempFile's fallback.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string_view>

#include "sqlserver/base/result.h"

namespace output {

// The failure for the errno value `error`: its text as strerror gives it.
sqlserver::Failure systemFailure(int error);

// Writes all of text to fd, retrying short writes and interrupted calls, and
// waiting for room on a non-blocking descriptor. Fails when fd refuses. A
// readable `wake` descriptor (-1: none) ends the write early, with a failure
// of kind StopRequested ("Operation canceled"). It is looked at between calls
// and while waiting for room, so on a non-blocking descriptor a stop never
// waits for the reader.
sqlserver::Status writeAll(int fd, std::string_view text, int wake = -1);

// The length fd's file has now, when fd is a regular file open for writing
// whose later writes can be undone by cutting the file back to that length:
// the next write lands at its end through fd's own offset, and the file can
// be truncated. nullopt otherwise: for a pipe; for `1<>file`, where writes
// would overwrite bytes that truncation cannot bring back; and for append
// mode (`>>`), where another process may append between our writes and
// cutting back would take its text too.
std::optional<off_t> restorableLength(int fd);

// Cuts fd's file back to `length` and moves the offset there, so the next
// write continues at that point.
sqlserver::Status restoreLength(int fd, off_t length);

// True for a regular file in append mode.
bool appendsToFile(int fd);

// True when fd is /dev/null: whatever is written there is gone at once.
bool isNullDevice(int fd);

// For a pipe, FIFO or terminal: a descriptor of its own on the same object,
// non-blocking, so that a wait for the reader can also watch a wake
// descriptor without changing the flags that fd shares with other
// processes. Fails for anything else, or when none can be opened; the
// caller then writes to fd itself.
sqlserver::Result<int> openNonBlockingTwin(int fd);

// Asks for a pipe (or FIFO) fd to hold `bytes` at once, so that a long copy
// into it takes fewer turns between writer and reader. Anything else, or a
// refusal (a limit on the user's pipe memory), leaves it as it is.
void widenPipe(int fd, int bytes);

// A file under $TMPDIR (else /tmp) that has no name any other process could
// open (O_TMPFILE, or a name unlinked at once) and is gone when its
// descriptor closes. Fails when none can be made.
sqlserver::Result<int> openUnlinkedTempFile();

// Copies the first `length` bytes of the file `from` (from its start) to
// `to`, inside the kernel where it can, else through `scratch`; `wake` ends
// it as it ends writeAll.
sqlserver::Status copyFileTo(int from, off_t length, int to, std::span<char> scratch, int wake = -1);

// Appends text to fd, a file in append mode, with as few write calls as the
// kernel allows (one up to about 2 GiB), so that text other processes append
// lands before or after it, never inside it. Should the file refuse part of
// it (a full disk, a size limit), the part it took is cut off again unless
// something was appended after it.
sqlserver::Status appendWhole(int fd, std::string_view text);

// appendWhole for the first `length` bytes of the file `from`.
sqlserver::Status appendFileWhole(int from, off_t length, int to);

}  // namespace output
