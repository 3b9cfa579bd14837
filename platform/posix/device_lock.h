// The UUCP lock file of a serial device (LCK..NAME holding the owner's PID, as other serial
// programs write and honour it), taken at the device's opening and removed on every way out.
#pragma once

#include <memory>
#include <string>

namespace platform::posix {

class DeviceLock {
 public:
  // Takes the lock of the device at device_path. NAME is the last part of the path the device
  // really has (a symbolic link such as /dev/serial/by-id/... is followed, so that two paths
  // to one device conflict). lock_dir empty: the system's lock directory, /var/lock or
  // /run/lock, where it is writable (where neither is, no lock file is made); otherwise that
  // directory, which must be writable. A lock whose process is gone is taken over. nullptr
  // with a one-line reason in error when another live process holds the device, or the lock
  // cannot be made.
  static std::unique_ptr<DeviceLock> take(const std::string& device_path,
                                          const std::string& lock_dir, std::string& error);
  // Removes the lock file, if it still names this process.
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // The lock file's path; empty when there is none.
  const std::string& file() const { return file_; }

 private:
  explicit DeviceLock(std::string file);
  std::string file_;
};

// What a lock file of process pid holds: its PID as ten ASCII digits right-aligned, and a new
// line.
std::string lock_file_text(long pid);

}  // namespace platform::posix
