// Writes one piece of text at a time on a thread of its own, so that copying
// a full buffer into the kernel overlaps with rendering the next one.
//
// The queue holds one piece: submit() waits until the previous piece is
// written. A failed write is kept as a value (its errno) and returned by the
// next wait(); nothing is written after it. stop() makes sure no write is
// under way or will start.
//
//   BackgroundWriter writer;
//   writer.submit(fd, piece);        // piece must stay untouched until ...
//   if (int error = writer.wait())   // ... the writer is idle again
//     report(strerror(error));
#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

namespace render {

class BackgroundWriter {
 public:
  BackgroundWriter() = default;
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Waits for the previous piece, then hands `piece` to the thread (started
  // on first use). Returns the errno of a failed earlier write, else 0, in
  // which case the piece was not taken.
  int submit(int fd, std::string_view piece);
  // Waits until the thread is idle; returns the errno of a failed write, or 0.
  int wait();
  // Waits for a write under way to end; pieces handed over later, or not yet
  // started, are dropped.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  int fd_ = -1;
  std::string_view piece_;
  bool pending_ = false;  // a piece is handed over and not yet done with
  bool stopped_ = false;
  bool quit_ = false;
  int error_ = 0;
};

}  // namespace render
