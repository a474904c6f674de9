#include "render/background_writer.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "render/output_file.h"

namespace render {

BackgroundWriter::~BackgroundWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

int BackgroundWriter::submit(int fd, std::string_view piece) {
  if (int error = wait()) return error;
  if (!thread_.joinable()) {
    // The thread starts with every signal blocked, so a handler that calls
    // stop() never runs on it and waits for itself.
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
  return 0;
}

int BackgroundWriter::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  return error_;
}

void BackgroundWriter::stop() {
  stopped_.store(true);
  // Either the thread saw the flag before writing, or it is writing now and
  // this waits for the end of that write (a few MiB at most).
  while (writing_.load()) {
  }
}

void BackgroundWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || quit_; });
    if (!pending_) return;
    const int fd = fd_;
    const std::string_view piece = piece_;
    lock.unlock();
    int error = 0;
    writing_.store(true);
    if (!stopped_.load() && !writeAll(fd, piece)) error = errno != 0 ? errno : EIO;
    writing_.store(false);
    lock.lock();
    if (error_ == 0) error_ = error;
    pending_ = false;
    changed_.notify_all();
  }
}

}  // namespace render
