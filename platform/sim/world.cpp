// Scheduler of the simulated world: one baton, handed to the next runnable participant;
// a participant that dies hands it straight back to the driver with its exception.
#include "platform/sim/world.h"

#include <cxxabi.h>

#include <cstdlib>
#include <ctime>
#include <typeinfo>

namespace platform::sim {

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

LocalTime civil_from_seconds(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int y = static_cast<int>(yoe) + static_cast<int>(era) * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  LocalTime t;
  t.year = y + (m <= 2);
  t.month = m;
  t.day = d;
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem / 60 % 60);
  t.second = static_cast<int>(rem % 60);
  return t;
}

// The type and what() of the exception being handled; called only inside a catch block.
std::string describe_current_exception() {
  std::string type = "an exception of unknown type";
  if (const std::type_info* t = abi::__cxa_current_exception_type()) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(t->name(), nullptr, nullptr, &status), std::free);
    type = status == 0 && demangled ? demangled.get() : t->name();
  }
  try {
    throw;
  } catch (const std::exception& e) {
    return type + " (" + e.what() + ")";
  } catch (...) {
    return type;
  }
}

}  // namespace

World::World() {
  set_local_time(LocalTime{2026, 12, 22, 9, 0, 0});
}

World::~World() {
  // Participants still alive are parked in wait(); they are detached with the world's end
  // only when a test forgot to end them, which the test framework reports by itself.
  for (auto& p : participants_) {
    if (p->thread.joinable()) {
      if (p->state == State::finished) {
        p->thread.join();
      } else {
        p->thread.detach();
      }
    }
  }
}

LocalTime World::local_time() const {
  return civil_from_seconds(epoch_seconds_ + now_us_ / 1'000'000);
}

void World::set_local_time(const LocalTime& t) {
  std::int64_t secs =
      days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  epoch_seconds_ = secs - now_us_ / 1'000'000;
  // Keep the sub-second phase at zero so that second boundaries fall on whole virtual seconds.
}

int World::spawn(std::string name, std::function<bool(WakeOn)> ready, std::function<void()> body) {
  std::unique_lock lock(mutex_);
  int id = static_cast<int>(participants_.size());
  auto p = std::make_unique<Participant>();
  p->name = std::move(name);
  p->ready = std::move(ready);
  p->state = State::waiting;
  p->deadline = now_us_;
  p->wake_on = WakeOn::nothing;
  Participant* raw = p.get();
  participants_.push_back(std::move(p));
  raw->thread = std::thread([this, id, body = std::move(body)] {
    {
      std::unique_lock l(mutex_);
      cv_.wait(l, [&] { return running_ == id; });
    }
    std::exception_ptr failure;
    std::string failure_text;
    try {
      body();
    } catch (...) {
      // The program catches its own unwinding signals, so whatever gets this far is a fault.
      failure = std::current_exception();
      failure_text = describe_current_exception();
    }
    std::unique_lock l(mutex_);
    Participant& self = *participants_[id];
    self.state = State::finished;
    if (failure) {
      self.failure = failure;
      self.failure_text = std::move(failure_text);
      if (unreported_ == -1) unreported_ = id;
    }
    hand_over(l);
  });
  return id;
}

bool World::alive(int id) const {
  std::unique_lock lock(mutex_);
  return participants_[id]->state != State::finished;
}

std::exception_ptr World::failure(int id) const {
  std::unique_lock lock(mutex_);
  return participants_[id]->failure;
}

void World::wait(int id, std::int64_t deadline_us, WakeOn wake_on) {
  std::unique_lock lock(mutex_);
  if (running_ == driver) {
    // A test calling into a copy directly: nobody else may run meanwhile, so the wait only
    // moves the clock (a wait with nothing to wait for returns at once).
    if (deadline_us != wait_forever && deadline_us > now_us_) now_us_ = deadline_us;
    return;
  }
  Participant& p = *participants_[id];
  p.state = State::waiting;
  p.deadline = deadline_us;
  p.wake_on = wake_on;
  hand_over(lock);
  cv_.wait(lock, [&] { return running_ == id; });
}

int World::pick(bool& advanced) {
  advanced = false;
  // A death ends the run where it happened, so the test sees the world as the copy left it.
  if (unreported_ != -1) return driver;
  const int n = static_cast<int>(participants_.size());
  for (;;) {
    for (int k = 1; k <= n; ++k) {
      int i = (last_picked_ + k) % n;
      Participant& p = *participants_[i];
      if (p.state != State::waiting) continue;
      bool due = p.deadline != wait_forever && p.deadline <= now_us_;
      bool woken = p.wake_on != WakeOn::nothing && p.ready(p.wake_on);
      if (due || woken) return i;
    }
    std::int64_t earliest = wait_forever;
    for (auto& p : participants_) {
      if (p->state == State::waiting && p->deadline != wait_forever &&
          (earliest == wait_forever || p->deadline < earliest)) {
        earliest = p->deadline;
      }
    }
    if (earliest != wait_forever && earliest <= limit_us_) {
      now_us_ = earliest;
      advanced = true;
      continue;
    }
    if (advance_to_limit_) now_us_ = limit_us_;
    return driver;
  }
}

void World::hand_over(std::unique_lock<std::mutex>&) {
  bool advanced = false;
  int next = pick(advanced);
  if (next != driver) {
    last_picked_ = next;
    participants_[next]->state = State::running;
  }
  running_ = next;
  cv_.notify_all();
}

void World::run(std::int64_t limit_us, bool advance_to_limit) {
  std::unique_lock lock(mutex_);
  limit_us_ = limit_us;
  advance_to_limit_ = advance_to_limit;
  hand_over(lock);
  cv_.wait(lock, [&] { return running_ == driver; });
  if (unreported_ != -1) {
    const int id = unreported_;
    unreported_ = -1;
    const Participant& p = *participants_[id];
    throw ParticipantFailed(p.name + " died of " + p.failure_text, id, p.failure);
  }
}

void World::run_until_idle(std::int64_t limit_us) {
  run(now_us_ + limit_us, false);
}

void World::run_for(std::int64_t span_us) {
  run(now_us_ + span_us, true);
}

std::int64_t VirtualClock::next_second_us() {
  std::int64_t now = world_.now_us();
  return (now / 1'000'000 + 1) * 1'000'000;
}

}  // namespace platform::sim
