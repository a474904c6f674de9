#include "output/background_writer.h"

#include <pthread.h>
#include <signal.h>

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

sqlserver::Status BackgroundWriter::submit(int fd, std::string_view piece) {
  if (sqlserver::Status written = wait(); !written) return written;
  if (!thread_.joinable()) {
    // The thread starts with every signal blocked: a stop signal must reach
    // the main thread, whose blocking calls it is meant to interrupt.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
      sqlserver::Status written = writeAll(fd, piece);
      lock.lock();
      if (failure_.ok()) failure_ = std::move(written);
    }
    pending_ = false;
    changed_.notify_all();
  }
}

}  // namespace output
