// A real terminal for the program: a tmux server of the test's own with one 80x25 pane that
// runs the program, its screen, keys sent as the terminal sends them, and the terminal's
// settings recorded before and after the run.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "tests/process.h"

namespace test {

// What a shell command prints on its standard output.
inline std::string shell_output(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

inline bool tmux_installed() {
  return !shell_output("command -v tmux").empty();
}

class Tmux {
 public:
  // The program runs in dir with args (words for the shell), started through launcher when
  // one is given (words for the shell before the program, such as "env TERM=xterm"); the pane
  // then writes stty-before.txt, exit.txt ("EXIT=status") and, complete when it appears,
  // stty-after.txt.
  explicit Tmux(const std::string& dir, const std::string& args = "",
                const std::string& launcher = "")
      : name_("quorlink-test-" + std::to_string(getpid()) + "-" + std::to_string(++count())),
        dir_(dir) {
    shell_output(
        "tmux -L " + name_ + " new-session -d -s main -x 80 -y 25 -c '" + dir +
        "' 'stty -a > stty-before.txt; " + launcher + " " + QUORLINK_BINARY + " " + args +
        "; echo EXIT=$? > exit.txt; stty -a > stty.tmp; mv stty.tmp stty-after.txt; sleep 60'");
  }
  ~Tmux() { shell_output("tmux -L " + name_ + " kill-server 2>/dev/null"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  std::string screen() { return shell_output("tmux -L " + name_ + " capture-pane -p -t main"); }
  // The screen with the SGR sequences of the cells' colours and attributes, as tmux writes
  // them when they change from one cell to the next (across line ends too).
  std::string screen_with_attributes() {
    return shell_output("tmux -L " + name_ + " capture-pane -p -e -t main");
  }
  void keys(const std::string& keys) {
    shell_output("tmux -L " + name_ + " send-keys -t main " + keys);
  }
  // Waits (the guard against a hang only) until the screen satisfies shows.
  bool wait_until(const std::function<bool(const std::string&)>& shows) {
    return poll([&] { return shows(screen()); });
  }
  bool wait_for(const std::string& needle) {
    return wait_until([&](const std::string& s) { return s.find(needle) != std::string::npos; });
  }
  bool wait_for_file(const std::string& name) {
    return poll([&] { return access((dir_ + "/" + name).c_str(), F_OK) == 0; });
  }

 private:
  static int& count() {
    static int made = 0;
    return made;
  }
  static bool poll(const std::function<bool()>& done) {
    const std::int64_t end = now_ms() + 20'000;
    while (!done()) {
      if (now_ms() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  std::string name_;
  std::string dir_;
};

}  // namespace test
