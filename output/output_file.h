// What the result document needs from file descriptors: complete writes that
// a stop can end, a standard output file that can be given back its old
// length, an unlinked temporary file, and appends that stay whole.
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
#include <string_view>

#include "sqlserver/base/result.h"

namespace output {

// The failure for the errno value `error`: its text as strerror gives it.
sqlserver::Failure systemFailure(int error);

// The failure when a stop ended an operation: kind StopRequested, the text
// ECANCELED has ("Operation canceled").
sqlserver::Failure stopped();

// True once a stop was asked for: the wake descriptor stays readable.
// -1 is never woken.
bool woken(int wake);

// Waits until fd takes more, or a stop is asked for (then fails as stopped()).
sqlserver::Status waitForRoom(int fd, int wake);

// What a write to fd that refused (errno says why) comes to: success when it
// is to be tried again. A descriptor in non-blocking mode (our twin, or one
// inherited from a parent that set it) refuses while its reader lags; that is
// a reason to wait, not to stop.
sqlserver::Status afterRefusal(int fd, int wake);

// Writes all of text to fd, retrying short writes and interrupted calls, and
// waiting for room on a non-blocking descriptor. Fails when fd refuses. A
// readable `wake` descriptor (-1: none) ends the write early, with a failure
// of kind StopRequested ("Operation canceled"). It is looked at between calls
// and while waiting for room, so on a non-blocking descriptor a stop never
// waits for the reader. `written`, when given, grows by every byte fd took,
// also when the write then fails.
sqlserver::Status writeAll(int fd, std::string_view text, int wake = -1, size_t* written = nullptr);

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

// True when fd is a pipe or FIFO whose every reader has gone: writing to it
// can only fail (EPIPE). One poll call, no wait.
bool readerGone(int fd);

// Asks for a pipe (or FIFO) fd to hold `bytes` at once, so that a long copy
// into it takes fewer turns between writer and reader. Anything else, or a
// refusal (a limit on the user's pipe memory), leaves it as it is.
void widenPipe(int fd, int bytes);

// A file under $TMPDIR (else /tmp) that has no name any other process could
// open (O_TMPFILE, or a name unlinked at once) and is gone when its
// descriptor closes. Fails when none can be made.
sqlserver::Result<int> openUnlinkedTempFile();

// Appends text to fd, a file in append mode, with as few write calls as the
// kernel allows (one up to about 2 GiB), so that text other processes append
// lands before or after it, never inside it. Should the file refuse part of
// it (a full disk, a size limit), the part it took stays: nothing is ever cut
// from a file others append to, since checking that nobody appended after it
// and then cutting can never be one step. A line feed then ends the part, if
// the file takes it, so the next line appended starts on a line of its own.
// `partial`, when given, says whether such a part was left.
sqlserver::Status appendWhole(int fd, std::string_view text, bool* partial = nullptr);

// appendWhole for the first `length` bytes of the file `from`.
sqlserver::Status appendFileWhole(int from, off_t length, int to, bool* partial = nullptr);

}  // namespace output
