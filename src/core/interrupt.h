// Cooperative interruption of long core loops: the cores poll a hook that the
// interpreter side installs, and unwind with Interrupted when it reports a
// pending interrupt (Ctrl-C). Plain C++: the hook hides how the check is made.
#pragma once
#include <cstdint>

namespace kx::core {

// Thrown by check_interrupt. The hook has already recorded the reason (the
// interpreter's pending exception), so the exception carries nothing.
struct Interrupted {};

// Returns true when the running call must stop. Called only from the thread
// running the core, never concurrently with itself on that thread.
using InterruptHook = bool (*)() noexcept;

// Installed once, before any core runs; without a hook nothing is ever
// interrupted.
void set_interrupt_hook(InterruptHook hook) noexcept;

// Throws Interrupted when the hook reports a pending interrupt.
void check_interrupt();

// Polls the hook once per kPeriod units of work (about a comparison or a
// multiply-add each), so that a loop can report its work at any granularity
// (one step, one row of n values) and pays for a check only every few tens of
// microseconds.
class InterruptBudget {
 public:
  static constexpr int64_t kPeriod = 1 << 16;

  void spend(uint64_t work = 1) {
    left_ -= static_cast<int64_t>(work < static_cast<uint64_t>(kPeriod) ? work : kPeriod);
    if (left_ <= 0) {
      left_ = kPeriod;
      check_interrupt();
    }
  }

 private:
  int64_t left_ = kPeriod;
};

}  // namespace kx::core
