// Shared by the fuzz targets: the drive a copy runs on, the end of a copy, and one copy in
// the simulated world whose line is fed the fuzz input, run on the virtual clock until it
// settles, then ended. A copy that does not end is a hang, and a copy that dies of an
// exception a crash; either stops the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "harness/sim_copy.h"

namespace fuzz {

class Drive {
 public:
  Drive() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorlink-fuzz-XXXXXX").string();
    base_ = mkdtemp(tmpl.data());
    root_ = base_ + "/root";
    std::filesystem::create_directory(root_);
  }
  // Puts the fixture files back and removes everything the last input wrote.
  const std::string& reset() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root_, ec)) {
      std::filesystem::remove_all(e.path(), ec);
    }
    write("DATA.TXT", std::string(1500, 'd'));
    write("SMALL.TXT", "small");
    write("EMPTY.TXT", "");
    std::filesystem::create_directory(root_ + "/SUB", ec);
    write("SUB/INNER.TXT", "inner");
    return root_;
  }
  // Adds a file of the input's own to the root.
  void put(const std::string& name, const std::string& bytes) const { write(name, bytes); }
  // Nothing may ever appear beside the root.
  void check_outside() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(base_, ec)) {
      if (e.path().filename() != "root") __builtin_trap();
    }
  }

 private:
  void write(const std::string& name, const std::string& bytes) const {
    FILE* f = std::fopen((root_ + "/" + name).c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string base_;
  std::string root_;
};

// Asks the copy to end and gives it a bounded stretch of virtual time to do so.
inline void end_copy(platform::sim::World& world, harness::SimCopy& copy) {
  copy.console.request_termination();
  for (int i = 0; i < 100 && copy.running(); ++i) {
    world.run_until_idle(platform::sim::seconds(120));
  }
  if (copy.running()) __builtin_trap();
}

// Runs one input; a copy that died is reported with what killed it.
template <typename Run>
void guarded(Run run) {
  try {
    run();
  } catch (const platform::sim::ParticipantFailed& e) {
    std::fprintf(stderr, "%s\n", e.what());
    __builtin_trap();
  }
}

// Runs one copy: keys typed first (if any), then the input arrives on its line in chunks,
// each followed by a pause of virtual time, as a peer's answers would. after, if given, looks
// at the drive's root once the copy has ended.
// lead: letters the line brings first, each alone with the line quiet around it (a request
// at the prompt counts only so).
inline void run_copy(const std::string& keys, const std::uint8_t* data, std::size_t size,
                     const std::function<void(const std::string& root)>& after = {},
                     const std::string& lead = {}) {
  static Drive drive;
  const std::string& root = drive.reset();
  guarded([&] {
    platform::sim::World world;
    platform::sim::NullModem modem;
    harness::SimCopy copy(world, modem.a(), root);
    copy.start();
    world.run_for(0);
    if (!keys.empty()) {
      copy.console.type(keys);
      world.run_until_idle(platform::sim::seconds(1));
    }
    for (char c : lead) {
      world.run_for(100'000);
      modem.b().send(std::string(1, c));
      world.run_until_idle(platform::sim::seconds(1));
      modem.b().receive_all();
    }
    std::size_t at = 0;
    while (at < size) {
      std::size_t chunk = std::min<std::size_t>(size - at, 1 + data[at] % 64);
      modem.b().send(std::string(reinterpret_cast<const char*>(data + at), chunk));
      at += chunk;
      world.run_until_idle(platform::sim::seconds(1));
      modem.b().receive_all();
    }
    world.run_until_idle(platform::sim::seconds(120));
    end_copy(world, copy);
  });
  if (after) after(root);
  drive.check_outside();
}

}  // namespace fuzz
