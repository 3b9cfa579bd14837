// Running the real program as a child process with pipes on its standard streams; whether a
// program is on the PATH.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace test {

// The monotonic clock in milliseconds, for the guards against hangs.
inline std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Whether a program of that name is on the PATH.
inline bool installed(const std::string& program) {
  return system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

class Process {
 public:
  Process(const std::vector<std::string>& args, const std::string& dir) {
    int in[2], out[2], err[2];
    // Close-on-exec: later children must not inherit these ends (a stdin kept open elsewhere
    // would never reach its end).
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      posix_spawn_file_actions_addclose(&fa, fd);
    }
    // Run in dir: the program's drive A is its start directory.
    std::string script = "cd \"$0\" && exec \"$@\"";
    std::vector<std::string> full = {"/bin/sh", "-c", script, dir};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, "/bin/sh", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }

  void type(const std::string& keys) {
    if (write(in_, keys.data(), keys.size()) < 0) return;
  }
  void close_input() {
    close(in_);
    in_ = -1;
  }

  // Reads output until it contains needle or the guard time (real seconds) passes.
  bool wait_for_output(const std::string& needle, int guard_seconds = 20) {
    std::int64_t end = now_ms() + guard_seconds * 1000;
    while (out.find(needle) == std::string::npos) {
      if (now_ms() > end) return false;
      pump(100);
    }
    return true;
  }
  // Reads what output is there (waiting up to timeout_ms for some) and reports whether the
  // process has ended.
  bool poll_exit(int timeout_ms) {
    if (!exited_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    pump(exited_ ? 0 : timeout_ms);
    return exited_;
  }
  // Waits for the process to end; returns its exit status, or -1 if it did not end in time.
  int wait_exit(int guard_seconds = 20) {
    std::int64_t end = now_ms() + guard_seconds * 1000;
    while (!poll_exit(50)) {
      if (now_ms() > end) return -1;
    }
    return status_;
  }
  void signal(int sig) { kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  std::string out;
  std::string err;

 private:
  void pump(int timeout_ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    poll(fds, 2, timeout_ms);
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) out.append(buf, n);
    while ((n = read(err_, buf, sizeof buf)) > 0) err.append(buf, n);
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace test
