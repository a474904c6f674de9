// Writes one piece of text at a time on a thread of its own, so that copying
// a full buffer into the kernel overlaps with rendering the next one.
//
// The queue holds one piece: submit() waits until the previous piece is
// written. A failed write is kept as a value and returned by the next wait();
// nothing is written after it. stop() makes sure no write is under way or
// will start.
//
// Where no thread can be made (a task limit, as in a container or a service
// with a low TasksMax), submit() writes the piece itself, on the calling
// thread: slower, but the document arrives all the same.
//
//   BackgroundWriter writer;
//   writer.submit(fd, piece);                // piece must stay untouched until ...
//   if (Status written = writer.wait(); !written)  // ... the writer is idle again
//     report(written.error());
#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "sqlserver/base/result.h"

namespace output {

class BackgroundWriter {
 public:
  BackgroundWriter() = default;
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Waits for the previous piece, then hands `piece` to the thread (started
  // on first use). Fails with the failure of an earlier write (as writeAll
  // gives it), in which case the piece was not taken.
  sqlserver::Status submit(int fd, std::string_view piece);
  // Waits until the thread is idle; fails with the failure of a write.
  sqlserver::Status wait();
  // Waits for a write under way to end; pieces handed over later, or not yet
  // started, are dropped.
  void stop();
  // Every byte the descriptors took so far, also from a write that then
  // failed. Call only while the writer is idle (after wait() or stop()).
  size_t written() const { return written_; }

 private:
  void run();
  // Starts the thread; false when none can be made.
  bool start();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  int fd_ = -1;
  std::string_view piece_;
  bool pending_ = false;  // a piece is handed over and not yet done with
  bool stopped_ = false;
  bool quit_ = false;
  bool inline_ = false;  // no thread could be made: submit() writes itself
  size_t written_ = 0;
  sqlserver::Status failure_;  // the first failed write's
};

}  // namespace output
