// Files whose bytes must reach the disk before they count as kept, synced one after another
// by a worker thread while the program goes on: the receiver of a batch need not stop for
// each file's sync. Results come back in the order the files were given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

class FileSyncer {
 public:
  FileSyncer();
  ~FileSyncer();
  FileSyncer(const FileSyncer&) = delete;
  FileSyncer& operator=(const FileSyncer&) = delete;

  // The open descriptor is synced and closed by the worker.
  void sync_and_close(int fd);
  // How many of the files given have been synced since the last call, in order; failed is set
  // when one of them could not be synced or closed.
  std::size_t take_finished(bool& failed);
  // Waits until every file given is synced.
  void wait_all();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<int> waiting_;
  std::size_t running_ = 0;  // taken by the worker, not yet finished
  std::size_t finished_count_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace platform
