// The worker that syncs and closes received files in the order they were given.
#include "platform/file_syncer.h"

#include <unistd.h>

namespace platform {

FileSyncer::FileSyncer() : worker_([this] { run(); }) {}

FileSyncer::~FileSyncer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  worker_.join();
}

void FileSyncer::sync_and_close(int fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(fd);
  }
  work_.notify_one();
}

std::size_t FileSyncer::take_finished(bool& failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t n = finished_count_;
  finished_count_ = 0;
  failed = failed_;
  failed_ = false;
  return n;
}

void FileSyncer::wait_all() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
}

void FileSyncer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Whatever was given is synced before the worker stops: nothing received is left unsynced.
    work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    const int fd = waiting_.front();
    waiting_.pop_front();
    ++running_;
    lock.unlock();
    const bool ok = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    lock.lock();
    --running_;
    ++finished_count_;
    if (!ok || !closed) failed_ = true;
    finished_.notify_all();
  }
}

}  // namespace platform
