// Standard output as the run writes to it: every write, the document's and
// the failure report's, can be ended by a stop, whatever kind of object the
// descriptor is and however long its reader takes.
//
// The descriptor's file status flags are shared with every process that
// holds it (the shell, the other commands of a pipeline), so they are never
// changed. Instead each kind of object is waited on in its own way:
//
//  - a pipe or FIFO: a descriptor of its own, opened anew through /proc and
//    non-blocking, which reaches the same pipe (the twin);
//  - a socket: sends that do not block (MSG_DONTWAIT), each call alone;
//  - anything else (a terminal, a pseudo-terminal master, a device, a
//    file): a wait for room with poll, then a write of at most one small
//    piece, so that a write never waits long for room either. Reopening
//    such an object may reach another one (for /dev/ptmx, a new terminal
//    pair), so there is no twin.
//
// A signal ends a blocking write early too (the stop handlers do not restart
// calls); the wait before each piece covers the moment between looking at
// the wake descriptor and the call.
//
//   WatchedOutput out(STDOUT_FILENO, wake);
//   if (Status s = out.write(text); !s) report(s.error());
#pragma once

#include <sys/types.h>

#include <span>
#include <string_view>

#include "sqlserver/base/result.h"

namespace output {

class WatchedOutput {
 public:
  // Writes to fd, which it neither owns nor closes; a readable `wake`
  // descriptor (-1: none) ends any write with a failure of kind
  // StopRequested.
  WatchedOutput(int fd, int wake);
  ~WatchedOutput();
  WatchedOutput(const WatchedOutput&) = delete;
  WatchedOutput& operator=(const WatchedOutput&) = delete;

  // Writes all of text; fails when the descriptor refuses or a stop ends it.
  sqlserver::Status write(std::string_view text);
  // Writes the first `length` bytes of the file `from` (from its start),
  // inside the kernel for a pipe, else through `scratch`.
  sqlserver::Status copyFile(int from, off_t length, std::span<char> scratch);

 private:
  enum class Way { Twin, Socket, Polled };

  sqlserver::Status writePiece(std::string_view& text);

  int fd_;
  int wake_;
  int twin_ = -1;
  Way way_ = Way::Polled;
  bool regularFile_ = false;
  size_t polledPiece_;  // the most one write gives an object waited on with poll
};

}  // namespace output
