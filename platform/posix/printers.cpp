// Printers of the real machine: a file appended to, or a command fed through a pipe. Both
// open at the first character, buffer, and fall silent (never fatal) when writing fails.
#include "platform/posix/printers.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform::posix {

namespace {

constexpr std::size_t printer_buffer_size = 4096;

// Writes all of data. SIGPIPE is held back while writing and a SIGPIPE this write raised
// is taken away, so a command that died cannot end the program whatever the disposition.
bool write_all(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set;
  sigset_t old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  bool ok = true;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno == EPIPE && !was_pending) {
        const timespec no_wait{};
        sigtimedwait(&pipe_set, nullptr, &no_wait);
      }
      ok = false;
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return ok;
}

class BufferedPrinter : public Printer {
 public:
  void print_char(std::uint8_t ch) override {
    if (failed_) return;
    if (!opened_) {
      opened_ = true;
      if (!open()) {
        failed_ = true;
        return;
      }
    }
    buffer_.push_back(static_cast<char>(ch));
    if (buffer_.size() >= printer_buffer_size) flush();
  }

  void flush() override {
    if (!failed_ && !buffer_.empty() && !write_all(fd(), buffer_.data(), buffer_.size())) {
      failed_ = true;  // the rest is dropped, in order, rather than written out of turn
    }
    buffer_.clear();
  }

 protected:
  virtual bool open() = 0;
  virtual int fd() const = 0;

 private:
  std::string buffer_;
  bool opened_ = false;
  bool failed_ = false;
};

class FilePrinter : public BufferedPrinter {
 public:
  explicit FilePrinter(std::string path) : path_(std::move(path)) {}
  ~FilePrinter() override {
    flush();
    if (fd_ >= 0) close(fd_);
  }

 protected:
  bool open() override {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    return fd_ >= 0;
  }
  int fd() const override { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

class PipePrinter : public BufferedPrinter {
 public:
  explicit PipePrinter(std::string command) : command_(std::move(command)) {}
  ~PipePrinter() override {
    flush();
    if (pipe_ != nullptr) pclose(pipe_);  // waits for the command to finish its output
  }

 protected:
  bool open() override {
    pipe_ = popen(command_.c_str(), "we");
    return pipe_ != nullptr;
  }
  int fd() const override { return fileno(pipe_); }

 private:
  std::string command_;
  FILE* pipe_ = nullptr;
};

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::unique_ptr<Printer> open_printer(const std::string& destination, std::string& error) {
  if (!destination.empty() && destination[0] == '|') {
    std::string command = destination.substr(1);
    if (command.find_first_not_of(" \t") == std::string::npos) {
      error = "no printer command given";
      return nullptr;
    }
    return std::make_unique<PipePrinter>(std::move(command));
  }
  const auto slash = destination.find_last_of('/');
  if (destination.empty() || slash == destination.size() - 1) {
    error = "no printer file name given";
    return nullptr;
  }
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : destination.substr(0, slash));
  if (!is_directory(directory)) {
    error = "printer directory does not exist: " + directory;
    return nullptr;
  }
  if (is_directory(destination)) {
    error = "printer file is a directory: " + destination;
    return nullptr;
  }
  return std::make_unique<FilePrinter>(destination);
}

}  // namespace platform::posix
