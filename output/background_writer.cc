#include "output/background_writer.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

#include "output/output_file.h"

namespace output {

BackgroundWriter::~BackgroundWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool BackgroundWriter::start() {
  // The thread starts with every signal blocked: a stop signal must reach
  // the main thread, whose blocking calls it is meant to interrupt.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

sqlserver::Status BackgroundWriter::submit(int fd, std::string_view piece) {
  if (sqlserver::Status written = wait(); !written) return written;
  if (!inline_ && !thread_.joinable()) inline_ = !start();
  if (inline_) {
    // Nobody else writes; the same rules as on the thread.
    if (stopped_) return sqlserver::Status::success();
    failure_ = writeAll(fd, piece, -1, &written_);
    return sqlserver::Status::success();
  }
  {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    piece_ = piece;
    pending_ = true;
  }
  changed_.notify_all();
  return sqlserver::Status::success();
}

sqlserver::Status BackgroundWriter::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  return failure_;
}

void BackgroundWriter::stop() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  changed_.wait(lock, [this] { return !pending_; });
}

void BackgroundWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || quit_; });
    if (!pending_) return;
    // Checked under the lock that stop() takes: once stop() has set the flag,
    // no write starts.
    if (!stopped_) {
      const int fd = fd_;
      const std::string_view piece = piece_;
      lock.unlock();
      size_t took = 0;
      sqlserver::Status written = writeAll(fd, piece, -1, &took);
      lock.lock();
      written_ += took;
      if (failure_.ok()) failure_ = std::move(written);
    }
    pending_ = false;
    changed_.notify_all();
  }
}

}  // namespace output
