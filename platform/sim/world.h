// The simulated world of the tests: a virtual clock and a scheduler under which copies of the
// program run on their own threads, one at a time. A copy runs until it waits; when every copy
// waits, the clock jumps to the earliest deadline. Runs are deterministic and time-outs cost
// no real time. A participant whose body lets an exception escape has died: the run that
// drives it stops and throws, so the test that owns the world fails with what killed it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/waiter.h"

namespace platform::sim {

inline constexpr std::int64_t seconds(std::int64_t s) {
  return s * 1'000'000;
}

// Thrown on the driver's thread by the run in which a participant died; what() names the
// participant, the exception's type and its own what().
class ParticipantFailed : public std::runtime_error {
 public:
  ParticipantFailed(const std::string& message, int id, std::exception_ptr original)
      : std::runtime_error(message), id(id), original(std::move(original)) {}
  int id;
  std::exception_ptr original;
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  std::int64_t now_us() const { return now_us_; }
  LocalTime local_time() const;
  // Sets the time of day (and date) the virtual clock shows now.
  void set_local_time(const LocalTime& t);

  // What ends a wait besides its deadline.
  // requests: a break or end request, but not keys; line: those or line data.
  enum class WakeOn : std::uint8_t { nothing, keys, keys_or_line, requests, line };

  // A participant runs body on its own thread; ready(wake_on) tells whether what its wait
  // waits for is there; it is asked only while no participant runs. name is what a failure
  // report calls it. Returns the participant's id.
  int spawn(std::string name, std::function<bool(WakeOn)> ready, std::function<void()> body);

  // Called by a participant's own thread; called by the test while it holds control, it only
  // moves the clock to the deadline.
  void wait(int id, std::int64_t deadline_us, WakeOn wake_on);

  // Called by the test: lets the participants run until all wait with nothing ready and no
  // deadline within limit_us from now (the clock then stays where the last one woke), or until
  // every participant has ended.
  // Both runs stop as soon as a participant's body ends by an exception, and throw
  // ParticipantFailed; the others stay where they wait and a later run goes on with them.
  void run_until_idle(std::int64_t limit_us = seconds(3600));
  // Lets the participants run while the clock advances by exactly span_us.
  void run_for(std::int64_t span_us);
  // True while participant id has not ended.
  bool alive(int id) const;
  // The exception participant id's body ended with; null while it runs or if it returned.
  std::exception_ptr failure(int id) const;

 private:
  enum class State { waiting, running, finished };
  struct Participant {
    std::function<bool(WakeOn)> ready;
    State state = State::waiting;
    std::int64_t deadline = 0;
    WakeOn wake_on = WakeOn::keys_or_line;
    std::thread thread;
    std::string name;
    std::exception_ptr failure;
    std::string failure_text;  // the exception's type and what()
  };
  static constexpr int driver = -1;
  void run(std::int64_t limit_us, bool advance_to_limit);
  // Chooses who runs next and hands over; called with the lock held by the one giving it up.
  void hand_over(std::unique_lock<std::mutex>& lock);
  int pick(bool& advanced);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Participant>> participants_;
  int running_ = driver;
  int last_picked_ = -1;
  int unreported_ = -1;  // a participant that died in this run, not yet reported to the driver
  std::int64_t now_us_ = 0;
  std::int64_t limit_us_ = 0;
  bool advance_to_limit_ = false;
  std::int64_t epoch_seconds_ = 0;  // local time at now_us_ == 0, in seconds since 1970 (UTC)
};

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(World& world) : world_(world) {}
  LocalTime local_time() override { return world_.local_time(); }
  std::int64_t monotonic_us() override { return world_.now_us(); }
  std::int64_t next_second_us() override;

 private:
  World& world_;
};

class SimWaiter : public Waiter {
 public:
  SimWaiter(World& world) : world_(world) {}
  void set_id(int id) { id_ = id; }
  // A second deadline that ends waits for input (the console's wait for a lone ESC;
  // wait_forever: none), as the real idle wait bounds its poll by it.
  void bound_by(std::function<std::int64_t()> deadline) { bound_ = std::move(deadline); }
  void wait_for_input(std::int64_t deadline_us) override {
    world_.wait(id_, bounded(deadline_us), World::WakeOn::keys_or_line);
  }
  void wait_for_keys(std::int64_t deadline_us) override {
    world_.wait(id_, bounded(deadline_us), World::WakeOn::keys);
  }
  void wait_for_requests(std::int64_t deadline_us, bool line_too) override {
    world_.wait(id_, deadline_us, line_too ? World::WakeOn::line : World::WakeOn::requests);
  }
  void sleep_until(std::int64_t deadline_us) override {
    world_.wait(id_, deadline_us, World::WakeOn::nothing);
  }

 private:
  std::int64_t bounded(std::int64_t deadline_us) const {
    return bound_ ? earlier_deadline(deadline_us, bound_()) : deadline_us;
  }
  World& world_;
  int id_ = -1;
  std::function<std::int64_t()> bound_;
};

}  // namespace platform::sim
