// The line, the clock and the operator's cancel of the running program, as a batch transfer's
// session sees them.
#pragma once

#include "transfer/session.h"

namespace core {
class Program;
}

namespace transfer {

inline constexpr int esc_key = 0x1B;
inline constexpr int ctrl_x_key = 0x18;
// Ctrl-X this many times in a row cancels, as a ZMODEM peer's CANs do.
inline constexpr int ctrl_x_cancel = 5;

// Whether a key, after run earlier Ctrl-X in a row (updated), asks to cancel: ESC, or the
// fifth Ctrl-X in a row. Other keys are thrown away (and break a run of Ctrl-X).
bool cancel_key(int key, int& run);

class ProgramPort : public Port {
 public:
  explicit ProgramPort(core::Program& p) : p_(p) {}
  void send(const std::uint8_t* data, std::size_t count) override;
  std::size_t receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) override;
  std::int64_t now_us() override;
  unsigned bits_per_second() override;
  std::size_t output_queued() override;
  void wait_for_room(std::size_t below, std::int64_t deadline_us) override;
  void discard_output() override;
  bool cancel_requested() override;

 private:
  core::Program& p_;
  int ctrl_x_run_ = 0;
  bool cancelled_ = false;
};

}  // namespace transfer
