// The UUCP lock file of a serial device in the HDB form: LCK..NAME in the lock directory, the
// owner's PID as "%10d\n". It is made under a temporary name and linked into place, so that
// no other program ever reads it half written; one whose process is gone is taken over. A
// fatal signal removes it too, on its way down.
#include "platform/posix/device_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/posix/fatal_cleanup.h"

namespace platform::posix {
namespace {

constexpr const char* system_lock_dirs[] = {"/var/lock", "/run/lock"};
// A stale lock removed may be made again by another program before ours is linked: we try a
// few times before giving up.
constexpr int take_attempts = 4;
// A process that started this much after its lock was written did not write it: its PID was
// used again. The margin covers the rounding of the times compared.
constexpr long reuse_margin_s = 5;

std::string errno_text(int err) {
  char buffer[256];
  return strerror_r(err, buffer, sizeof buffer);
}

// The lock file of this process, for the clean-up of a fatal signal (which may only use what
// it finds ready in memory).
char g_lock_file[PATH_MAX + 1] = {};

void remove_lock_file() {
  if (g_lock_file[0] != '\0') unlink(g_lock_file);
}

std::string last_part(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The device's own name: the link followed where the path is one.
std::string device_name(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr) return last_part(real);
  return last_part(path);
}

bool writable_dir(const std::string& dir) {
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), W_OK) == 0;
}

// The PID a lock file names: ASCII digits (HDB), or a binary int of an old program; 0 when it
// names none.
long lock_owner(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() == sizeof(std::int32_t)) {
    std::int32_t binary = 0;
    std::memcpy(&binary, text.data(), sizeof binary);
    if (binary > 0 && text.find_first_not_of(" 0123456789\n") != std::string::npos) return binary;
  }
  char* end = nullptr;
  const long pid = strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || pid <= 0) return 0;
  return pid;
}

// When process pid started, in seconds of the wall clock; false when the system does not say.
bool start_time(long pid, long& started_s) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat_text((std::istreambuf_iterator<char>(stat_file)),
                        std::istreambuf_iterator<char>());
  const auto name_end = stat_text.rfind(')');
  if (name_end == std::string::npos) return false;
  // After the name come the state (field 3) and the rest; the start time is field 22.
  std::istringstream fields(stat_text.substr(name_end + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return false;
  }
  const long long ticks = std::strtoll(field.c_str(), nullptr, 10);
  std::ifstream system_stat("/proc/stat");
  std::string word;
  long long boot_s = -1;
  while (system_stat >> word) {
    if (word == "btime") {
      system_stat >> boot_s;
      break;
    }
  }
  const long hz = sysconf(_SC_CLK_TCK);
  if (boot_s < 0 || hz <= 0) return false;
  started_s = static_cast<long>(boot_s + ticks / hz);
  return true;
}

// Whether process pid, named by a lock file written at written_s, still holds the lock.
bool owner_alive(long pid, long written_s) {
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  long started_s = 0;
  if (start_time(pid, started_s) && started_s > written_s + reuse_margin_s) return false;
  return true;
}

// Writes text to a new file at path; false with errno set on failure.
bool write_new_file(const std::string& path, const std::string& text) {
  unlink(path.c_str());  // left by an earlier process of the same PID
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  errno = 0;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int saved = errno != 0 ? errno : ENOSPC;  // a short write sets none
  close(fd);
  if (written) return true;
  unlink(path.c_str());
  errno = saved;
  return false;
}

}  // namespace

std::string lock_file_text(long pid) {
  char text[32];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

std::unique_ptr<DeviceLock> DeviceLock::take(const std::string& device_path,
                                             const std::string& lock_dir, std::string& error) {
  std::string dir = lock_dir;
  if (dir.empty()) {
    for (const char* candidate : system_lock_dirs) {
      if (writable_dir(candidate)) {
        dir = candidate;
        break;
      }
    }
    if (dir.empty()) return std::unique_ptr<DeviceLock>(new DeviceLock(""));
  } else if (!writable_dir(dir)) {
    error = "cannot make lock files in " + dir + ": " +
            (access(dir.c_str(), F_OK) == 0 ? errno_text(EACCES) : errno_text(ENOENT));
    return nullptr;
  }
  const long pid = static_cast<long>(getpid());
  const std::string file = dir + "/LCK.." + device_name(device_path);
  const std::string temporary = dir + "/LTMP." + std::to_string(pid);
  if (!write_new_file(temporary, lock_file_text(pid))) {
    error = "cannot make the lock file " + file + ": " + errno_text(errno);
    return nullptr;
  }
  int failure = 0;
  for (int attempt = 0; attempt < take_attempts; ++attempt) {
    if (link(temporary.c_str(), file.c_str()) == 0) {
      unlink(temporary.c_str());
      return std::unique_ptr<DeviceLock>(new DeviceLock(file));
    }
    failure = errno;
    if (failure != EEXIST) break;
    struct stat st {};
    const long owner = lock_owner(file);
    if (owner > 0 && owner != pid && stat(file.c_str(), &st) == 0 &&
        owner_alive(owner, static_cast<long>(st.st_mtime))) {
      unlink(temporary.c_str());
      error = device_path + " is in use by process " + std::to_string(owner) + " (lock file " +
              file + ")";
      return nullptr;
    }
    // Its process is gone (or it names none): the lock is stale.
    unlink(file.c_str());
  }
  unlink(temporary.c_str());
  error = "cannot make the lock file " + file + ": " + errno_text(failure);
  return nullptr;
}

DeviceLock::DeviceLock(std::string file) : file_(std::move(file)) {
  if (file_.empty() || file_.size() >= sizeof g_lock_file) return;
  add_fatal_cleanup(remove_lock_file);
  std::memcpy(g_lock_file, file_.c_str(), file_.size() + 1);
}

DeviceLock::~DeviceLock() {
  if (file_.empty()) return;
  if (file_ == g_lock_file) g_lock_file[0] = '\0';
  // Another program's lock made after ours was taken over is not ours to remove.
  if (lock_owner(file_) == static_cast<long>(getpid())) unlink(file_.c_str());
}

}  // namespace platform::posix
